// A product's serials in the journal, on an SQLite file and on a PostgreSQL server the test starts: the pool of a
// GTIN as rows from its first serial, serials claimed by a scan or a TID, and the rule that a serial of a GTIN (or
// an SSCC) goes into at most one tag, whichever list, row, filter or company prefix length its EPC was made with.
#include "epcis/epcisexport.h"
#include "gs1/epc.h"
#include "journal/journal.h"
#include "journal/journalsql.h"
#include "journalcsv.h"
#include "journalrows.h"
#include "pgserver.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <set>

namespace {

PgServer *server = nullptr;

// The Tag Data Standard's own example: urn:epc:id:sgtin:0614141.812345.6789 is GTIN 80614141123458.
const QString kGtin = QStringLiteral("80614141123458");
const QString kOtherGtin = QStringLiteral("09506000134352");

QString sgtin(const QString &gtin, qint64 serial, int prefix = 7, unsigned filter = 1)
{
    gs1::Identity id;
    gs1::Epc epc{};
    const QByteArray digits = gtin.toLatin1();
    if (!gs1::sgtinFromGtin(digits.toStdString(), prefix, quint64(serial), filter, id).ok() || !gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

QString sscc96(const QString &sscc, int prefix = 7, unsigned filter = 0)
{
    gs1::Identity id;
    id.scheme = gs1::Scheme::Sscc96;
    id.filter = filter;
    id.companyPrefix = sscc.mid(1, prefix).toStdString();
    id.reference = (sscc.left(1) + sscc.mid(1 + prefix, 16 - prefix)).toStdString();
    gs1::Epc epc{};
    if (!gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

TagSerial poolSerial(const QString &gtin)
{
    TagSerial serial;
    serial.source = TagSerial::Source::Pool;
    serial.gtin = gtin;
    serial.scanText = gtin;
    return serial;
}

TagSerial claimed(const QString &gtin, qint64 value, TagSerial::Source source = TagSerial::Source::Scan)
{
    TagSerial serial;
    serial.source = source;
    serial.gtin = gtin;
    serial.serial = value;
    serial.scanText = QStringLiteral("]d201%1\x1d" "21%2").arg(gtin).arg(value);
    serial.otherAis = QStringLiteral("10=LOT7");
    return serial;
}

} // namespace

class TestJournalSerials : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_databases = 0;

    QString freshLocation()
    {
        QFETCH_GLOBAL(QString, backend);
        return freshJournalLocation(backend, *m_dir, server, m_databases);
    }

private slots:
    void initTestCase_data() { addJournalBackends(); }

    void initTestCase()
    {
        server = new PgServer;
        QVERIFY2(server->start(), qPrintable(server->errorText()));
    }

    void cleanupTestCase()
    {
        delete server;
        server = nullptr;
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The first station to meet a GTIN fixes its first serial; a pool's row r is serial first + r, and the EPC
    // recorded must be that serial of that GTIN.
    void poolRowsAreSerialsFromTheFirstOne()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY2(a.selectList(ListIdentity::gtinSerials(kGtin, 1000)), qPrintable(a.errorText()));
        QVERIFY(b.selectList(ListIdentity::gtinSerials(kGtin, 5)));
        QCOMPARE(b.selectedList().firstSerial, qint64(1000));
        QCOMPARE(b.selectedList().count, ListIdentity::maxPoolRows);
        const TagSerial pool = poolSerial(kGtin);
        QVERIFY2(a.recordIntent(0, sgtin(kGtin, 1000), JournalRows::tid(1), QString(), TagLock::None, QString(), &pool) >= 0,
                 qPrintable(a.errorText()));
        QCOMPARE(a.lastIntentRow(), 0);
        // Another serial than the row's, another GTIN's EPC, a list row without its serial: refused.
        QCOMPARE(b.recordIntent(1, sgtin(kGtin, 1002), JournalRows::tid(2), QString(), TagLock::None, QString(), &pool), -1);
        QCOMPARE(b.status(), Journal::Status::Refused);
        QCOMPARE(b.recordIntent(1, sgtin(kOtherGtin, 1001), JournalRows::tid(2), QString(), TagLock::None, QString(), &pool), -1);
        QCOMPARE(b.status(), Journal::Status::Refused);
        QCOMPARE(b.recordIntent(1, sgtin(kGtin, 1001), JournalRows::tid(2), QString()), -1);
        QCOMPARE(b.recordIntent(1, sgtin(kGtin, 1001), JournalRows::tid(2), QString(), TagLock::None, QString(), &pool) >= 0, true);
        QCOMPARE(b.serialGiven(kGtin, 1001), std::optional<bool>(true));
        QCOMPARE(b.serialGiven(kGtin, 1002), std::optional<bool>(false));
        // A first serial near the end of the 38 bits leaves a pool of what is left.
        QVERIFY(a.selectList(ListIdentity::gtinSerials(kOtherGtin, qint64(gs1::MaxSerial) - 9)));
        QCOMPARE(a.selectedList().count, qint64(10));
    }

    // A serial claimed (scanned, or from a TID) is refused while that serial of the GTIN has an event that is not
    // failed, however it was given and whatever the filter or prefix length of its EPC.
    void claimRefusedWhileTheSerialStands_data()
    {
        QTest::addColumn<int>("firstSource"); // TagSerial::Source of the first event
        QTest::addColumn<int>("firstOutcome"); // TagResult of the first, or -1: left pending
        QTest::addColumn<int>("secondSource");
        QTest::addColumn<int>("filter");       // of the second EPC
        QTest::addColumn<bool>("refused");
        const int pool = int(TagSerial::Source::Pool), scan = int(TagSerial::Source::Scan),
                  tid = int(TagSerial::Source::Tid);
        QTest::newRow("pool written, scanned again") << pool << int(TagResult::Written) << scan << 1 << true;
        QTest::newRow("pool pending, from a TID") << pool << -1 << tid << 1 << true;
        QTest::newRow("scanned void, scanned again") << scan << int(TagResult::Void) << scan << 1 << true;
        QTest::newRow("scanned, again with another filter") << scan << int(TagResult::Written) << scan << 3 << true;
        QTest::newRow("from a TID, scanned") << tid << int(TagResult::Written) << scan << 1 << true;
        QTest::newRow("scanned failed, scanned again") << scan << int(TagResult::Failed) << scan << 1 << false;
        QTest::newRow("pool failed, from a TID") << pool << int(TagResult::Failed) << tid << 1 << false;
    }

    void claimRefusedWhileTheSerialStands()
    {
        QFETCH(int, firstSource);
        QFETCH(int, firstOutcome);
        QFETCH(int, secondSource);
        QFETCH(int, filter);
        QFETCH(bool, refused);
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(ListIdentity::gtinSerials(kGtin, 100)));
        QVERIFY(b.selectList(ListIdentity::gtinSerials(kGtin, 100)));
        const qint64 serial = 103;
        const TagSerial first = firstSource == int(TagSerial::Source::Pool)
                                    ? poolSerial(kGtin)
                                    : claimed(kGtin, serial, TagSerial::Source(firstSource));
        const qint64 id = a.recordIntent(3, sgtin(kGtin, serial), JournalRows::tid(1), QString(), TagLock::None, QString(), &first);
        QVERIFY2(id >= 0, qPrintable(a.errorText()));
        if (firstOutcome >= 0)
            QVERIFY(a.recordOutcome(id, TagResult(firstOutcome), 1, QString()));
        const TagSerial second = claimed(kGtin, serial, TagSerial::Source(secondSource));
        const qint64 again = b.recordIntent(-1, sgtin(kGtin, serial, 7, unsigned(filter)), JournalRows::tid(2), QString(),
                                            TagLock::None, QString(), &second);
        QCOMPARE(again < 0, refused);
        if (refused) {
            QCOMPARE(b.status(), Journal::Status::Refused);
            QVERIFY2(b.errorText().contains(QStringLiteral("103")), qPrintable(b.errorText()));
        } else {
            // A claim lies above the pool.
            QVERIFY(b.lastIntentRow() >= ListIdentity::maxPoolRows);
        }
    }

    // The pool hands out no serial a scan or a TID has claimed; the claims are numbered above the pool, one after
    // another, whichever station records them.
    void poolSkipsTheSerialsClaimed()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(ListIdentity::gtinSerials(kGtin, 1)));
        QVERIFY(b.selectList(ListIdentity::gtinSerials(kGtin, 1)));
        const TagSerial s3 = claimed(kGtin, 3), s5 = claimed(kGtin, 5, TagSerial::Source::Tid);
        QVERIFY(a.recordIntent(-1, sgtin(kGtin, 3), JournalRows::tid(1), QString(), TagLock::None, QString(), &s3) >= 0);
        QCOMPARE(a.lastIntentRow(), int(ListIdentity::maxPoolRows));
        const qint64 id5 = b.recordIntent(-1, sgtin(kGtin, 5), JournalRows::tid(2), QString(), TagLock::None, QString(), &s5);
        QVERIFY(id5 >= 0);
        QCOMPARE(b.lastIntentRow(), int(ListIdentity::maxPoolRows) + 1);
        QVERIFY(b.recordOutcome(id5, TagResult::Written, 1, QString()));
        std::vector<quint8> states;
        QVERIFY(a.blockStates(0, 6, states));
        QCOMPARE(states, (std::vector<quint8>{Journal::RowFree, Journal::RowFree, Journal::RowPending, Journal::RowFree,
                                              Journal::RowWritten, Journal::RowFree}));
        // Serial 3 is row 2 of the pool: refused to the pool as well.
        const TagSerial pool = poolSerial(kGtin);
        QCOMPARE(a.recordIntent(2, sgtin(kGtin, 3), JournalRows::tid(3), QString(), TagLock::None, QString(), &pool), -1);
        QCOMPARE(a.status(), Journal::Status::Refused);
        QVERIFY(a.recordIntent(1, sgtin(kGtin, 2), JournalRows::tid(3), QString(), TagLock::None, QString(), &pool) >= 0);
        // What the journal keeps of each.
        const std::optional<QList<ListIdentity>> pending = a.listsPendingHere();
        QVERIFY(pending);
        QCOMPARE(pending->size(), 1);
        QCOMPARE(pending->first().gtin, kGtin);
    }

    // A block whose last free serial was claimed by a scan counts as used up: the station is handed the next one.
    void blockOfClaimedSerialsIsDone()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(a.selectList(ListIdentity::gtinSerials(kGtin, 1)));
        const int rows = int(a.selectedList().count);
        const std::optional<Lease> first = a.takeLease(rows, 3);
        QVERIFY(first && first->firstRow == 0);
        const TagSerial pool = poolSerial(kGtin), s3 = claimed(kGtin, 3);
        for (int row = 0; row < 2; ++row) {
            const qint64 id = a.recordIntent(row, sgtin(kGtin, 1 + row), JournalRows::tid(row), QString(), TagLock::None,
                                             QString(), &pool);
            QVERIFY2(id >= 0 && a.recordOutcome(id, TagResult::Written, 1, QString()), qPrintable(a.errorText()));
        }
        QVERIFY(a.recordIntent(-1, sgtin(kGtin, 3), JournalRows::tid(9), QString(), TagLock::None, QString(), &s3) >= 0);
        const std::optional<Lease> next = a.takeLease(rows, 3);
        QVERIFY2(next, qPrintable(a.errorText()));
        QCOMPARE(next->firstRow, 3);
    }

    // An SSCC goes into one tag, whatever filter or prefix length its EPC has.
    void ssccOnce()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(a.selectList(ListIdentity::ssccs()));
        TagSerial sscc;
        sscc.source = TagSerial::Source::Sscc;
        sscc.sscc = QStringLiteral("106141412345678908");
        sscc.scanText = QStringLiteral("(00)") + sscc.sscc;
        QVERIFY2(a.recordIntent(-1, sscc96(sscc.sscc), JournalRows::tid(1), QString(), TagLock::None, QString(), &sscc) >= 0,
                 qPrintable(a.errorText()));
        QCOMPARE(a.recordIntent(-1, sscc96(sscc.sscc, 7, 2), JournalRows::tid(2), QString(), TagLock::None, QString(), &sscc), -1);
        QCOMPARE(a.status(), Journal::Status::Refused);
        // An EPC of another SSCC under this one's name: refused.
        TagSerial other = sscc;
        other.sscc = QStringLiteral("106141412345678915");
        QCOMPARE(a.recordIntent(-1, sscc96(sscc.sscc, 8), JournalRows::tid(3), QString(), TagLock::None, QString(), &other), -1);
        QCOMPARE(a.serialGiven(QString(), 0, sscc.sscc), std::optional<bool>(true));
    }

    // Three stations in threads claim the same serials of one GTIN at once: each serial goes to one of them.
    void racingClaimsGiveEachSerialOnce()
    {
        const QString location = freshLocation();
        constexpr int stations = 3, serials = 40;
        std::atomic<int> won[stations] = {};
        QString errors[stations];
        std::atomic<int> ready{0};
        auto station = [&](int n) {
            Journal journal;
            if (!journal.open(location, QStringLiteral("S%1").arg(n))
                || !journal.selectList(ListIdentity::gtinSerials(kGtin, 1))) {
                errors[n] = journal.errorText();
                ++ready;
                return;
            }
            ++ready;
            QDeadlineTimer deadline(60000);
            while (ready.load() < stations && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            for (int s = 0; s < serials; ++s) {
                const TagSerial serial = claimed(kGtin, 500 + s, n == 0 ? TagSerial::Source::Tid : TagSerial::Source::Scan);
                const qint64 id = journal.recordIntent(-1, sgtin(kGtin, 500 + s, 7, unsigned(n)),
                                                       JournalRows::tid(n * 1000 + s), QString(), TagLock::None,
                                                       QString(), &serial);
                if (id >= 0) {
                    ++won[n];
                    journal.recordOutcome(id, TagResult::Written, 1, QString());
                } else if (journal.status() != Journal::Status::Refused) {
                    errors[n] = journal.errorText();
                    return;
                }
            }
        };
        std::unique_ptr<QThread> threads[stations];
        for (int n = 0; n < stations; ++n) {
            threads[n].reset(QThread::create(station, n));
            threads[n]->start();
        }
        for (auto &t : threads)
            QVERIFY(t->wait(120000));
        for (const QString &error : errors)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(won[0] + won[1] + won[2], serials);
        Journal check;
        QVERIFY(check.open(location, QStringLiteral("check")));
        for (int s = 0; s < serials; ++s)
            QCOMPARE(check.serialGiven(kGtin, 500 + s), std::optional<bool>(true));
    }

    // A tag written by scan goes into the exports with its GTIN, serial, where the serial came from, the text
    // scanned (its group separator spelt out, which neither EPCIS binding carries) and its other AIs; a claim's
    // row, above the pool, is no row outside its list.
    void exportsNameTheSerial()
    {
        const QString location = freshLocation();
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("A")));
        QVERIFY(journal.selectList(ListIdentity::gtinSerials(kGtin, 1)));
        const TagSerial scanned = claimed(kGtin, 77);
        const qint64 id = journal.recordIntent(-1, sgtin(kGtin, 77), JournalRows::tid(1), QString(), TagLock::None,
                                               QString(), &scanned);
        QVERIFY(id >= 0);
        QVERIFY(journal.recordOutcome(id, TagResult::Written, 1, sgtin(kGtin, 77)));

        const QList<JournalEvent> events = journalEvents(journal);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].gtin, kGtin);
        QCOMPARE(events[0].serial, QStringLiteral("77"));
        QCOMPARE(events[0].source, QStringLiteral("scan"));
        QCOMPARE(events[0].scanText, scanned.scanText);
        QCOMPARE(events[0].otherAis, QStringLiteral("10=LOT7"));

        Epcis::Place place;
        place.readPoint = QStringLiteral("urn:epc:id:sgln:0614141.00777.0");
        for (const Epcis::Format format : {Epcis::Format::JsonLd, Epcis::Format::Xml}) {
            QBuffer out;
            QVERIFY(out.open(QIODevice::WriteOnly));
            Epcis::ExportResult result;
            QString error;
            QVERIFY2(Epcis::exportEvents(journal, JournalEpcis::Scope{}, format, place, &out, result, error), qPrintable(error));
            QCOMPARE(result.events, qint64(1));
            QCOMPARE(result.leftOut.outsideList, qint64(0));
            const QByteArray doc = out.data();
            QVERIFY2(doc.contains("urn:epc:id:sgtin:0614141.812345.77"), doc.constData());
            // The lot (AI 10) where the standard puts it, the instance master data.
            QVERIFY2(doc.contains(kGtin.toLatin1()) && doc.contains(format == Epcis::Format::Xml
                                                                       ? "<cbvmda:lotNumber>LOT7</cbvmda:lotNumber>"
                                                                       : "\"cbvmda:lotNumber\": \"LOT7\""),
                     doc.constData());
            QVERIFY2(!doc.contains('\x1d'), doc.constData());
            if (format == Epcis::Format::Xml) {
                QVERIFY2(doc.contains("serialSource>scan<"), doc.constData());
                QVERIFY2(doc.contains("&lt;GS&gt;21"), doc.constData());
            } else {
                QVERIFY2(doc.contains("serialSource\": \"scan\""), doc.constData());
                QVERIFY2(doc.contains("<GS>21"), doc.constData());
            }
        }
    }

    // A journal made before products were scanned takes their lists once migrated (SQLite's CHECK widened).
    void olderJournalTakesProducts()
    {
        const QString location = freshLocation();
        QFETCH_GLOBAL(QString, backend);
        const bool pg = backend == QLatin1String("postgresql");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                        QStringLiteral("old"));
            if (pg) {
                db.setHostName(server->socketDir());
                db.setUserName(QStringLiteral("tagmill"));
                db.setDatabaseName(QStringLiteral("j%1").arg(m_databases));
            } else {
                db.setDatabaseName(location);
            }
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            const JournalSql::Dialect &dialect = pg ? JournalSql::postgresql() : JournalSql::sqlite();
            for (int v = 1; v <= 12; ++v) {
                for (const QString &statement : JournalSql::migration(v, dialect))
                    QVERIFY2(q.exec(statement), qPrintable(q.lastError().text() + statement));
                QVERIFY(q.exec(QStringLiteral("INSERT INTO journal_schema (version, applied_utc) VALUES (%1, 'then')").arg(v)));
            }
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        Journal journal;
        QVERIFY2(journal.open(location, QStringLiteral("A")), qPrintable(journal.errorText()));
        QVERIFY2(journal.selectList(ListIdentity::gtinSerials(kGtin, 7)), qPrintable(journal.errorText()));
        const TagSerial pool = poolSerial(kGtin);
        QVERIFY2(journal.recordIntent(0, sgtin(kGtin, 7), JournalRows::tid(1), QString(), TagLock::None, QString(), &pool) >= 0,
                 qPrintable(journal.errorText()));
        journal.close();
        // And opened again: the schema it found is one this build makes.
        QVERIFY2(journal.open(location, QStringLiteral("A")), qPrintable(journal.errorText()));
    }
};

QTEST_GUILESS_MAIN(TestJournalSerials)
#include "tst_journalserials.moc"
