// The size of the next block a station asks for: its configured size at an operator's pace, about a minute of
// its own pace when it is faster, within ten times the configured size and a hundredth of the list.
#include "leasesizer.h"

#include <QtTest>

#include <utility>
#include <vector>

using Block = std::pair<int, qint64>; // rows settled, ms taken
// QTest's addColumn needs a declared metatype to carry the vector from the data table to QFETCH.
Q_DECLARE_METATYPE(std::vector<Block>)

class TestLeaseSizer : public QObject
{
    Q_OBJECT

private slots:
    void nextBlock_data()
    {
        QTest::addColumn<int>("configured");
        QTest::addColumn<int>("listRows");
        QTest::addColumn<std::vector<Block>>("blocks");
        QTest::addColumn<int>("next");

        const int big = 1000000;
        QTest::newRow("first block") << 100 << big << std::vector<Block>{} << 100;
        // One row a second makes 60 a minute, under the configured 100, so the configured size is
        // the floor.
        QTest::newRow("operator's pace, a tag a second") << 100 << big << std::vector<Block>{{100, 100000}} << 100;
        QTest::newRow("five tags a second: a minute of them") << 100 << big << std::vector<Block>{{100, 20000}} << 300;
        // A minute at this pace is 6000 rows; ten times 100 cuts it to 1000, well under the list's
        // hundredth of 10000.
        QTest::newRow("a hundred a second: ten times, no more") << 100 << big << std::vector<Block>{{100, 1000}} << 1000;
        // The second block's pace is about 67 rows a minute, so the earlier fast block must not
        // keep the size up.
        QTest::newRow("faster, then an operator again") << 100 << big << std::vector<Block>{{100, 1000}, {1000, 900000}}
                                                        << 100;
        // A hundredth of 500 is 5, but that limit never takes the size below the configured one.
        QTest::newRow("a short list stays shared") << 100 << 500 << std::vector<Block>{{100, 1000}} << 100;
        QTest::newRow("a hundredth of a middle list") << 100 << 50000 << std::vector<Block>{{100, 1000}} << 500;
        // Here the list's hundredth, 10000, binds before ten times the configured size, 50000.
        QTest::newRow("a large configured block is kept") << 5000 << big << std::vector<Block>{{5000, 1000}} << 10000;
        // Counted as a pace, the empty block would drop the size back to 100.
        QTest::newRow("nothing settled says nothing") << 100 << big << std::vector<Block>{{100, 1000}, {0, 5000}} << 1000;
        QTest::newRow("no time taken says nothing") << 100 << big << std::vector<Block>{{100, 0}} << 100;
        // A minute at this pace is 120000000000000 rows, too many for an int, so the limits must
        // apply before any narrowing.
        QTest::newRow("a block of every row in a millisecond") << 100 << big
                                                              << std::vector<Block>{{2000000000, 1}} << 1000;
        QTest::newRow("a configured size below one") << 0 << big << std::vector<Block>{} << 1;
    }

    void nextBlock()
    {
        QFETCH(int, configured);
        QFETCH(int, listRows);
        QFETCH(std::vector<Block>, blocks);
        QFETCH(int, next);
        LeaseSizer sizer(configured, listRows);
        // Order matters: blocks are reported as they were settled, and only the size after the
        // last is compared.
        for (const auto &[rows, ms] : blocks)
            sizer.blockDone(rows, ms);
        QCOMPARE(sizer.next(), next);
    }
};

QTEST_GUILESS_MAIN(TestLeaseSizer)
#include "tst_leasesizer.moc"
