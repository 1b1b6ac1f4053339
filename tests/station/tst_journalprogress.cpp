// The dashboard's reading of the journal, on an SQLite file and on a PostgreSQL server the test starts: the counts
// per list and station as events come and settle (with the counts kept between reads), the stations' states from
// their beats, and a reader that never writes and recovers from a journal gone away.
#include "gs1/epc.h"
#include "journal/journal.h"
#include "journal/journalprogress.h"
#include "journal/journalstatus.h"
#include "pgserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

PgServer *server = nullptr;

QString epc(int n)
{
    return QStringLiteral("3012D89B7009DFC0%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

QString tid(int n)
{
    return QStringLiteral("E2801160%1").arg(n, 16, 16, QLatin1Char('0')).toUpper();
}

ListIdentity list(int n)
{
    return ListIdentity::generated(epc(n * 100000), 1000, QStringLiteral("Hex"));
}

const ProgressSnapshot::Station *stationOf(const ProgressSnapshot &s, const QString &name)
{
    for (const ProgressSnapshot::Station &station : s.stations)
        if (station.name == name)
            return &station;
    return nullptr;
}

ProgressCounts cellOf(const ProgressSnapshot &s, qint64 listId, const QString &station)
{
    for (const ProgressSnapshot::Cell &c : s.cells)
        if (c.listId == listId && c.station == station)
            return c.counts;
    return ProgressCounts();
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

} // namespace

class TestJournalProgress : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_databases = 0;

    QString freshLocation()
    {
        QFETCH_GLOBAL(QString, backend);
        return freshJournalLocation(backend, *m_dir, server, m_databases);
    }

    // A journal where `station` wrote one tag (and, with `beat`, said it is writing).
    QString journalWithOneTag(const QString &station, bool beat)
    {
        const QString location = freshLocation();
        Journal journal;
        if (!journal.open(location, station) || !journal.selectList(list(1)) || write(journal, 0, TagResult::Written, 1) < 0
            || (beat && !journal.recordStationStatus(StationState::Writing, QString())))
            return QString();
        return location;
    }

    // A station's write of row `row`, settled as `result` (Pending: left unsettled).
    static qint64 write(Journal &journal, int row, TagResult result, int tidNo)
    {
        const qint64 id = journal.recordIntent(row, epc(row + journal.selectedList().firstEpc.right(8).toInt(nullptr, 16)),
                                               tid(tidNo), QString());
        if (id >= 0 && result != TagResult::Pending)
            journal.recordOutcome(id, result, 1, QString());
        return id;
    }

private slots:
    void initTestCase_data()
    {
        addJournalBackends();
    }

    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        server = new PgServer;
        QVERIFY2(server->start(), qPrintable(server->errorText()));
    }

    void cleanupTestCase()
    {
        delete server;
        server = nullptr;
    }

    // Counts per list and station, read after each of several steps: the kept counts (settled events taken as
    // final at once, settleSeconds 0) must agree with the journal at every step, pending events settling later
    // included.
    void countsFollowTheJournal()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        Journal a, b;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(list(1)));
        QVERIFY(b.selectList(list(2)));

        JournalProgress progress;
        progress.setSettleSeconds(0);
        QVERIFY2(progress.open(location), qPrintable(progress.errorText()));
        ProgressSnapshot s;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(s.lists.size(), 2);
        QCOMPARE(s.lists[0].counts.written, qint64(0));
        QCOMPARE(s.lists[0].remaining, qint64(1000));

        int tidNo = 0;
        for (int row = 0; row < 5; ++row)
            QVERIFY(write(a, row, TagResult::Written, ++tidNo) >= 0);
        QVERIFY(write(a, 5, TagResult::Failed, ++tidNo) >= 0);
        QVERIFY(write(a, 6, TagResult::Void, ++tidNo) >= 0);
        const qint64 open = write(a, 7, TagResult::Pending, ++tidNo);
        QVERIFY(open >= 0);
        QVERIFY(write(b, 0, TagResult::Written, ++tidNo) >= 0);
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        const qint64 listA = s.lists[0].id;
        const qint64 listB = s.lists[1].id;
        ProgressCounts c = cellOf(s, listA, QStringLiteral("A"));
        QCOMPARE(c.written, qint64(5));
        QCOMPARE(c.failed, qint64(1));
        QCOMPARE(c.voided, qint64(1));
        QCOMPARE(c.pending, qint64(1));
        QCOMPARE(cellOf(s, listB, QStringLiteral("B")).written, qint64(1));
        QCOMPARE(s.lists[0].remaining, qint64(1000 - 5 - 1 - 1));
        QCOMPARE(s.lists[0].writtenLastRate, qint64(5));

        // The pending event settles after it was counted as pending; more events come.
        QVERIFY(a.recordOutcome(open, TagResult::Written, 2, QString()));
        QVERIFY(write(a, 5, TagResult::Written, ++tidNo) >= 0);
        QVERIFY(write(b, 1, TagResult::Pending, ++tidNo) >= 0);
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        c = cellOf(s, listA, QStringLiteral("A"));
        QCOMPARE(c.written, qint64(7));
        QCOMPARE(c.pending, qint64(0));
        QCOMPARE(c.failed, qint64(1));
        QCOMPARE(cellOf(s, listB, QStringLiteral("B")).pending, qint64(1));
        QCOMPARE(stationOf(s, QStringLiteral("A"))->counts.written, qint64(7));
        QCOMPARE(stationOf(s, QStringLiteral("A"))->perMinute.last() + stationOf(s, QStringLiteral("A"))->perMinute.value(58), qint64(7));

        // A released station: its pending event turns void, without a new event.
        QCOMPARE(a.releaseLeases(QStringLiteral("B")), 0); // another list's: nothing
        QVERIFY(b.releaseLeases(QStringLiteral("B")) == 1);
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        QCOMPARE(cellOf(s, listB, QStringLiteral("B")).pending, qint64(0));
        QCOMPARE(cellOf(s, listB, QStringLiteral("B")).voided, qint64(1));

        // A second reader that counts everything afresh agrees.
        JournalProgress fresh;
        QVERIFY(fresh.open(location));
        ProgressSnapshot t;
        QVERIFY(fresh.read(QDateTime::currentDateTimeUtc(), t));
        QCOMPARE(t.cells.size(), s.cells.size());
        for (const ProgressSnapshot::Cell &cell : t.cells) {
            const ProgressCounts kept = cellOf(s, cell.listId, cell.station);
            QCOMPARE(kept.written, cell.counts.written);
            QCOMPARE(kept.voided, cell.counts.voided);
            QCOMPARE(kept.failed, cell.counts.failed);
            QCOMPARE(kept.pending, cell.counts.pending);
        }
    }

    // Locked tags and lock failures, counted as they settle, also when the lock's row was pending at a read (the
    // kept counts), and the same on a fresh reader; the render carries them.
    void lockCountsFollowTheJournal()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        Journal a;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY(a.selectList(list(1)));
        const QString key = QStringLiteral("630dcd2966c43366");
        auto locked = [&](int row, TagResult result, std::optional<TagLock> lock) {
            const qint64 id = a.recordIntent(row, epc(row), tid(row), QString(), TagLock::Asked, key);
            return id >= 0 && a.recordOutcome(id, result, 1, epc(row), lock);
        };
        QVERIFY(locked(0, TagResult::Written, TagLock::Locked));
        QVERIFY(locked(1, TagResult::Written, TagLock::Locked));
        QVERIFY(locked(2, TagResult::Written, TagLock::NotLocked));
        QVERIFY(locked(3, TagResult::Written, TagLock::Unknown));
        QVERIFY(locked(4, TagResult::Written, TagLock::Half));
        QVERIFY(locked(5, TagResult::Void, TagLock::Unknown)); // not written: no lock failure of a written tag
        QVERIFY(locked(6, TagResult::Written, std::nullopt));  // none
        const qint64 open = a.recordIntent(7, epc(7), tid(7), QString(), TagLock::Asked, key);
        QVERIFY(open >= 0);

        JournalProgress progress;
        progress.setSettleSeconds(0);
        QVERIFY2(progress.open(location), qPrintable(progress.errorText()));
        ProgressSnapshot s;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(s.lists.size(), 1);
        ProgressCounts c = cellOf(s, s.lists[0].id, QStringLiteral("A"));
        QCOMPARE(c.written, qint64(6));
        QCOMPARE(c.locked, qint64(2));
        QCOMPARE(c.lockFailed, qint64(3));
        QCOMPARE(s.lists[0].counts.locked, qint64(2));
        QCOMPARE(stationOf(s, QStringLiteral("A"))->counts.lockFailed, qint64(3));

        // The pending row settles locked after it was counted as pending.
        QVERIFY(a.recordOutcome(open, TagResult::Written, 1, epc(7), TagLock::Locked));
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        c = cellOf(s, s.lists[0].id, QStringLiteral("A"));
        QCOMPARE(c.locked, qint64(3));
        QCOMPARE(c.lockFailed, qint64(3));
        JournalProgress fresh;
        QVERIFY(fresh.open(location));
        ProgressSnapshot t;
        QVERIFY(fresh.read(QDateTime::currentDateTimeUtc(), t));
        const ProgressCounts f = cellOf(t, t.lists[0].id, QStringLiteral("A"));
        QCOMPARE(f.locked, qint64(3));
        QCOMPARE(f.lockFailed, qint64(3));
    }

    void stationStates_data()
    {
        QTest::addColumn<int>("recorded"); // StationState, -1: no beat
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<int>("secondsLater"); // the read's clock against now
        QTest::addColumn<QString>("state");
        QTest::newRow("writing") << int(StationState::Writing) << QString() << 0 << "writing";
        QTest::newRow("paused") << int(StationState::Paused) << QString() << 0 << "paused";
        QTest::newRow("alarm") << int(StationState::Writing) << QStringLiteral("写标签EPC:失败！ 读写器无响应") << 0 << "alarm";
        QTest::newRow("stopped") << int(StationState::Idle) << QString() << 0 << "idle";
        QTest::newRow("beat gone") << int(StationState::Writing) << QString() << 61 << "nocontact";
        QTest::newRow("alarm gone quiet") << int(StationState::Writing) << QStringLiteral("x 读写器无响应") << 61 << "nocontact";
        QTest::newRow("paused gone quiet") << int(StationState::Paused) << QString() << 61 << "nocontact";
        QTest::newRow("stopped long ago") << int(StationState::Idle) << QString() << 61 << "idle";
        QTest::newRow("no beat, recent event") << -1 << QString() << 0 << "writing";
        QTest::newRow("no beat, old event") << -1 << QString() << 61 << "idle";
    }

    // The state shown: the station's beat while it is fresh; once nothing was heard of it for a minute, no contact
    // when it was at work, idle when it had stopped.
    void stationStates()
    {
        QFETCH(int, recorded);
        QFETCH(QString, alarm);
        QFETCH(int, secondsLater);
        QFETCH(QString, state);
        const QString location = freshLocation();
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("S")));
        QVERIFY(journal.selectList(list(1)));
        QVERIFY(write(journal, 0, TagResult::Written, 1) >= 0);
        if (recorded >= 0)
            QVERIFY(journal.recordStationStatus(StationState(recorded), alarm));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc().addSecs(secondsLater), s));
        const ProgressSnapshot::Station *station = stationOf(s, QStringLiteral("S"));
        QVERIFY(station);
        QCOMPARE(station->state, state);
        QCOMPARE(station->alarm, alarm);
        QCOMPARE(station->lastResult, QStringLiteral("written"));
    }

    // The alarm and the last void as the station recorded them, kind beside text, kept through later beats; a
    // journal from before the kinds is read without them.
    void reasonsAsKinds()
    {
        const QString location = freshLocation();
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("K")));
        QVERIFY(journal.selectList(list(1)));
        QVERIFY(write(journal, 0, TagResult::Void, 1) >= 0);
        const QDateTime voidAt = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
        const StationVoid last{QStringLiteral("taken_early"), QStringLiteral("标签在指示灯亮之前被取走"), voidAt};
        QVERIFY(journal.recordStationStatus(StationState::Writing, QStringLiteral("写标签EPC:失败！ 读写器无响应"),
                                            QStringLiteral("no_answer"), last));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        const ProgressSnapshot::Station *station = stationOf(s, QStringLiteral("K"));
        QVERIFY(station);
        QCOMPARE(station->state, QStringLiteral("alarm"));
        QCOMPARE(station->alarmKind, QStringLiteral("no_answer"));
        QCOMPARE(station->lastVoid.kind, QStringLiteral("taken_early"));
        QCOMPARE(station->lastVoid.text, QStringLiteral("标签在指示灯亮之前被取走"));
        QCOMPARE(station->lastVoid.utc, voidAt);

        // The alarm over: its kind goes with it, the last void stays.
        QVERIFY(journal.recordStationStatus(StationState::Writing, QString(), QString(), last));
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        station = stationOf(s, QStringLiteral("K"));
        QCOMPARE(station->state, QStringLiteral("writing"));
        QCOMPARE(station->alarmKind, QString());
        QCOMPARE(station->lastVoid.kind, QStringLiteral("taken_early"));
    }

    void timeLeft_data()
    {
        QTest::addColumn<int>("secondsLater"); // the read's clock against the events
        QTest::addColumn<int>("span");         // the seconds the rate is over
        QTest::newRow("11 s into the order") << 11 << 11;
        QTest::newRow("4 min into the order") << 240 << 240;
        QTest::newRow("past the window") << 900 << 600;
    }

    // The time left at the rate since the order began while that is less than the window: 10 tags in the first
    // 11 s of a 1000-row order leave about 18 min, not the 16.5 h that spreading them over 10 min would say.
    void timeLeft()
    {
        QFETCH(int, secondsLater);
        QFETCH(int, span);
        const QString location = freshLocation();
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("T")));
        QVERIFY(journal.selectList(list(1)));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        for (int row = 0; row < 10; ++row)
            QVERIFY(write(journal, row, TagResult::Written, row + 1) >= 0);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // Past the window, the tags must be in it still: the read's "now" is moved, the events are not.
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(after.addSecs(secondsLater), s));
        QCOMPARE(s.lists.size(), 1);
        const ProgressSnapshot::List &l = s.lists[0];
        QVERIFY(l.startedUtc >= before.addMSecs(-1) && l.startedUtc <= after);
        if (span >= 600) {
            // The events are older than the window: no rate, no time left.
            QCOMPARE(l.writtenLastRate, qint64(0));
            QCOMPARE(l.secondsLeft, qint64(-1));
            return;
        }
        QCOMPARE(l.writtenLastRate, qint64(10));
        // The span runs from the first event, which lies between `before` and `after`.
        const qint64 shortest = span, longest = span + before.secsTo(after) + 1;
        QVERIFY2(l.rateSeconds >= shortest && l.rateSeconds <= longest, qPrintable(QString::number(l.rateSeconds)));
        QCOMPARE(l.secondsLeft, l.remaining * l.rateSeconds / 10);
        QCOMPARE(l.remaining, qint64(990));
        // The station's rate over the same span.
        const ProgressSnapshot::Station *station = stationOf(s, QStringLiteral("T"));
        QVERIFY(station);
        QCOMPARE(station->writtenLastRate, qint64(10));
        QVERIFY2(station->rateSeconds >= shortest && station->rateSeconds <= longest,
                 qPrintable(QString::number(station->rateSeconds)));
    }

    // A list shows the name its operator gave it, as the first station to select it gave it; without one, its
    // first EPC.
    void listName()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        ListIdentity named = list(1);
        named.name = QStringLiteral("订单 2027-0104  A17");
        QVERIFY(a.selectList(named));
        named.name = QStringLiteral("another name");
        QVERIFY(b.selectList(named));
        QVERIFY(b.selectList(list(2)));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        QCOMPARE(s.lists.size(), 2);
        QCOMPARE(s.lists[0].name, QStringLiteral("订单 2027-0104 A17"));
        QCOMPARE(s.lists[1].name, list(2).firstEpc);
    }

    // A product's serials count per product, its serials claimed by a scan (past the pool's rows) among them, with
    // no end the journal knows.
    void countPerProduct()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")));
        const QString gtin = QStringLiteral("80614141123458");
        QVERIFY(a.selectList(ListIdentity::gtinSerials(gtin, 1)));
        const auto epcOf = [&](quint64 serial) {
            gs1::Identity id;
            gs1::Epc epc{};
            gs1::sgtinFromGtin(gtin.toStdString(), 7, serial, 1, id);
            gs1::encode(id, epc);
            return QString::fromStdString(gs1::toHex(epc));
        };
        TagSerial pool;
        pool.gtin = gtin;
        TagSerial scanned = pool;
        scanned.source = TagSerial::Source::Scan;
        scanned.serial = 500;
        const qint64 ids[] = {a.recordIntent(0, epcOf(1), tid(1), QString(), TagLock::None, QString(), &pool),
                              a.recordIntent(1, epcOf(2), tid(2), QString(), TagLock::None, QString(), &pool),
                              a.recordIntent(-1, epcOf(500), tid(3), QString(), TagLock::None, QString(), &scanned)};
        for (const qint64 id : ids)
            QVERIFY(id >= 0 && a.recordOutcome(id, TagResult::Written, 1, QString()));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        QCOMPARE(s.lists.size(), 1);
        QCOMPARE(s.lists[0].name, QStringLiteral("gtin:") + gtin);
        QCOMPARE(s.lists[0].rows, qint64(-1));
        QCOMPARE(s.lists[0].counts.written, qint64(3));
        QCOMPARE(s.stations.first().counts.written, qint64(3));
    }

    // The tags written by scan, counted per GTIN: two stations on two products, each product's written, void,
    // failed and in hand, read again as more come (the kept counts); a list of EPCs is no product.
    void countPerGtin()
    {
        const QString location = freshLocation();
        const QString gtinA = QStringLiteral("09506000134352"), gtinB = QStringLiteral("80614141123458");
        const auto epcOf = [](const QString &gtin, quint64 serial) {
            gs1::Identity id;
            gs1::Epc epc{};
            if (!gs1::sgtinFromGtin(gtin.toStdString(), 7, serial, 1, id).ok() || !gs1::encode(id, epc).ok())
                return QString();
            return QString::fromStdString(gs1::toHex(epc));
        };
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        int tids = 0;
        // Serial `serial` of `gtin` by `journal`, settled as `result` (Pending: left in hand).
        const auto tag = [&](Journal &journal, const QString &gtin, int row, TagResult result) {
            TagSerial serial;
            serial.gtin = gtin;
            serial.scanText = gtin;
            if (row < 0) {
                serial.source = TagSerial::Source::Scan;
                serial.serial = 1000 + tids;
            }
            const qint64 id = journal.recordIntent(row, epcOf(gtin, row < 0 ? quint64(serial.serial) : quint64(row + 1)),
                                                   tid(++tids), QString(), TagLock::None, QString(), &serial);
            return id >= 0 && (result == TagResult::Pending || journal.recordOutcome(id, result, 1, QString()));
        };
        // A's named from a station's products file, as its first station gave it; B's without a name.
        ListIdentity named = ListIdentity::gtinSerials(gtinA, 1);
        named.name = QStringLiteral("衬衫 <b>\"L\"</b>");
        QVERIFY(a.selectList(named));
        QVERIFY(b.selectList(ListIdentity::gtinSerials(gtinB, 1)));
        QVERIFY2(tag(a, gtinA, 0, TagResult::Written) && tag(a, gtinA, 1, TagResult::Void)
                     && tag(a, gtinA, -1, TagResult::Written) && tag(b, gtinB, 0, TagResult::Failed)
                     && tag(b, gtinB, 1, TagResult::Written) && tag(b, gtinB, 2, TagResult::Pending),
                 qPrintable(a.errorText() + b.errorText()));
        QVERIFY(b.selectList(list(1)));
        QVERIFY(write(b, 0, TagResult::Written, 99) >= 0);

        JournalProgress progress;
        progress.setSettleSeconds(0);
        QVERIFY(progress.open(location));
        const auto products = [&](ProgressSnapshot &s) {
            QStringList out;
            for (const ProgressSnapshot::Product &p : s.products)
                out << QStringLiteral("%1 %2 %3/%4/%5/%6")
                           .arg(p.gtin, p.name)
                           .arg(p.counts.written)
                           .arg(p.counts.voided)
                           .arg(p.counts.failed)
                           .arg(p.counts.pending);
            return out;
        };
        ProgressSnapshot s;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(products(s), (QStringList{gtinA + QStringLiteral(" 衬衫 <b>\"L\"</b> 2/1/0/0"), gtinB + QStringLiteral("  1/0/1/1")}));
        QCOMPARE(s.lists.size(), 3);
        QCOMPARE(s.lists[2].gtin, QString()); // the list of EPCs

        // More of A's, a scan's among them: the kept counts follow.
        QVERIFY(tag(a, gtinA, 2, TagResult::Written) && tag(a, gtinA, -1, TagResult::Void));
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(products(s), (QStringList{gtinA + QStringLiteral(" 衬衫 <b>\"L\"</b> 3/2/0/0"), gtinB + QStringLiteral("  1/0/1/1")}));

    }

    // The rows a station holds: the rows of its held blocks not yet written or void.
    void heldRows()
    {
        const QString location = freshLocation();
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("H")));
        QVERIFY(journal.selectList(list(1)));
        QVERIFY(journal.takeLease(1000, 10));
        QVERIFY(write(journal, 0, TagResult::Written, 1) >= 0);
        QVERIFY(write(journal, 1, TagResult::Failed, 2) >= 0);
        QVERIFY(write(journal, 2, TagResult::Pending, 3) >= 0);
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        QCOMPARE(stationOf(s, QStringLiteral("H"))->heldRows, qint64(8));
    }

    // Reading changes nothing: the SQLite file stays byte for byte the same, and on the server a role that may
    // only SELECT is enough.
    void readsOnly()
    {
        QFETCH_GLOBAL(QString, backend);
        const QString location = journalWithOneTag(QStringLiteral("R"), true);
        QVERIFY(!location.isEmpty());
        QString readerLocation = location;
        if (backend == QLatin1String("postgresql")) {
            const QString db = location.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
            // As the README shows it.
            QCOMPARE(server->psql(db, QStringLiteral("CREATE ROLE dash_%1 LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA "
                                                     "public TO dash_%1; SELECT 1")
                                          .arg(db)),
                     QStringLiteral("1"));
            readerLocation.replace(QStringLiteral("user=tagmill"), QStringLiteral("user=dash_%1").arg(db));
        }
        const QByteArray before = backend == QLatin1String("sqlite") ? fileHash(location) : QByteArray();
        JournalProgress progress;
        QVERIFY2(progress.open(readerLocation), qPrintable(progress.errorText()));
        ProgressSnapshot s;
        for (int i = 0; i < 3; ++i)
            QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(s.stations.size(), 1);
        QCOMPARE(s.stations.first().counts.written, qint64(1));
        if (backend == QLatin1String("sqlite")) {
            progress.close();
            QCOMPARE(fileHash(location), before);
        }
    }

    // A journal gone away: the read fails and says why; once it is back, the next read succeeds by itself.
    void recoversWhenBack()
    {
        QFETCH_GLOBAL(QString, backend);
        const QString location = journalWithOneTag(QStringLiteral("G"), false);
        QVERIFY(!location.isEmpty());
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        const QString aside = location + QStringLiteral(".aside");
        if (backend == QLatin1String("sqlite")) {
            progress.close(); // a reader that reopens finds no file
            QVERIFY(QFile::rename(location, aside));
        } else {
            QVERIFY(server->kill());
        }
        QVERIFY(!progress.read(QDateTime::currentDateTimeUtc(), s));
        QVERIFY(!progress.errorText().isEmpty());
        if (backend == QLatin1String("sqlite"))
            QVERIFY(QFile::rename(aside, location));
        else
            QVERIFY2(server->restart(), qPrintable(server->errorText()));
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        QCOMPARE(s.stations.size(), 1);
        QCOMPARE(s.stations.first().counts.written, qint64(1));
    }

    // A file that is not a journal is refused, and left as it was.
    void refusesOtherFiles()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("a file case");
        const QString path = m_dir->filePath(QStringLiteral("other.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (t TEXT)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        const QByteArray before = fileHash(path);
        JournalProgress progress;
        QVERIFY(!progress.open(path));
        QVERIFY2(progress.errorText().contains(QStringLiteral("not a journal")), qPrintable(progress.errorText()));
        QCOMPARE(fileHash(path), before);
        QVERIFY(!progress.open(m_dir->filePath(QStringLiteral("missing.db"))));
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("missing.db"))));
    }
};

QTEST_GUILESS_MAIN(TestJournalProgress)
#include "tst_journalprogress.moc"
