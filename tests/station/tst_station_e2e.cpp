// The whole station at work: the window offscreen, the simulated reader on a real
// pty in operator mode (a fresh blank tag some time after each write), config.ini
// in a temporary working directory.
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <deque>
#include <memory>
#include <mutex>

using namespace station;

namespace {

// Watches the reports of a writing run from the GUI thread, each one right after
// the window has handled it, with the time the thread sent it. It checks that the
// fallback text never shows before 4000 ms have passed since the later of the
// first report and the last success: the report times are taken before the
// window sees the reports, and the check time after, so a correct window never
// fails it however slow the machine is.
class FallbackWatch : public QObject
{
public:
    FallbackWatch(WritingThread *thread, QLabel *show) : show(show)
    {
        clock.start();
        connect(
            thread, &WritingThread::onTagWrittenSignal, thread,
            [this](const QString &msg) {
                const qint64 sent = clock.elapsed();
                const bool success = !msg.contains(QStringLiteral("失败！"));
                QMetaObject::invokeMethod(this, [this, sent, success] { seen(sent, success); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }

    int fallbacks = 0;       // times the fallback text came up
    QStringList violations;  // fallbacks that came too early

private:
    void seen(qint64 sent, bool success)
    {
        if (anchor < 0 || success)
            anchor = sent;
        const bool fallbackNow = show->text() == kWriting;
        if (fallbackNow && !fallbackBefore) {
            ++fallbacks;
            const qint64 since = clock.elapsed() - anchor;
            if (since <= 4000)
                violations << QStringLiteral("fallback after %1 ms").arg(since);
        }
        fallbackBefore = fallbackNow;
    }

    QLabel *show;
    QElapsedTimer clock;
    qint64 anchor = -1;
    bool fallbackBefore = false;
};

} // namespace

class TestStationEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void batchAcrossAGroupBoundary();
    void failuresNeitherSkipNorRepeat();

private:
    void start(int swapMs, int pauseMs);
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    QSpinBox *box(const char *name) { return child<QSpinBox>(window.get(), name); }
    // Starts writing while the simulator holds its lock, so that hooks put on
    // the new thread see every one of its reports.
    template<typename Hook>
    void startWriting(Hook hook)
    {
        station->simulator().withDevice([&](readersim::Device &) {
            button("pushButtonWrite")->click();
            hook(window->currentWritingThread());
        });
    }
    bool runEnded() { return !MessageBox::shown().isEmpty(); }

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestStationEndToEnd::start(int swapMs, int pauseMs)
{
    readersim::Options options;
    options.operatorSwapMs = swapMs;
    QVERIFY(openConnectedStation(station, window, options, [pauseMs](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/timeout"), pauseMs);
        s.setConfig(QStringLiteral("InitData/number"), 250);
    }));
}

void TestStationEndToEnd::cleanup()
{
    closeConnectedStation(station, window);
}

void TestStationEndToEnd::batchAcrossAGroupBoundary()
{
    start(40, 20);
    QLabel *show = child<QLabel>(window.get(), "labelShow");
    auto &sim = station->simulator();

    // Numbers 98 to 100 of group 1: after the last one the next number is 1 of group 2.
    choose(window.get(), 1, 98, 100);
    QCOMPARE(child<QLineEdit>(window.get(), "lineEdit_InitSN")->text(), listEpcs(window.get(), 97, 1).first());
    std::unique_ptr<QSignalSpy> lamp;
    startWriting([&](WritingThread *t) { lamp = std::make_unique<QSignalSpy>(t, &WritingThread::onShiningSignal); });
    QCOMPARE(button("pushButtonWrite")->text(), kStopWrite);
    QVERIFY(waitUntil(std::bind(&TestStationEndToEnd::runEnded, this), 60000));

    QCOMPARE(hexList(sim.writtenEpcs()), listEpcs(window.get(), 97, 3));
    QCOMPARE(tiles(window.get()), QStringLiteral("03"));
    QCOMPARE(box("spinBoxOrder")->value(), 2);
    QCOMPARE(box("spinBoxStart")->value(), 1);
    QCOMPARE(box("spinBoxFinish")->value(), 100);
    QCOMPARE(currentRow(window.get()), 100);
    QCOMPARE(child<QLineEdit>(window.get(), "lineEdit_InitSN")->text(), listEpcs(window.get(), 100, 1).first());
    QCOMPARE(show->text(), QStringLiteral("写标签结束"));
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().title, QStringLiteral("提示"));
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("写标签结束!"));
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
    // Two yellow-black blinks per tag.
    QCOMPARE(lamp->count(), 12);
    for (int i = 0; i < lamp->count(); ++i)
        QCOMPARE(lamp->at(i), i % 2 == 0 ? QVariantList({255, 255, 0}) : QVariantList({0, 0, 0}));
    QVERIFY(showsState(window.get(), StationDisplay::State::Stopped));

    // Carry on in group 2 from where the boxes now stand.
    MessageBox::clearShown();
    box("spinBoxFinish")->setValue(3);
    startWriting([](WritingThread *) {});
    QVERIFY(waitUntil(std::bind(&TestStationEndToEnd::runEnded, this), 60000));
    QCOMPARE(hexList(sim.writtenEpcs()), listEpcs(window.get(), 97, 6));
    QCOMPARE(tiles(window.get()), QStringLiteral("03"));
    QCOMPARE(box("spinBoxOrder")->value(), 2);
    // On the next row not yet written, past the finish box: a new start never writes the last EPC again.
    QCOMPARE(box("spinBoxStart")->value(), 4);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("写标签结束!"));
    QCOMPARE(sim.badBytes(), 0);
}

// Writes the reader did not carry out: no tag in the field for a while (first
// long enough for the fallback text, then between every two tags) and a tag whose
// EPC bank refuses the write. Every EPC goes into exactly one tag, in order.
void TestStationEndToEnd::failuresNeitherSkipNorRepeat()
{
    start(200, 0);
    QLabel *show = child<QLabel>(window.get(), "labelShow");
    auto &sim = station->simulator();
    sim.withDevice([](readersim::Device &d) { d.clearField(); });

    choose(window.get(), 1, 1, 5);
    const QStringList expected = listEpcs(window.get(), 0, 5);
    std::unique_ptr<FallbackWatch> watch;
    startWriting([&](WritingThread *t) { watch = std::make_unique<FallbackWatch>(t, show); });

    // No tag: the display turns to the fallback text, never before its time.
    QVERIFY(waitUntil([&] { return show->text() == kWriting; }, 30000));
    QVERIFY(sim.writtenEpcs().empty());
    sim.withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));

    // The next tag laid down refuses the write until it is replaced.
    sim.withDevice([](readersim::Device &d) { d.gen2.front().tag.lock[1] = readersim::LockState::PermaLocked; });
    auto lockedReplies = [&] {
        int n = 0;
        for (const auto &reply : sim.replies())
            n += reply.size() > 3 && reply[3] == readersim::status::Locked;
        return n;
    };
    QVERIFY(waitUntil([&] { return lockedReplies() >= 3; }));
    const size_t writtenWhileLocked = sim.writtenEpcs().size();
    sim.withDevice([](readersim::Device &d) { d.gen2.front().tag = readersim::Gen2Tag::blank(d.nextSerial++); });

    QVERIFY(waitUntil(std::bind(&TestStationEndToEnd::runEnded, this), 60000));
    QCOMPARE(hexList(sim.writtenEpcs()), expected);
    QVERIFY(writtenWhileLocked <= 2);
    QCOMPARE(tiles(window.get()), QStringLiteral("05"));
    QCOMPARE(show->text(), QStringLiteral("写标签结束"));
    QCOMPARE(box("spinBoxStart")->value(), 6);
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("写标签结束!"));
    QVERIFY(watch->fallbacks >= 1);
    QVERIFY2(watch->violations.isEmpty(), qPrintable(watch->violations.join("; ")));
    QCOMPARE(sim.badBytes(), 0);
}

QTEST_MAIN(TestStationEndToEnd)
#include "tst_station_e2e.moc"
