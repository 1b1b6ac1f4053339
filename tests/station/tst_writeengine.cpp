// The writing thread's cycle against the simulated reader on a real pty and a
// real journal file: which tags end up holding which EPCs, and what the journal
// says of them, when replies are lost, tags are left lying, several or none lie
// on the antenna, or a run was cut off before its outcome was recorded.
#include "journal.h"
#include "qtsupport.h"
#include "sendreader.h"
#include "stationfixture.h"
#include "writingthread.h"

#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <mutex>

using readersim::Device;
using readersim::Fault;
using readersim::FaultKind;
using readersim::Gen2Tag;

namespace {

constexpr uint8_t kFastWrite = 0x86;

QString epcAt(int i)
{
    return QStringLiteral("3012D89B7009DFC0000027%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
}

QString hexOf(const std::vector<uint8_t> &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex())
        .toUpper();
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
    std::unique_ptr<WritingThread> startRun(int first, int count)
    {
        QList<WriteJob> jobs;
        for (int i = first; i < first + count; ++i)
            jobs.append({i, epcAt(i)});
        ListRun::Params params;
        params.location = journalPath();
        params.station = QStringLiteral("test");
        params.list = list;
        params.verify = writeVerify();
        auto thread = std::make_unique<WritingThread>(&reader, jobs, params);
        WriteTiming timing;
        timing.pauseMs = 0;
        timing.blinkMs = 10;
        timing.pollMs = 20;
        // Longer than the operator's dwell below: the plain loop's retry finds the next tag.
        timing.retryMs = 400;
        thread->setTimingForTesting(timing);
        thread->start();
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
        fixture->setConfig(QStringLiteral("Write/timeout"), 300);
        Operator op(fixture->simulator(), 150);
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
        QVERIFY(waitUntil([&] { return waiting.contains({QStringLiteral("请取走已写好的标签")}); }));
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

    // Nothing is written while no tag, or more than one, lies on the antenna.
    void writesOnlyIntoExactlyOneTag_data()
    {
        QTest::addColumn<int>("tags");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << QStringLiteral("请放置标签");
        QTest::newRow("two") << 2 << QStringLiteral("天线上有多个标签，请只放一个");
    }
    void writesOnlyIntoExactlyOneTag()
    {
        QFETCH(int, tags);
        QFETCH(QString, text);
        useVerify(true);
        fixture->simulator().withDevice([tags](Device &d) {
            d.clearField();
            for (int i = 0; i < tags; ++i)
                d.addBlankGen2Tag();
        });
        auto run = startRun(0, 1);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return waiting.contains({text}); }));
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

    // A tag that will not take the EPC is given up: its row is failed, not
    // written, and the EPC goes into the next tag.
    void lockedTagIsGivenUp()
    {
        useVerify(true);
        Gen2Tag locked = Gen2Tag::blank(500);
        locked.lock[1] = readersim::LockState::PermaLocked;
        fixture->putTag(locked);

        auto run = startRun(0, 1);
        QSignalSpy waiting(run.get(), &WritingThread::onWaitingSignal);
        QVERIFY(waitUntil([&] { return waiting.contains({QStringLiteral("请取走这个标签")}); }));
        QCOMPARE(int(states()[0]), 0); // free again: the EPC is in no tag
        fixture->simulator().withDevice([](Device &d) {
            d.clearField();
            d.addBlankGen2Tag();
        });
        QVERIFY(run->wait(10000));
        QCOMPARE(hexOf(fixture->tagInField().epcBytes()), epcAt(0));
        QCOMPARE(int(states()[0]), 1);
    }

    // Rows left pending by a run cut off after its intent are settled by the
    // tag in the field before anything else is written.
    void pendingRowsAreSettled_data()
    {
        QTest::addColumn<QString>("tagEpc"); // what the tag with the pending TID holds; empty: tag gone
        QTest::addColumn<int>("state");
        QTest::newRow("tag holds the EPC") << epcAt(0) << 1;
        QTest::newRow("tag holds another EPC") << QStringLiteral("E20000000000000000000001") << 0;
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
            if (!tagEpc.isEmpty()) {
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
};

QTEST_MAIN(TestWriteEngine)
#include "tst_writeengine.moc"
