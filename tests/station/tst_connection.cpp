// Connecting the window to a reader and disconnecting it again, against the
// simulated reader on a real pseudo-terminal mapped as COM1 in config.ini.
#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "qtsupport.h"
#include "station/portprobe.h"
#include "station/sendreader.h"
#include "stationfixture.h"
#include "windowhelpers.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kWelcome[] = "欢迎使用标签批写软件！";
constexpr uint8_t kSetBaudRate = 0x20;
constexpr uint8_t kSetRf = 0x25;

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectFailure_data();
    void connectFailure();
    void readerIgnoringBaudRateReleasesThePort();
    void portHeldByAnotherOpen();
    void openErrorTexts_data();
    void openErrorTexts();
    void connectSucceeds();
    void disconnectWhileIdle();
    void disconnectWhileReading();
    void disconnectWhileWriting();
    void closingWindowKeepsConfig_data();
    void closingWindowKeepsConfig();

private:
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child named %s", name);
        return found;
    }
    // A programmatic click runs the slot at once, like the operator's, without
    // letting queued worker reports in before the checks that follow.
    void click(const char *button) { child<QPushButton>(button)->click(); }
    void connectTo(const QString &port);
    void verifyConnected(bool connected);

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestConnection::init()
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
    station = std::make_unique<StationFixture>();
    QVERIFY(station->isValid());
    // A short pause after each written tag keeps the write tests quick.
    station->setConfig(QStringLiteral("Write/timeout"), 50);
    station->simulator().withDevice([](readersim::Device &d) {
        d.clearField();
        d.addBlankGen2Tag();
    });
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestConnection::cleanup()
{
    if (window && window->reader()->isOpen())
        QVERIFY(station::disconnectStation(window.get()));
    window.reset();
    station.reset();
    MessageBox::setAutoAnswer(false);
}

void TestConnection::connectTo(const QString &port)
{
    auto *combo = child<QComboBox>("comboBoxAddress");
    combo->setCurrentIndex(combo->findText(port));
    QCOMPARE(combo->currentText(), port);
    click("pushButtonConnect");
    QVERIFY(station::waitConnectionSettled(window.get()));
}

void TestConnection::verifyConnected(bool connected)
{
    QCOMPARE(child<QPushButton>("pushButtonConnect")->isEnabled(), !connected);
    QCOMPARE(child<QPushButton>("pushButtonDisconnect")->isEnabled(), connected);
    QCOMPARE(child<QPushButton>("pushButtonWrite")->isEnabled(), connected);
    QCOMPARE(child<QPushButton>("pushButtonRead")->isEnabled(), connected);
    QCOMPARE(window->findChild<QAction *>("actionTagOperation")->isEnabled(), connected);
    QVERIFY(child<QComboBox>("comboBoxAddress")->isEnabled());
    QCOMPARE(window->reader()->isOpen(), connected);
}

void TestConnection::connectFailure_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device"); // the path the message names; one under {work} is mapped in config.ini
    QTest::addColumn<int>("made");       // what the test puts at that path: 0 nothing, 1 a regular file, 2 a FIFO
    QTest::addColumn<QString>("cause");

    const QString missing = QStringLiteral("没有这个设备（读写器接上了吗？）");
    const QString notAPort = QStringLiteral("不是串口");
    QTest::newRow("mapped to a missing device") << "COM3" << "{work}/no-such-device" << 0 << missing;
    // An unmapped name stands for /dev/ttyS(n-1); take one this machine does not have.
    for (int n = 8; n >= 2; --n) {
        const QString device = QStringLiteral("/dev/ttyS%1").arg(n - 1);
        if (!QFile::exists(device)) {
            QTest::newRow("unmapped, no such device") << QStringLiteral("COM%1").arg(n) << device << 0 << missing;
            break;
        }
    }
    // Paths that open but are no terminal: not "held by another program".
    QTest::newRow("mapped to /dev/null") << "COM3" << "/dev/null" << 0 << notAPort;
    QTest::newRow("mapped to a regular file") << "COM3" << "{work}/plain-file" << 1 << notAPort;
    QTest::newRow("mapped to a FIFO") << "COM3" << "{work}/fifo" << 2 << notAPort;
}

void TestConnection::connectFailure()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    QFETCH(int, made);
    QFETCH(QString, cause);
    device.replace(QLatin1String("{work}"), station->workDir());
    if (made == 1) {
        QFile plain(device);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a port\n");
    } else if (made == 2) {
        QCOMPARE(::mkfifo(device.toLocal8Bit().constData(), 0600), 0);
    }
    if (!device.startsWith(QLatin1String("/dev/ttyS")))
        station->setConfig("Ports/" + port, device);
    child<QLabel>("labelShow")->setText(QStringLiteral("unchanged"));

    connectTo(port);

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("错误"));
    // What failed, which device, and why.
    QCOMPARE(box.text, QStringLiteral("连接读写器:失败！\n%1：%2").arg(device, cause));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    verifyConnected(false);
    // A failed connect leaves the display as it was.
    QCOMPARE(child<QLabel>("labelShow")->text(), QStringLiteral("unchanged"));
    QVERIFY(station->simulator().requests().empty());
}

void TestConnection::readerIgnoringBaudRateReleasesThePort()
{
    // Silence costs the library's full serial time-out (several seconds) once.
    station->simulator().failCommand(kSetBaudRate, {readersim::FaultKind::NoReply}, -1);
    connectTo(QStringLiteral("COM1"));

    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().title, QStringLiteral("错误"));
    QCOMPARE(MessageBox::shown().first().text,
             QStringLiteral("设置波特率:失败！\n%1：读写器在 9600 波特下没有应答（查看读写器的电源、接线和波特率）")
                 .arg(station->devicePath()));
    verifyConnected(false);
    // SetRf never went out.
    for (const auto &rq : station->simulator().requests())
        QVERIFY(rq.size() < 4 || rq[3] != kSetRf);

    // The port was given back, so a second attempt opens it again.
    MessageBox::clearShown();
    station->simulator().clearFaults();
    connectTo(QStringLiteral("COM1"));
    QCOMPARE(MessageBox::shown().size(), 0);
    verifyConnected(true);
}

void TestConnection::portHeldByAnotherOpen()
{
    // Another program has the port, with the lock the library itself takes.
    const QByteArray path = station->devicePath().toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0);
    connectTo(QStringLiteral("COM1"));
    ::close(fd);

    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text,
             QStringLiteral("连接读写器:失败！\n%1：已被另一个程序占用（先关掉那个程序）").arg(station->devicePath()));
    verifyConnected(false);

    // Once the other program lets go, the same port connects.
    MessageBox::clearShown();
    connectTo(QStringLiteral("COM1"));
    QCOMPARE(MessageBox::shown().size(), 0);
    verifyConnected(true);
}

void TestConnection::openErrorTexts_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("contains");
    // Root opens any device node, so these causes are checked on the texts they give.
    QTest::newRow("no such file") << ENOENT << "没有这个设备";
    QTest::newRow("no such device") << ENXIO << "没有这个设备";
    QTest::newRow("permission denied") << EACCES << "dialout";
    QTest::newRow("not permitted") << EPERM << "dialout";
    QTest::newRow("busy (exclusive)") << EBUSY << "已被另一个程序占用";
    QTest::newRow("not a terminal") << ENOTTY << "不是串口";
    QTest::newRow("other") << EIO << QString::fromLocal8Bit(strerror(EIO));
}

void TestConnection::openErrorTexts()
{
    QFETCH(int, err);
    QFETCH(QString, contains);
    QVERIFY2(openErrorText(err).contains(contains), qPrintable(openErrorText(err)));
}

void TestConnection::connectSucceeds()
{
    // The failure of the last step of open() is reported with its own name (a
    // refusal rather than silence: the reader's silence costs the port time-out).
    station->simulator().failCommand(kSetRf, {readersim::FaultKind::BadStatus}, 1);
    connectTo(QStringLiteral("COM1"));
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("设置天线功率和频段:失败！"));
    verifyConnected(false);

    MessageBox::clearShown();
    child<QLabel>("labelShow")->setText(QStringLiteral("unchanged"));
    connectTo(QStringLiteral("COM1"));
    QCOMPARE(MessageBox::shown().size(), 0);
    verifyConnected(true);
    // Connecting leaves the display alone.
    QCOMPARE(child<QLabel>("labelShow")->text(), QStringLiteral("unchanged"));
    // The reader got its speed and its power and band.
    bool sawBaud = false, sawRf = false;
    for (const auto &rq : station->simulator().requests()) {
        sawBaud |= rq.size() > 3 && rq[3] == kSetBaudRate;
        sawRf |= rq.size() > 3 && rq[3] == kSetRf;
    }
    QVERIFY(sawBaud && sawRf);
}

void TestConnection::disconnectWhileIdle()
{
    connectTo(QStringLiteral("COM1"));
    verifyConnected(true);
    child<QLabel>("labelShow")->setText(QStringLiteral("something else"));
    const size_t requestsBefore = station->simulator().requests().size();

    QVERIFY(station::disconnectStation(window.get()));

    verifyConnected(false);
    QCOMPARE(child<QLabel>("labelShow")->text(), QString::fromUtf8(kWelcome));
    QCOMPARE(child<QPushButton>("pushButtonWrite")->text(), QStringLiteral("开始写标签"));
    QCOMPARE(child<QPushButton>("pushButtonRead")->text(), QStringLiteral("开始读标签"));
    // Closing sends nothing to the reader.
    QCOMPARE(station->simulator().requests().size(), requestsBefore);
    QCOMPARE(MessageBox::shown().size(), 0);

    // And the same port can be connected again.
    connectTo(QStringLiteral("COM1"));
    verifyConnected(true);
}

void TestConnection::disconnectWhileReading()
{
    connectTo(QStringLiteral("COM1"));
    click("pushButtonRead");
    QCOMPARE(child<QPushButton>("pushButtonRead")->text(), QStringLiteral("停止读标签"));
    QVERIFY(waitUntil([&] { return child<QLabel>("labelShow")->text().startsWith(QLatin1String("EPC: ")); }));

    QVERIFY(station::disconnectStation(window.get()));

    verifyConnected(false);
    QCOMPARE(child<QPushButton>("pushButtonRead")->text(), QStringLiteral("开始读标签"));
    // The reading thread was stopped, waited for and deleted before the port closed.
    QVERIFY(window->findChildren<QThread *>().isEmpty());
    QCOMPARE(child<QLabel>("labelShow")->text(), QString::fromUtf8(kWelcome));
}

void TestConnection::disconnectWhileWriting()
{
    connectTo(QStringLiteral("COM1"));
    // The reader panel confirms the connect, with its port.
    QCOMPARE(child<QLabel>("labelReaderState")->text(), QStringLiteral("✔ 已连接：COM1（9600 波特）"));
    click("pushButtonWrite");
    QCOMPARE(child<QPushButton>("pushButtonWrite")->text(), QStringLiteral("停止写标签"));
    QVERIFY(waitUntil([&] { return !station->simulator().writtenEpcs().empty(); }));
    QVERIFY(station::totals(window.get()).startsWith(QStringLiteral("本次 ")));

    QVERIFY(station::disconnectStation(window.get()));

    verifyConnected(false);
    // Disconnected: said so, and the run's figures gone with the reader.
    QCOMPARE(child<QLabel>("labelReaderState")->text(), QStringLiteral("未连接"));
    QVERIFY(!station::totals(window.get()).contains(QStringLiteral("本次")));
    QCOMPARE(child<QLabel>("labelRunStatus")->text(), QString());
    QCOMPARE(child<QPushButton>("pushButtonWrite")->text(), QStringLiteral("开始写标签"));
    QVERIFY(child<QTableView>("tableViewEpcList")->isEnabled());
    QVERIFY(child<QPushButton>("pushButtonInitData")->isEnabled());
    QCOMPARE(child<QLabel>("labelShow")->text(), QString::fromUtf8(kWelcome));
    // The port closed only after the writing thread had left its loop.
    for (QThread *t : window->findChildren<QThread *>())
        QVERIFY(t->isFinished());
    QCOMPARE(MessageBox::shown().size(), 0);
}

void TestConnection::closingWindowKeepsConfig_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("connected, idle") << "";
    QTest::newRow("reading") << "pushButtonRead";
    QTest::newRow("writing") << "pushButtonWrite";
}

void TestConnection::closingWindowKeepsConfig()
{
    QFETCH(QString, run);
    station->setConfig(QStringLiteral("InitData/number"), 120);
    station->setConfig(QStringLiteral("SendReader/power"), 20);
    const QByteArray before = fileBytes(station->configPath());

    connectTo(QStringLiteral("COM1"));
    verifyConnected(true);
    if (!run.isEmpty()) {
        click(qPrintable(run));
        const auto &sim = station->simulator();
        const size_t seen = sim.requests().size();
        QVERIFY(waitUntil([&] { return sim.requests().size() > seen + 1; }));
    }

    // Closing ends a running worker first (a QThread destroyed while it runs
    // would abort the process) and writes nothing; a writing run is stopped once the operator said so.
    window->close();
    window.reset();
    QCOMPARE(fileBytes(station->configPath()), before);
    QCOMPARE(MessageBox::shown().size(), run == QLatin1String("pushButtonWrite") ? 1 : 0);
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
