// The writing thread's cycle against the simulated reader on a real pty and a
// real journal file: which tags end up holding which EPCs, and what the journal
// says of them, when replies are lost, tags are left lying, several or none lie
// on the antenna, or a run was cut off before its outcome was recorded.
#include "forwardingreader.h"
#include "journal/journal.h"
#include "journal/journalprogress.h"
#include "qtsupport.h"
#include "recordcheck.h"
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "station/writingthread.h"
#include "stationfixture.h"
#include "windowhelpers.h"

#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <mutex>

using readersim::Device;
using readersim::Fault;
using readersim::FaultKind;
using readersim::Gen2Tag;
using station::hexList;
using station::hexOf;

namespace {

constexpr uint8_t kFastWrite = 0x86;

QString epcAt(int i)
{
    return QStringLiteral("3012D89B7009DFC0000027%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
}

// A report of onWaitingSignal.
QVariantList waitingFor(WaitFor kind, const QString &text)
{
    return {text, int(kind)};
}

// Plays the operator: a tag that has been written is taken away `dwellMs` later
// and a fresh one laid down. Remembers every tag that was in the field, so a
// test can count which tags hold an EPC at the end.
class Operator
{
public:
    Operator(readersim::SimulatedReader &sim, int dwellMs) : sim(sim), dwellMs(dwellMs)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }

    void tick()
    {
        const size_t writes = sim.writtenEpcs().size();
        if (writes != seenWrites) {
            seenWrites = writes;
            sinceWrite.start();
        }
        if (!sinceWrite.isValid() || sinceWrite.elapsed() < dwellMs)
            return;
        sinceWrite.invalidate();
        swap();
    }

    void swap()
    {
        sim.withDevice([this](Device &d) {
            for (Gen2Tag *t : d.gen2InField())
                gone.push_back(*t);
            d.clearField();
            d.addBlankGen2Tag();
        });
    }

    // How many tags, taken away or still lying, hold each EPC.
    std::map<QString, int> tagsByEpc()
    {
        std::map<QString, int> count;
        std::vector<Gen2Tag> all = gone;
        sim.withDevice([&](Device &d) {
            for (Gen2Tag *t : d.gen2InField())
                all.push_back(*t);
        });
        for (const Gen2Tag &t : all)
            ++count[hexOf(t.epcBytes())];
        return count;
    }

    // TID of the tag holding `epc` (empty when none does).
    QString tidHolding(const QString &epc)
    {
        std::vector<Gen2Tag> all = gone;
        sim.withDevice([&](Device &d) {
            for (Gen2Tag *t : d.gen2InField())
                all.push_back(*t);
        });
        for (const Gen2Tag &t : all)
            if (hexOf(t.epcBytes()) == epc)
                return hexOf(t.tidBytes());
        return {};
    }

private:
    readersim::SimulatedReader &sim;
    int dwellMs;
    QTimer timer;
    size_t seenWrites = 0;
    QElapsedTimer sinceWrite;
    std::vector<Gen2Tag> gone;
};

// Passes every call on to the reader; `onTid` sees each TID read as the station gets it, and may change it (a reply
// that said "done" without the data gives zeros) or the field.
class HookedReader : public ForwardingReader
{
public:
    using ForwardingReader::ForwardingReader;
    QString readTid() override
    {
        QString tid = inner.readTid();
        std::lock_guard<std::mutex> lock(mutex);
        if (onTid)
            onTid(tid);
        return tid;
    }

    void writeEpcTo(const QString &current, const QString &epc) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (onWrite)
                onWrite();
        }
        inner.writeEpcTo(current, epc);
    }

    void hook(std::function<void(QString &)> f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        onTid = std::move(f);
    }

    // Called right before each write into a tag selected by its EPC.
    void hookWrite(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        onWrite = std::move(f);
    }

private:
    std::mutex mutex;
    std::function<void(QString &)> onTid;
    std::function<void()> onWrite;
};

// Counts the frames the simulator gets after the look that found each tag, up to its read-back: the first TID read
// after the last tag was written (or after the start) ends that look, the first TID read by EPC after it is the
// read-back.
class FrameCounter : public ForwardingReader
{
public:
    FrameCounter(Reader &inner, readersim::SimulatedReader &sim) : ForwardingReader(inner), sim(sim) {}

    QString readTid() override
    {
        const QString tid = inner.readTid();
        if (looking) {
            looking = false;
            found = sim.requests().size();
        }
        return tid;
    }

    QString readTidOf(const QString &epc) override
    {
        const QString tid = inner.readTidOf(epc);
        if (!looking && readBack == 0)
            readBack = sim.requests().size();
        return tid;
    }

    // Called in the engine's thread as a tag is written, before its lamp.
    void written()
    {
        afterLook.push_back(int(readBack - found));
        looking = true;
        readBack = 0;
    }

    std::vector<int> afterLook;

private:
    readersim::SimulatedReader &sim;
    bool looking = true;
    size_t found = 0;
    size_t readBack = 0;
};

// After the first write, the read-back's first TID read of the field fails as a lost reply does, and the next read
// by EPC gets that reply instead of its own: the tag's TID, whatever the tag holds.
class LateTidReader : public ForwardingReader
{
public:
    using ForwardingReader::ForwardingReader;

    void writeEpcTo(const QString &current, const QString &epc) override
    {
        written = true;
        inner.writeEpcTo(current, epc);
    }

    QString readTid() override
    {
        if (!written || late != Late::No)
            return inner.readTid();
        late = Late::Due;
        lost = inner.readTid();
        ReaderException e;
        e.message = QStringLiteral("读标签TID:失败！");
        throw e;
    }

    QString readTidOf(const QString &epc) override
    {
        if (late != Late::Due)
            return inner.readTidOf(epc);
        late = Late::Taken;
        return lost;
    }

    bool taken() const { return late == Late::Taken; }

private:
    enum class Late { No, Due, Taken };
    bool written = false;
    Late late = Late::No;
    QString lost;
};

// Every tag the simulator saw, by TID, with what it holds now.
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

int fastWritesSent(readersim::SimulatedReader &sim)
{
    int n = 0;
    for (const auto &rq : sim.requests())
        if (rq.size() > 3 && rq[3] == kFastWrite)
            ++n;
    return n;
}

} // namespace

class TestWriteEngine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StationFixture> fixture;
    SendReader reader;
    ListIdentity list = ListIdentity::generated(epcAt(0), 8, QStringLiteral("Hex"));

    QString journalPath() const { return fixture->workDir() + QStringLiteral("/tagmill.db"); }

    // A run over rows `first`..`first + count - 1` of the list, with short pauses.
    std::unique_ptr<WritingThread> startRun(int first, int count, Reader *through = nullptr)
    {
        auto thread = makeRun(first, count, through);
        thread->start();
        return thread;
    }

    // The same run, not started yet.
    std::unique_ptr<WritingThread> makeRun(int first, int count, Reader *through = nullptr)
    {
        QList<WriteJob> jobs;
        for (int i = first; i < first + count; ++i)
            jobs.append({i, epcAt(i)});
        ListRun::Params params;
        params.location = journalPath();
        params.station = QStringLiteral("test");
        params.list = list;
        params.verify = writeVerify();
        auto thread = std::make_unique<WritingThread>(through ? through : &reader, jobs, params);
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        // Longer than the operator's dwell below: the plain loop's retry finds the next tag.
        timing.retryMs = 400;
        thread->setTimingForTesting(timing);
        return thread;
    }

    std::unique_ptr<Journal> openJournal()
    {
        auto j = std::make_unique<Journal>();
        if (!j->open(journalPath(), QStringLiteral("check")) || !j->selectList(list))
            qWarning() << "journal:" << j->errorText();
        return j;
    }

    std::vector<quint8> states(int rows = 8)
    {
        std::vector<quint8> s;
        openJournal()->rowStates(rows, s);
        return s;
    }

    void useVerify(bool on) { fixture->setConfig(QStringLiteral("Write/verify"), on ? 1 : 0); }

    // The record against the simulator's tags, for the list's rows; what is wrong is logged.
    RecordCheck record(int rows = 8)
    {
        QStringList epcs;
        for (int i = 0; i < rows; ++i)
            epcs << epcAt(i);
        const RecordCheck check = checkRecord(tagsOf(fixture->simulator()), *openJournal(), epcs);
        if (!check.ok())
            qWarning("%s", qPrintable(check.report()));
        return check;
    }

    void replaceField(const Gen2Tag &tag)
    {
        fixture->simulator().withDevice([&](Device &d) {
            d.clearField();
            d.addGen2Tag(tag);
        });
    }

private slots:
    void init()
    {
        readersim::Options o;
        o.processingMs = 5;
        fixture = std::make_unique<StationFixture>(o);
        QVERIFY(fixture->isValid());
        fixture->setConfig(QStringLiteral("Write/timeout"), 0);
        reader.open(QStringLiteral("COM1"));
        QVERIFY(reader.isOpen());
    }

    void cleanup()
    {
        reader.close();
        fixture.reset();
    }

    // A write carried out but refused in its reply, with an operator who swaps
    // tags by rhythm: the plain loop writes the same EPC into the next tag; the
    // verified cycle finds it in the first one.
    void lostWriteReplyLeavesEachEpcInOneTag_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("tagsWithFirstEpc");
        QTest::newRow("plain loop") << false << 2;
        QTest::newRow("verified") << true << 1;
    }
    void lostWriteReplyLeavesEachEpcInOneTag()
    {
        QFETCH(bool, verify);
        QFETCH(int, tagsWithFirstEpc);
        useVerify(verify);
        // The operator leaves the tag long enough to be read back; the plain loop's pause outlasts it.
        fixture->setConfig(QStringLiteral("Write/timeout"), 500);
        Operator op(fixture->simulator(), 300);
        fixture->simulator().failCommand(kFastWrite, Fault{FaultKind::BadStatus, 0}, 1);

        auto run = startRun(0, 3);
        QSignalSpy done(run.get(), &WritingThread::onWrittenDoneSignal);
        QVERIFY(waitUntil([&] { return done.count() == 1; }));
        QVERIFY(run->wait(5000));

        std::map<QString, int> tags = op.tagsByEpc();
        QCOMPARE(tags[epcAt(0)], tagsWithFirstEpc);
        QCOMPARE(tags[epcAt(1)], 1);
        QCOMPARE(tags[epcAt(2)], 1);
        const std::vector<quint8> s = states();
        for (int row = 0; row < 3; ++row)
            QCOMPARE(int(s[size_t(row)]), 1); // written
        if (verify) {
            auto j = openJournal();
            for (int row = 0; row < 3; ++row)
                QCOMPARE(j->epcWrittenTo(op.tidHolding(epcAt(row))).value_or(QString()), epcAt(row));
        }
    }

    // A list run makes its jobs a few rows at a time, as it reaches them: every free row of a list longer than a
    // piece goes into one tag, in order, and rows the journal holds already are skipped wherever they fall.
    void listRunMakesJobsAsItGoes_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("plain loop") << false;
        QTest::newRow("verified") << true;
    }
    void listRunMakesJobsAsItGoes()
    {
        QFETCH(bool, verify);
        useVerify(verify);
        fixture->setConfig(QStringLiteral("Write/timeout"), 500);
        {
            auto j = openJournal();
            for (int row : {1, 3, 4}) {
                const qint64 id = j->recordIntent(row, epcAt(row), QStringLiteral("E2801160200000000000000%1").arg(row),
                                                  QString());
                QVERIFY(id >= 0);
                QVERIFY(j->recordOutcome(id, TagResult::Written, 1, epcAt(row)));
            }
        }
        Operator op(fixture->simulator(), 300);
        ListRun::Params params;
        params.location = journalPath();
        params.station = QStringLiteral("test");
        params.list = list;
        params.rowCount = 8;
        params.verify = writeVerify();
        params.jobRows = 3;
        WritingThread run(&reader, [](int row) { return epcAt(row); }, params);
        WriteTiming timing;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        timing.retryMs = 400;
        run.setTimingForTesting(timing);
        QSignalSpy done(&run, &WritingThread::onWrittenDoneSignal);
        run.start();
        QVERIFY(waitUntil([&] { return done.count() == 1; }, 60000));
        QVERIFY(run.wait(5000));

        QStringList written;
        for (const auto &e : fixture->simulator().writtenEpcs())
            written << hexOf(e);
        QCOMPARE(written, (QStringList{epcAt(0), epcAt(2), epcAt(5), epcAt(6), epcAt(7)}));
        for (quint8 s : states())
            QCOMPARE(int(s), int(Journal::RowWritten));
    }

    // A tag left lying after its lamp: the plain loop writes the next EPC over
    // it, so the first is counted but in no tag; the cycle waits for a new tag.
    void tagLeftOnTheAntenna_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("plain loop") << false;
        QTest::newRow("verified") << true;
    }
    void tagLeftOnTheAntenna()
    {
        QFETCH(bool, verify);
        useVerify(verify);
        auto run = startRun(0, 2);
        QSignalSpy written(run.get(), &WritingThread::onTagWrittenSignal);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return fixture->simulator().writtenEpcs().size() >= 1; }));
        if (!verify) {
            QVERIFY(waitUntil([&] { return fixture->simulator().writtenEpcs().size() == 2; }));
            QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(1));
            return;
        }
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::TakeAway, QStringLiteral("请取走已写好的标签"))); }));
        QTest::qWait(200);
        QCOMPARE(fixture->simulator().writtenEpcs().size(), size_t(1));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));

        fixture->simulator().withDevice([](Device &d) {
            d.clearField();
            d.addBlankGen2Tag();
        });
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(1));
    }

    // The next tag is laid down as the last one is written, so the look that finds it falls into the lamp. From
    // the lamp's end to the read-back the reader gets the look that finds the tag alone right before the write
    // (TID and inventory), the words the tag does not hold yet (5 of this list's 6 differ from a blank's) and
    // the read-back: 9 frames. The tag found while the lamp was on is not looked at again before that look.
    void verifiedTagTakesFewExchangesAfterTheLamp()
    {
        useVerify(true);
        auto &sim = fixture->simulator();
        sim.withDevice([](Device &d) {
            d.operatorSwapMs = 0;
            d.operatorSwapOnWrite = false;
        });
        FrameCounter counter(reader, sim);
        auto run = makeRun(0, 4, &counter);
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 100;
        timing.pollMs = 20;
        run->setTimingForTesting(timing);
        QObject::connect(
            run.get(), &WritingThread::onTagWrittenSignal, run.get(),
            [&](const QString &text) {
                if (text.contains(QStringLiteral("失败！")))
                    return;
                counter.written();
                sim.swapTag();
            },
            Qt::DirectConnection);
        run->start();
        QVERIFY(run->wait(20000));
        QCOMPARE(counter.afterLook.size(), size_t(4));
        // The first tag had no lamp before it.
        for (size_t tag = 1; tag < counter.afterLook.size(); ++tag) {
            qInfo("tag %d: %d frames after its look", int(tag) + 1, counter.afterLook[tag]);
            QVERIFY2(counter.afterLook[tag] <= 9, qPrintable(QString::number(counter.afterLook[tag])));
        }
        const RecordCheck check = record();
        QVERIFY(check.ok());
        QCOMPARE(check.written, 4);
    }

    // A tag that takes no EPC, and a read-back whose TID read of the field fails: the reply that comes late names
    // the tag's TID to the read by EPC after it. The tag's inventory shows it without the EPC, so nothing is
    // recorded written that the tag does not hold.
    void lateTidAfterAFailedReadBackIsNotTakenForTheTag()
    {
        useVerify(true);
        Gen2Tag locked = Gen2Tag::blank(500);
        locked.lock[1] = readersim::LockState::PermaLocked;
        fixture->putTag(locked);
        LateTidReader late(reader);
        auto run = startRun(0, 1, &late);
        QVERIFY(waitUntil([&] { return states()[0] != 0; }));
        run->stop();
        QVERIFY(run->wait(10000));
        QVERIFY(late.taken());
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), hexOf(locked.epcBytes()));
        QCOMPARE(int(states()[0]), 2);
        QVERIFY(record().ok());
    }

    // Nothing is written while no tag, or more than one, lies on the antenna.
    void writesOnlyIntoExactlyOneTag_data()
    {
        QTest::addColumn<int>("tags");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::newRow("none") << 0 << QStringLiteral("请放置标签") << int(WaitFor::Tag);
        QTest::newRow("two") << 2 << QStringLiteral("天线上有多个标签，请只放一个") << int(WaitFor::OneTag);
    }
    void writesOnlyIntoExactlyOneTag()
    {
        QFETCH(int, tags);
        QFETCH(QString, text);
        QFETCH(int, kind);
        useVerify(true);
        fixture->simulator().withDevice([tags](Device &d) {
            d.clearField();
            for (int i = 0; i < tags; ++i)
                d.addBlankGen2Tag();
        });
        auto run = startRun(0, 1);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor(kind), text)); }));
        QTest::qWait(150);
        QCOMPARE(fastWritesSent(fixture->simulator()), 0);

        fixture->simulator().withDevice([](Device &d) {
            d.clearField();
            d.addBlankGen2Tag();
        });
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        QCOMPARE(int(states()[0]), 1);
    }

    // A tag that will not take the EPC is given up. Over the serial line the reader's refusal cannot be told
    // from a write lost on its way, which may have reached another tag: each EPC tried is void, and after three the
    // tag is set aside; the next EPC goes into the next tag.
    void lockedTagIsGivenUp()
    {
        useVerify(true);
        Gen2Tag locked = Gen2Tag::blank(500);
        locked.lock[1] = readersim::LockState::PermaLocked;
        fixture->putTag(locked);

        auto run = startRun(0, 4);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::TakeAway, QStringLiteral("请取走这个标签"))); }));
        const std::vector<quint8> given = states();
        QCOMPARE(std::vector<quint8>(given.begin(), given.begin() + 4), (std::vector<quint8>{2, 2, 2, 0}));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), hexOf(locked.epcBytes()));
        fixture->simulator().withDevice([](Device &d) {
            d.clearField();
            d.addBlankGen2Tag();
        });
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(3));
        QCOMPARE(int(states()[3]), 1);
        QVERIFY(record().ok());
    }

    // A stray tag passes by at every word of the write: the write is selected by the EPC the tag of the cycle
    // holds, so the stray tag takes none of it; the EPC is in the tag of the cycle, recorded written.
    void strayTagDoesNotTakeTheWrite()
    {
        useVerify(true);
        auto &sim = fixture->simulator();
        const Gen2Tag first = fixture->tagInField();
        sim.withDevice([](Device &d) { d.strayTagRate = 1; });
        auto run = startRun(0, 2);
        QVERIFY(waitUntil([&] { return !sim.writtenEpcs().empty(); }));
        sim.withDevice([](Device &d) { d.strayTagRate = 0; });
        QVERIFY(sim.strayTags() >= 1);
        QCOMPARE(hexList(sim.writtenEpcs()), QStringList{epcAt(0)});
        QVERIFY(waitUntil([&] { return int(states()[0]) == 1; }));
        run->stop();
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().tidBytes()), hexOf(first.tidBytes()));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        // Every stray tag left with an EPC of its own.
        int strays = 0;
        for (const Gen2Tag &t : sim.tagHistory()) {
            if (hexOf(t.tidBytes()) == hexOf(first.tidBytes()))
                continue;
            ++strays;
            QVERIFY(hexOf(t.epcBytes()) != epcAt(0) && hexOf(t.epcBytes()) != epcAt(1));
        }
        QCOMPARE(strays, sim.strayTags());
        QVERIFY(record().ok());
    }

    // The hand swaps faster than the station: right after the look that found the fresh tag alone, the fresh tag
    // goes and a written one is laid back. The write is selected by the fresh tag's EPC: the tag laid back keeps its
    // own, and the EPC meant for the fresh tag goes nowhere (void).
    void writtenTagPutBackAfterTheLook()
    {
        useVerify(true);
        auto &sim = fixture->simulator();
        HookedReader hooked(reader);
        auto run = startRun(0, 3, &hooked);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        const QString takeAway = QStringLiteral("请取走已写好的标签");
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::TakeAway, takeAway)); }));
        const Gen2Tag written = fixture->tagInField();
        QCOMPARE(hexOf(written.epcBytes()), epcAt(0));
        hooked.hookWrite([&, done = false]() mutable {
            if (done)
                return;
            done = true;
            replaceField(written);
        });
        replaceField(Gen2Tag::blank(700));
        QVERIFY(waitUntil([&] { return states()[1] != 0; }));
        QTest::qWait(300);
        QCOMPARE(hexList(sim.writtenEpcs()), QStringList{epcAt(0)});
        QCOMPARE(hexOf(fixture->tagInField().tidBytes()), hexOf(written.tidBytes()));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        hooked.hookWrite(nullptr);
        run->stop();
        QVERIFY(run->wait(10000));
        QCOMPARE(int(states()[1]), 2);
        QVERIFY(record().ok());
    }

    // A written tag laid back alone between the intent for the next tag and its write: nothing is written into
    // it; the operator is asked to take it away, and the next tag gets the EPC.
    void writtenTagPutBackBeforeTheWrite()
    {
        useVerify(true);
        auto &sim = fixture->simulator();
        HookedReader hooked(reader);
        auto run = startRun(0, 2, &hooked);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        // Written, read back and recorded: the station asks for the tag to be taken away.
        const QString takeAway = QStringLiteral("请取走已写好的标签");
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::TakeAway, takeAway)); }));
        const int asked = int(waiting.count());
        const Gen2Tag written = fixture->tagInField();
        QCOMPARE(hexOf(written.epcBytes()), epcAt(0));
        const Gen2Tag fresh = Gen2Tag::blank(700);
        // Once the station has read the fresh tag's TID, the fresh tag goes and the written one is laid back.
        hooked.hook([&, done = false](QString &tid) mutable {
            if (done || tid != hexOf(fresh.tidBytes()))
                return;
            done = true;
            replaceField(written);
        });
        replaceField(fresh);
        QVERIFY(waitUntil([&] { return waiting.count() > asked && waiting.last() == waitingFor(WaitFor::TakeAway, takeAway); }));
        QTest::qWait(300);
        QCOMPARE(hexList(sim.writtenEpcs()), QStringList{epcAt(0)});
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        hooked.hook(nullptr);
        replaceField(fresh);
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(1));
        const RecordCheck check = record();
        QVERIFY(check.ok());
        QCOMPARE(check.written, 2);
    }

    // A TID that cannot be read, or reads as no TID at all (a reply that said "done" without its data): nothing is
    // written; after a few seconds the display says so, and the cycle waits for another tag.
    void unreadableTidIsSetAside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read fails") << QStringLiteral("fails");
        QTest::newRow("zeros") << QStringLiteral("000000000000000000000000");
        QTest::newRow("ones") << QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFF");
        QTest::newRow("short") << QStringLiteral("E2801160");
    }
    void unreadableTidIsSetAside()
    {
        QFETCH(QString, how);
        useVerify(true);
        auto &sim = fixture->simulator();
        HookedReader hooked(reader);
        if (how == QLatin1String("fails"))
            sim.failCommand(0x85, Fault{FaultKind::BadStatus, 0}, -1);
        else
            hooked.hook([how](QString &tid) { tid = how; });
        QElapsedTimer clock;
        clock.start();
        auto run = startRun(0, 1, &hooked);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        const QString unreadable = QStringLiteral("读不出这个标签的TID，请换一个标签");
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::TakeAway, unreadable)); }, 10000));
        qInfo("set aside after %lld ms", clock.elapsed());
        QVERIFY(clock.elapsed() < 6000);
        QCOMPARE(fastWritesSent(sim), 0);
        // The same tag stays set aside, even once its TID reads.
        sim.clearFaults();
        hooked.hook(nullptr);
        const int reads = int(sim.requests().size());
        QTest::qWait(500);
        QVERIFY(int(sim.requests().size()) > reads);
        QCOMPARE(fastWritesSent(sim), 0);
        replaceField(Gen2Tag::blank(800));
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        const RecordCheck check = record();
        QVERIFY(check.ok());
        QCOMPARE(check.written, 1);
    }

    // Tags taken away before their lamp: each is void and the display says why; after three in a row the operator
    // is asked to wait for the lamp, until a tag is written.
    void tagsTakenBeforeTheLamp()
    {
        useVerify(true);
        auto &sim = fixture->simulator();
        sim.withDevice([](Device &d) { d.operatorSwapMs = 30; });
        auto run = startRun(0, 6);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        const QString early = QStringLiteral("标签在指示灯亮之前被取走了，号码作废");
        const QString wait = QStringLiteral("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签");
        QSignalSpy voided(run.get(), &WritingThread::onTagVoidedSignal);
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::Tag, early)); }));
        QVERIFY(waitUntil([&] { return waiting.contains(waitingFor(WaitFor::Lamp, wait)); }));
        QVERIFY(waiting.indexOf(waitingFor(WaitFor::Lamp, wait)) > waiting.indexOf(waitingFor(WaitFor::Tag, early)));
        // Each void is told with its row, its EPC and why.
        QVERIFY(voided.size() >= 3);
        for (const QVariantList &v : voided) {
            QCOMPARE(v.at(1).toString(), epcAt(v.at(0).toInt()));
            QCOMPARE(v.at(2).toString(), QStringLiteral("标签在指示灯亮之前被取走"));
        }
        // An operator who waits for the lamp: written again, and the word goes.
        sim.withDevice([](Device &d) { d.operatorDwellMs = 300; });
        QVERIFY(run->wait(20000));
        const std::vector<quint8> s = states();
        QVERIFY(std::count(s.begin(), s.begin() + 6, quint8(2)) >= 3);
        QCOMPARE(int(s[5]), 1);
        QVERIFY(record().ok());
        // The station's row keeps its last void as a kind a dashboard says in its own language, with its text.
        JournalProgress progress;
        QVERIFY(progress.open(journalPath()));
        ProgressSnapshot snapshot;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), snapshot));
        const auto station = std::find_if(snapshot.stations.cbegin(), snapshot.stations.cend(),
                                          [](const ProgressSnapshot::Station &st) { return st.name == QLatin1String("test"); });
        QVERIFY(station != snapshot.stations.cend());
        QCOMPARE(station->lastVoid.kind, QStringLiteral("taken_early"));
        QCOMPARE(station->lastVoid.text, QStringLiteral("标签在指示灯亮之前被取走"));
        QVERIFY(station->lastVoid.utc.isValid());
    }

    // The plain loop records the intent before it writes: a station killed there leaves a row to settle.
    void plainLoopRecordsBeforeItWrites()
    {
        useVerify(false);
        auto &sim = fixture->simulator();
        sim.failCommand(kFastWrite, Fault{FaultKind::Delay, 600}, 1);
        auto run = startRun(0, 1);
        QVERIFY(waitUntil([&] { return fastWritesSent(sim) == 1; }));
        // The write is with the reader, its reply not yet back: the intent is on record, without a TID.
        const QList<TagEvent> pending = openJournal()->pendingEvents();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().epc, epcAt(0));
        QVERIFY(pending.first().tid.isEmpty());
        QVERIFY(run->wait(10000));
        QCOMPARE(int(states()[0]), 1);
        QVERIFY(openJournal()->pendingEvents().isEmpty());
    }

    // Cut off with a plain loop's intent pending: settled void at the next start, never written again.
    void plainLoopPendingRowIsVoid()
    {
        useVerify(false);
        QVERIFY(openJournal()->recordIntent(0, epcAt(0), QString(), QString()) >= 0);
        auto run = startRun(0, 2);
        QVERIFY(run->wait(10000));
        QCOMPARE(int(states()[0]), 2);
        QCOMPARE(hexList(fixture->simulator().writtenEpcs()), QStringList{epcAt(1)});
    }

    // Rows left pending by a run cut off after its intent are settled by the
    // tag in the field before anything else is written.
    void pendingRowsAreSettled_data()
    {
        QTest::addColumn<QString>("tagEpc"); // what the tag with the pending TID holds; empty: tag gone
        QTest::addColumn<int>("state");
        QTest::newRow("tag holds the EPC") << epcAt(0) << 1;
        // Whether the write went out, and into which tag, is not known: it may be in a tag that left.
        QTest::newRow("tag holds another EPC") << QStringLiteral("E20000000000000000000001") << 2;
        QTest::newRow("tag unchanged") << QStringLiteral("unchanged") << 2;
        QTest::newRow("tag gone") << QString() << 2;
    }
    void pendingRowsAreSettled()
    {
        QFETCH(QString, tagEpc);
        QFETCH(int, state);
        useVerify(true);
        const Gen2Tag tag = fixture->tagInField();
        const QString tid = hexOf(tag.tidBytes());
        {
            QVERIFY(openJournal()->recordIntent(0, epcAt(0), tid, hexOf(tag.epcBytes())) >= 0);
        }
        fixture->simulator().withDevice([&](Device &d) {
            d.clearField();
            if (tagEpc == QLatin1String("unchanged")) {
                d.addGen2Tag(tag);
            } else if (!tagEpc.isEmpty()) {
                Gen2Tag t = tag;
                const QByteArray bytes = QByteArray::fromHex(tagEpc.toLatin1());
                t.setEpcBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                d.addGen2Tag(t);
            }
        });

        auto run = startRun(0, 0);
        QVERIFY(run->wait(10000));
        QCOMPARE(int(states()[0]), state);
        QCOMPARE(fastWritesSent(fixture->simulator()), 0);
    }

    // An EPC the journal will not take is never written.
    void unrecordableEpcIsNotWritten()
    {
        useVerify(true);
        {
            auto j = openJournal();
            const qint64 id = j->recordIntent(0, epcAt(0), QStringLiteral("E2801100200000000000AAAA"), QString());
            QVERIFY(id >= 0);
            QVERIFY(j->recordOutcome(id, TagResult::Written, 1, epcAt(0)));
        }
        auto run = startRun(0, 1);
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        QVERIFY(run->wait(10000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(fastWritesSent(fixture->simulator()), 0);
    }

    // A run that the journal keeps refusing ends saying why: the journal's own words, not an empty reason.
    void refusalKeepsItsReason()
    {
        useVerify(true);
        // Written by hand into a tag of no list: the journal refuses the EPC to every list, while its row looks free.
        QVERIFY(openJournal()->recordManualWrite(epcAt(0), QString(), -1) >= 0);
        ListRun::Params params;
        params.location = journalPath();
        params.station = QStringLiteral("test");
        params.list = list;
        params.rowCount = 8;
        params.leases = true;
        params.leaseRows = 8;
        params.verify = true;
        auto run = std::make_unique<WritingThread>(&reader, [](int row) { return epcAt(row); }, params);
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        run->setTimingForTesting(timing);
        QSignalSpy failed(run.get(), &WritingThread::onJournalFailedSignal);
        run->start();
        QVERIFY(run->wait(30000));
        QCOMPARE(failed.count(), 1);
        const QString reason = failed.first().first().toString();
        QVERIFY2(reason.contains(epcAt(0)) && reason.contains(QLatin1String("by hand")), qPrintable(reason));
        QCOMPARE(fastWritesSent(fixture->simulator()), 0);
    }
};

QTEST_MAIN(TestWriteEngine)
#include "tst_writeengine.moc"
