// A station's own record in scan mode: its lines carry what a scanned tag's event needs (and a list's lines stay as
// they were), and a run by scans holds the journal against it on both back ends (an SQLite file, a PostgreSQL
// server the test starts) with the simulated reader on a pty: a journal that comes back without its last commits
// gets them back in its product's list, or, where it has given a serial since, is written on no more. The record
// is held against the tags the simulator holds.
#include "journal/journal.h"
#include "journal/journalrecord.h"
#include "pgserver.h"
#include "qtsupport.h"
#include "scancheck.h"
#include "station/scanrun.h"
#include "station/sendreader.h"
#include "station/writingthread.h"
#include "stationfixture.h"
#include "windowhelpers.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using readersim::Device;
using readersim::Gen2Tag;
using station::hexOf;

namespace {

PgServer *server = nullptr;

// GS1's example, company prefix 9506000 (7 digits).
const QString kGtin = QStringLiteral("09506000134352");

QString sgtin(quint64 serial, unsigned filter = 1)
{
    gs1::Identity id;
    gs1::Epc epc{};
    if (!gs1::sgtinFromGtin(kGtin.toStdString(), 7, serial, filter, id).ok() || !gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

TagsByTid tagsOf(readersim::SimulatedReader &sim)
{
    TagsByTid tags;
    for (const Gen2Tag &t : sim.tagHistory())
        tags[hexOf(t.tidBytes())] = hexOf(t.epcBytes());
    sim.withDevice([&](Device &d) {
        for (Gen2Tag *t : d.gen2InField())
            tags[hexOf(t->tidBytes())] = hexOf(t->epcBytes());
    });
    return tags;
}

// A line of the record as the file holds it: its fields, a tab, its checksum.
QByteArray sealedLine(const QByteArrayList &fields)
{
    const QByteArray line = fields.join('\t');
    return line + '\t' + QByteArray::number(qChecksum(QByteArrayView(line))) + '\n';
}

// The fields of an event line of a list, as a station wrote them before scan mode.
QByteArrayList listFields()
{
    return {"E", "journal-1", "generated%3A3012D89B7009DFC000003100%3AHex", "7", "2026-01-01T00%3A00%3A00.000Z",
            "A", "2", "3012D89B7009DFC000003102", "E2801160200000000000A001", "", "p1", "written", "1",
            "3012D89B7009DFC000003102"};
}

// The same of a scanned tag: serial 77 of kGtin, scanned (a claim in the journal's row 1073741824), then its
// serial's fields.
QByteArrayList scanFields()
{
    return {"E", "journal-1", "gtin%3A09506000134352", "8", "2026-01-01T00%3A00%3A01.000Z", "A", "1073741824",
            sgtin(77).toLatin1(), "E2801160200000000000A002", "", "p1", "pending", "0", "",
            "09506000134352", "77", "", "scan", "%5DC10109506000134352217710LOT7", "10%3DLOT7", "1"};
}

} // namespace

class TestScanRecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<StationFixture> fixture;
    SendReader reader;
    QString location;
    int databases = 0;
    std::unique_ptr<ScanQueue> queue;

    bool onServer() const { return Journal::isServerUrl(location); }
    QString recordPath() const { return fixture->workDir() + QLatin1Char('/') + JournalRecord::fileName(); }

    ScanRun::Params params() const
    {
        ScanRun::Params p;
        p.location = location;
        p.station = QStringLiteral("A");
        p.scan.prefixDigits = 7;
        p.leases = true;
        p.leaseRows = 100;
        p.retryMs = 100;
        p.recordPath = recordPath();
        return p;
    }

    std::unique_ptr<WritingThread> startRun()
    {
        auto thread = std::make_unique<WritingThread>(&reader, *queue, params());
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        timing.retryMs = 100;
        thread->setTimingForTesting(timing);
        thread->start();
        return thread;
    }

    qint64 written()
    {
        Journal j;
        if (!j.open(location, QStringLiteral("check"))) {
            qWarning() << "journal:" << j.errorText();
            return -1;
        }
        return j.writtenCount();
    }

    // One statement on the journal as another party would run it.
    bool execute(const QString &sql)
    {
        if (onServer()) {
            const bool ok = server->psql(QStringLiteral("j%1").arg(databases), sql + QStringLiteral("; SELECT 'ran'"))
                                .endsWith(QLatin1String("ran"));
            if (!ok)
                qWarning() << "sql:" << server->errorText();
            return ok;
        }
        const QString name = QStringLiteral("raw-scanrecord");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(location);
            QSqlQuery q(db);
            ok = db.open() && q.exec(QStringLiteral("PRAGMA busy_timeout = 10000")) && q.exec(sql);
            if (!ok)
                qWarning() << "sql:" << q.lastError().text();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    bool pushed(const QString &line) { return queue->push(line).accepted; }

    // Two pool serials written, a copy of the journal taken, then a scanned serial (77) and two more pool serials
    // written; the copy is put back, losing those three commits, with their tags written. A server is put back
    // under the running station, which waits for a scan (`run` is then still running); a file with it stopped.
    bool loseThreeCommits(std::unique_ptr<WritingThread> &run)
    {
        if (!pushed(kGtin + QStringLiteral("*2")))
            return false;
        run = startRun();
        if (!waitUntil([&] { return written() == 2 && queue->size() == 0; }))
            return false;
        run->stop();
        if (!run->wait(20000))
            return false;
        const QString sqliteCopy = location + QStringLiteral(".copy");
        if (onServer() ? !server->copyData(QString::number(databases)) : !QFile::copy(location, sqliteCopy))
            return false;
        if (!pushed(QStringLiteral("]C101") + kGtin + QStringLiteral("2177\x1d" "10LOT7")) || !pushed(kGtin + QStringLiteral("*2")))
            return false;
        run = startRun();
        if (!waitUntil([&] { return written() == 5 && queue->size() == 0; }))
            return false;
        if (onServer())
            return server->restoreCopy(QString::number(databases)) && written() == 2;
        run->stop();
        if (!run->wait(20000))
            return false;
        QFile::remove(location + QStringLiteral("-wal"));
        QFile::remove(location + QStringLiteral("-shm"));
        return QFile::remove(location) && QFile::copy(sqliteCopy, location) && written() == 2;
    }

private slots:
    void initTestCase_data() { addJournalBackends(); }

    void initTestCase()
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QFAIL("Qt's PostgreSQL driver is missing: install libqt6sql6-psql");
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
        readersim::Options o;
        o.processingMs = 5;
        o.operatorSwapMs = 20;
        o.operatorDwellMs = 300;
        fixture = std::make_unique<StationFixture>(o);
        QVERIFY(fixture->isValid());
        fixture->setConfig(QStringLiteral("Write/timeout"), 0);
        reader.open(QStringLiteral("COM1"));
        QVERIFY(reader.isOpen());
        QFETCH_GLOBAL(QString, backend);
        QTemporaryDir dummy;
        if (backend == QLatin1String("sqlite"))
            location = fixture->workDir() + QStringLiteral("/j.db");
        else
            location = freshJournalLocation(backend, dummy, server, databases);
        QVERIFY(!location.isEmpty());
        queue = std::make_unique<ScanQueue>();
    }

    void cleanup()
    {
        reader.close();
        fixture.reset();
        queue.reset();
    }

    // A scanned tag's event and a list's, written and read again; a list's line as a station wrote it before scan
    // mode is still read.
    void linesReadAsWritten()
    {
        if (onServer())
            QSKIP("the record is a file of its own");
        const QString path = fixture->workDir() + QStringLiteral("/format.log");
        RecordedEvent scanned;
        scanned.identity = QStringLiteral("journal-1");
        scanned.listKey = ListIdentity::gtinSerials(kGtin, 1).key();
        scanned.id = 8;
        scanned.utc = QStringLiteral("2026-01-01T00:00:01.000Z");
        scanned.station = QStringLiteral("A");
        scanned.row = 4;
        scanned.epc = sgtin(5);
        scanned.tid = QStringLiteral("E2801160200000000000A002");
        scanned.process = QStringLiteral("p1");
        TagSerial serial;
        serial.source = TagSerial::Source::Pool;
        serial.gtin = kGtin;
        serial.serial = 5;
        serial.scanText = QStringLiteral("]C101") + kGtin + QStringLiteral("\x1d" "10LOT\t7 %");
        serial.otherAis = QStringLiteral("10=LOT\t7 %\n17=270101");
        scanned.serial = serial;
        scanned.firstSerial = 1;
        RecordedEvent sscc = scanned;
        sscc.listKey = ListIdentity::ssccs().key();
        sscc.id = 9;
        sscc.row = 1073741830;
        sscc.epc = QStringLiteral("3114257BF4B1A2B3C4000000");
        sscc.serial->source = TagSerial::Source::Sscc;
        sscc.serial->gtin.clear();
        sscc.serial->serial = -1;
        sscc.serial->sscc = QStringLiteral("106141412345678908");
        sscc.firstSerial = 0;
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(sealedLine(listFields()));
        }
        {
            JournalRecord record(path);
            QString error;
            QVERIFY2(record.load(error), qPrintable(error));
            QVERIFY2(record.add(scanned, error), qPrintable(error));
            QVERIFY2(record.add(sscc, error), qPrintable(error));
            QVERIFY(record.settle(scanned.identity, 8, TagResult::Written, 1, sgtin(5), error));
        }
        JournalRecord record(path);
        QString error;
        QVERIFY2(record.load(error), qPrintable(error));
        const std::vector<RecordedEvent> list = record.events(QStringLiteral("journal-1"), QStringLiteral("generated:3012D89B7009DFC000003100:Hex"));
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(list[0].row, 2);
        QCOMPARE(list[0].epc, QStringLiteral("3012D89B7009DFC000003102"));
        QCOMPARE(list[0].result, TagResult::Written);
        QVERIFY(!list[0].serial);
        const std::vector<RecordedEvent> read = record.events(scanned.identity, scanned.listKey);
        QCOMPARE(read.size(), size_t(1));
        QCOMPARE(read[0].result, TagResult::Written);
        QCOMPARE(read[0].epc, scanned.epc);
        QVERIFY(read[0].serial);
        QCOMPARE(int(read[0].serial->source), int(TagSerial::Source::Pool));
        QCOMPARE(read[0].serial->gtin, kGtin);
        QCOMPARE(read[0].serial->serial, qint64(5));
        QCOMPARE(read[0].serial->scanText, serial.scanText);
        QCOMPARE(read[0].serial->otherAis, serial.otherAis);
        QCOMPARE(read[0].firstSerial, qint64(1));
        const std::vector<RecordedEvent> ssccs = record.events(sscc.identity, sscc.listKey);
        QCOMPARE(ssccs.size(), size_t(1));
        QCOMPARE(ssccs[0].serial->sscc, sscc.serial->sscc);
        QCOMPARE(ssccs[0].serial->serial, qint64(-1));
        QCOMPARE(record.serialLists(QStringLiteral("journal-1")), (QStringList{scanned.listKey, sscc.listKey}));
    }

    // Lines whose serial's fields do not make sense, their checksum right, are not read.
    void badLinesNotRead_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("GTIN of 13 digits") << 14 << QByteArray("9506000134352");
        QTest::newRow("GTIN not digits") << 14 << QByteArray("0950600013435x");
        QTest::newRow("serial past 38 bits") << 15 << QByteArray("274877906944");
        QTest::newRow("serial negative") << 15 << QByteArray("-1");
        QTest::newRow("serial not a number") << 15 << QByteArray("7e1");
        QTest::newRow("SSCC beside a GTIN") << 16 << QByteArray("106141412345678908");
        QTest::newRow("unknown source") << 17 << QByteArray("guess");
        QTest::newRow("SSCC source with a GTIN") << 17 << QByteArray("sscc");
        QTest::newRow("scan text too long") << 18 << QByteArray(401, 'A');
        QTest::newRow("other AIs too long") << 19 << QByteArray(401, 'A');
        QTest::newRow("first serial negative") << 20 << QByteArray("-1");
        QTest::newRow("first serial past 38 bits") << 20 << QByteArray("274877906944");
        QTest::newRow("another product's list") << 2 << QByteArray("gtin%3A09506000134369");
        QTest::newRow("a list of EPCs") << 2 << QByteArray("generated%3A3012D89B7009DFC000003100%3AHex");
        QTest::newRow("a field missing") << -1 << QByteArray();
        QTest::newRow("a field more") << 21 << QByteArray("1");
    }
    void badLinesNotRead()
    {
        if (onServer())
            QSKIP("the record is a file of its own");
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        QByteArrayList fields = scanFields();
        if (field < 0)
            fields.removeLast();
        else if (field >= fields.size())
            fields.append(value);
        else
            fields[field] = value;
        const QString path = fixture->workDir() + QStringLiteral("/bad.log");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The good line first: the bad one is left out alone.
            file.write(sealedLine(scanFields()));
            QByteArrayList pool = scanFields();
            pool[3] = "9";
            pool[6] = "4";
            pool[7] = sgtin(5).toLatin1();
            pool[15] = "5";
            pool[17] = "pool";
            file.write(sealedLine(pool));
            file.write(sealedLine(fields));
        }
        JournalRecord record(path);
        QString error;
        QVERIFY2(record.load(error), qPrintable(error));
        // The good lines as written: a bad line of the same tag would have taken the first one's place.
        const std::vector<RecordedEvent> read = record.events(QStringLiteral("journal-1"), QStringLiteral("gtin:") + kGtin);
        QCOMPARE(read.size(), size_t(2));
        QCOMPARE(read[0].id, qint64(8));
        QCOMPARE(read[0].row, 1073741824);
        QVERIFY(read[0].serial);
        QCOMPARE(int(read[0].serial->source), int(TagSerial::Source::Scan));
        QCOMPARE(read[0].serial->gtin, kGtin);
        QCOMPARE(read[0].serial->serial, qint64(77));
        QCOMPARE(read[0].serial->sscc, QString());
        QCOMPARE(read[0].serial->scanText, QStringLiteral("]C10109506000134352217710LOT7"));
        QCOMPARE(read[0].serial->otherAis, QStringLiteral("10=LOT7"));
        QCOMPARE(read[0].firstSerial, qint64(1));
        QCOMPARE(read[1].id, qint64(9));
        QCOMPARE(record.events(QStringLiteral("journal-1"), QStringLiteral("gtin:09506000134369")).size(), size_t(0));
        QCOMPARE(record.events(QStringLiteral("journal-1"), QStringLiteral("generated:3012D89B7009DFC000003100:Hex")).size(), size_t(0));
    }

    // A pool's row is its serial's; an event too long to be read again is not written.
    void poolRowAndLengthChecked()
    {
        if (onServer())
            QSKIP("the record is a file of its own");
        QByteArrayList pool = scanFields();
        pool[6] = "3"; // serial 5 from first serial 1 is row 4
        pool[7] = sgtin(5).toLatin1();
        pool[15] = "5";
        pool[17] = "pool";
        const QString path = fixture->workDir() + QStringLiteral("/row.log");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(sealedLine(pool));
        }
        JournalRecord record(path);
        QString error;
        QVERIFY(record.load(error));
        QCOMPARE(record.events(QStringLiteral("journal-1"), QStringLiteral("gtin:") + kGtin).size(), size_t(0));
        // An event whose line would be too long to read is refused, not written.
        RecordedEvent huge;
        huge.identity = QStringLiteral("journal-1");
        huge.listKey = QStringLiteral("generated:x");
        huge.id = 1;
        huge.row = 0;
        huge.epc = sgtin(1);
        huge.epcBefore = QString(6000, QChar(0x4E2D));
        QVERIFY(!record.add(huge, error));
        QVERIFY(record.load(error));
        QCOMPARE(record.events(huge.identity, huge.listKey).size(), size_t(0));
    }

    // The journal comes back without its last three commits (a scanned serial and two of the pool), with their
    // tags written: the run puts them back in the product's list and writes none of their serials again.
    void journalBackWithoutItsLastCommits()
    {
        std::unique_ptr<WritingThread> run;
        QVERIFY(loseThreeCommits(run));
        if (!onServer())
            run = startRun();
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        QSignalSpy done(run.get(), &WritingThread::onWrittenDoneSignal);
        // Two more tags of the product; the run then ends with the scans.
        QVERIFY(pushed(kGtin + QStringLiteral("*2")));
        queue->close();
        QVERIFY(run->wait(60000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(done.count(), 1);
        Journal journal;
        QVERIFY(journal.open(location, QStringLiteral("check")));
        const ScanRecord check = checkScanRecord(tagsOf(fixture->simulator()), journal, {kGtin});
        QVERIFY2(check.ok(), qPrintable(check.report()));
        QCOMPARE(check.written, 7);
        QCOMPARE(check.sources.value(QStringLiteral("pool")), 6);
        QCOMPARE(check.sources.value(QStringLiteral("scan")), 1);
        // The scanned serial's event came back with its scan.
        QVERIFY2(check.otherAis.contains(QStringLiteral("10=LOT7")), qPrintable(check.otherAis.join(' ')));
        QCOMPARE(journal.serialGiven(kGtin, 77), std::optional<bool>(true));
    }

    // A lost commit that the journal contradicts since (serial 77 given to another tag by another station): the run
    // stops before any write and names what is missing.
    void lostCommitContradictedStopsTheRun()
    {
        std::unique_ptr<WritingThread> run;
        QVERIFY(loseThreeCommits(run));
        if (onServer()) {
            run->stop();
            QVERIFY(run->wait(20000));
        }
        QVERIFY(execute(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result, gtin,"
                                       " serial, serial_source) SELECT '2026-01-01T00:00:00.000Z', 'B', id, 1073741824,"
                                       " '%1', 'E2801160200000000000FFFF', 'written', '%2', 77, 'scan' FROM lists"
                                       " WHERE kind = 'gtin'")
                            .arg(sgtin(77, 2), kGtin)));
        const size_t writes = fixture->simulator().writtenEpcs().size();
        QVERIFY(pushed(kGtin + QStringLiteral("*2")));
        run = startRun();
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        QVERIFY(run->wait(20000));
        QCOMPARE(failed.count(), 1);
        const QString text = failed.first().first().toString();
        QVERIFY2(text.contains(QStringLiteral("GTIN %1 serial 77, EPC %2").arg(kGtin, sgtin(77))), qPrintable(text));
        QCOMPARE(fixture->simulator().writtenEpcs().size(), writes);
        QCOMPARE(written(), qint64(3));
    }
};

QTEST_MAIN(TestScanRecord)
#include "tst_scanrecord.moc"
