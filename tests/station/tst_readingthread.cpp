#include "fakereader.h"
#include "readingthread.h"

#include <QSignalSpy>
#include <QtTest>

#include <mutex>

namespace {
const QString kTagText = QStringLiteral("EPC: 3012D89B7009DFC000002711\nTID: E2003412B802011E");
const QString kEpcStep = QStringLiteral("读标签EPC");
const QString kTidStep = QStringLiteral("读标签TID");
} // namespace

class TestReadingThread : public QObject
{
    Q_OBJECT

private slots:
    void signalNameAndParameter()
    {
        const QMetaObject &mo = ReadingThread::staticMetaObject;
        QStringList sigs;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() == QMetaMethod::Signal)
                sigs << QString::fromLatin1(m.methodSignature()) + " " + QString::fromLatin1(m.parameterNames().join(','));
        }
        QCOMPARE(sigs, QStringList({"onTagReadSignal(QString) epc"}));
    }

    void reportsEachTurn_data()
    {
        QTest::addColumn<QStringList>("results"); // a step name stands for its failure
        QTest::newRow("tag in field") << QStringList({kTagText, kTagText, kTagText});
        QTest::newRow("no tag") << QStringList({kEpcStep, kEpcStep});
        QTest::newRow("tag comes and goes") << QStringList({kEpcStep, kTagText, kTidStep, kEpcStep, kTagText});
        QTest::newRow("short epc") << QStringList({"EPC: \nTID: 0000"});
    }
    void reportsEachTurn()
    {
        QFETCH(QStringList, results);
        std::deque<FakeReader::Outcome> outcomes;
        QStringList expected;
        for (const QString &r : results) {
            const bool failure = r == kEpcStep || r == kTidStep;
            outcomes.push_back({!failure, r});
            expected << (failure ? FakeReader::failureText(r) : r);
        }
        FakeReader reader;
        reader.scriptReads(outcomes, {true, kTagText});
        ReadingThread t(&reader);
        QStringList reports;
        std::mutex m;
        connect(
            &t, &ReadingThread::onTagReadSignal, &t,
            [&](const QString &text) {
                std::lock_guard<std::mutex> lock(m);
                reports << text;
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

    // A stop while a read is under way: that read finishes and is reported,
    // then the thread ends without another read.
    void stopEndsAfterCurrentTurn()
    {
        FakeReader reader;
        reader.scriptReads({}, {true, kTagText});
        reader.hold();
        ReadingThread t(&reader);
        QSignalSpy spy(&t, &ReadingThread::onTagReadSignal);
        t.start();
        QVERIFY(QTest::qWaitFor([&] { return reader.inside() == 1; }, 20000));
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
        t.stop();
        t.start();
        QVERIFY(t.wait(20000));
        QCOMPARE(reader.reads(), 0);
    }

    void destructionStopsAndWaits()
    {
        FakeReader reader;
        reader.scriptReads({}, {false, kEpcStep});
        auto *t = new ReadingThread(&reader);
        t->start();
        QVERIFY(QTest::qWaitFor([&] { return reader.reads() > 0; }, 20000));
        delete t;
        const int calls = reader.reads();
        QTest::qWait(700);
        QCOMPARE(reader.reads(), calls);
    }
};

QTEST_GUILESS_MAIN(TestReadingThread)
#include "tst_readingthread.moc"
