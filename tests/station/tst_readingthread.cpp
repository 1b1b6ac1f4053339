/*
 * Runs ReadingThread against a scripted FakeReader, with no window and no device. A test loads the
 * outcomes first, connects its collectors, starts the thread and blocks in wait(); a collector
 * calls stop() once enough reports have come, and the results are compared after the thread has
 * ended. The collectors use direct connections, because the blocked main thread runs no event loop
 * that could deliver queued signals. Other tests place the stop before the start, inside a read or
 * in the destructor. The function that adds a URI to a report is tested on plain text, without a
 * thread.
 */
#include "fakereader.h"
#include "station/readingthread.h"

#include <QSignalSpy>
#include <QtTest>

#include <mutex>

namespace {
// An EPC that is no GS1 identity: reported as the reader gave it.
const QString kTagText = QStringLiteral("EPC: E2801160600002054E3B1234\nTID: E2003412B802011E");
// The step names double as markers in the data tables: a result equal to one of them becomes a
// failed read, and FakeReader::failureText() gives the text expected for it.
const QString kEpcStep = QStringLiteral("读标签EPC");
const QString kTidStep = QStringLiteral("读标签TID");
// GS1 EPC Tag Data Standard, Appendix E.
const QString kGs1Text = QStringLiteral("EPC: 3074257BF7194E4000001A85\nTID: E2003412B802011E");
// Two spaces separate the hex from the URI, and the TID line is unchanged.
const QString kGs1Shown =
    QStringLiteral("EPC: 3074257BF7194E4000001A85  urn:epc:id:sgtin:0614141.812345.6789\nTID: E2003412B802011E");
} // namespace

class TestReadingThread : public QObject
{
    Q_OBJECT

private slots:
    // Pins the signals' names, parameter types, parameter names and order. The loop begins at
    // methodOffset(), which leaves out inherited signals such as started() and finished().
    void signalNameAndParameter()
    {
        const QMetaObject &mo = ReadingThread::staticMetaObject;
        QStringList sigs;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() == QMetaMethod::Signal)
                sigs << QString::fromLatin1(m.methodSignature()) + " " + QString::fromLatin1(m.parameterNames().join(','));
        }
        QCOMPARE(sigs, QStringList({"onTagReadSignal(QString) epc",
                                    "onReaderHealthSignal(bool,QString,QString) answering,text,detail"}));
    }

    void reportsEachTurn_data()
    {
        QTest::addColumn<QStringList>("results"); // a step name stands for its failure
        QTest::newRow("tag in field") << QStringList({kTagText, kTagText, kTagText});
        QTest::newRow("no tag") << QStringList({kEpcStep, kEpcStep});
        QTest::newRow("tag comes and goes") << QStringList({kEpcStep, kTagText, kTidStep, kEpcStep, kTagText});
        QTest::newRow("short epc") << QStringList({"EPC: \nTID: 0000"});
        // A GS1 EPC is reported with its URI.
        QTest::newRow("GS1 tag") << QStringList({kGs1Text, kTagText});
    }
    // Demands one report per read, in order. The row "no tag", for example, scripts two failed
    // reads and expects two failure texts.
    void reportsEachTurn()
    {
        QFETCH(QStringList, results);
        std::deque<FakeReader::Outcome> outcomes;
        QStringList expected;
        for (const QString &r : results) {
            const bool failure = r == kEpcStep || r == kTidStep;
            outcomes.push_back({!failure, r});
            // Three cases: a step name becomes its failure text, the GS1 text gains its URI, and
            // the rest must arrive unchanged.
            expected << (failure ? FakeReader::failureText(r) : r == kGs1Text ? kGs1Shown : r);
        }
        // Declared before the thread, so it is destroyed after it; the thread holds a pointer to
        // the reader.
        FakeReader reader;
        // The second argument is the outcome for reads beyond the script.
        reader.scriptReads(outcomes, {true, kTagText});
        ReadingThread t(&reader);
        QStringList reports;
        std::mutex m;
        // The lambda runs on the reading thread. A queued call would wait for the main thread,
        // which is blocked in wait(), so stop() would never be reached.
        connect(
            &t, &ReadingThread::onTagReadSignal, &t,
            [&](const QString &text) {
                std::lock_guard<std::mutex> lock(m);
                reports << text;
                // Stopping from within the last expected report means that no further read may
                // follow, which the read count below confirms.
                if (reports.size() == expected.size())
                    t.stop();
            },
            Qt::DirectConnection);
        t.start();
        QVERIFY(t.wait(30000));
        QCOMPARE(reports, expected);
        QCOMPARE(reader.reads(), expected.size());
        QVERIFY(reader.allCallsOffGuiThread());
    }

    // Three reads in a row that the reader did not answer raise the alarm; reads it answered (no tag) count as
    // answers. Then a reconnect a second, each told, until one succeeds; the reads go on at once.
    void readerHealth_data()
    {
        QTest::addColumn<QString>("script"); // t a tag, n no tag (the reader answered), s no answer
        QTest::addColumn<int>("failedReopens");
        QTest::addColumn<QStringList>("reports"); // what the thread told, with the reads made by then
        const QString down = QStringLiteral("down 读标签EPC:失败！ 读写器无响应");
        const QString retry = QStringLiteral("retry 正在重新连接：连接读写器:失败！");
        const QString back = QStringLiteral("back 读写器已重新连接");
        QTest::newRow("no tag") << "nnnnt" << 0 << QStringList();
        // The answered read in the middle ends the first series at two, and the second also
        // reaches only two, so the alarm stays silent.
        QTest::newRow("two, an answer, two") << "ssnsst" << 0 << QStringList();
        // One tag and three unanswered reads make four, so the alarm comes at read 4. The
        // reconnect succeeds at once and makes no read, hence the same number for both reports.
        QTest::newRow("three") << "tssst" << 0 << QStringList({down + " @4", back + " @4"});
        // The leading n counts as an answer, so the alarm again comes at read 4. Two failed
        // attempts and one success follow before a fifth read.
        QTest::newRow("reconnect fails twice")
            << "nssst" << 2 << QStringList({down + " @4", retry + " @4", retry + " @4", back + " @4"});
    }
    void readerHealth()
    {
        QFETCH(QString, script);
        QFETCH(int, failedReopens);
        std::deque<FakeReader::Outcome> outcomes;
        for (QChar c : script) {
            // Both n and s are failed reads with the same step; the third field, set for s alone,
            // marks the missing answer.
            if (c == QLatin1Char('t'))
                outcomes.push_back({true, kTagText});
            else
                outcomes.push_back({false, kEpcStep, c == QLatin1Char('s')});
        }
        FakeReader reader;
        reader.scriptReads(outcomes, {true, kTagText});
        reader.failReopens(failedReopens);
        ReadingThread t(&reader);
        std::mutex m;
        QStringList reports;
        int reads = 0;
        connect(
            &t, &ReadingThread::onReaderHealthSignal, &t,
            [&](bool answering, const QString &text, const QString &detail) {
                std::lock_guard<std::mutex> lock(m);
                // One signal carries three kinds of news: the reader answers again, it has stopped
                // answering (empty detail), or a reconnect failed (the detail says why).
                const QString what = answering ? QStringLiteral("back ") + text
                                     : detail.isEmpty() ? QStringLiteral("down ") + text
                                                        : QStringLiteral("retry ") + detail;
                reports << what + QStringLiteral(" @%1").arg(reader.reads());
            },
            Qt::DirectConnection);
        connect(
            &t, &ReadingThread::onTagReadSignal, &t,
            [&] {
                // One report more than the script is long, so every scripted outcome has been used
                // before the stop. For "tssst" that is the sixth report.
                if (++reads == script.size() + 1)
                    t.stop();
            },
            Qt::DirectConnection);
        t.start();
        QVERIFY(t.wait(30000));
        std::lock_guard<std::mutex> lock(m);
        QTEST(reports, "reports");
        // Without an alarm there must be no reconnect at all; otherwise the failed attempts plus
        // the one that succeeds, 2 + 1 = 3 in the last row.
        QCOMPARE(reader.reopens(), reports.isEmpty() ? 0 : failedReopens + 1);
    }

    void pureIdentityUri_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("shown");
        QTest::newRow("SGTIN-96") << kGs1Text << kGs1Shown;
        // Lower case is accepted and passed on as it came. The second byte, 34 instead of 74,
        // changes just the filter value, which a pure identity URI does not contain, so the URI is
        // the same.
        QTest::newRow("lower case hex")
            << "EPC: 3034257bf7194e4000001a85\nTID: 0000"
            << "EPC: 3034257bf7194e4000001a85  urn:epc:id:sgtin:0614141.812345.6789\nTID: 0000";
        // With no line break to insert before, the URI goes at the end of the text.
        QTest::newRow("no TID line") << "EPC: 3074257BF7194E4000001A85"
                                     << "EPC: 3074257BF7194E4000001A85  urn:epc:id:sgtin:0614141.812345.6789";
        // Only a whole 96-bit GS1 EPC has a URI; the rest is passed on as it came.
        QTest::newRow("no GS1 header") << "EPC: E2000000000000000000AABB\nTID: 0000"
                                       << "EPC: E2000000000000000000AABB\nTID: 0000";
        // 16 hex digits are 64 bits, too few; the 28 digits of the next row are 112 bits and are
        // refused too, although their first 96 bits match the GS1 tag.
        QTest::newRow("EPC words 2-5 only") << "EPC: 3074257BF7194E40\nTID: 0000" << "EPC: 3074257BF7194E40\nTID: 0000";
        QTest::newRow("EPC words 2-8") << "EPC: 3074257BF7194E4000001A850000\nTID: 0000"
                                       << "EPC: 3074257BF7194E4000001A850000\nTID: 0000";
        QTest::newRow("failure") << "读标签EPC:失败！" << "读标签EPC:失败！";
        QTest::newRow("empty") << "" << "";
        // Has the right length of 24 characters, so the G at the end is what rules it out.
        QTest::newRow("not hex") << "EPC: 3074257BF7194E4000001A8G\nTID: 0000"
                                 << "EPC: 3074257BF7194E4000001A8G\nTID: 0000";
    }
    void pureIdentityUri()
    {
        QFETCH(QString, report);
        QTEST(withPureIdentityUri(report), "shown");
    }

    // A stop while a read is under way: that read finishes and is reported,
    // then the thread ends without another read.
    void stopEndsAfterCurrentTurn()
    {
        FakeReader reader;
        reader.scriptReads({}, {true, kTagText});
        // Keeps the first read from returning until release(), so that the stop is sure to fall
        // inside it.
        reader.hold();
        ReadingThread t(&reader);
        // QSignalSpy records directly in the emitting thread, so it misses nothing while the main
        // thread blocks in wait().
        QSignalSpy spy(&t, &ReadingThread::onTagReadSignal);
        t.start();
        QVERIFY(QTest::qWaitFor([&] { return reader.inside() == 1; }, 20000));
        // Must come before the release; otherwise the thread could begin a second read before it
        // sees the stop.
        t.stop();
        reader.release();
        QVERIFY(t.wait(20000));
        QCOMPARE(reader.reads(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), kTagText);
    }

    void stopBeforeRunBeginsIsNotLost()
    {
        FakeReader reader;
        ReadingThread t(&reader);
        // The request has to survive the start: a run that cleared it on entry would read on and
        // fail the wait below.
        t.stop();
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(reader.reads(), 0);
    }

    void destructionStopsAndWaits()
    {
        FakeReader reader;
        reader.scriptReads({}, {false, kEpcStep});
        // On the heap, so that the test can destroy it in the middle of a run without calling
        // stop() first.
        auto *t = new ReadingThread(&reader);
        t->start();
        QVERIFY(QTest::qWaitFor([&] { return reader.reads() > 0; }, 20000));
        delete t;
        // Taken after the destructor has returned, so any increase during the pause would come
        // from a thread that outlived its object.
        const int calls = reader.reads();
        QTest::qWait(700);
        QCOMPARE(reader.reads(), calls);
    }
};

// No widgets are used, so an application object without a GUI is enough for the event loops in
// qWait() and qWaitFor().
QTEST_GUILESS_MAIN(TestReadingThread)
#include "tst_readingthread.moc"
