// A station's run over a shared list through the journal, on both back ends (an SQLite file, a PostgreSQL server the
// test starts), against the simulated reader: a write left pending in the last block, a journal that comes back
// without its last commits, a write the reader refuses, and a station released while it was away. The record is
// held against the tags the simulator holds.
#include "forwardingreader.h"
#include "journal/journal.h"
#include "journal/journalrecord.h"
#include "pgserver.h"
#include "qtsupport.h"
#include "recordcheck.h"
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "station/writingthread.h"
#include "stationfixture.h"
#include "windowhelpers.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <mutex>

using readersim::Device;
using readersim::Gen2Tag;
using station::hexOf;

namespace {

PgServer *server = nullptr;

QString epcAt(int i)
{
    return QStringLiteral("3012D89B7009DFC0000031%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
}

QByteArray bytesOf(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// Passes every call on; a test watches the field before each inventory, or stands in for a selected write.
class WatchedReader : public ForwardingReader
{
public:
    using ForwardingReader::ForwardingReader;

    QStringList inventory() override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onInventory;
        }
        if (hook)
            hook();
        return inner.inventory();
    }

    void writeEpcTo(const QString &current, const QString &epc) override
    {
        ++writes;
        std::function<void(const QString &, const QString &)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onWrite;
        }
        if (hook)
            return hook(current, epc);
        inner.writeEpcTo(current, epc);
    }

    void setInventoryHook(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        onInventory = std::move(f);
    }
    void setWriteHook(std::function<void(const QString &, const QString &)> f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        onWrite = std::move(f);
    }

    std::atomic<int> writes{0};

private:
    std::mutex mutex;
    std::function<void()> onInventory;
    std::function<void(const QString &, const QString &)> onWrite;
};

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

} // namespace

class TestListRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<StationFixture> fixture;
    SendReader reader;
    QString location;
    int databases = 0;
    int rows = 6;
    ListIdentity list;

    bool onServer() const { return Journal::isServerUrl(location); }

    ListRun::Params params(int leaseRows) const
    {
        ListRun::Params p;
        p.location = location;
        p.station = QStringLiteral("A");
        p.list = list;
        p.rowCount = rows;
        p.leases = true;
        p.leaseRows = leaseRows;
        p.verify = true;
        p.retryMs = 100;
        p.recordPath = fixture->workDir() + QLatin1Char('/') + JournalRecord::fileName();
        return p;
    }

    std::unique_ptr<WritingThread> startRun(const ListRun::Params &p, Reader *through = nullptr)
    {
        auto thread = std::make_unique<WritingThread>(through ? through : &reader, [](int row) { return epcAt(row); }, p);
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        timing.retryMs = 100;
        thread->setTimingForTesting(timing);
        thread->start();
        return thread;
    }

    std::unique_ptr<Journal> openJournal(const QString &station = QStringLiteral("check"))
    {
        auto j = std::make_unique<Journal>();
        if (!j->open(location, station) || !j->selectList(list))
            qWarning() << "journal:" << j->errorText();
        return j;
    }

    std::vector<quint8> states()
    {
        std::vector<quint8> s;
        openJournal()->rowStates(rows, s);
        return s;
    }

    int written()
    {
        const std::vector<quint8> s = states();
        return int(std::count(s.begin(), s.end(), quint8(Journal::RowWritten)));
    }

    // One statement on the journal as another party would run it (an operator's tool, another process).
    bool execute(const QString &sql)
    {
        if (onServer()) {
            // A statement that gives no rows gives psql no output: one row after it says it ran.
            const bool ok = server->psql(QStringLiteral("j%1").arg(databases), sql + QStringLiteral("; SELECT 'ran'"))
                                .endsWith(QLatin1String("ran"));
            if (!ok)
                qWarning() << "sql:" << server->errorText();
            return ok;
        }
        const QString name = QStringLiteral("raw-%1").arg(quintptr(QThread::currentThreadId()));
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

    RecordCheck record()
    {
        QStringList epcs;
        for (int i = 0; i < rows; ++i)
            epcs << epcAt(i);
        const RecordCheck check = checkRecord(tagsOf(fixture->simulator()), *openJournal(), epcs);
        if (!check.ok())
            qWarning("%s", qPrintable(check.report()));
        return check;
    }

    void operatorSwaps(bool on)
    {
        fixture->simulator().withDevice([on](Device &d) {
            d.operatorSwapMs = on ? 20 : -1;
            d.operatorDwellMs = on ? 300 : 0;
        });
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
        list = ListIdentity::generated(epcAt(0), rows, QStringLiteral("Hex"));
    }

    void cleanup()
    {
        reader.close();
        fixture.reset();
    }

    // A station killed with the last row of its last block pending: its next start settles that row before it
    // calls the list done (written when the tag on the antenna holds the EPC, else void), and writes nothing.
    void lastBlockPendingRowIsSettled_data()
    {
        QTest::addColumn<bool>("tagHoldsIt");
        QTest::newRow("tag holds the EPC") << true;
        QTest::newRow("tag left") << false;
    }
    void lastBlockPendingRowIsSettled()
    {
        QFETCH(bool, tagHoldsIt);
        const Gen2Tag tag = fixture->tagInField();
        {
            // What the killed station left: a block of the whole list, every row written but the last, pending.
            auto a = openJournal(QStringLiteral("A"));
            QVERIFY(a->takeLease(rows, rows));
            for (int row = 0; row < rows - 1; ++row) {
                const qint64 id = a->recordIntent(row, epcAt(row), QStringLiteral("E2801160200000000000%1").arg(row, 4, 10, QLatin1Char('0')), QString());
                QVERIFY2(id >= 0, qPrintable(a->errorText()));
                QVERIFY(a->recordOutcome(id, TagResult::Written, 1, epcAt(row)));
            }
            QVERIFY(a->recordIntent(rows - 1, epcAt(rows - 1), hexOf(tag.tidBytes()), hexOf(tag.epcBytes())) >= 0);
        }
        if (tagHoldsIt) {
            Gen2Tag holding = tag;
            const QByteArray epc = bytesOf(epcAt(rows - 1));
            holding.setEpcBytes(std::vector<uint8_t>(epc.begin(), epc.end()));
            fixture->putTag(holding);
        } else {
            fixture->simulator().withDevice([](Device &d) { d.clearField(); });
        }
        auto run = startRun(params(rows));
        QSignalSpy done(run.get(), &WritingThread::onWrittenDoneSignal);
        QVERIFY(run->wait(20000));
        QCOMPARE(done.count(), 1);
        QCOMPARE(int(states()[size_t(rows - 1)]), tagHoldsIt ? int(Journal::RowWritten) : int(Journal::RowVoid));
        QVERIFY(openJournal(QStringLiteral("A"))->pendingEvents().isEmpty());
        QCOMPARE(fixture->simulator().writtenEpcs().size(), size_t(0));
    }

    // The run goes on until two more tags are written after a copy of the journal is taken; then the journal is put
    // back as copied, losing what was committed since. A server is copied and restored under the running station
    // (`whileRunning`), a file with the station stopped (a tool that knows nothing of SQLite copies it whole).
    // False when a step fails.
    bool loseCommitsAfterACopy(std::unique_ptr<WritingThread> &run, bool whileRunning)
    {
        const QString sqliteCopy = location + QStringLiteral(".copy");
        if (!waitUntil([&] { return written() >= 2; }))
            return false;
        if (onServer()) {
            if (!server->copyData(QString::number(databases)))
                return false;
        } else {
            run->stop();
            if (!run->wait(20000) || !QFile::copy(location, sqliteCopy))
                return false;
            run = startRun(params(rows));
        }
        const int copied = written();
        if (!waitUntil([&] { return written() >= copied + 2; }))
            return false;
        if (!whileRunning || !onServer()) {
            run->stop();
            if (!run->wait(20000))
                return false;
        }
        if (onServer())
            return server->restoreCopy(QString::number(databases));
        QFile::remove(location + QStringLiteral("-wal"));
        QFile::remove(location + QStringLiteral("-shm"));
        return QFile::remove(location) && QFile::copy(sqliteCopy, location);
    }

    // The journal comes back without its last commits (a backup restored, an asynchronous standby promoted), with
    // the station's tags of those commits written: the station puts them back, and writes none of their EPCs again.
    void journalBackWithoutItsLastCommits()
    {
        operatorSwaps(true);
        auto run = startRun(params(rows));
        QVERIFY(loseCommitsAfterACopy(run, true));
        if (!onServer())
            run = startRun(params(rows));
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        QSignalSpy done(run.get(), &WritingThread::onWrittenDoneSignal);
        QVERIFY(run->wait(60000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(done.count(), 1);
        const RecordCheck check = record();
        QVERIFY(check.ok());
        QCOMPARE(check.written, rows);
    }

    // A lost commit that the journal contradicts since (another station's event for that row): the run stops before
    // any write and names what is missing.
    void lostCommitContradictedStopsTheRun()
    {
        operatorSwaps(true);
        auto run = startRun(params(rows));
        QVERIFY(loseCommitsAfterACopy(run, false));
        // A row whose tag holds its EPC, which the journal no longer has.
        const std::vector<quint8> now = states();
        const TagsByTid tags = tagsOf(fixture->simulator());
        int lost = -1;
        for (int row = 0; row < rows && lost < 0; ++row)
            for (const auto &[tid, epc] : tags)
                if (epc == epcAt(row) && now[size_t(row)] == Journal::RowFree)
                    lost = row;
        QVERIFY(lost >= 0);
        QVERIFY(execute(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                       " SELECT '2026-01-01T00:00:00.000Z', 'B', id, %1, '%2', 'E2801160200000000000FFFF',"
                                       " 'pending' FROM lists")
                            .arg(lost)
                            .arg(epcAt(lost))));
        const size_t writes = fixture->simulator().writtenEpcs().size();
        run = startRun(params(rows));
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        QVERIFY(run->wait(20000));
        QCOMPARE(failed.count(), 1);
        const QString text = failed.first().first().toString();
        QVERIFY2(text.contains(QStringLiteral("row %1, EPC %2").arg(lost + 1).arg(epcAt(lost))), qPrintable(text));
        QCOMPARE(fixture->simulator().writtenEpcs().size(), writes);
    }

    // A write that the reader reports refused though a tag carried it out (a stray of the same roll, holding the
    // same factory EPC, took the words and left): the EPC is void, never written into the tag found alone and
    // unchanged afterwards, and that tag is set aside at once.
    void refusedWriteIsNeverWrittenAgain()
    {
        auto &sim = fixture->simulator();
        WatchedReader watched(reader);
        const Gen2Tag tag = fixture->tagInField();
        watched.setWriteHook([&, done = false](const QString &current, const QString &epc) mutable {
            if (done)
                return reader.writeEpcTo(current, epc);
            done = true;
            Gen2Tag stray = Gen2Tag::blank(900);
            stray.setEpcBytes(tag.epcBytes());
            sim.withDevice([&](Device &d) {
                d.clearField();
                d.addGen2Tag(stray);
            });
            reader.writeEpcTo(current, epc);
            fixture->putTag(tag);
            ReaderException e;
            e.message = QStringLiteral("写标签EPC:失败！");
            e.refused = true;
            throw e;
        });
        auto run = startRun(params(rows), &watched);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return waiting.contains(QVariantList{QStringLiteral("请取走这个标签"), int(WaitFor::TakeAway)}); }));
        QCOMPARE(watched.writes.load(), 1);
        QCOMPARE(int(states()[0]), int(Journal::RowVoid));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), hexOf(tag.epcBytes()));
        run->stop();
        QVERIFY(run->wait(20000));
        QCOMPARE(watched.writes.load(), 1);
        QVERIFY(record().ok());
    }

    // A station released (its pending row voided) or whose name another process took over, between its intent and
    // its write, as when it was stopped past its heartbeat and woken again: nothing is written.
    void releasedStationWritesNothing_data()
    {
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<int>("state"); // of the row whose write was in hand
        QTest::newRow("released") << QStringList{
            QStringLiteral("UPDATE leases SET state = 'released' WHERE station = 'A' AND state = 'held'"),
            QStringLiteral("UPDATE tag_events SET result = 'void' WHERE station = 'A' AND result = 'pending'")}
                                  << int(Journal::RowVoid);
        // The row is the new holder's to settle.
        QTest::newRow("name taken over")
            << QStringList{QStringLiteral("UPDATE station_processes SET process = 'another' WHERE station = 'A'")}
            << int(Journal::RowPending);
    }
    void releasedStationWritesNothing()
    {
        QFETCH(QStringList, change);
        QFETCH(int, state);
        WatchedReader watched(reader);
        std::atomic<bool> changed{false};
        // The look right before the write, once the intent is on record.
        watched.setInventoryHook([&] {
            if (changed)
                return;
            auto j = std::make_unique<Journal>();
            if (!j->open(location, QStringLiteral("watcher")) || !j->selectList(list))
                return;
            std::vector<quint8> s;
            if (!j->rowStates(rows, s) || s[0] != Journal::RowPending)
                return;
            j.reset();
            bool all = true;
            for (const QString &sql : change)
                all = execute(sql) && all;
            changed = all;
        });
        auto run = startRun(params(rows), &watched);
        // Taken back as a released block, the run goes on with the next rows; its name taken over, it ends.
        QVERIFY(waitUntil([&] { return changed && (run->isFinished() || watched.writes > 0); }));
        run->stop();
        QVERIFY(run->wait(20000));
        QCOMPARE(int(states()[0]), state);
        for (const auto &[tid, epc] : tagsOf(fixture->simulator()))
            QVERIFY2(epc != epcAt(0), qPrintable(tid));
    }
};

QTEST_MAIN(TestListRun)
#include "tst_listrun.moc"
