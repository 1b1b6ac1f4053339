// The window's event loop keeps running whatever the reader does: a port with nobody behind it, a reader pulled
// out during a run, a disconnect inside a write, a stop or a close during a long pause after a tag. A heartbeat
// timer records the longest gap between its ticks and prints it (the target is 100 ms). The test fails on a hold
// of a second: the faults it guards against held the window for the reader's time-outs or the whole pause, many
// seconds, while a shared machine under a sanitizer may delay a tick by some tens of ms.
#include "station/readingthread.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QAction>
#include <QCursor>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace station;

namespace {

constexpr qint64 kMaxGapMs = 1000;

// Ticks every few ms on the window's thread; a tick that comes late shows how long the loop was held.
class GapRecorder : public QObject
{
public:
    GapRecorder()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_maxGap = qMax(m_maxGap, m_clock.restart());
        });
        reset();
        m_timer.start();
    }
    void reset()
    {
        m_clock.start();
        m_maxGap = 0;
    }
    // Lets the loop run a moment first, so that a hold that has just ended is counted.
    qint64 maxGap()
    {
        QTest::qWait(30);
        return m_maxGap;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_maxGap = 0;
};

// A serial device with no reader behind it: a pty whose other side nobody reads or answers.
struct SilentPort
{
    int master = -1;
    int slave = -1;
    QString path;
    SilentPort()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~SilentPort()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// A server that takes connections and never says a word: a listening socket on the loopback that nobody accepts
// from, so the kernel completes every connect and the client waits for an answer.
struct SilentServer
{
    int fd = -1;
    int port = 0;
    SilentServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 && ::listen(fd, 8) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

class TestFreeze : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void connectToAPortWithNoReader();
    void disconnectInTheMiddleOfAWrite();
    void stopDuringALongPause_data();
    void stopDuringALongPause();
    void closeDuringALongPause_data();
    void closeDuringALongPause();
    void unplugInTheMiddleOfARun_data();
    void unplugInTheMiddleOfARun();
    void startWithAnUnreachableJournalServer_data();
    void startWithAnUnreachableJournalServer();
    // Last: a connect left running past its window stays in this process until its time-outs end.
    void closeWhileConnecting();

private:
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    bool startWith(int verify, int pauseMs);
    void startRun(const char *which);

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestFreeze::cleanup()
{
    if (station && !station->isValid())
        station.reset(); // unplugged: nothing to disconnect from
    closeConnectedStation(station, window);
}

bool TestFreeze::startWith(int verify, int pauseMs)
{
    return openConnectedStation(station, window, readersim::Options(), [&](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/verify"), verify);
        s.setConfig(QStringLiteral("Write/timeout"), pauseMs);
    });
}

void TestFreeze::startRun(const char *which)
{
    button(which)->click();
}

void TestFreeze::connectToAPortWithNoReader()
{
    SilentPort port;
    QVERIFY(!port.path.isEmpty());
    station = std::make_unique<StationFixture>();
    QVERIFY(station->isValid());
    station->setConfig(QStringLiteral("Ports/COM2"), port.path);
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *combo = child<QComboBox>(window.get(), "comboBoxAddress");
    combo->setCurrentIndex(combo->findText(QStringLiteral("COM2")));

    GapRecorder gaps;
    button("pushButtonConnect")->click();
    // While the library waits for an answer, the operator sees it is busy and cannot start anything.
    QVERIFY(window->isConnectionBusy());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    for (const char *name : {"pushButtonConnect", "pushButtonDisconnect", "pushButtonWrite", "pushButtonRead"})
        QVERIFY2(!button(name)->isEnabled(), name);
    QVERIFY(!child<QAction>(window.get(), "actionTagOperation")->isEnabled());

    QElapsedTimer took;
    took.start();
    QVERIFY(waitConnectionSettled(window.get(), 60000));
    qInfo("connect to a silent port took %lld ms; longest event-loop gap %lld ms", took.elapsed(), gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(button("pushButtonConnect")->isEnabled());
    QVERIFY(!button("pushButtonDisconnect")->isEnabled());
    QVERIFY(!window->reader()->isOpen());
}

void TestFreeze::disconnectInTheMiddleOfAWrite()
{
    QVERIFY(startWith(0, 50));
    auto &sim = station->simulator();
    startRun("pushButtonWrite");
    QVERIFY(QTest::qWaitFor([&] { return sim.writtenEpcs().size() >= 1; }, 20000));
    const size_t seen = sim.requests().size();
    // The next write's reply comes late, so the disconnect lands inside the exchange.
    sim.failCommand(kGen2Write, {readersim::FaultKind::Delay, 400}, 1);
    QVERIFY(sim.waitForRequests(seen + 1, 20000));

    GapRecorder gaps;
    QVERIFY(disconnectStation(window.get()));
    qInfo("longest event-loop gap %lld ms", gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));
    QVERIFY(!window->reader()->isOpen());
    QVERIFY(window->currentWritingThread()->isFinished());
    QCOMPARE(sim.badBytes(), 0);
}

void TestFreeze::stopDuringALongPause_data()
{
    QTest::addColumn<int>("verify");
    QTest::newRow("plain loop") << 0;
    QTest::newRow("verified") << 1;
}

void TestFreeze::stopDuringALongPause()
{
    QFETCH(int, verify);
    QVERIFY(startWith(verify, 600000));
    startRun("pushButtonWrite");
    // The plain loop waits its pause before its first write too (a tag left lying is not written over); the
    // verified cycle writes a tag first.
    if (verify)
        QVERIFY(QTest::qWaitFor([&] { return station->simulator().writtenEpcs().size() >= 1; }, 20000));
    QTest::qWait(300); // the pause of ten minutes has begun

    GapRecorder gaps;
    QElapsedTimer took;
    took.start();
    button("pushButtonWrite")->click();
    QVERIFY(QTest::qWaitFor([&] { return window->currentWritingThread()->isFinished(); }, 1000));
    qInfo("the worker ended %lld ms after the stop; longest event-loop gap %lld ms", took.elapsed(), gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
}

void TestFreeze::closeDuringALongPause_data()
{
    stopDuringALongPause_data();
}

void TestFreeze::closeDuringALongPause()
{
    QFETCH(int, verify);
    QVERIFY(startWith(verify, 600000));
    startRun("pushButtonWrite");
    if (verify)
        QVERIFY(QTest::qWaitFor([&] { return station->simulator().writtenEpcs().size() >= 1; }, 20000));
    QTest::qWait(300);

    GapRecorder gaps;
    QElapsedTimer took;
    took.start();
    window->close();
    window.reset();
    const qint64 closeMs = took.elapsed();
    qInfo("window closed in %lld ms; longest event-loop gap %lld ms", closeMs, gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));
    // Every worker ended with the window: nothing was left running past it.
    QVERIFY(!MainWindow::leftWorkRunning());
}

void TestFreeze::unplugInTheMiddleOfARun_data()
{
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<int>("verify");
    QTest::newRow("writing, plain loop") << QByteArray("pushButtonWrite") << 0;
    QTest::newRow("writing, verified") << QByteArray("pushButtonWrite") << 1;
    QTest::newRow("reading") << QByteArray("pushButtonRead") << 0;
}

void TestFreeze::unplugInTheMiddleOfARun()
{
    QFETCH(QByteArray, run);
    QFETCH(int, verify);
    QVERIFY(startWith(verify, 50));
    startRun(run.constData());
    QVERIFY(QTest::qWaitFor([&] { return station->simulator().requests().size() >= 6; }, 20000));

    GapRecorder gaps;
    station->unplug();
    // The run goes on against a reader that is gone.
    QTest::qWait(1500);
    qInfo("unplugged: longest event-loop gap %lld ms", gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));

    // Stopping and disconnecting from a reader that is gone do not hold the window either.
    gaps.reset();
    button(run.constData())->click();
    QVERIFY(disconnectStation(window.get()));
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));

    QElapsedTimer took;
    took.start();
    window.reset();
    QVERIFY(took.elapsed() < 1000);
}

void TestFreeze::startWithAnUnreachableJournalServer_data()
{
    QTest::addColumn<QString>("settings"); // added to the URL
    QTest::newRow("the default time-out") << QString();
    QTest::newRow("connect_timeout=8") << QStringLiteral("?connect_timeout=8");
}

// The journal's server takes the connection and never answers: the window opens at once, says it is connecting,
// and its loop runs on until the attempt gives up, with a box.
void TestFreeze::startWithAnUnreachableJournalServer()
{
    QFETCH(QString, settings);
    SilentServer silent;
    QVERIFY(silent.port > 0);
    station = std::make_unique<StationFixture>();
    QVERIFY(station->isValid());
    station->setConfig(QStringLiteral("Journal/url"),
                       QStringLiteral("postgresql://tagmill@127.0.0.1:%1/journal%2").arg(silent.port).arg(settings));
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();

    GapRecorder gaps;
    QElapsedTimer took;
    took.start();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const qint64 shownMs = took.elapsed();
    QVERIFY(window->isJournalConnecting());
    QVERIFY(child<QLabel>(window.get(), "labelShow")->text().startsWith(QStringLiteral("正在连接写标签记录")));
    QVERIFY(QTest::qWaitFor([&] { return !window->isJournalConnecting(); }, 60000));
    qInfo("window shown after %lld ms; the server gave up after %lld ms; longest event-loop gap %lld ms", shownMs,
          took.elapsed(), gaps.maxGap());
    QVERIFY2(gaps.maxGap() <= kMaxGapMs, qPrintable(QString::number(gaps.maxGap())));
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(MessageBox::shown().at(0).text.startsWith(QStringLiteral("打开写标签记录")));
    // Without a journal nothing is written.
    QVERIFY(!window->writeJournal().isOpen());
}

void TestFreeze::closeWhileConnecting()
{
    SilentPort port;
    QVERIFY(!port.path.isEmpty());
    station = std::make_unique<StationFixture>();
    QVERIFY(station->isValid());
    station->setConfig(QStringLiteral("Ports/COM2"), port.path);
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    MessageBox::setAutoAnswer(true);
    auto *combo = child<QComboBox>(window.get(), "comboBoxAddress");
    combo->setCurrentIndex(combo->findText(QStringLiteral("COM2")));
    button("pushButtonConnect")->click();
    QTest::qWait(200);
    QVERIFY(window->isConnectionBusy());

    QElapsedTimer took;
    took.start();
    window->close();
    window.reset();
    qInfo("window closed during a connect in %lld ms", took.elapsed());
    QVERIFY(took.elapsed() < 1000);
    // The connect still waits for the silent port; the program ends its process at once (see main()).
    QVERIFY(MainWindow::leftWorkRunning());
    // The connect gives up after its time-outs; what it leaves is freed, so nothing leaks.
    QVERIFY(MainWindow::collectLeftWork(30000));
    QVERIFY(!MainWindow::leftWorkRunning());
}

QTEST_MAIN(TestFreeze)
#include "tst_freeze.moc"
