// The batch write control of the main window: the run, the stretch of the list
// handed to the thread, the counter tiles and next-number boxes, the lamp and the
// status texts. The reader is the simulated one on a pty, in operator mode.
#include "station/epclistmodel.h"
#include "station/translation.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace station;

namespace {
// Everything that changes the list or picks another one.
const char *const kListControls[] = {"pushButtonInitData",    "tableViewEpcList",   "spinBoxOrder",
                                     "spinBoxStart",          "spinBoxFinish",      "lineEdit_CustomSnFile",
                                     "pushButtonLeft",        "spinBoxCustomSnFileNo", "pushButtonRight",
                                     "pushButtonLoadCustomSn"};
} // namespace

class TestWriteControl : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void setCount_data();
    void setCount();
    void handsTheChosenStretch_data();
    void handsTheChosenStretch();
    void cellsOfAFollowedListAreNotEdited();
    void lampStyleSheet_data();
    void lampStyleSheet();
    void stopGivesNoBoxAndRestoresAtOnce();
    void voidsShownCountedAndDrawnFromTheJournal_data();
    void voidsShownCountedAndDrawnFromTheJournal();
    void lateReportsLeaveTheNextListAlone();
    void endOfListEnablesControlsBeforeTheBox();
    void emptyListEndsAtOnce();
    void fallbackTextOnlyAfterFourSeconds();
    void restartRightAfterStopWritesNoEpcTwice();
    void disconnectDuringAWrite();
    void closeDuringAWrite();
    void timeoutNotANumber_data();
    void timeoutNotANumber();

private:
    // A window over a list of `rows` EPCs, connected to the simulator.
    void start(int rows, int swapMs = 30);
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    bool threadFinished() const
    {
        WritingThread *t = window->currentWritingThread();
        return !t || t->isFinished();
    }

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestWriteControl::start(int rows, int swapMs)
{
    readersim::Options options;
    options.operatorSwapMs = swapMs;
    QVERIFY(openConnectedStation(station, window, options, [rows](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/timeout"), 0);
        s.setConfig(QStringLiteral("InitData/number"), rows);
    }));
}

void TestWriteControl::cleanup()
{
    closeConnectedStation(station, window);
    installStationTranslation(QLocale(QLocale::Chinese, QLocale::China));
}

void TestWriteControl::setCount_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("startNo");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("tilesShown");
    QTest::addColumn<int>("groupAfter");
    QTest::addColumn<int>("startAfter");

    QTest::newRow("first tag") << 250 << 1 << 1 << 1 << "01" << 1 << 2;
    QTest::newRow("99th tag") << 250 << 1 << 99 << 99 << "99" << 1 << 100;
    // The whole count (the measured fault: 00 at the 100th tag, rolling over beside a list of 10,000).
    QTest::newRow("100th tag: nothing moves") << 250 << 1 << 100 << 100 << "100" << 1 << 100;
    QTest::newRow("200th tag") << 250 << 2 << 5 << 200 << "200" << 2 << 5;
    QTest::newRow("123rd tag shows 123") << 250 << 1 << 10 << 123 << "123" << 1 << 11;
    QTest::newRow("10000th tag") << 250 << 1 << 10 << 10000 << "10000" << 1 << 10;
    QTest::newRow("start 100 moves to the next group") << 250 << 1 << 100 << 1 << "01" << 2 << 1;
    QTest::newRow("into a short last group") << 250 << 2 << 100 << 7 << "07" << 3 << 1;
    QTest::newRow("zero: start of a run") << 250 << 1 << 5 << 0 << "00" << 1 << 5;
    QTest::newRow("count not below the list size") << 5 << 1 << 4 << 5 << "05" << 1 << 4;
    QTest::newRow("count below the list size") << 5 << 1 << 3 << 4 << "04" << 1 << 4;
}

void TestWriteControl::setCount()
{
    QFETCH(int, rows);
    QFETCH(int, group);
    QFETCH(int, startNo);
    QFETCH(int, n);
    QFETCH(QString, tilesShown);
    QFETCH(int, groupAfter);
    QFETCH(int, startAfter);

    start(rows);
    const int finish = rows >= group * 100 ? 100 : rows - (group - 1) * 100;
    choose(window.get(), group, startNo, finish);

    window->setCount(n);

    QCOMPARE(tiles(window.get()), tilesShown);
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxOrder")->value(), groupAfter);
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), startAfter);
    // The boxes' handlers keep the current row and the next-tag field in step.
    const int row = (groupAfter - 1) * 100 + startAfter - 1;
    QCOMPARE(currentRow(window.get()), row);
    QCOMPARE(child<QLineEdit>(window.get(), "lineEdit_InitSN")->text().toUpper(), listEpcs(window.get(), row, 1).first());
}

void TestWriteControl::handsTheChosenStretch_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("startNo");
    QTest::addColumn<int>("finish");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("groupAfter");
    QTest::addColumn<int>("startAfter");

    // After the last tag the boxes stand on the next row not yet written, past the finish box too, and at the
    // end of the list on its first unwritten row.
    QTest::newRow("37 to 40") << 1 << 37 << 40 << 36 << 4 << 1 << 41;
    QTest::newRow("end of the short last group") << 3 << 48 << 50 << 247 << 3 << 1 << 1;
    QTest::newRow("number 100 of group 2") << 2 << 100 << 100 << 199 << 1 << 3 << 1;
}

void TestWriteControl::handsTheChosenStretch()
{
    QFETCH(int, group);
    QFETCH(int, startNo);
    QFETCH(int, finish);
    QFETCH(int, firstRow);
    QFETCH(int, count);
    QFETCH(int, groupAfter);
    QFETCH(int, startAfter);

    start(250);
    choose(window.get(), group, startNo, finish);
    const QStringList expected = listEpcs(window.get(), firstRow, count);

    button("pushButtonWrite")->click();
    QCOMPARE(button("pushButtonWrite")->text(), kStopWrite);
    QVERIFY(waitUntil([&] { return !MessageBox::shown().isEmpty(); }, 60000));

    QCOMPARE(hexList(station->simulator().writtenEpcs()), expected);
    QCOMPARE(tiles(window.get()), QStringLiteral("%1").arg(count, 2, 10, QLatin1Char('0')));
    // The display says the run is over.
    QCOMPARE(child<QLabel>(window.get(), "labelShow")->text(), QStringLiteral("写标签结束"));
    QVERIFY(showsState(window.get(), StationDisplay::State::Stopped));
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxOrder")->value(), groupAfter);
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), startAfter);
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
}

// The journal follows the list: an edited cell would be written under the list's identity, and its row read as
// written while its own EPC never was. The cells take no edit, before or during a run; the list's EPCs are written.
void TestWriteControl::cellsOfAFollowedListAreNotEdited()
{
    start(250);
    QAbstractItemModel *model = child<QTableView>(window.get(), "tableViewEpcList")->model();
    const QStringList expected = listEpcs(window.get(), 36, 2);
    QVERIFY(!model->setData(model->index(36, 1), QStringLiteral("aabbccddeeff001122334455")));
    choose(window.get(), 1, 37, 38);

    button("pushButtonWrite")->click();
    QVERIFY(!model->setData(model->index(37, 1), QStringLiteral("000000000000000000000000")));
    QVERIFY(waitUntil([&] { return !MessageBox::shown().isEmpty(); }, 60000));

    QCOMPARE(hexList(station->simulator().writtenEpcs()), expected);
    QCOMPARE(listEpcs(window.get(), 36, 2), expected);
}

void TestWriteControl::lampStyleSheet_data()
{
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<bool>("flash");
    QTest::newRow("yellow") << 255 << 255 << 0 << true;
    QTest::newRow("black") << 0 << 0 << 0 << false;
    QTest::newRow("any lit step") << 7 << 40 << 100 << true;
}

// The lamp over a written tag: the yellow flash with the EPC in dark text, between its steps the written state's
// own colours; the EPC stays. Over any other state the lamp changes nothing.
void TestWriteControl::lampStyleSheet()
{
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(bool, flash);
    start(250);
    QLabel *show = child<QLabel>(window.get(), "labelShow");
    window->onShining(red, green, blue);
    QVERIFY(showsState(window.get(), StationDisplay::State::Ready));
    const QString epc = QStringLiteral("3012D89B7009DFC000002711");
    window->onWriteMessage(epc);
    window->onShining(red, green, blue);
    QVERIFY(showsState(window.get(), StationDisplay::State::Written, flash));
    QCOMPARE(show->text(), epc);
}

void TestWriteControl::stopGivesNoBoxAndRestoresAtOnce()
{
    start(250);
    choose(window.get(), 1, 1, 100);
    const QStringList list = listEpcs(window.get(), 0, 100);
    button("pushButtonWrite")->click();
    // One list per run: nothing that changes the list, or picks another, while the run writes it.
    for (const char *name : kListControls)
        QVERIFY2(!child<QWidget>(window.get(), name)->isEnabled(), name);
    QVERIFY(!button("pushButtonRead")->isEnabled());
    // The tag operation dialog could write or lock the tag the run is writing.
    QVERIFY(!child<QAction>(window.get(), "actionTagOperation")->isEnabled());
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 2; }));

    button("pushButtonWrite")->click();
    // Caption and controls change at once, without waiting for the thread.
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
    QVERIFY(child<QAction>(window.get(), "actionTagOperation")->isEnabled());
    for (const char *name : kListControls)
        QVERIFY2(child<QWidget>(window.get(), name)->isEnabled(), name);
    QVERIFY(button("pushButtonRead")->isEnabled());
    // The display says so, not the last EPC.
    QCOMPARE(child<QLabel>(window.get(), "labelShow")->text(), QStringLiteral("已停止写标签"));
    QVERIFY(showsState(window.get(), StationDisplay::State::Stopped));

    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QTest::qWait(300); // let the last queued reports in
    QVERIFY(MessageBox::shown().isEmpty());
    const QStringList written = hexList(station->simulator().writtenEpcs());
    QCOMPARE(written, list.mid(0, written.size()));
    // Every tag written was counted, and the boxes followed.
    QCOMPARE(tiles(window.get()), QStringLiteral("%1").arg(written.size(), 2, 10, QLatin1Char('0')));
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), written.size() + 1);
}

// Tags taken away at the instant of their write (the measured fault: 32 voids in 20 s while the display said
// "正在写标签..." and only "失败 32" changed). Each void reaches the display with its EPC and its reason; after
// three in a row the operator is asked, beside it, to wait for the lamp. The status line counts voids apart from
// failures, the list's count includes them, and the rows are drawn as the journal holds them. In the window's
// language, the reason and the prompt too.
void TestWriteControl::voidsShownCountedAndDrawnFromTheJournal_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("lampWord");
    QTest::addColumn<QString>("totals"); // %1 written in the run, %2 rows of the list used
    QTest::addColumn<QString>("line");   // %1 voids
    QTest::newRow("Chinese") << false << QStringLiteral("标签在指示灯亮之前被取走")
                             << QStringLiteral("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签")
                             << QStringLiteral("本次 %1/12   列表 %2/250")
                             << QStringLiteral("作废 %1  |  失败 0  |  读写器中断 0");
    QTest::newRow("English") << true << QStringLiteral("The tag was taken away before the lamp")
                             << QStringLiteral("Several tags in a row were taken away before the lamp: wait for the "
                                               "lamp before you take a tag away")
                             << QStringLiteral("Run %1/12   List %2/250")
                             << QStringLiteral("Void %1  |  Failed 0  |  Reader outages 0");
}

void TestWriteControl::voidsShownCountedAndDrawnFromTheJournal()
{
    QFETCH(bool, english);
    QFETCH(QString, reason);
    QFETCH(QString, lampWord);
    QFETCH(QString, totals);
    QFETCH(QString, line);
    // Before the window is made: its widgets take their texts when built.
    QCOMPARE(installStationTranslation(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::Chinese, QLocale::China)),
             english);
    readersim::Options options;
    options.operatorSwapMs = 30;
    QVERIFY(openConnectedStation(station, window, options, [](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/timeout"), 0);
        s.setConfig(QStringLiteral("Write/verify"), 1);
        s.setConfig(QStringLiteral("InitData/number"), 250);
    }));
    choose(window.get(), 1, 1, 12);
    const QStringList list = listEpcs(window.get(), 0, 12);
    QLabel *show = child<QLabel>(window.get(), "labelShow");
    // Every void the display showed.
    QStringList voidsShown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (showsState(window.get(), StationDisplay::State::Void) && !voidsShown.contains(show->text()))
            voidsShown << show->text();
    });
    poll.start(1);

    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return voidsShown.size() >= 3 && show->text().contains(lampWord); }, 30000));
    QVERIFY(showsState(window.get(), StationDisplay::State::Void));
    // The operator waits for the lamp from now on.
    station->simulator().withDevice([](readersim::Device &d) { d.operatorDwellMs = 300; });
    QVERIFY(waitUntil([&] { return !MessageBox::shown().isEmpty(); }, 60000));
    poll.stop();

    for (const QString &text : voidsShown) {
        // Why it is void, then the EPC of a row of the run.
        QVERIFY2(text.startsWith(reason), qPrintable(text));
        const QRegularExpressionMatch epc = QRegularExpression(QStringLiteral("[0-9A-F]{24}")).match(text);
        QVERIFY2(epc.hasMatch() && list.contains(epc.captured()), qPrintable(text));
    }
    std::vector<quint8> journal;
    QVERIFY(window->writeJournal().rowStates(250, journal));
    const auto model = qobject_cast<EpcListModel *>(child<QTableView>(window.get(), "tableViewEpcList")->model());
    QCOMPARE(model->rowStates(), journal);
    const auto voids = int(std::count(journal.begin(), journal.end(), quint8(Journal::RowVoid)));
    const auto written = int(std::count(journal.begin(), journal.end(), quint8(Journal::RowWritten)));
    QVERIFY(voids >= 3);
    QCOMPARE(voids + written, 12);
    QCOMPARE(station::totals(window.get()), totals.arg(written).arg(voids + written));
    QCOMPARE(child<QLabel>(window.get(), "labelRunStatus")->text(), line.arg(voids));
    QCOMPARE(model->index(0, 3).data().toString(), EpcListModel::stateText(journal[0]));
    // Figures and line fit the designed width.
    QCOMPARE(window->width(), 815);
}

// A run's reports belong to its list alone. Reports still queued when the operator has put another list in
// place after the stop (the measured fault: the rows of list B turned green while list A was written) change
// neither its rows, nor its count, nor its boxes.
void TestWriteControl::lateReportsLeaveTheNextListAlone()
{
    start(250);
    choose(window.get(), 1, 1, 100);
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 2; }));
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QTest::qWait(300); // let the last queued reports in

    window->initTable(initValues(QStringLiteral("E280116060000209A1B2C300"), false, 40));
    const auto model = qobject_cast<EpcListModel *>(child<QTableView>(window.get(), "tableViewEpcList")->model());
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 40);
    const std::vector<quint8> before = model->rowStates();
    QVERIFY(std::all_of(before.begin(), before.end(), [](quint8 state) { return state == Journal::RowFree; }));
    // The last run's figures went with its list.
    const QString figures = station::totals(window.get());
    QCOMPARE(figures, QStringLiteral("列表 0/40"));
    const int startBox = child<QSpinBox>(window.get(), "spinBoxStart")->value();

    // As the thread of the run on the first list reports them.
    window->onRowSettled(0, int(TagResult::Written));
    window->onRowSettled(1, int(TagResult::Void));
    window->onRowSettled(2, int(TagResult::Failed));

    QCOMPARE(model->rowStates(), before);
    QCOMPARE(station::totals(window.get()), figures);
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), startBox);
}

void TestWriteControl::endOfListEnablesControlsBeforeTheBox()
{
    start(250);
    choose(window.get(), 1, 10, 11);
    // A real box this time, to see the window as it is while the box is up.
    MessageBox::setAutoAnswer(false);
    QString caption;
    bool initData = false, read = false, table = false, seen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        caption = button("pushButtonWrite")->text();
        initData = button("pushButtonInitData")->isEnabled();
        read = button("pushButtonRead")->isEnabled();
        table = child<QTableView>(window.get(), "tableViewEpcList")->isEnabled();
        box->accept();
    });
    poll.start(20);

    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return seen; }, 60000));
    poll.stop();

    QCOMPARE(caption, kStartWrite);
    QVERIFY(initData && read && table);
    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.text, QStringLiteral("写标签结束!"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(station->simulator().writtenEpcs().size(), size_t(2));
}

void TestWriteControl::emptyListEndsAtOnce()
{
    start(0);
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), 0);
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return !MessageBox::shown().isEmpty(); }));
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("写标签结束!"));
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
    QVERIFY(station->simulator().writtenEpcs().empty());
    QCOMPARE(tiles(window.get()), QStringLiteral("00"));
}

void TestWriteControl::fallbackTextOnlyAfterFourSeconds()
{
    start(250);
    QLabel *show = child<QLabel>(window.get(), "labelShow");
    const QString failure = QStringLiteral("写标签EPC:失败！");
    const QString welcome = show->text();

    // The first message of the program's run starts the clock, failure or not.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    window->onWriteMessage(failure);
    window->onWriteMessage(failure);
    if (sinceFirst.elapsed() < 4000)
        QCOMPARE(show->text(), welcome);
    QCOMPARE(tiles(window.get()), QStringLiteral("00"));

    QTest::qWait(4100);
    window->onWriteMessage(failure);
    QCOMPARE(show->text(), kWriting);

    // A success shows the EPC and restarts the clock; failures right after leave it.
    const QString epc = QStringLiteral("3012D89B7009DFC000002711");
    QElapsedTimer sinceSuccess;
    sinceSuccess.start();
    window->onWriteMessage(epc);
    QCOMPARE(show->text(), epc);
    QCOMPARE(tiles(window.get()), QStringLiteral("01"));
    window->onWriteMessage(failure);
    if (sinceSuccess.elapsed() < 4000)
        QCOMPARE(show->text(), epc);
    // The substring test is case-sensitive on the whole message.
    window->onWriteMessage(QStringLiteral("ABC失败！DEF"));
    QCOMPARE(tiles(window.get()), QStringLiteral("01"));
}

// A stop that lands while the thread is inside a write that then succeeds, and a
// start right after it: the new run must begin after that tag, not with it again.
void TestWriteControl::restartRightAfterStopWritesNoEpcTwice()
{
    start(250);
    choose(window.get(), 1, 1, 100);
    const QStringList list = listEpcs(window.get(), 0, 100);
    auto &sim = station->simulator();
    sim.failCommand(kGen2Write, {readersim::FaultKind::Delay, 400}, 1);

    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] {
        for (const auto &rq : sim.requests())
            if (rq.size() > 3 && rq[3] == kGen2Write)
                return true;
        return false;
    }));
    button("pushButtonWrite")->click(); // stop while the reply is held back
    button("pushButtonWrite")->click(); // and start again at once
    QCOMPARE(button("pushButtonWrite")->text(), kStopWrite);
    QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 3; }, 60000));
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QTest::qWait(300);

    const QStringList written = hexList(sim.writtenEpcs());
    QCOMPARE(written, list.mid(0, written.size()));
    QStringList unique = written;
    QCOMPARE(unique.removeDuplicates(), qsizetype(0));
    QCOMPARE(child<QSpinBox>(window.get(), "spinBoxStart")->value(), written.size() + 1);
}

// The disconnect closes the port only after the stopped thread has finished the
// exchange it was in: nothing half sent, no thread left running.
void TestWriteControl::disconnectDuringAWrite()
{
    start(250);
    choose(window.get(), 1, 1, 100);
    auto &sim = station->simulator();
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));
    const size_t seen = sim.requests().size();
    sim.failCommand(kGen2Write, {readersim::FaultKind::Delay, 300}, 1);
    QVERIFY(sim.waitForRequests(seen + 1, 20000));

    QVERIFY(disconnectStation(window.get()));

    QVERIFY(!window->reader()->isOpen());
    QVERIFY(window->currentWritingThread()->isFinished());
    for (QThread *t : window->findChildren<QThread *>())
        QVERIFY(t->isFinished());
    QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);
    QVERIFY(!button("pushButtonWrite")->isEnabled());
    const size_t after = sim.requests().size();
    QTest::qWait(600);
    QCOMPARE(sim.requests().size(), after);
    QCOMPARE(sim.badBytes(), 0);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TestWriteControl::closeDuringAWrite()
{
    start(250);
    choose(window.get(), 1, 1, 100);
    auto &sim = station->simulator();
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));
    const size_t seen = sim.requests().size();
    sim.failCommand(kGen2Write, {readersim::FaultKind::Delay, 300}, 1);
    QVERIFY(sim.waitForRequests(seen + 1, 20000));

    // Asked first, answered with stopping the run.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    window->close();
    window.reset(); // must end the run before anything it uses goes away

    const size_t after = sim.requests().size();
    QTest::qWait(600);
    QCOMPARE(sim.requests().size(), after);
    QCOMPARE(sim.badBytes(), 0);
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Question);
}

void TestWriteControl::timeoutNotANumber_data()
{
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("warned");

    QTest::newRow("with unit") << "1000ms" << true;
    QTest::newRow("word") << "soon" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("number") << "0" << false;
}

void TestWriteControl::timeoutNotANumber()
{
    QFETCH(QString, timeout);
    QFETCH(bool, warned);

    start(5);
    station->setConfig(QStringLiteral("Write/timeout"), timeout);
    MessageBox::clearShown();
    button("pushButtonWrite")->click();

    // The run goes on, with the default pause; the operator learns why.
    QCOMPARE(button("pushButtonWrite")->text(), kStopWrite);
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 1; }));
    if (warned) {
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
        QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
        QCOMPARE(MessageBox::shown().at(0).text,
                 QStringLiteral("config.ini 中 [Write] timeout=%1 不是整数，使用默认值 1000。").arg(timeout));
    } else {
        QVERIFY(MessageBox::shown().isEmpty());
    }
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
}

QTEST_MAIN(TestWriteControl)
#include "tst_writecontrol.moc"
