/*
 * Runs WritingThread against a scripted FakeReader and checks which EPCs it tries to write, which
 * signals it emits in which order, and how it ends when stopped or destroyed. A typical test
 * scripts the outcomes of the writes, attaches a Recorder, starts the thread, waits for it to
 * finish and only then compares the recorded events and reader.writes() with exact lists. The
 * pause setting lives in a config.ini in the current directory, so the fixture first moves into a
 * temporary directory and rewrites that file before each test.
 */
#include "fakereader.h"
#include "station/writingthread.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// Scripted failures carry this step, and the expected reports are built from the same constant
// through FakeReader::failureText(), so both sides of a comparison change together.
const QString kWriteStep = QStringLiteral("写标签EPC");

// Every signal of a thread in the order emitted, recorded in the thread itself.
class Recorder
{
public:
    // The direct connections run the lambdas in the emitting thread, which keeps the true order
    // and needs no event loop in the test's thread, blocked in wait() at that time. The lambdas
    // hold this and are tied to t, not to the Recorder, so the thread must have stopped emitting
    // before the Recorder goes.
    explicit Recorder(WritingThread *t)
    {
        QObject::connect(
            t, &WritingThread::onTagWrittenSignal, t, [this](const QString &epc) { add("written:" + epc); },
            Qt::DirectConnection);
        QObject::connect(
            t, &WritingThread::onShiningSignal, t,
            [this](int r, int g, int b) { add(QStringLiteral("shine:%1,%2,%3").arg(r).arg(g).arg(b)); },
            Qt::DirectConnection);
        QObject::connect(
            t, &WritingThread::onWrittenDoneSignal, t, [this] { add("done"); }, Qt::DirectConnection);
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(m);
        return list;
    }

private:
    void add(const QString &e)
    {
        std::lock_guard<std::mutex> lock(m);
        list << e;
    }
    // Mutable so that the const events() can lock it too.
    mutable std::mutex m;
    QStringList list;
};

// Turns one character into one write outcome: "++-" gives two successes with no failed step, then
// one failure at kWriteStep. Any character other than '+' counts as a failure, and an empty
// pattern gives an empty script.
std::deque<FakeReader::Outcome> script(const QString &pattern)
{
    std::deque<FakeReader::Outcome> out;
    for (QChar c : pattern)
        out.push_back({c == '+', c == '+' ? QString() : kWriteStep});
    return out;
}

// The light signals expected after one successful write: yellow (255,255,0) and off (0,0,0),
// twice, so four events.
QStringList blink()
{
    return {"shine:255,255,0", "shine:0,0,0", "shine:255,255,0", "shine:0,0,0"};
}

} // namespace

class TestWritingThread : public QObject
{
    Q_OBJECT

private:
    // Holds config.ini for the whole run and is removed with the test object, after
    // cleanupTestCase() has left it.
    QTemporaryDir dir;
    QString oldCwd;

    // Clears the file first, so no value from an earlier test survives; a null value would leave
    // the key out altogether. The sync() puts the file on disk before a thread is created that may
    // read it through its own QSettings.
    void setTimeout(const QString &value)
    {
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        s.clear();
        if (!value.isNull())
            s.setValue(QStringLiteral("Write/timeout"), value);
        s.sync();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        oldCwd = QDir::currentPath();
        // config.ini is opened by a relative path, so without this step the tests would clear a
        // file in whatever directory they were started from.
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(oldCwd); }
    // Qt Test calls this before every test function and every data row, so a test that needs
    // another pause sets it again in its own body.
    void init() { setTimeout("0"); }

    void signalNamesAndParameters()
    {
        const QMetaObject &mo = WritingThread::staticMetaObject;
        QStringList sigs;
        // Starting at methodOffset() leaves out what QThread and QObject declare, such as
        // started() and finished().
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            QStringList names;
            for (const QByteArray &n : m.parameterNames())
                names << QString::fromLatin1(n);
            // Joins signature and parameter names with a space, so a signal without parameters
            // ends in a bare space, as in "onWrittenDoneSignal() ".
            sigs << QString::fromLatin1(m.methodSignature()) + " " + names.join(',');
        }
        // The list is compared in order, so adding, renaming or moving a signal in the class means
        // changing it here as well.
        QCOMPARE(sigs, QStringList({"onTagWrittenSignal(QString) epc", "onWrittenDoneSignal() ",
                                    "onShiningSignal(int,int,int) red,green,blue",
                                    "onRowSettledSignal(int,int) row,result", "onWaitingSignal(QString,int) text,kind",
                                    "onTagVoidedSignal(int,QString,QString) row,epc,reason",
                                    "onJournalFailedSignal(QString) text", "onLeaseSignal(Lease,QList<Lease>) own,all",
                                    "onJournalWaitSignal(bool,QString) lost,error",
                                    "onReaderHealthSignal(bool,QString,QString) answering,text,detail",
                                    "onScanRefusedSignal(QString,QString) line,reason",
                                    "onProductInHandSignal(ScanProduct) product",
                                    "onWaitingForScanSignal() "}));
    }

    void emptyListEndsAtOnce()
    {
        FakeReader reader;
        WritingThread t(&reader, {});
        Recorder rec(&t);
        QSignalSpy done(&t, &WritingThread::onWrittenDoneSignal);
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(rec.events(), QStringList({"done"}));
        QCOMPARE(done.count(), 1);
        QVERIFY(reader.writes().isEmpty());
    }

    void oneEpcBlinksThenEnds()
    {
        FakeReader reader;
        const QString epc = "3012D89B7009DFC000002711";
        WritingThread t(&reader, {epc});
        Recorder rec(&t);
        QSignalSpy written(&t, &WritingThread::onTagWrittenSignal);
        QSignalSpy shining(&t, &WritingThread::onShiningSignal);
        t.start();
        QVERIFY(t.wait(20000));
        // The EPC must be reported before the light blinks, and the end only after the last blink.
        QCOMPARE(rec.events(), QStringList({"written:" + epc}) + blink() + QStringList({"done"}));
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).toString(), epc);
        QCOMPARE(shining.count(), 4);
        QCOMPARE(shining.at(0), QVariantList({255, 255, 0}));
        QCOMPARE(shining.at(1), QVariantList({0, 0, 0}));
        QCOMPARE(reader.writes(), QStringList({epc}));
        QVERIFY(reader.allCallsOffGuiThread());
    }

    void retriesUntilWritten_data()
    {
        QTest::addColumn<QStringList>("epcs");
        QTest::addColumn<QString>("outcomes"); // '+' written, '-' failed, then always written
        QTest::addColumn<QStringList>("expectedWrites");
        QTest::addColumn<QStringList>("expectedReports");

        const QString f = FakeReader::failureText(kWriteStep);
        QTest::newRow("all written") << QStringList({"E1", "E2", "E3"}) << "" << QStringList({"E1", "E2", "E3"})
                                     << QStringList({"E1", "E2", "E3"});
        // Writes E1 and E2 succeed, the third call fails on E3, and E3 is tried again before E4:
        // five writes for four EPCs. The failure text arrives through the same signal as a written
        // EPC, so it stands in the reports where the failed attempt was.
        QTest::newRow("third fails once") << QStringList({"E1", "E2", "E3", "E4"}) << "++-"
                                          << QStringList({"E1", "E2", "E3", "E3", "E4"})
                                          << QStringList({"E1", "E2", f, "E3", "E4"});
        QTest::newRow("first fails twice") << QStringList({"E1", "E2"}) << "--"
                                           << QStringList({"E1", "E1", "E1", "E2"})
                                           << QStringList({f, f, "E1", "E2"});
        QTest::newRow("last fails") << QStringList({"E1", "E2"}) << "+-" << QStringList({"E1", "E2", "E2"})
                                    << QStringList({"E1", f, "E2"});
        QTest::newRow("lower case kept") << QStringList({"3012d89b7009dfc000002711"}) << ""
                                         << QStringList({"3012d89b7009dfc000002711"})
                                         << QStringList({"3012d89b7009dfc000002711"});
    }
    void retriesUntilWritten()
    {
        QFETCH(QStringList, epcs);
        QFETCH(QString, outcomes);
        QFETCH(QStringList, expectedWrites);
        QFETCH(QStringList, expectedReports);

        FakeReader reader;
        // The second argument is the outcome once the script is used up, so each run can finish
        // however short its pattern is.
        reader.scriptWrites(script(outcomes), {true, {}});
        WritingThread t(&reader, epcs);
        Recorder rec(&t);
        t.start();
        QVERIFY(t.wait(30000));
        QCOMPARE(reader.writes(), expectedWrites);

        // Each success blinks four times; a failure is followed by nothing but the retry.
        QStringList expectedEvents;
        for (const QString &r : expectedReports) {
            expectedEvents << "written:" + r;
            if (!r.contains(QStringLiteral("失败！")))
                expectedEvents << blink();
        }
        expectedEvents << "done";
        QCOMPARE(rec.events(), expectedEvents);
    }

    void failuresRepeatTheSameEpcUntilStopped()
    {
        FakeReader reader;
        // With an empty script every write gets the failing outcome, so E1 can never succeed and
        // E2 must never be tried.
        reader.scriptWrites({}, {false, kWriteStep});
        WritingThread t(&reader, {"E1", "E2"});
        Recorder rec(&t);
        int failures = 0;
        // The direct connection calls stop() inside the writing thread, between the third report
        // and the next attempt, which makes the count of three exact. A queued call would wait for
        // the test's thread, which is blocked in wait().
        connect(
            &t, &WritingThread::onTagWrittenSignal, &t,
            [&](const QString &) {
                if (++failures == 3)
                    t.stop();
            },
            Qt::DirectConnection);
        t.start();
        QVERIFY(t.wait(20000));
        const QString f = "written:" + FakeReader::failureText(kWriteStep);
        QCOMPARE(rec.events(), QStringList({f, f, f}));
        QCOMPARE(reader.writes(), QStringList({"E1", "E1", "E1"}));
    }

    // The stop comes after the last blink, so the thread is in its pause when it
    // learns of it; the list is empty at the next check, but the end is not reported.
    void stopDuringPauseAfterLastEpcGivesNoDone()
    {
        setTimeout("300");
        FakeReader reader;
        WritingThread t(&reader, {"E1"});
        Recorder rec(&t);
        int blinks = 0;
        connect(
            &t, &WritingThread::onShiningSignal, &t,
            [&](int, int, int) {
                // The fourth light signal is the last of the single EPC's two blinks.
                if (++blinks == 4)
                    t.stop();
            },
            Qt::DirectConnection);
        QSignalSpy done(&t, &WritingThread::onWrittenDoneSignal);
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(rec.events(), QStringList({"written:E1"}) + blink());
        QCOMPARE(done.count(), 0);
    }

    void stopBeforeRunBeginsIsNotLost()
    {
        FakeReader reader;
        // Failing writes make a lost stop visible: the thread would retry E1 without end and
        // wait() would time out.
        reader.scriptWrites({}, {false, kWriteStep});
        WritingThread t(&reader, {"E1"});
        QSignalSpy done(&t, &WritingThread::onWrittenDoneSignal);
        t.stop();
        t.start();
        QVERIFY(t.wait(20000));
        QVERIFY(reader.writes().isEmpty());
        QCOMPARE(done.count(), 0);
    }

    // Odd pauses must neither hang the thread nor stop it from writing.
    void pauseValues_data()
    {
        // Negative values matter because a sleep time is unsigned: -1 converted unchecked would
        // become an enormous pause, and wait() would fail after 20 seconds.
        QTest::addColumn<QString>("timeout");
        QTest::newRow("zero") << "0";
        QTest::newRow("minus one") << "-1";
        QTest::newRow("large negative") << "-100000";
        QTest::newRow("not a number") << "abc";
        QTest::newRow("small") << "20";
    }
    void pauseValues()
    {
        QFETCH(QString, timeout);
        setTimeout(timeout);
        FakeReader reader;
        WritingThread t(&reader, {"E1", "E2"});
        QSignalSpy done(&t, &WritingThread::onWrittenDoneSignal);
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(reader.writes(), QStringList({"E1", "E2"}));
        QCOMPARE(done.count(), 1);
    }

    // Destroying a thread object mid-run (as the window's children are) must
    // end the run first instead of aborting the program.
    void destructionStopsAndWaits()
    {
        FakeReader reader;
        reader.scriptWrites({}, {false, kWriteStep});
        auto *t = new WritingThread(&reader, {"E1"});
        t->start();
        // Waits for a first write, so the object is deleted while its run is really under way.
        QVERIFY(QTest::qWaitFor([&] { return !reader.writes().isEmpty(); }, 20000));
        delete t;
        // The count is taken after the delete; a run that outlived the object would go on retrying
        // and raise it during the next 300 ms.
        const int calls = reader.writes().size();
        QTest::qWait(300);
        QCOMPARE(reader.writes().size(), calls);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWritingThread)
#include "tst_writingthread.moc"
