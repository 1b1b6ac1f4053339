// The reader goes away in the middle of a run and comes back. COM1 names a link standing for
// /dev/serial/by-id/...: unplugging ends the simulator and its pty (and the link with them), plugging in starts a
// new one at a new pty and points the link at it. The station says so in red after three exchanges the reader did
// not answer, tries to reopen the link once a second meanwhile, and goes on at the row it was at once it is back:
// a write whose reply was lost with the reader is settled on its tag first, and every EPC ends in exactly one tag.
#include "journal/journalprogress.h"
#include "journal/journalsettings.h"
#include "recordcheck.h"
#include "station/readingthread.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <map>

using namespace station;
using readersim::Gen2Tag;

namespace {

const QString kNotAnswering = QStringLiteral("读写器无响应");
const QString kTakeAway = QStringLiteral("请取走已写好的标签");

// Every tag that lay on either reader's antenna, by TID, with the EPC it held last.
struct Tags
{
    TagsByTid epcByTid;

    void add(const std::vector<Gen2Tag> &tags)
    {
        for (const Gen2Tag &t : tags)
            epcByTid[hexOf(t.tidBytes())] = hexOf(t.epcBytes());
    }
};

// A worker's reports on the reader's health (`answering` of each), taken in on the window's thread.
class HealthLog : public QObject
{
public:
    template<typename Thread>
    explicit HealthLog(Thread *thread)
    {
        connect(thread, &Thread::onReaderHealthSignal, this,
                [this](bool answering, const QString &, const QString &) { reports << answering; });
    }
    int count() const { return int(reports.size()); }
    QList<bool> reports;
};

// This station's row in the journal, as the dashboard reads it.
ProgressSnapshot::Station stationStatus()
{
    JournalProgress progress;
    ProgressSnapshot s;
    if (!progress.open(JournalSettings::load().location()) || !progress.read(QDateTime::currentDateTimeUtc(), s)
        || s.stations.isEmpty())
        return {};
    return s.stations.first();
}

// The writes in order, a write repeated at once into the same tag counted once.
QStringList folded(const QStringList &writes)
{
    QStringList out;
    for (const QString &epc : writes)
        if (out.isEmpty() || out.last() != epc)
            out << epc;
    return out;
}

} // namespace

class TestHealth : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void writingRunOutlivesAnUnplug_data();
    void writingRunOutlivesAnUnplug();
    void stopWhileTheReaderIsAway();
    void waitingTextComesBackWithTheReader();
    void readingShowsHealthAndClearsIt_data();
    void readingShowsHealthAndClearsIt();

private:
    // A window connected on COM1, through the link, or on COM2 at `port` when given.
    bool start(int verify, const readersim::Options &options, int rows, const QString &port = QString());
    // Holds back the reply of the next write and pulls the reader out once the tag has taken the EPC: the station
    // never hears how that write went. Returns the written tag, still lying on the antenna.
    Gen2Tag unplugInsideAWrite(Tags &tags, QStringList &writes);
    bool alarmShown()
    {
        return show()->text().contains(kNotAnswering) && showsState(window.get(), StationDisplay::State::ReaderAlarm);
    }
    QLabel *show() { return child<QLabel>(window.get(), "labelShow"); }
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestHealth::cleanup()
{
    if (station && !station->isValid())
        station.reset(); // unplugged: nothing to disconnect from
    closeConnectedStation(station, window);
}

bool TestHealth::start(int verify, const readersim::Options &options, int rows, const QString &port)
{
    MessageBox::setAutoAnswer(true);
    MessageBox::clearShown();
    station = std::make_unique<StationFixture>();
    if (!station->isValid() || !station->mapThroughLink(options))
        return false;
    station->setConfig(QStringLiteral("Write/verify"), verify);
    station->setConfig(QStringLiteral("Write/timeout"), 100);
    station->setConfig(QStringLiteral("InitData/number"), rows);
    if (!port.isEmpty())
        station->setConfig(QStringLiteral("Ports/COM2"), port);
    window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())
        || !connectStation(window.get(), port.isEmpty() ? QStringLiteral("COM1") : QStringLiteral("COM2")))
        return false;
    choose(window.get(), 1, 1, rows);
    return true;
}

Gen2Tag TestHealth::unplugInsideAWrite(Tags &tags, QStringList &writes)
{
    auto &sim = station->simulator();
    const size_t before = sim.writtenEpcs().size();
    sim.failCommand(kGen2Write, {readersim::FaultKind::Delay, 1000}, 1);
    if (!QTest::qWaitFor([&] { return sim.writtenEpcs().size() > before; }, 20000))
        return {};
    const Gen2Tag lying = station->tagInField(0);
    tags.add(sim.tagHistory());
    writes = hexList(sim.writtenEpcs());
    station->unplug();
    return lying;
}

void TestHealth::writingRunOutlivesAnUnplug_data()
{
    QTest::addColumn<int>("verify");
    QTest::newRow("plain loop") << 0;
    QTest::newRow("verified") << 1;
}

void TestHealth::writingRunOutlivesAnUnplug()
{
    QFETCH(int, verify);
    readersim::Options options;
    options.operatorSwapMs = 50;
    options.operatorDwellMs = 300; // long enough for the read-back of a verified write
    const int rows = 8;
    QVERIFY(start(verify, options, rows));
    const QStringList expected = listEpcs(window.get(), 0, rows);
    button("pushButtonWrite")->click();
    HealthLog health(window->currentWritingThread());
    QVERIFY(QTest::qWaitFor([&] { return station->simulator().writtenEpcs().size() >= 3; }, 30000));

    Tags tags;
    QStringList writes;
    const Gen2Tag lying = unplugInsideAWrite(tags, writes);
    QElapsedTimer away;
    away.start();
    QCOMPARE(writes.size(), 4);
    QCOMPARE(hexOf(lying.epcBytes()), expected.at(3));

    // Three exchanges the reader did not answer: the failure in red, with "reader not answering".
    QVERIFY(QTest::qWaitFor([&] { return alarmShown(); }, 20000));
    qInfo("alarm %lld ms after the unplug: %s", away.elapsed(), qUtf8Printable(show()->text()));
    QVERIFY(show()->text().contains(QStringLiteral("失败！")));
    QVERIFY(QTest::qWaitFor([&] { return health.count() >= 1; }, 1000));
    QCOMPARE(health.count(), 1);
    QCOMPARE(health.reports.first(), false);

    // Then a reconnect a second, each told with the link it opens.
    const int before = health.count();
    QTest::qWait(3000);
    const int attempts = health.count() - before;
    qInfo("%d reconnect attempts in 3 s while the reader was away", attempts);
    QVERIFY2(attempts >= 1 && attempts <= 4, qPrintable(QString::number(attempts)));
    QVERIFY(alarmShown());
    QVERIFY2(show()->text().contains(station->linkPath()), qPrintable(show()->text()));
    // The reader panel no longer says connected: it is in its alarm state.
    QCOMPARE(child<QLabel>(window.get(), "labelReaderState")->text(), QStringLiteral("⚠ 读写器无响应：COM1"));
    // Nothing else went on meanwhile: no row was settled, the boxes stand at the row in hand.
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), 4);
    // The station's beat has put the alarm into the journal, where no tag event tells of it.
    QVERIFY(QTest::qWaitFor([&] { return stationStatus().state == QLatin1String("alarm"); }, 10000));
    QVERIFY2(stationStatus().alarm.contains(kNotAnswering), qPrintable(stationStatus().alarm));

    // Plugged in again; the written tag still lies on the antenna.
    readersim::Options back = options;
    back.firstSerial = 1000;
    QVERIFY(station->plugIn(back));
    station->putTag(lying);
    QElapsedTimer comeback;
    comeback.start();
    QVERIFY(QTest::qWaitFor([&] { return !showsState(window.get(), StationDisplay::State::ReaderAlarm); }, 20000));
    const qint64 reconnectMs = comeback.elapsed();
    QCOMPARE(child<QLabel>(window.get(), "labelReaderState")->text(), QStringLiteral("✔ 已连接：COM1（9600 波特）"));
    QVERIFY(QTest::qWaitFor([&] { return !health.reports.isEmpty() && health.reports.last(); }, 1000));
    auto &sim = station->simulator();
    if (verify) {
        // Settled by reading the tag back, not written again: the operator is asked to take it away.
        QVERIFY(QTest::qWaitFor([&] { return show()->text() == kTakeAway; }, 20000));
        QVERIFY(sim.writtenEpcs().empty());
        qInfo("reconnected %lld ms after the comeback, the write in hand settled at %lld ms", reconnectMs,
              comeback.elapsed());
        sim.swapTag();
    }
    QVERIFY(QTest::qWaitFor([&] { return !sim.writtenEpcs().empty(); }, 20000));
    qInfo("reconnected %lld ms after the comeback, first write at %lld ms", reconnectMs, comeback.elapsed());

    QVERIFY(QTest::qWaitFor([&] { return !MessageBox::shown().isEmpty(); }, 60000));
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("写标签结束!"));
    // The run is over: the station says it is idle, its alarm gone.
    QVERIFY(QTest::qWaitFor([&] { return stationStatus().state == QLatin1String("idle"); }, 10000));
    QVERIFY(stationStatus().alarm.isEmpty());
    tags.add(sim.tagHistory());
    writes += hexList(sim.writtenEpcs());
    // On at the row it was at, none skipped; only the lost write was repeated, into the same tag.
    QCOMPARE(folded(writes), expected);
    QCOMPARE(writes.size(), verify ? rows : rows + 1);
    // Every EPC in one tag, the one the journal names.
    const RecordCheck record = checkRecord(tags.epcByTid, window->writeJournal(), expected);
    QVERIFY2(record.ok(), qPrintable(record.report()));
    QVERIFY2(record.written == rows, qPrintable(record.report()));
    QVERIFY(!showsState(window.get(), StationDisplay::State::ReaderAlarm));
    // One outage, counted apart: the exchanges it cost are no failed tags.
    QCOMPARE(child<QLabel>(window.get(), "labelRunStatus")->text(),
             QStringLiteral("作废 0  |  失败 0  |  读写器中断 1"));
}

// A stop while the reader is away leaves the write in hand pending in the journal; the next start settles it on
// the tag, once the reader is back, before it writes anything.
void TestHealth::stopWhileTheReaderIsAway()
{
    readersim::Options options;
    options.operatorSwapMs = 50;
    options.operatorDwellMs = 300;
    QVERIFY(start(1, options, 4));
    const QStringList expected = listEpcs(window.get(), 0, 4);
    button("pushButtonWrite")->click();
    QVERIFY(QTest::qWaitFor([&] { return station->simulator().writtenEpcs().size() >= 1; }, 30000));
    Tags tags;
    QStringList writes;
    const Gen2Tag lying = unplugInsideAWrite(tags, writes);
    QCOMPARE(hexOf(lying.epcBytes()), expected.at(1));
    QVERIFY(QTest::qWaitFor([&] { return alarmShown(); }, 20000));

    QElapsedTimer took;
    took.start();
    button("pushButtonWrite")->click();
    QVERIFY(QTest::qWaitFor([&] { return window->currentWritingThread()->isFinished(); }, 5000));
    qInfo("the run ended %lld ms after the stop", took.elapsed());
    const QList<TagEvent> pending = window->writeJournal().pendingEvents();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().epc, expected.at(1));
    QCOMPARE(pending.first().tid, hexOf(lying.tidBytes()));

    readersim::Options back = options;
    back.firstSerial = 1000;
    QVERIFY(station->plugIn(back));
    station->putTag(lying);
    // The display says the run stopped; the window was not told the reader is back, so its panel keeps the alarm
    // until the next start tells.
    QVERIFY(showsState(window.get(), StationDisplay::State::Stopped));
    QCOMPARE(child<QLabel>(window.get(), "labelReaderState")->text(), QStringLiteral("⚠ 读写器无响应：COM1"));
    button("pushButtonWrite")->click();
    QVERIFY(!showsState(window.get(), StationDisplay::State::ReaderAlarm));
    QCOMPARE(child<QLabel>(window.get(), "labelReaderState")->text(), QStringLiteral("✔ 已连接：COM1（9600 波特）"));
    QVERIFY(QTest::qWaitFor([&] { return show()->text() == kTakeAway; }, 20000));
    auto &sim = station->simulator();
    QVERIFY(sim.writtenEpcs().empty());
    sim.swapTag();
    QVERIFY(QTest::qWaitFor([&] { return !MessageBox::shown().isEmpty(); }, 60000));
    tags.add(sim.tagHistory());
    writes += hexList(sim.writtenEpcs());
    QCOMPARE(writes, expected);
    const RecordCheck record = checkRecord(tags.epcByTid, window->writeJournal(), expected);
    QVERIFY2(record.ok(), qPrintable(record.report()));
    QVERIFY2(record.written == 4, qPrintable(record.report()));
}

// Away while the cycle waited for a tag, back with none on the antenna: the display asks for one again.
void TestHealth::waitingTextComesBackWithTheReader()
{
    QVERIFY(start(1, readersim::Options(), 4));
    const QString placeTag = QStringLiteral("请放置标签");
    station->simulator().withDevice([](readersim::Device &d) { d.clearField(); });
    button("pushButtonWrite")->click();
    QVERIFY(QTest::qWaitFor([&] { return show()->text() == placeTag; }, 20000));
    station->unplug();
    QVERIFY(QTest::qWaitFor([&] { return alarmShown(); }, 20000));
    QVERIFY2(show()->text().startsWith(QStringLiteral("盘点标签:失败！")), qPrintable(show()->text()));
    QVERIFY(station->plugIn());
    QVERIFY(QTest::qWaitFor([&] { return show()->text() == placeTag; }, 20000));
    QVERIFY(!showsState(window.get(), StationDisplay::State::ReaderAlarm));
    station->simulator().withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    QVERIFY(QTest::qWaitFor([&] { return !station->simulator().writtenEpcs().empty(); }, 20000));
    button("pushButtonWrite")->click();
}

void TestHealth::readingShowsHealthAndClearsIt_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial, by a link") << false;
    QTest::newRow("tcp") << true;
}

void TestHealth::readingShowsHealthAndClearsIt()
{
    QFETCH(bool, tcp);
    // Over TCP the reader goes away with its server and comes back at the same port.
    std::unique_ptr<readersim::SimulatedReader> net;
    auto netWithTag = [&](uint16_t port) {
        net = readersim::SimulatedReader::startTcp(readersim::Options(), port);
        net->withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    };
    if (tcp)
        netWithTag(0);
    QVERIFY(start(0, readersim::Options(), 4, tcp ? QStringLiteral("tcp://127.0.0.1:%1").arg(net->port()) : QString()));
    const uint16_t netPort = tcp ? net->port() : 0;
    button("pushButtonRead")->click();
    HealthLog health(window->currentReadingThread());
    QVERIFY(QTest::qWaitFor([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }, 20000));

    if (tcp)
        net.reset();
    else
        station->unplug();
    QVERIFY(QTest::qWaitFor([&] { return alarmShown(); }, 20000));
    QVERIFY2(show()->text().startsWith(QStringLiteral("读标签EPC:失败！")), qPrintable(show()->text()));
    // The two-second fallback text does not cover it.
    QTest::qWait(2500);
    QVERIFY(alarmShown());
    const int reports = health.count();
    QVERIFY2(reports >= 2 && reports <= 5, qPrintable(QString::number(reports)));

    if (tcp) {
        netWithTag(netPort);
    } else {
        QVERIFY(station->plugIn());
        station->simulator().withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    }
    QVERIFY(QTest::qWaitFor([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }, 20000));
    QVERIFY(!showsState(window.get(), StationDisplay::State::ReaderAlarm));
    QVERIFY(QTest::qWaitFor([&] { return health.reports.last(); }, 1000));
    button("pushButtonRead")->click();
}

QTEST_MAIN(TestHealth)
#include "tst_health.moc"
