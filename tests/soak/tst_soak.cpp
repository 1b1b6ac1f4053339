// The station writing a long list through SendReader and the writing thread
// while the link to the reader loses, breaks, splits and delays replies.
// The reader is the simulator as a separate program, so that the memory
// measured here is the station's alone.
//
// TAGMILL_SOAK_EPCS sets the length of the list (default 300), TAGMILL_SOAK_SEED
// the fault injector's seed, TAGMILL_SOAK_VERIFY_EPCS the list of the side-by-side
// run of both modes (default 150), TAGMILL_SOAK_FLOOR_EPCS the list of the verified
// run on a shop floor with stray tags, put-backs and double tags (default 1000),
// TAGMILL_SOAK_FLOOR_LINES the stations that share it, side by side (default 4).
#include "forwardingreader.h"
#include "journal/journal.h"
#include "recordcheck.h"
#include "serialport.h"
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "station/writingthread.h"
#include "testpaths.h"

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
class WatchedReader : public ForwardingReader
{
public:
    WatchedReader(Reader &inner, const QStringList &list) : ForwardingReader(inner), list(list) {}

    void writeEpc(const QString &epc) override
    {
        counted(epc, [&] { inner.writeEpc(epc); });
    }

    void writeEpcTo(const QString &current, const QString &epc) override
    {
        counted(epc, [&] { inner.writeEpcTo(current, epc); });
    }

    std::atomic<int> attempts{0}, failures{0}, successes{0}, outOfOrder{0};
    std::atomic<qint64> longestMs{0};

private:
    template<typename Write>
    void counted(const QString &epc, Write write)
    {
        ++attempts;
        if (epc != list.value(successes))
            ++outOfOrder;
        QElapsedTimer clock;
        clock.start();
        try {
            write();
        } catch (const ReaderException &) {
            ++failures;
            note(clock.elapsed());
            throw;
        }
        note(clock.elapsed());
        ++successes;
    }

    void note(qint64 ms)
    {
        if (ms > longestMs)
            longestMs = ms;
    }
    const QStringList &list;
};

struct SimStats {
    int requests = -1;
    int lostWriteReplies = -1;
    int strayTags = -1;
    int putBacks = -1;
    QMap<QString, int> commands;
    QStringList written;
    QMultiMap<QString, QString> tidsByEpc; // every tag that was in the field, by the EPC it holds at the end
};

SimStats readStats(const QString &path)
{
    SimStats s;
    forEachStatsLine(path, [&](const QStringList &w) {
        QString epc, tid;
        if (w.size() == 2 && w[0] == QLatin1String("requests"))
            s.requests = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("lost-write-replies"))
            s.lostWriteReplies = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("stray-tags"))
            s.strayTags = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("put-backs"))
            s.putBacks = w[1].toInt();
        else if (w.size() == 3 && w[0] == QLatin1String("command"))
            s.commands[w[1]] = w[2].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("written"))
            s.written << w[1];
        else if (statsTagLine(w, epc, tid))
            s.tidsByEpc.insert(epc, tid);
    });
    return s;
}

}  // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryEpcInOrderOnAFaultyLink();
    void verifiedCycleKeepsOneEpcPerTag();
    void verifiedCycleKeepsTheRecordOnAShopFloor();
    void verifiedCycleLocksEveryTag();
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
        QTest::qWait(20);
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

// The link's faults and the operator the reader stands for.
struct Floor {
    int swapMs = 20;
    int jitterMs = 200;
    int dwellMs = 800;
    int processingMs = kSimProcessingMs;
    int blinkMs = kBlinkMs;    // each of the lamp's four steps
    int lines = 1;             // stations side by side, each with its own reader and journal
    double faultRate = 0.05;
    QString faultKinds = QStringLiteral("no-reply,bad-status,garbage,split:30,late:%1").arg(kLateMs);
    double doubleTagRate = 0.02;
    double strayTagRate = 0;
    double putBackRate = 0;
    QString lock = QStringLiteral("none"); // [Write] lock: none, password, permanent
};

// The site key of the soak's password locks (the key file holds it in hex).
const QByteArray kSoakKey = QByteArray::fromHex("8f1e0d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221101");

// What one mode did to the tags of a faulty link with a slow, uneven operator who now and then lays two tags down.
struct ModeFigures {
    int epcs = 0;
    qint64 runMs = 0;
    int reportedWritten = 0;   // what the station counted
    int inTwoTags = 0;         // list EPCs held by two or more tags
    int countedInNoTag = 0;    // counted as written, but no tag holds them
    int tagsWithListEpc = 0;   // tags holding a list EPC at the end
    int journalWritten = -1;
    int journalVoid = -1;
    int lostWriteReplies = 0;
    int strayTags = 0;
    int putBacks = 0;
    RecordCheck record;        // the journal against the tags
    LockCheck locks;           // each written tag's lock state against its lock bits
    bool finished = false;
};

// One station: its reader (the simulator as a program) and its writing thread, over its share of the list.
struct Line {
    QString link;
    QString statsPath;
    QString journalPath;
    QProcess sim;
    std::unique_ptr<SendReader> reader;
    std::unique_ptr<WritingThread> thread;
    QStringList epcs;
    bool done = false;
    bool journalFailed = false;
    QElapsedTimer sinceSettled;   // a line that settles no row for minutes has hung
    int settled = 0;
    QString waiting;              // what the station last asked the operator for
};

bool startLine(Line &line, const QDir &dir, int n, int seed, const Floor &floor, int firstRow,
               const ListIdentity &identity, QStringList &counted)
{
    line.link = dir.filePath(QStringLiteral("reader%1").arg(n));
    line.statsPath = dir.filePath(QStringLiteral("stats%1.txt").arg(n));
    line.journalPath = dir.filePath(QStringLiteral("tagmill%1.db").arg(n));
    line.sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    line.sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    line.sim.start(QString::fromLocal8Bit(readerSimProgramPath()),
                   {QStringLiteral("--pty"), QStringLiteral("--link"), line.link, QStringLiteral("--operator-mode"),
                    QString::number(floor.swapMs), QStringLiteral("--operator-jitter"), QString::number(floor.jitterMs),
                    QStringLiteral("--operator-dwell"), QString::number(floor.dwellMs),
                    QStringLiteral("--double-tag-rate"), QString::number(floor.doubleTagRate),
                    QStringLiteral("--stray-tag-rate"), QString::number(floor.strayTagRate),
                    QStringLiteral("--put-back-rate"), QString::number(floor.putBackRate),
                    QStringLiteral("--processing-ms"), QString::number(floor.processingMs),
                    QStringLiteral("--fault-rate"), QString::number(floor.faultRate), QStringLiteral("--fault-kinds"),
                    floor.faultKinds, QStringLiteral("--seed"), QString::number(seed * 10 + n),
                    QStringLiteral("--first-serial"), QString::number(n * 1000000 + 1), QStringLiteral("--stats"),
                    line.statsPath});
    if (!line.sim.waitForStarted() || !line.sim.waitForReadyRead(10000))
        return false;
    line.reader = std::make_unique<SendReader>();
    for (int opens = 0; !line.reader->isOpen() && opens < 20; ++opens) {
        try {
            line.reader->open(line.link);
        } catch (const ReaderException &) {
            line.reader->close();
        }
    }
    if (!line.reader->isOpen())
        return false;
    QList<WriteJob> jobs;
    for (int i = 0; i < line.epcs.size(); ++i)
        jobs.append({firstRow + i, line.epcs[i]});
    ListRun::Params params;
    params.location = line.journalPath;
    params.station = QStringLiteral("soak");
    params.list = identity;
    params.rowCount = int(identity.count);
    params.verify = writeVerify(); // as config.ini of the run says
    line.thread = std::make_unique<WritingThread>(line.reader.get(), jobs, params);
    line.thread->setBlinkMsForTesting(floor.blinkMs);
    QObject::connect(line.thread.get(), &WritingThread::onTagWrittenSignal, line.thread.get(),
                     [&counted](const QString &text) {
                         if (!text.contains(QStringLiteral("失败！")))
                             counted << text;
                     });
    QObject::connect(line.thread.get(), &WritingThread::onRowSettledSignal, line.thread.get(), [&line](int, int) {
        ++line.settled;
        line.sinceSettled.restart();
    });
    QObject::connect(line.thread.get(), &WritingThread::onWaitingSignal, line.thread.get(),
                     [&line](const QString &text, int) { line.waiting = text; });
    QObject::connect(line.thread.get(), &WritingThread::onWrittenDoneSignal, line.thread.get(),
                     [&line] { line.done = true; });
    QObject::connect(line.thread.get(), &WritingThread::onJournalFailedSignal, line.thread.get(),
                     [&line] { line.journalFailed = true; });
    return true;
}

// The list written by `floor.lines` stations side by side, each with its own reader and journal and a share of
// the list; the figures and the record of all of them together.
ModeFigures runMode(bool verify, int count, int seed, const Floor &floor = Floor())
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

    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
        // The plain loop needs a pause that covers the operator; the verified cycle waits for the tag itself.
        config.setValue(QStringLiteral("Write/timeout"), verify ? 0 : floor.dwellMs + floor.swapMs + floor.jitterMs);
        config.setValue(QStringLiteral("Write/verify"), verify ? 1 : 0);
        config.setValue(QStringLiteral("Write/lock"), floor.lock);
        config.setValue(QStringLiteral("Write/key_file"), dir.filePath(QStringLiteral("site.key")));
    }
    {
        QFile key(dir.filePath(QStringLiteral("site.key")));
        if (!key.open(QIODevice::WriteOnly) || key.write(kSoakKey.toHex() + "\n") != 65
            || !key.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            return fig;
    }
    SetSerialTimeoutsForTesting(kTimeouts);

    QStringList list;
    for (int i = 0; i < count; ++i)
        list << epcAt(0x5000000ULL, i);
    const ListIdentity identity = ListIdentity::generated(list.first(), count, QStringLiteral("Hex"));
    QStringList counted;
    std::vector<std::unique_ptr<Line>> lines;
    const int n = std::max(1, floor.lines);
    for (int i = 0; i < n; ++i) {
        const int first = count * i / n, last = count * (i + 1) / n;
        lines.push_back(std::make_unique<Line>());
        lines.back()->epcs = list.mid(first, last - first);
        if (!startLine(*lines.back(), QDir(dir.path()), i, seed, floor, first, identity, counted))
            return fig;
    }

    QElapsedTimer clock;
    clock.start();
    for (auto &line : lines) {
        line->sinceSettled.start();
        line->thread->start();
    }
    auto over = [&] {
        for (auto &line : lines)
            if (!line->done && !line->journalFailed)
                return false;
        return true;
    };
    // A row settles every second or two; a line silent for two minutes has hung, and says where.
    auto hung = [&]() -> int {
        for (size_t i = 0; i < lines.size(); ++i)
            if (!lines[i]->done && lines[i]->sinceSettled.elapsed() > 120000)
                return int(i);
        return -1;
    };
    while (!over() && hung() < 0 && clock.elapsed() < qint64(count) * 5000 + 60000)
        QTest::qWait(20);
    if (hung() >= 0) {
        const Line &stuck = *lines[size_t(hung())];
        qWarning("line %d hung after %d of its %d rows, the station showing \"%s\"; its folder %s is kept", hung(),
                 stuck.settled, int(stuck.epcs.size()), qPrintable(stuck.waiting), qPrintable(dir.path()));
        dir.setAutoRemove(false);
    }
    fig.finished = true;
    TagsByTid tags;
    TagLocksByTid tagLocks;
    QList<JournalEvent> events;
    for (auto &line : lines) {
        line->thread->stop();
        line->thread->wait();
        QCoreApplication::processEvents();
        fig.finished = fig.finished && line->done;
        line->reader->close();
        line->sim.terminate();
        line->sim.waitForFinished(10000);
        const SimStats stats = readStats(line->statsPath);
        fig.lostWriteReplies += stats.lostWriteReplies;
        fig.strayTags += stats.strayTags;
        fig.putBacks += stats.putBacks;
        addStatsTags(line->statsPath, tags);
        addStatsLocks(line->statsPath, tagLocks);
        Journal journal;
        if (journal.open(line->journalPath, QStringLiteral("check")) && journal.selectList(identity))
            events += journalEvents(journal);
        else
            fig.record.errors << QStringLiteral("journal: %1").arg(journal.errorText());
    }
    fig.runMs = clock.elapsed();
    fig.reportedWritten = int(counted.size());

    std::map<QString, int> holders;
    for (const auto &[tid, epc] : tags)
        ++holders[epc];
    for (const QString &epc : list) {
        const int held = holders.count(epc) ? holders.at(epc) : 0;
        if (held >= 2)
            ++fig.inTwoTags;
        fig.tagsWithListEpc += held;
    }
    for (const QString &epc : counted)
        if (!holders.count(epc))
            ++fig.countedInNoTag;
    const QStringList errors = fig.record.errors;
    fig.record = checkRecord(tags, events, list);
    fig.record.errors += errors;
    fig.journalWritten = fig.record.written;
    fig.journalVoid = fig.record.voided;
    fig.locks = checkLocks(tagLocks, events, floor.lock, kSoakKey);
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
    const Floor floor;
    qInfo("soak, %d EPCs, 5 %% faults, operator %d+0..%d ms after a %d ms dwell, 2 %% double tags:", count,
          floor.swapMs, floor.jitterMs, floor.dwellMs);
    qInfo("  %-44s %10s %10s", "", "verify=0", "verify=1");
    row("EPCs counted as written", plain.reportedWritten, verified.reportedWritten);
    row("EPCs in two tags", plain.inTwoTags, verified.inTwoTags);
    row("EPCs counted as written but in no tag", plain.countedInNoTag, verified.countedInNoTag);
    row("tags holding a list EPC", plain.tagsWithListEpc, verified.tagsWithListEpc);
    row("journal: written", plain.journalWritten, verified.journalWritten);
    row("journal: void", plain.journalVoid, verified.journalVoid);
    row("journal: void, in a tag", plain.record.voidInATag, verified.record.voidInATag);
    row("writes carried out whose reply was lost", plain.lostWriteReplies, verified.lostWriteReplies);
    row("tags per minute", int(plain.reportedWritten * 60000 / std::max<qint64>(1, plain.runMs)),
        int(verified.reportedWritten * 60000 / std::max<qint64>(1, verified.runMs)));

    QVERIFY(plain.finished);
    QVERIFY(verified.finished);
    QCOMPARE(verified.inTwoTags, 0);
    QCOMPARE(verified.countedInNoTag, 0);
    QVERIFY2(verified.record.ok(), qPrintable(verified.record.report()));
    QCOMPARE(verified.journalWritten + verified.journalVoid, count);
    QCOMPARE(verified.journalWritten, verified.reportedWritten);
}

// The verified cycle on a shop floor: lost and broken replies, a second tag that now and then takes a write and
// leaves, written tags laid back, two tags laid down at once, an uneven operator. No EPC in two tags, and the
// journal says of every tag what it holds.
void SoakTest::verifiedCycleKeepsTheRecordOnAShopFloor()
{
    const int count = envInt("TAGMILL_SOAK_FLOOR_EPCS", 1000);
    const int seed = envInt("TAGMILL_SOAK_SEED", 1);
    Floor floor;
    // A hand quicker than the station's look-then-write: a tag laid down between the look and the write does not
    // take it (the write is selected by the EPC of the tag looked at). TAGMILL_SOAK_FLOOR_SWAP_MS sets it.
    floor.swapMs = envInt("TAGMILL_SOAK_FLOOR_SWAP_MS", 10);
    floor.jitterMs = 60;
    // Long enough for the read-back and the lamp on a busy machine; the operator's hurry is the jitter.
    floor.dwellMs = 250;
    floor.processingMs = 5;
    floor.blinkMs = 10;
    // Several stations at once, so that a thousand tags take a few minutes.
    floor.lines = envInt("TAGMILL_SOAK_FLOOR_LINES", 4);
    floor.doubleTagRate = 0.02;
    floor.strayTagRate = 0.02;
    floor.putBackRate = 0.02;
    // Lost replies, refused and broken frames, and replies with status 0 whose results are cut short;
    // TAGMILL_SOAK_FAULT_KINDS overrides the list.
    floor.faultKinds = QStringLiteral("no-reply,bad-status,garbage,short,short-reply,split:30,late:%1").arg(kLateMs);
    if (!qEnvironmentVariableIsEmpty("TAGMILL_SOAK_FAULT_KINDS"))
        floor.faultKinds = qEnvironmentVariable("TAGMILL_SOAK_FAULT_KINDS");
    const ModeFigures fig = runMode(true, count, seed, floor);

    const double voidsPerThousand = 1000.0 * fig.journalVoid / std::max(1, fig.journalWritten + fig.journalVoid);
    qInfo("shop floor, %d EPCs in %lld s (%d tags/min): %d written, %d void = %.1f voids per 1000 tags (%d of them "
          "in a tag), %d failed and issued again; %d EPCs in two tags; faults %s at %.0f %%, %d stray tags, "
          "%d put-backs, %d writes carried out whose reply was lost",
          count, fig.runMs / 1000, int(fig.reportedWritten * 60000 / std::max<qint64>(1, fig.runMs)),
          fig.journalWritten, fig.journalVoid, voidsPerThousand, fig.record.voidInATag, fig.record.failed,
          fig.inTwoTags, qPrintable(floor.faultKinds), floor.faultRate * 100, fig.strayTags, fig.putBacks,
          fig.lostWriteReplies);

    QVERIFY(fig.finished);
    QVERIFY2(fig.record.ok(), qPrintable(fig.record.report()));
    QCOMPARE(fig.inTwoTags, 0);
    QCOMPARE(fig.countedInNoTag, 0);
    QCOMPARE(fig.journalWritten + fig.journalVoid, count);
    QCOMPARE(fig.journalWritten, fig.reportedWritten);
    QCOMPARE(fig.record.pending, 0);
    // The faults did happen.
    QVERIFY(fig.strayTags > 0);
    QVERIFY(fig.putBacks > 0);
}

// The verified cycle locking every tag after its read-back, with a password and for good, beside the same run
// without a lock, on a faulty link (lost, refused and late replies, during the lock steps too) with an operator
// who takes a tag away after a dwell that the steps may outlast. Every tag is either locked as the journal says,
// with the right password, or recorded with the lock state it really has. TAGMILL_SOAK_LOCK_EPCS sets the list's
// length (default 80).
void SoakTest::verifiedCycleLocksEveryTag()
{
    const int count = envInt("TAGMILL_SOAK_LOCK_EPCS", 80);
    const int seed = envInt("TAGMILL_SOAK_SEED", 1);
    Floor floor;
    // The read-back, the steps and their proof take about a second with no fault; a late reply or two more outlast
    // the dwell, and the operator takes the tag away between the steps.
    floor.dwellMs = envInt("TAGMILL_SOAK_LOCK_DWELL_MS", 1500);
    floor.doubleTagRate = 0;
    // Stations side by side (TAGMILL_SOAK_LOCK_LINES), each with its own reader, for the long runs.
    floor.lines = envInt("TAGMILL_SOAK_LOCK_LINES", 1);
    ModeFigures figs[3];
    const char *const modes[3] = {"none", "password", "permanent"};
    // TAGMILL_SOAK_LOCK_MODES ("password,permanent", say) leaves the others out of a long run.
    const QStringList chosen = qEnvironmentVariable("TAGMILL_SOAK_LOCK_MODES", QStringLiteral("none,password,permanent"))
                                   .split(QLatin1Char(','));
    bool ran[3] = {};
    for (int m = 0; m < 3; ++m) {
        floor.lock = QString::fromLatin1(modes[m]);
        ran[m] = chosen.contains(floor.lock);
        if (ran[m])
            figs[m] = runMode(true, count, seed, floor);
    }
    qInfo("lock soak, %d EPCs, %.0f %% faults (%s), operator %d+0..%d ms after a %d ms dwell:", count,
          floor.faultRate * 100, qPrintable(floor.faultKinds), floor.swapMs, floor.jitterMs, floor.dwellMs);
    qInfo("  %-36s %10s %10s %10s", "", "none", "password", "permanent");
    auto row = [&](const char *what, auto value) {
        qInfo("  %-36s %10d %10d %10d", what, int(value(figs[0])), int(value(figs[1])), int(value(figs[2])));
    };
    row("written", [](const ModeFigures &f) { return f.journalWritten; });
    row("void", [](const ModeFigures &f) { return f.journalVoid; });
    for (const char *state : {"locked", "not_locked", "unknown", "half"}) {
        const QString key = QString::fromLatin1(state);
        qInfo("  %-36s %10d %10d %10d", (QByteArray("lock: ") + state).constData(), figs[0].locks.byState[key],
              figs[1].locks.byState[key], figs[2].locks.byState[key]);
    }
    row("tags per minute",
        [](const ModeFigures &f) { return f.reportedWritten * 60000 / std::max<qint64>(1, f.runMs); });
    row("writes carried out, reply lost", [](const ModeFigures &f) { return f.lostWriteReplies; });

    for (int m = 0; m < 3; ++m) {
        const ModeFigures &f = figs[m];
        if (!ran[m])
            continue;
        QVERIFY2(f.finished, modes[m]);
        QVERIFY2(f.record.ok(), qPrintable(QString::fromLatin1(modes[m]) + QLatin1Char(' ') + f.record.report()));
        QVERIFY2(f.locks.ok(), qPrintable(QString::fromLatin1(modes[m]) + QLatin1Char(' ') + f.locks.report()));
        QCOMPARE(f.inTwoTags, 0);
        QCOMPARE(f.journalWritten + f.journalVoid, count);
        QCOMPARE(f.record.pending, 0);
    }
    // The lock goes through where nothing gets in its way. (How many tags outlast the operator's dwell depends on
    // the machine's load: the share is in the figures above, not a target.)
    for (int m = 1; m < 3; ++m)
        QVERIFY2(!ran[m] || figs[m].locks.byState[QStringLiteral("locked")] > 0, qPrintable(figs[m].locks.report()));
}

int main(int argc, char **argv)
{
    // QtTest's watchdog would end a long run at five minutes; a turn takes
    // well under a second, so allow one per EPC.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 ms = std::max<qint64>(300000, qint64(envInt("TAGMILL_SOAK_EPCS", 300)) * 1000
                                                        + qint64(envInt("TAGMILL_SOAK_VERIFY_EPCS", 150)) * 3000
                                                        + qint64(envInt("TAGMILL_SOAK_FLOOR_EPCS", 1000)) * 1000
                                                        + qint64(envInt("TAGMILL_SOAK_LOCK_EPCS", 80)) * 9000);
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(ms));
    }
    QCoreApplication app(argc, argv);
    SoakTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_soak.moc"
