// The status bar's arithmetic: counts of the run and the list, the rate over the
// last minute and the time left at it, on a clock the test turns.
#include "mainwindow/runprogress.h"

#include <QtTest>

class TestRunProgress : public QObject
{
    Q_OBJECT

    qint64 m_now = 0;
    RunProgress progress{[this] { return m_now; }};

    // The figures as the window shows them, each after its caption.
    QString totals() const
    {
        QStringList parts;
        if (!progress.runFigure().isEmpty())
            parts << QStringLiteral("本次 ") + progress.runFigure();
        if (!progress.listFigure().isEmpty())
            parts << QStringLiteral("列表 ") + progress.listFigure();
        return parts.join(QStringLiteral("   "));
    }

private slots:
    void init()
    {
        m_now = 1000000;
        progress = RunProgress([this] { return m_now; });
    }

    // Writes at given moments (ms after the start), then the rate and time left at `at`.
    void rateAndTimeLeft_data()
    {
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("stretch");
        QTest::addColumn<double>("rate");    // -1: not known
        QTest::addColumn<int>("secondsLeft"); // -1: not known
        QList<int> everySecond;
        for (int i = 1; i <= 90; ++i)
            everySecond << i * 1000;
        QTest::newRow("under ten seconds: nothing known") << QList<int>{1000, 2000} << 9000 << 10 << -1.0 << -1;
        QTest::newRow("half a minute, by its own span") << QList<int>{5000, 10000, 15000, 20000, 25000, 30000}
                                                        << 30000 << 26 << 12.0 << 100;
        QTest::newRow("writes older than a minute drop out") << everySecond << 90000 << 200 << 60.0 << 110;
        QTest::newRow("a stalled run slows to nothing") << QList<int>{1000, 2000} << 200000 << 10 << 0.0 << -1;
        QTest::newRow("stretch done: no time left") << QList<int>{20000, 40000} << 60000 << 2 << 2.0 << 0;
    }

    void rateAndTimeLeft()
    {
        QFETCH(QList<int>, writes);
        QFETCH(int, at);
        QFETCH(int, stretch);
        QFETCH(double, rate);
        QFETCH(int, secondsLeft);
        const qint64 start = m_now;
        progress.startRun(stretch);
        for (int ms : writes) {
            m_now = start + ms;
            progress.tagWritten();
        }
        m_now = start + at;
        const std::optional<double> got = progress.tagsPerMinute();
        QCOMPARE(got.has_value(), rate >= 0);
        if (got)
            QVERIFY2(qAbs(*got - rate) < 1e-9, qPrintable(QString::number(*got)));
        const std::optional<qint64> left = progress.secondsLeft();
        QCOMPARE(left.has_value(), secondsLeft >= 0);
        if (left)
            QCOMPARE(*left, qint64(secondsLeft));
        QCOMPARE(progress.runWritten(), int(writes.size()));
    }

    // The totals: the list alone before a run; the run and the list (used: written or void) during one. The
    // line beside them: voids, failed rows, reader outages, rate and time left during a run; the counts without
    // rate once it has ended; a new run starts its counts from zero; a disconnect clears the run's figures.
    void text()
    {
        progress.setList(40, 300);
        QCOMPARE(totals(), QStringLiteral("列表 40/300"));
        QCOMPARE(progress.text(), QString());

        const qint64 start = m_now;
        progress.startRun(50);
        QCOMPARE(totals(), QStringLiteral("本次 0/50   列表 40/300"));
        QCOMPARE(progress.text(),
                 QStringLiteral("作废 0  |  失败 0  |  读写器中断 0  |  每分钟 -- 张  |  剩余 --"));
        for (int i = 1; i <= 10; ++i) {
            m_now = start + i * 2000;
            progress.tagWritten();
            progress.listRowUsed();
        }
        // Three voids use their rows too; a failed row is issued again and uses none.
        for (int i = 0; i < 3; ++i) {
            progress.tagVoided();
            progress.listRowUsed();
        }
        progress.rowFailed();
        progress.readerOutage();
        progress.readerOutage();
        // 10 tags in 20 s: 30 a minute, 40 left: 80 s.
        QCOMPARE(totals(), QStringLiteral("本次 10/50   列表 53/300"));
        QCOMPARE(progress.text(),
                 QStringLiteral("作废 3  |  失败 1  |  读写器中断 2  |  每分钟 30 张  |  剩余 0:01:20"));
        progress.addToStretch(100);
        QCOMPARE(progress.runStretch(), 150);

        progress.endRun();
        QCOMPARE(totals(), QStringLiteral("本次 10/150   列表 53/300"));
        QCOMPARE(progress.text(), QStringLiteral("作废 3  |  失败 1  |  读写器中断 2"));
        progress.startRun(5);
        QCOMPARE(progress.failures(), 0);
        QCOMPARE(progress.runVoided(), 0);
        QCOMPARE(progress.outages(), 0);
        QCOMPARE(progress.text(),
                 QStringLiteral("作废 0  |  失败 0  |  读写器中断 0  |  每分钟 -- 张  |  剩余 --"));

        progress.tagWritten();
        progress.clearRun();
        QCOMPARE(totals(), QStringLiteral("列表 53/300"));
        QCOMPARE(progress.text(), QString());
        QCOMPARE(progress.runWritten(), 0);
    }

    // The list's count never passes its rows, and without a journal the list is not shown.
    void listBounds()
    {
        progress.setList(2, 2);
        progress.listRowUsed();
        QCOMPARE(totals(), QStringLiteral("列表 2/2"));
        progress.setList(0, -1);
        progress.listRowUsed();
        QCOMPARE(totals(), QString());
    }
};

QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_runprogress.moc"
