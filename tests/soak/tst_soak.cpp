// The station writing a long list through SendReader and the writing thread
// while the link to the reader loses, breaks, splits and delays replies.
// The reader is the simulator as a separate program, so that the memory
// measured here is the station's alone.
//
// TAGMILL_SOAK_EPCS sets the length of the list (default 300), TAGMILL_SOAK_SEED
// the fault injector's seed.
#include "journal.h"
#include "journalcsv.h"
#include "simstats.h"
#include "serialport.h"
#include "readerexception.h"
#include "sendreader.h"
#include "testpaths.h"
#include "writingthread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#endif
#ifdef SOAK_ASAN
// From the sanitizer runtime; gcc ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Short enough that a lost reply costs under a second, long enough that a
// split reply's pauses fit inside the byte interval.
constexpr SerialTimeouts kTimeouts = {100, 50, 300, 50, 300};
// A late reply turns up well after the host has given up on it, shortly
// before the writing thread's retry, whose discard drops it. Should it come
// after that discard on a busy machine, the retry takes it for its own reply,
// which changes no count: the retry wrote the same EPC, and the lamp's pause
// outlasts the retry's own reply, which the next discard drops.
constexpr int kHeadWaitMs = kTimeouts.readConstantMs + 3 * kTimeouts.readMultiplierMs;
constexpr int kSimProcessingMs = 20;
constexpr int kLateMs = kHeadWaitMs + 170 - kSimProcessingMs;
constexpr int kFastWriteRequestBytes = 25;
constexpr int kBlinkMs = 20;

// The longest one exchange may take by the time-outs: the request, a head
// and a body of the largest length a reply can announce, the pause after it.
constexpr qint64 exchangeBoundMs()
{
    const SerialTimeouts &t = kTimeouts;
    return t.writeConstantMs + qint64(t.writeMultiplierMs) * kFastWriteRequestBytes + t.readConstantMs +
           3 * qint64(t.readMultiplierMs) + t.readConstantMs + 255 * qint64(t.readMultiplierMs) + 10;
}
// Scheduling on a shared machine, on top of the time-outs.
constexpr qint64 kSlackMs = 2000;

size_t heapInUse()
{
#ifdef SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

QString epcAt(quint64 base, int i)
{
    return QStringLiteral("E28011%1").arg(base + quint64(i), 18, 16, QLatin1Char('0')).toUpper();
}

// Passes every call on to the real reader and keeps figures about the writes:
// aggregates only, so that it does not grow with the run.
class WatchedReader : public Reader
{
public:
    explicit WatchedReader(Reader &inner, const QStringList &list) : inner(inner), list(list) {}
    void open(const QString &port) override { inner.open(port); }
    void close() override { inner.close(); }
    QString readTidEpc() override { return inner.readTidEpc(); }
    QString readData(quint8 b, quint8 a, quint8 c) override { return inner.readData(b, a, c); }
    void writeData(quint8 b, quint8 a, quint8 c, const QString &d) override { inner.writeData(b, a, c, d); }
    void lockTag(quint8 a, quint8 l) override { inner.lockTag(a, l); }
    QStringList inventory() override { return inner.inventory(); }
    QString readTid() override { return inner.readTid(); }
    QString readTidOf(const QString &epc) override { return inner.readTidOf(epc); }
    void reopen() override { inner.reopen(); }

    void writeEpc(const QString &epc) override
    {
        ++attempts;
        if (epc != list.value(successes))
            ++outOfOrder;
        QElapsedTimer clock;
        clock.start();
        try {
            inner.writeEpc(epc);
        } catch (const ReaderException &) {
            ++failures;
            note(clock.elapsed());
            throw;
        }
        note(clock.elapsed());
        ++successes;
    }

    std::atomic<int> attempts{0}, failures{0}, successes{0}, outOfOrder{0};
    std::atomic<qint64> longestMs{0};

private:
    void note(qint64 ms)
    {
        if (ms > longestMs)
            longestMs = ms;
    }
    Reader &inner;
    const QStringList &list;
};

struct SimStats {
    int requests = -1;
    int lostWriteReplies = -1;
    QMap<QString, int> commands;
    QStringList written;
    QMultiMap<QString, QString> tidsByEpc; // every tag that was in the field, by the EPC it holds at the end
};

SimStats readStats(const QString &path)
{
    SimStats s;
    QString epc, tid;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    while (!f.atEnd()) {
        const QStringList w = QString::fromLatin1(f.readLine()).trimmed().split(QLatin1Char(' '));
        if (w.size() == 2 && w[0] == QLatin1String("requests"))
            s.requests = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("lost-write-replies"))
            s.lostWriteReplies = w[1].toInt();
        else if (w.size() == 3 && w[0] == QLatin1String("command"))
            s.commands[w[1]] = w[2].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("written"))
            s.written << w[1];
        else if (statsTagLine(w, epc, tid))
            s.tidsByEpc.insert(epc, tid);
    }
    return s;
}

}  // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryEpcInOrderOnAFaultyLink();
    void verifiedCycleKeepsOneEpcPerTag();
};

void SoakTest::writesEveryEpcInOrderOnAFaultyLink()
{
    const int count = envInt("TAGMILL_SOAK_EPCS", 300);
    const int seed = envInt("TAGMILL_SOAK_SEED", 1);
    QVERIFY(count > 0);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    struct Back {
        QString dir;
        ~Back() { QDir::setCurrent(dir); }
    } back{oldDir};

    // The reader: operator mode (a fresh tag 20 ms after each write), 5 % of
    // the replies faulty.
    const QString link = dir.filePath(QStringLiteral("reader"));
    const QString statsPath = dir.filePath(QStringLiteral("stats.txt"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this test be killed, the reader goes with it.
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start(QString::fromLocal8Bit(readerSimProgramPath()),
              {QStringLiteral("--pty"), QStringLiteral("--link"), link, QStringLiteral("--operator-mode"),
               QStringLiteral("20"), QStringLiteral("--processing-ms"), QString::number(kSimProcessingMs),
               QStringLiteral("--fault-rate"), QStringLiteral("0.05"), QStringLiteral("--fault-kinds"),
               QStringLiteral("no-reply,bad-status,garbage,split:30,late:%1").arg(kLateMs), QStringLiteral("--seed"),
               QString::number(seed), QStringLiteral("--stats"), statsPath});
    QVERIFY(sim.waitForStarted());
    QVERIFY(sim.waitForReadyRead(10000));   // the device path: the pty is ready

    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("Ports/COM1"), link);
        config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
        config.setValue(QStringLiteral("Write/timeout"), 0);
    }
    SetSerialTimeoutsForTesting(kTimeouts);

    // Opening sends two commands of its own, which the faults may hit too.
    SendReader sendReader;
    int opens = 0;
    for (bool open = false; !open && opens < 20;) {
        ++opens;
        try {
            sendReader.open(QStringLiteral("COM1"));
            open = true;
        } catch (const ReaderException &) {
            sendReader.close();
        }
    }
    QVERIFY(sendReader.isOpen());

    QStringList list;
    const quint64 base = 0x123456789ULL;
    for (int i = 0; i < count; ++i)
        list << epcAt(base, i);
    WatchedReader reader(sendReader, list);

    WritingThread thread(&reader, list);
    thread.setBlinkMsForTesting(kBlinkMs);
    int reportedWritten = 0, reportedFailed = 0;
    bool done = false;
    QElapsedTimer sinceReport;
    sinceReport.start();
    connect(&thread, &WritingThread::onTagWrittenSignal, this, [&](const QString &text) {
        sinceReport.restart();
        if (text.contains(QStringLiteral("失败！")))
            ++reportedFailed;
        else
            ++reportedWritten;
    });
    connect(&thread, &WritingThread::onWrittenDoneSignal, this, [&] { done = true; });

    // The GUI thread must stay free: it only takes the thread's reports.
    QElapsedTimer beat;
    beat.start();
    qint64 longestBeatGapMs = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        longestBeatGapMs = std::max(longestBeatGapMs, beat.restart());
    });
    heartbeat.start(50);

    // Memory is compared from a tenth of the way on, once every buffer of
    // the run has been made.
    const int warmUp = std::max(1, count / 10);
    size_t heapAtWarmUp = 0;
    QElapsedTimer runClock;
    runClock.start();
    thread.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (heapAtWarmUp == 0 && reportedWritten >= warmUp)
            heapAtWarmUp = heapInUse();
        // A hang: no report for far longer than one turn can last.
        if (sinceReport.elapsed() > 10 * (exchangeBoundMs() + kSlackMs)) {
            thread.stop();
            thread.wait();
            QFAIL(qPrintable(QStringLiteral("no report for %1 ms after %2 tags").arg(sinceReport.elapsed())
                                 .arg(reportedWritten)));
        }
    }
    QVERIFY(thread.wait(30000));
    QCoreApplication::processEvents();
    const size_t heapAtEnd = heapInUse();
    const qint64 runMs = runClock.elapsed();
    heartbeat.stop();
    sendReader.close();

    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
    const SimStats stats = readStats(statsPath);
    QVERIFY(stats.requests > 0);
    QVERIFY(stats.lostWriteReplies >= 0);

    // The reader's tags, in the order written: every EPC of the list, in list
    // order, none skipped; a run of the same EPC is one EPC written again.
    QStringList collapsed;
    for (const QString &epc : stats.written)
        if (collapsed.isEmpty() || collapsed.last() != epc)
            collapsed << epc;
    if (collapsed != list) {
        int i = 0;
        while (i < collapsed.size() && i < list.size() && collapsed[i] == list[i])
            ++i;
        QFAIL(qPrintable(QStringLiteral("tags differ from the list at %1: tag %2, list %3")
                             .arg(i)
                             .arg(collapsed.value(i, QStringLiteral("-")), list.value(i, QStringLiteral("-")))));
    }
    // Every second copy of an EPC comes from a write the reader carried out
    // whose reply the station never got.
    const int duplicates = int(stats.written.size()) - count;
    QCOMPARE(duplicates, stats.lostWriteReplies);

    // The station's side: one success per EPC, in order, each attempt one
    // request on the line, and all of it reported to the window.
    QCOMPARE(reader.successes.load(), count);
    QCOMPARE(reader.outOfOrder.load(), 0);
    QCOMPARE(stats.commands.value(QStringLiteral("86")), reader.attempts.load());
    QCOMPARE(reportedWritten, count);
    QCOMPARE(reportedFailed, reader.failures.load());
    QVERIFY(reader.failures.load() >= duplicates);

    // Never blocked past what the time-outs allow.
    QVERIFY2(reader.longestMs.load() <= exchangeBoundMs() + kSlackMs,
             qPrintable(QStringLiteral("a write took %1 ms").arg(reader.longestMs.load())));
    QVERIFY2(longestBeatGapMs <= exchangeBoundMs() + kSlackMs,
             qPrintable(QStringLiteral("the GUI thread stalled %1 ms").arg(longestBeatGapMs)));

    // No growth with the length of the run: a leak of a few bytes per tag
    // would show over thousands of tags.
    const qint64 growth = qint64(heapAtEnd) - qint64(heapAtWarmUp);
    const qint64 allowed = 64 * 1024;
    QVERIFY2(growth <= allowed, qPrintable(QStringLiteral("heap grew by %1 bytes").arg(growth)));

    qInfo("soak: %d EPCs in %lld s, %d attempts, %d failed, %d lost replies after a write, %d EPCs in two tags, "
          "longest write %lld ms, longest GUI gap %lld ms, heap %+lld bytes, %d opens",
          count, runMs / 1000, reader.attempts.load(), reader.failures.load(), stats.lostWriteReplies, duplicates,
          reader.longestMs.load(), longestBeatGapMs, growth, opens);
}

namespace {

// What one mode did to the tags of a faulty link with a slow, uneven operator who now and then lays two tags down.
struct ModeFigures {
    int epcs = 0;
    qint64 runMs = 0;
    int reportedWritten = 0;   // what the station counted
    int inTwoTags = 0;         // list EPCs held by two or more tags
    int countedInNoTag = 0;    // counted as written, but no tag holds them
    int tagsWithListEpc = 0;   // tags holding a list EPC at the end
    int journalWritten = -1;   // verified only
    int journalVoid = -1;
    int voidInATag = 0;        // void EPCs that left in a tag unread
    int writtenTidMismatch = 0; // journal rows whose TID is not the tag that holds the EPC
    int lostWriteReplies = 0;
    bool finished = false;
};

const int kDwellMs = 800;
const int kSwapMs = 20;
const int kJitterMs = 200;

ModeFigures runMode(bool verify, int count, int seed)
{
    ModeFigures fig;
    fig.epcs = count;
    QTemporaryDir dir;
    if (!dir.isValid())
        return fig;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    struct Back {
        QString dir;
        ~Back() { QDir::setCurrent(dir); }
    } back{oldDir};

    const QString link = dir.filePath(QStringLiteral("reader"));
    const QString statsPath = dir.filePath(QStringLiteral("stats.txt"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start(QString::fromLocal8Bit(readerSimProgramPath()),
              {QStringLiteral("--pty"), QStringLiteral("--link"), link, QStringLiteral("--operator-mode"),
               QString::number(kSwapMs), QStringLiteral("--operator-jitter"), QString::number(kJitterMs),
               QStringLiteral("--operator-dwell"), QString::number(kDwellMs), QStringLiteral("--double-tag-rate"),
               QStringLiteral("0.02"), QStringLiteral("--processing-ms"), QString::number(kSimProcessingMs),
               QStringLiteral("--fault-rate"), QStringLiteral("0.05"), QStringLiteral("--fault-kinds"),
               QStringLiteral("no-reply,bad-status,garbage,split:30,late:%1").arg(kLateMs), QStringLiteral("--seed"),
               QString::number(seed), QStringLiteral("--stats"), statsPath});
    if (!sim.waitForStarted() || !sim.waitForReadyRead(10000))
        return fig;

    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("Ports/COM1"), link);
        config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
        // The plain loop needs a pause that covers the operator; the verified cycle waits for the tag itself.
        config.setValue(QStringLiteral("Write/timeout"), verify ? 0 : kDwellMs + kSwapMs + kJitterMs);
        config.setValue(QStringLiteral("Write/verify"), verify ? 1 : 0);
    }
    SetSerialTimeoutsForTesting(kTimeouts);
    SendReader reader;
    for (int opens = 0; !reader.isOpen() && opens < 20; ++opens) {
        try {
            reader.open(QStringLiteral("COM1"));
        } catch (const ReaderException &) {
            reader.close();
        }
    }
    if (!reader.isOpen())
        return fig;

    QList<WriteJob> jobs;
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list << epcAt(0x5000000ULL, i);
        jobs.append({i, list.last()});
    }
    const QString journalPath = dir.filePath(QStringLiteral("tagmill.db"));
    const ListIdentity identity = ListIdentity::generated(list.first(), count, QStringLiteral("Hex"));
    ListRun::Params params;
    params.location = journalPath;
    params.station = QStringLiteral("soak");
    params.list = identity;
    params.verify = writeVerify();
    WritingThread thread(&reader, jobs, params);
    thread.setBlinkMsForTesting(kBlinkMs);
    QStringList counted;
    bool done = false;
    QObject::connect(&thread, &WritingThread::onTagWrittenSignal, &thread, [&](const QString &text) {
        if (!text.contains(QStringLiteral("失败！")))
            counted << text;
    });
    QObject::connect(&thread, &WritingThread::onWrittenDoneSignal, &thread, [&] { done = true; });
    bool journalFailed = false;
    QObject::connect(&thread, &WritingThread::onJournalFailedSignal, &thread, [&] { journalFailed = true; });

    QElapsedTimer clock;
    clock.start();
    thread.start();
    while (!done && !journalFailed && clock.elapsed() < qint64(count) * 5000 + 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    thread.stop();
    thread.wait();
    QCoreApplication::processEvents();
    fig.runMs = clock.elapsed();
    fig.finished = done;
    fig.reportedWritten = int(counted.size());
    reader.close();
    sim.terminate();
    sim.waitForFinished(10000);

    const SimStats stats = readStats(statsPath);
    fig.lostWriteReplies = stats.lostWriteReplies;
    for (const QString &epc : list) {
        const int holders = int(stats.tidsByEpc.count(epc));
        if (holders >= 2)
            ++fig.inTwoTags;
        fig.tagsWithListEpc += holders;
    }
    for (const QString &epc : counted)
        if (!stats.tidsByEpc.contains(epc))
            ++fig.countedInNoTag;

    if (verify) {
        Journal journal;
        std::vector<quint8> states;
        if (journal.open(journalPath, QStringLiteral("check")) && journal.selectList(identity)
            && journal.rowStates(count, states)) {
            fig.journalWritten = fig.journalVoid = 0;
            for (int row = 0; row < count; ++row) {
                const QString epc = list[row];
                if (states[size_t(row)] == Journal::RowWritten)
                    ++fig.journalWritten;
                else if (states[size_t(row)] == Journal::RowVoid) {
                    ++fig.journalVoid;
                    if (stats.tidsByEpc.contains(epc))
                        ++fig.voidInATag;
                }
            }
            // Every written row names the tag that holds its EPC.
            for (const auto &[epc, tid] : writtenTidsByEpc(journal))
                if (stats.tidsByEpc.values(epc) != QStringList{tid})
                    ++fig.writtenTidMismatch;
        }
    }
    return fig;
}

} // namespace

// Both modes on the same faulty link and operator, side by side; the verified
// cycle must leave every EPC in at most one tag and record exactly the tags
// that hold the EPCs it calls written.
void SoakTest::verifiedCycleKeepsOneEpcPerTag()
{
    const int count = envInt("TAGMILL_SOAK_VERIFY_EPCS", 150);
    const int seed = envInt("TAGMILL_SOAK_SEED", 1);
    const ModeFigures plain = runMode(false, count, seed);
    const ModeFigures verified = runMode(true, count, seed);

    auto row = [](const char *what, int a, int b) { qInfo("  %-44s %10d %10d", what, a, b); };
    qInfo("soak, %d EPCs, 5 %% faults, operator %d+0..%d ms after a %d ms dwell, 2 %% double tags:", count, kSwapMs,
          kJitterMs, kDwellMs);
    qInfo("  %-44s %10s %10s", "", "verify=0", "verify=1");
    row("EPCs counted as written", plain.reportedWritten, verified.reportedWritten);
    row("EPCs in two tags", plain.inTwoTags, verified.inTwoTags);
    row("EPCs counted as written but in no tag", plain.countedInNoTag, verified.countedInNoTag);
    row("tags holding a list EPC", plain.tagsWithListEpc, verified.tagsWithListEpc);
    row("journal: written", plain.journalWritten, verified.journalWritten);
    row("journal: void", plain.journalVoid, verified.journalVoid);
    row("journal: void, left in a tag unread", plain.voidInATag, verified.voidInATag);
    row("writes carried out whose reply was lost", plain.lostWriteReplies, verified.lostWriteReplies);
    row("tags per minute", int(plain.reportedWritten * 60000 / std::max<qint64>(1, plain.runMs)),
        int(verified.reportedWritten * 60000 / std::max<qint64>(1, verified.runMs)));

    QVERIFY(plain.finished);
    QVERIFY(verified.finished);
    QCOMPARE(verified.inTwoTags, 0);
    QCOMPARE(verified.countedInNoTag, 0);
    QCOMPARE(verified.writtenTidMismatch, 0);
    QCOMPARE(verified.journalWritten + verified.journalVoid, count);
    QCOMPARE(verified.journalWritten, verified.reportedWritten);
    // Journal written rows are exactly the tags holding list EPCs, but for void EPCs that left in a tag unread.
    QCOMPARE(verified.journalWritten + verified.voidInATag, verified.tagsWithListEpc);
}

int main(int argc, char **argv)
{
    // QtTest's watchdog would end a long run at five minutes; a turn takes
    // well under a second, so allow one per EPC.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 ms = std::max<qint64>(300000, qint64(envInt("TAGMILL_SOAK_EPCS", 300)) * 1000
                                                        + qint64(envInt("TAGMILL_SOAK_VERIFY_EPCS", 150)) * 3000);
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(ms));
    }
    QCoreApplication app(argc, argv);
    SoakTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_soak.moc"
