// The window's scan mode: the scan field keeps the focus whatever the operator clicks, the window's keys still
// work, a refusal is shown, and a scan typed while a tag is in its cycle goes to the next tag. The reader is the
// simulated one on a pty, in operator mode.
#include "config/configreader.h"
#include "gs1/scan.h"
#include "journal/journal.h"
#include "scancheck.h"
#include "mainwindow/scanpanel.h"
#include "station/scanrun.h"
#include "station/translation.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <memory>

using namespace station;

namespace {
// GTIN-14s of the GS1 examples, company prefix 9506000 (7 digits).
const QString kGtinA = QStringLiteral("09506000134352");
const QString kGtinB = QStringLiteral("09506000134369");

QAction *scanModeAction(MainWindow *window)
{
    return window->findChild<QAction *>(QStringLiteral("actionScanMode"));
}

// The SGTIN-96 of GTIN-14 `gtin` (prefix 7 digits) with `filter` and `serial`, as the tag holds it in hex.
QString sgtinHex(const QString &gtin, quint64 serial, quint64 filter = 1)
{
    // Header 0x30, filter, partition 5 (7-digit prefix: 24 bits), the prefix, item (indicator + item ref).
    const quint64 prefix = gtin.mid(1, 7).toULongLong();
    const quint64 item = (gtin.left(1) + gtin.mid(8, 5)).toULongLong();
    const quint64 high = (quint64(0x30) << 56) | (filter << 53) | (quint64(5) << 50) | (prefix << 26) | (item << 6)
                         | (serial >> 32);
    const quint32 low = quint32(serial & 0xFFFFFFFFu);
    return QStringLiteral("%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 8, 16, QLatin1Char('0')).toUpper();
}

QString tagHex(const std::vector<uint8_t> &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex())
        .toUpper();
}
} // namespace

class TestScanMode : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void sgtinOfTheExample();
    void modeIsKeptAndTheFieldKeepsTheFocus();
    void refusalShownInTheWindowsLanguage_data();
    void refusalShownInTheWindowsLanguage();
    void scanDuringACycleGoesToTheNextTag();
    void refusalOfTheRunShownAndTheNextScanWritten();
    void groupSeparatorTypedIsKept();
    void wrongScanSettingStartsNoRun();

private:
    void open(int swapMs, bool verified);
    QLineEdit *field() { return window->scanPanel()->field(); }

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestScanMode::cleanup()
{
    closeConnectedStation(station, window);
    installStationTranslation(QLocale(QLocale::Chinese));
}

void TestScanMode::open(int swapMs, bool verified)
{
    readersim::Options o;
    o.operatorSwapMs = swapMs;
    o.operatorDwellMs = 300; // long enough for the read-back of a verified write
    QVERIFY(openConnectedStation(station, window, o, [&](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/verify"), verified ? 1 : 0);
        s.setConfig(QStringLiteral("Write/timeout"), 0);
        s.setConfig(QStringLiteral("Scan/prefix_digits"), 7);
    }));
    QAction *action = scanModeAction(window.get());
    QVERIFY(action);
    if (!action->isChecked())
        action->trigger();
    QVERIFY(window->inScanMode());
}

// The EPCs the test expects, made as the Tag Data Standard's example is: urn:epc:id:sgtin:0614141.812345.6789,
// filter 3, is 3074257BF7194E4000001A85.
void TestScanMode::sgtinOfTheExample()
{
    QCOMPARE(sgtinHex(QStringLiteral("80614141123458"), 6789, 3), QStringLiteral("3074257BF7194E4000001A85"));
}

void TestScanMode::modeIsKeptAndTheFieldKeepsTheFocus()
{
    open(30, false);
    QVERIFY(window->scanPanel()->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), field());
    // The list and its controls are out of the way.
    for (const char *name : {"tableViewEpcList", "spinBoxStart", "lineEdit_InitSN", "lineEdit_CustomSnFile"})
        QVERIFY2(!child(window.get(), name)->isVisible(), name);
    // Whatever the operator clicks in the window, the scanner's next digits go into the scan field: the read button
    // (which starts and stops reading), the port's list, the display, the panel.
    QPushButton *read = child<QPushButton>(window.get(), "pushButtonRead");
    for (const char *name : {"pushButtonRead", "pushButtonRead", "comboBoxAddress", "labelShow", "labelScanProduct"}) {
        QWidget *widget = child(window.get(), name);
        QVERIFY2(widget->isVisible() && widget->isEnabled(), name);
        if (widget->focusPolicy() != Qt::NoFocus)
            widget->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, 4));
        // A list that drops down is a window of its own, and keeps the focus until it is closed.
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            combo->hidePopup();
            // Offscreen there is no window manager to give the window back its activation.
            window->activateWindow();
            QTRY_VERIFY(window->isActiveWindow());
        }
        QTRY_VERIFY2(QApplication::focusWidget() == field(), name);
    }
    QTRY_COMPARE(read->text(), kStartRead);
    QTRY_COMPARE(QApplication::focusWidget(), field());
    QTest::keyClicks(field(), QStringLiteral("0950"));
    QCOMPARE(field()->text(), QStringLiteral("0950"));
    field()->clear();

    // The window's keys are the window's, focus or not: F8 reads, Esc stops it.
    QTest::keyClick(window->windowHandle(), Qt::Key_F8);
    QTRY_COMPARE(read->text(), kStopRead);
    QCOMPARE(QApplication::focusWidget(), field());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE(read->text(), kStartRead);

    // Kept for the next start; off again, the list's boxes are back.
    QCOMPARE(ConfigReader().text(QStringLiteral("Scan"), QStringLiteral("mode"), QString()), QStringLiteral("1"));
    disconnectStation(window.get());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->inScanMode());
    QTRY_COMPARE(QApplication::focusWidget(), field());
    scanModeAction(window.get())->trigger();
    QVERIFY(!window->inScanMode());
    QVERIFY(!window->scanPanel()->isVisible());
    QVERIFY(child(window.get(), "spinBoxStart")->isVisible());
    QVERIFY(child(window.get(), "tableViewEpcList")->isVisible());
    QCOMPARE(ConfigReader().text(QStringLiteral("Scan"), QStringLiteral("mode"), QString()), QStringLiteral("0"));
    auto *table = child(window.get(), "tableViewEpcList");
    QTest::mouseClick(table, Qt::LeftButton, {}, QPoint(4, 4));
    table->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), table);
}

void TestScanMode::refusalShownInTheWindowsLanguage_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void TestScanMode::refusalShownInTheWindowsLanguage()
{
    QFETCH(bool, english);
    if (english)
        QVERIFY(installStationTranslation(QLocale(QLocale::English)));
    open(30, true);
    QLabel *refusal = child<QLabel>(window.get(), "labelScanRefusal");
    // A GTIN whose check digit is wrong: nothing queued, the window says what was read.
    QTest::keyClicks(field(), QStringLiteral("09506000134353"));
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(refusal->isVisible());
    QVERIFY2(refusal->text().contains(QStringLiteral("09506000134353")), qPrintable(refusal->text()));
    bool chinese = false;
    for (const QChar c : refusal->text())
        chinese = chinese || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF);
    QCOMPARE(chinese, !english);
    QCOMPARE(window->scanQueue()->size(), 0);
    QCOMPARE(field()->text(), QString());
    // The next good scan clears it and waits in the queue.
    QTest::keyClicks(field(), kGtinA);
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(refusal->text(), QString());
    QCOMPARE(window->scanQueue()->size(), 1);
}

void TestScanMode::scanDuringACycleGoesToTheNextTag()
{
    open(30, true);
    readersim::SimulatedReader &sim = station->simulator();
    QTest::keyClicks(field(), kGtinA);
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(window->scanQueue()->size(), 1);
    QPushButton *write = child<QPushButton>(window.get(), "pushButtonWrite");
    // The tag in hand has taken A; its cycle is held at the reader while the operator scans the next item.
    QTest::keyClick(window->windowHandle(), Qt::Key_F9);
    QTRY_COMPARE(write->text(), kStopWrite);
    QLabel *product = child<QLabel>(window.get(), "labelScanProduct");
    QTRY_VERIFY_WITH_TIMEOUT(product->text().contains(kGtinA), 20000);
    sim.holdNextReply();
    QVERIFY(sim.waitForHeldReply(20000).has_value());
    QTest::keyClicks(field(), kGtinB);
    QTest::keyClick(field(), Qt::Key_Return);
    sim.releaseReplies();
    QTRY_VERIFY_WITH_TIMEOUT(sim.writtenEpcs().size() >= 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(window->scanQueue()->size(), 0, 10000);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE(write->text(), kStartWrite);
    QTRY_VERIFY(!window->currentWritingThread() || window->currentWritingThread()->isFinished());
    // The tags hold A's first serial, then B's: each scan in one tag, in order.
    QStringList held;
    for (const readersim::Gen2Tag &t : sim.tagHistory())
        if (t.epcBytes().size() == 12 && t.epcBytes()[0] == 0x30)
            held << tagHex(t.epcBytes());
    QCOMPARE(held, (QStringList{sgtinHex(kGtinA, 1), sgtinHex(kGtinB, 1)}));
    // The journal says the same of every tag.
    TagsByTid tags;
    for (const readersim::Gen2Tag &t : sim.tagHistory())
        tags[tagHex(t.tidBytes())] = tagHex(t.epcBytes());
    Journal journal;
    QVERIFY(journal.open(QStringLiteral("tagmill.db"), QStringLiteral("check")));
    const ScanRecord record = checkScanRecord(tags, journal, {kGtinA, kGtinB});
    QVERIFY2(record.ok(), qPrintable(record.report()));
    QCOMPARE(record.written, 2);
    QCOMPARE(record.perProduct.value(kGtinA), 1);
    QCOMPARE(record.perProduct.value(kGtinB), 1);
    // The display showed B's product last.
    const QString shown = product->text();
    QVERIFY2(shown.contains(kGtinB), qPrintable(shown));
    QVERIFY2(child<QLabel>(window.get(), "labelScanEpc")->text().startsWith(QStringLiteral("urn:epc:id:sgtin:9506000.")),
             qPrintable(child<QLabel>(window.get(), "labelScanEpc")->text()));
}

// A product whose company prefix length no setting gives passes the parser but not the run: the window shows the
// run's refusal, the tag waits, and the next scan goes into it.
void TestScanMode::refusalOfTheRunShownAndTheNextScanWritten()
{
    open(30, true);
    station->removeConfig(QStringLiteral("Scan/prefix_digits"));
    station->setConfig(QStringLiteral("Scan/prefix_digits_950600"), 7);
    readersim::SimulatedReader &sim = station->simulator();
    const QString unknown = QStringLiteral("04012345123456");
    QTest::keyClicks(field(), unknown);
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(window->scanQueue()->size(), 1);
    QPushButton *write = child<QPushButton>(window.get(), "pushButtonWrite");
    QTest::keyClick(window->windowHandle(), Qt::Key_F9);
    QTRY_COMPARE(write->text(), kStopWrite);
    QLabel *refusal = child<QLabel>(window.get(), "labelScanRefusal");
    QTRY_VERIFY_WITH_TIMEOUT(refusal->text().contains(unknown), 20000);
    QTRY_COMPARE(window->scanQueue()->size(), 0);
    QVERIFY(sim.writtenEpcs().empty());
    QTest::keyClicks(field(), kGtinA);
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.writtenEpcs().empty(), 20000);
    QCOMPARE(tagHex(sim.writtenEpcs().front()), sgtinHex(kGtinA, 1));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(window.get(), "labelScanProduct")->text().contains(kGtinA), 10000);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE(write->text(), kStartWrite);
}

// A GS1 DataMatrix through a keyboard wedge: the group separator after the batch reaches the queue, so the serial
// after it is the scan's serial and not part of the batch.
void TestScanMode::groupSeparatorTypedIsKept()
{
    open(30, true);
    const QString scan = QStringLiteral("]d20109506000134369") + QStringLiteral("10L42") + QChar(29) + QStringLiteral("21777");
    QTest::keyClicks(field(), QStringLiteral("]d2010950600013436910L42"));
    // The wedge's FNC1: Ctrl+] with the group separator as its text.
    QTest::sendKeyEvent(QTest::Click, field(), Qt::Key_BracketRight, QString(QChar(29)), Qt::ControlModifier);
    QTest::keyClicks(field(), QStringLiteral("21777"));
    QTest::keyClick(field(), Qt::Key_Return);
    const QList<ScanQueue::Entry> entries = window->scanQueue()->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().line, scan);
    QVERIFY(entries.first().scan->serial.has_value());
    QCOMPARE(*entries.first().scan->serial, quint64(777));
    QCOMPARE(entries.first().scan->others.size(), size_t(1));
    QCOMPARE(entries.first().scan->others.front().value, std::string("L42"));
}

// A mistyped [Scan] value starts nothing: the box names it, and the reader writes no tag.
void TestScanMode::wrongScanSettingStartsNoRun()
{
    open(30, true);
    station->setConfig(QStringLiteral("Scan/filter"), 9);
    QTest::keyClicks(field(), kGtinA);
    QTest::keyClick(field(), Qt::Key_Return);
    MessageBox::clearShown();
    const size_t requests = station->simulator().requests().size();
    QTest::keyClick(window->windowHandle(), Qt::Key_F9);
    QCOMPARE(child<QPushButton>(window.get(), "pushButtonWrite")->text(), kStartWrite);
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY2(MessageBox::shown().first().text.contains(QStringLiteral("[Scan] filter=9")),
             qPrintable(MessageBox::shown().first().text));
    QVERIFY(!window->currentWritingThread() || window->currentWritingThread()->isFinished());
    QCOMPARE(station->simulator().requests().size(), requests);
    QVERIFY(station->simulator().writtenEpcs().empty());
}

QTEST_MAIN(TestScanMode)
#include "tst_scanmode.moc"
