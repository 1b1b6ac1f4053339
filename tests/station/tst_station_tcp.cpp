// The station with a network reader: a [Ports] value tcp://HOST:PORT reaches the simulated reader on a loopback
// TCP port, and writing, reading and the tag operations work over it as over a serial port.
#include "windowhelpers.h"

#include <QAction>

using namespace station;

class TestStationTcp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writeReadAndOperateOverTcp();
    void badAddresses_data();
    void badAddresses();

private:
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }

    std::unique_ptr<StationFixture> station; // the working directory and its config.ini
    std::unique_ptr<readersim::SimulatedReader> sim;
    std::unique_ptr<MainWindow> window;
};

void TestStationTcp::init()
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
    station = std::make_unique<StationFixture>();
    QVERIFY(station->isValid());
    sim = readersim::SimulatedReader::startTcp(readersim::Options());
    QVERIFY(sim);
    sim->withDevice([](readersim::Device &d) {
        d.clearField();
        d.addBlankGen2Tag();
    });
    station->setConfig(QStringLiteral("Ports/COM2"), QStringLiteral("tcp://localhost:%1").arg(sim->port()));
    station->setConfig(QStringLiteral("Write/timeout"), 50);
    station->setConfig(QStringLiteral("Write/verify"), 0);
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestStationTcp::cleanup()
{
    if (window && window->reader()->isOpen())
        QVERIFY(disconnectStation(window.get()));
    window.reset();
    sim.reset();
    station.reset();
    MessageBox::setAutoAnswer(false);
    MessageBox::clearShown();
}

void TestStationTcp::writeReadAndOperateOverTcp()
{
    QVERIFY(connectStation(window.get(), QStringLiteral("COM2")));
    QVERIFY(MessageBox::shown().isEmpty());

    // A batch of three, each into its own tag.
    choose(window.get(), 1, 1, 3);
    const QStringList list = listEpcs(window.get(), 0, 3);
    button("pushButtonWrite")->click();
    QVERIFY(QTest::qWaitFor([&] { return button("pushButtonWrite")->text() == kStartWrite; }, 30000));
    QCOMPARE(hexList(sim->writtenEpcs()), list);
    QCOMPARE(tiles(window.get()), QStringLiteral("03"));

    // Reading shows the tag in the field.
    button("pushButtonRead")->click();
    QVERIFY(QTest::qWaitFor(
        [&] { return child<QLabel>(window.get(), "labelShow")->text().startsWith(QLatin1String("EPC: ")); }, 20000));
    button("pushButtonRead")->click();

    // The tag operations' calls: user memory written and read back.
    window->reader()->writeData(3, 0, 2, QStringLiteral("CAFEBABE"));
    QCOMPARE(window->reader()->readData(3, 0, 2), QStringLiteral("CAFEBABE"));

    QVERIFY(disconnectStation(window.get()));
    QVERIFY(!window->reader()->isOpen());
    // And it connects again.
    QVERIFY(connectStation(window.get(), QStringLiteral("COM2")));
}

void TestStationTcp::badAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no port") << "tcp://127.0.0.1" << "地址应为 tcp://主机:端口";
    QTest::newRow("port out of range") << "tcp://127.0.0.1:70000" << "地址应为 tcp://主机:端口";
    QTest::newRow("unknown host") << "tcp://no-such-host.invalid:6000" << "找不到主机 no-such-host.invalid";
}

void TestStationTcp::badAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, cause);
    station->setConfig(QStringLiteral("Ports/COM2"), address);
    QVERIFY(!connectStation(window.get(), QStringLiteral("COM2")));
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("连接读写器:失败！\n%1：%2").arg(address, cause));
    QVERIFY(!window->reader()->isOpen());
}

QTEST_MAIN(TestStationTcp)
#include "tst_station_tcp.moc"
