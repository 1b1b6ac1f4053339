// The queue of scans between a scanner (any thread) and the writing thread: a scan parsed when it comes (a refusal
// told at once, nothing queued), its count of tags taken one tag at a time, a scan that comes while a tag is in its
// cycle kept for the next one, and a tag's end never taken from another scan than its own.
#include "station/scanrun.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class TestScanQueue : public QObject
{
    Q_OBJECT

private slots:
    void pushParsesAtOnce_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("told"); // a refusal with its reason
        QTest::newRow("EAN-13, CR LF") << QStringLiteral("9506000134352\r\n") << true << false;
        QTest::newRow("element string with a count") << QStringLiteral("]d20109506000134352*3") << true << false;
        QTest::newRow("check digit wrong") << QStringLiteral("9506000134353") << false << true;
        QTest::newRow("not a scan") << QStringLiteral("hello") << false << true;
        QTest::newRow("a scanner's spare line end") << QStringLiteral("\r\n") << false << false;
    }
    void pushParsesAtOnce()
    {
        QFETCH(QString, line);
        QFETCH(bool, accepted);
        QFETCH(bool, told);
        ScanQueue queue;
        const ScanQueue::Pushed pushed = queue.push(line);
        QCOMPARE(pushed.accepted, accepted);
        QCOMPARE(!pushed.reason.isEmpty(), told);
        QCOMPARE(queue.size(), accepted ? 1 : 0);
        if (accepted)
            QVERIFY(!queue.entries().first().line.endsWith(QLatin1Char('\n')));
    }

    // A count names that many tags; a tag's end taken for a scan cleared meanwhile takes nothing from the next scan.
    void countsAreTakenOncePerTag()
    {
        ScanQueue queue;
        StopFlag stop;
        const quint64 first = queue.push(QStringLiteral("09506000134352*2")).number;
        const quint64 second = queue.push(QStringLiteral("80614141123458")).number;
        QCOMPARE(queue.head(stop, 0)->number, first);
        QCOMPARE(queue.head(stop, 0)->left, 2u);
        queue.taken(first);
        QCOMPARE(queue.head(stop, 0)->number, first);
        queue.taken(first);
        QCOMPARE(queue.head(stop, 0)->number, second);
        // The operator clears the queue while a tag of `second` is in its cycle, then scans anew.
        queue.clear();
        const quint64 third = queue.push(QStringLiteral("80614141123458*2")).number;
        queue.taken(second);
        QCOMPARE(queue.head(stop, 0)->number, third);
        QCOMPARE(queue.head(stop, 0)->left, 2u);
        queue.drop(third);
        QCOMPARE(queue.size(), 0);
    }

    // A scan pushed from another thread while the run waits is the next tag's; a closed, empty queue ends the wait.
    void waitsForAScan()
    {
        ScanQueue queue;
        StopFlag stop;
        QVERIFY(!queue.head(stop, 0));
        std::unique_ptr<QThread> scanner(QThread::create([&] { queue.push(QStringLiteral("9506000134352")); }));
        scanner->start();
        const std::optional<ScanQueue::Entry> head = queue.head(stop, 30000);
        QVERIFY(scanner->wait(10000));
        QVERIFY(head);
        QCOMPARE(head->line, QStringLiteral("9506000134352"));
        queue.taken(head->number);
        std::unique_ptr<QThread> closer(QThread::create([&] { queue.close(); }));
        QElapsedTimer waited;
        waited.start();
        closer->start();
        QVERIFY(!queue.head(stop, 30000));
        // Ended by the close, not by the end of its wait.
        QVERIFY(waited.elapsed() < 29000);
        QVERIFY(closer->wait(10000));
        QVERIFY(queue.closed());
        // A stop cuts a wait short too.
        ScanQueue open;
        StopFlag stopped;
        stopped.stop();
        QVERIFY(!open.head(stopped, 30000));
    }
};

QTEST_GUILESS_MAIN(TestScanQueue)
#include "tst_scanqueue.moc"
