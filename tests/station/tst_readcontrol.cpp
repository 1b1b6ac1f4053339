// The continuous read control of the main window, against the simulated reader.
#include "station/readingthread.h"
#include "windowhelpers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>

#include <memory>

using namespace station;

// Every test calls start() first, and Qt Test runs cleanup() after each test function, passed or
// failed. The tests either click the read button, so that a real ReadingThread talks to the
// simulator, or call onReadMessage() directly to control the timing of the reports themselves.
class TestReadControl : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void captionsAndEnabledStates();
    void showsEpcAndTidOnTwoLines();
    void fallbackTextOnlyAfterTwoSeconds();
    void fallbackWhenTheTagIsTakenAway();
    void oneThreadPerRun();
    void disconnectDuringARead();
    void closeDuringARead();

private:
    void start();
    // Looks the button up in the current window on each call, so it needs start() before it and
    // must not be used once the window is reset.
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    QLabel *show() { return child<QLabel>(window.get(), "labelShow"); }

    // Declared before the window: members are destroyed in reverse order, so the window goes
    // before the simulated reader it talks to.
    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestReadControl::start()
{
    QVERIFY(openConnectedStation(station, window, {}, [](StationFixture &s) {
        s.setConfig(QStringLiteral("InitData/number"), 250);
    }));
}

void TestReadControl::cleanup()
{
    closeConnectedStation(station, window);
}

void TestReadControl::captionsAndEnabledStates()
{
    start();
    QTableView *table = child<QTableView>(window.get(), "tableViewEpcList");
    // The second round shows that a stop leaves the window ready for another start.
    for (int round = 0; round < 2; ++round) {
        button("pushButtonRead")->click();
        // Checked straight after click() with no wait, so the caption and the enabled states must
        // change within the click itself.
        QCOMPARE(button("pushButtonRead")->text(), kStopRead);
        QVERIFY(button("pushButtonRead")->isEnabled());
        QVERIFY(!button("pushButtonWrite")->isEnabled());
        QVERIFY(!button("pushButtonInitData")->isEnabled());
        QVERIFY(table->isEnabled());
        QCOMPARE(button("pushButtonWrite")->text(), kStartWrite);

        button("pushButtonRead")->click();
        QCOMPARE(button("pushButtonRead")->text(), kStartRead);
        QVERIFY(button("pushButtonWrite")->isEnabled());
        QVERIFY(button("pushButtonInitData")->isEnabled());
        QVERIFY(table->isEnabled());
    }
    // Reading leaves the counter alone.
    QCOMPARE(tiles(window.get()), QStringLiteral("00"));
}

void TestReadControl::showsEpcAndTidOnTwoLines()
{
    start();
    QString epc, tid;
    station->simulator().withDevice([&](readersim::Device &d) {
        epc = hexOf(d.gen2.front().tag.epcBytes());
        // Four words of 16 bits are 8 bytes, which makes 16 hex digits.
        tid = hexOf(d.gen2.front().tag.tidBytes()).left(16); // default: TID words 0 to 3
    });
    button("pushButtonRead")->click();
    // The read happens on another thread, so the label changes only after the event loop has run;
    // hence the wait instead of a direct compare.
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }));
    QCOMPARE(show()->text(), QStringLiteral("EPC: %1\nTID: %2").arg(epc, tid));
    QVERIFY(show()->alignment() & Qt::AlignHCenter);

    // Renewed on every turn: a new EPC in the tag shows up.
    station->simulator().withDevice([](readersim::Device &d) {
        d.gen2.front().tag.setEpcBytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 1, 2, 3, 4, 5, 6, 7});
    });
    // The line break at the end of the prefix matters: it shows that nothing, such as a URI,
    // follows an EPC that is no GS1 identity.
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: AABBCCDD0001020304050607\n")); }));

    // A GS1 EPC (GS1 EPC Tag Data Standard, Appendix E) shows its URI beside the hex,
    // in smaller type, the TID still on the next line.
    station->simulator().withDevice([](readersim::Device &d) {
        d.gen2.front().tag.setEpcBytes({0x30, 0x74, 0x25, 0x7B, 0xF7, 0x19, 0x4E, 0x40, 0x00, 0x00, 0x1A, 0x85});
    });
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: 3074257BF7194E4000001A85")); }));
    // Rich text treats a line feed as a mere space, so this form needs the br tag where the plain
    // form has a line feed. Only the EPC was changed, so the TID read at the beginning still
    // holds.
    QCOMPARE(show()->text(), QStringLiteral("EPC: 3074257BF7194E4000001A85 <span style=\"font-size:10pt\">"
                                            "urn:epc:id:sgtin:0614141.812345.6789</span><br>TID: %1")
                                 .arg(tid));
    // QLabel's automatic text format decides by this same function whether to render markup.
    QVERIFY(Qt::mightBeRichText(show()->text()));
    // A plain report after it is plain text again.
    window->onReadMessage(QStringLiteral("EPC: E2000000000000000000AABB\nTID: 0000"));
    // No event loop runs between the call above and these checks, so a report from the thread,
    // which is still reading, cannot replace the text first.
    QCOMPARE(show()->text(), QStringLiteral("EPC: E2000000000000000000AABB\nTID: 0000"));
    QVERIFY(!Qt::mightBeRichText(show()->text()));
    button("pushButtonRead")->click();
    QVERIFY(MessageBox::shown().isEmpty());
}

// Feeds the reports in by hand with no read running, so the gaps between them are set by the test.
// A failure within two seconds leaves the label as it was; one after more than two seconds without
// a success shows the fallback. A success is shown at once and starts the two seconds anew.
void TestReadControl::fallbackTextOnlyAfterTwoSeconds()
{
    start();
    const QString before = show()->text();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    window->onReadMessage(QStringLiteral("读标签EPC:失败！"));
    // On a slow machine the call itself may take longer than the limit, and then the old text is
    // no longer required. The timer starts before the call, so a value below 2000 proves that the
    // report is less than two seconds old.
    if (sinceFirst.elapsed() < 2000)
        QCOMPARE(show()->text(), before);
    QTest::qWait(2100);
    // Comes at least 2100 ms after the first failure, 100 ms past the limit. A failed TID step
    // leads to the same fallback as a failed EPC step.
    window->onReadMessage(QStringLiteral("读标签TID:失败！"));
    QCOMPARE(show()->text(), kReading);

    const QString result = QStringLiteral("EPC: 3012D89B7009DFC000002711\nTID: E2003412B802011E");
    QElapsedTimer sinceSuccess;
    sinceSuccess.start();
    window->onReadMessage(result);
    QCOMPARE(show()->text(), result);
    window->onReadMessage(QStringLiteral("读标签EPC:失败！"));
    if (sinceSuccess.elapsed() < 2000)
        QCOMPARE(show()->text(), result);
    QTest::qWait(2100);
    window->onReadMessage(QStringLiteral("读标签EPC:失败！"));
    QCOMPARE(show()->text(), kReading);
}

void TestReadControl::fallbackWhenTheTagIsTakenAway()
{
    start();
    button("pushButtonRead")->click();
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }));
    const QString last = show()->text();
    // Empties the field while the thread keeps reading, so the fallback is now reached through
    // real failed reads.
    station->simulator().withDevice([](readersim::Device &d) { d.clearField(); });
    QVERIFY(waitUntil([&] { return show()->text() == kReading; }));
    // A tag back in the field is shown again at once.
    station->simulator().withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }));
    QVERIFY(show()->text() != last); // a new tag, a new TID
    button("pushButtonRead")->click();
}

void TestReadControl::oneThreadPerRun()
{
    start();
    // A QPointer turns null when its object is destroyed, so the list can tell which threads are
    // gone without owning them.
    QList<QPointer<ReadingThread>> seen;
    for (int run = 0; run < 4; ++run) {
        // Counted before the click, so that the wait for two more requests measures this run and
        // not the earlier ones.
        const size_t before = station->simulator().requests().size();
        button("pushButtonRead")->click();
        QCOMPARE(window->findChildren<ReadingThread *>().size(), qsizetype(1));
        QPointer<ReadingThread> thread = window->currentReadingThread();
        QVERIFY(thread);
        for (const auto &old : seen)
            QVERIFY(!old); // every earlier run's thread is gone
        seen << thread;
        // Runs 0 and 2 stop after at least two requests; runs 1 and 3 stop right after the start,
        // perhaps before the thread has read anything.
        if (run % 2 == 0) // sometimes stop at once, sometimes after some reads
            QVERIFY(station->simulator().waitForRequests(before + 2, 20000));
        button("pushButtonRead")->click();
        // The stop does not wait on the window's thread: the thread goes once its last read is over.
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 2000);
        QVERIFY(!window->currentReadingThread());
        // Searches for the base class, so a thread of another kind left under the window would
        // show up too.
        QVERIFY(window->findChildren<QThread *>().isEmpty());
        // Nothing reads any more.
        const size_t after = station->simulator().requests().size();
        QTest::qWait(100);
        QCOMPARE(station->simulator().requests().size(), after);
    }
    // The same simulator served all four runs, so this covers every start and stop above.
    QCOMPARE(station->simulator().badBytes(), 0);
}

void TestReadControl::disconnectDuringARead()
{
    start();
    auto &sim = station->simulator();
    button("pushButtonRead")->click();
    QVERIFY(waitUntil([&] { return show()->text().startsWith(QLatin1String("EPC: ")); }));
    // Hold the next reply back so the disconnect lands inside an exchange.
    const size_t seen = sim.requests().size();
    sim.failCommand(kGen2Read, {readersim::FaultKind::Delay, 300}, 1);
    // The disconnect must not come before a further request has reached the simulator, or it could
    // miss the exchange.
    QVERIFY(sim.waitForRequests(seen + 1, 20000));

    QVERIFY(disconnectStation(window.get()));

    QVERIFY(!window->reader()->isOpen());
    // No wait here, unlike after a click on the stop button: the thread must already be gone when
    // the disconnect is done.
    QVERIFY(window->findChildren<QThread *>().isEmpty());
    QCOMPARE(button("pushButtonRead")->text(), kStartRead);
    QVERIFY(!button("pushButtonRead")->isEnabled());
    const size_t after = sim.requests().size();
    // Gives a leftover thread time to send another request, which the count below would reveal.
    QTest::qWait(700);
    QCOMPARE(sim.requests().size(), after);
    QCOMPARE(sim.badBytes(), 0);
}

void TestReadControl::closeDuringARead()
{
    start();
    // The simulator belongs to the station, so this reference stays valid after the window is
    // destroyed.
    auto &sim = station->simulator();
    button("pushButtonRead")->click();
    const size_t seen = sim.requests().size();
    sim.failCommand(kGen2Read, {readersim::FaultKind::Delay, 300}, 1);
    QVERIFY(sim.waitForRequests(seen + 1, 20000));

    window->close();
    // Destroys the window while a read may still be under way. From here on the test uses the
    // simulator alone, and cleanup() finds a null window.
    window.reset();

    const size_t after = sim.requests().size();
    QTest::qWait(700);
    QCOMPARE(sim.requests().size(), after);
    QCOMPARE(sim.badBytes(), 0);
}

// The tests use widgets, so they need the application object this macro creates. The class is
// declared in a source file, so its moc output has to be included below.
QTEST_MAIN(TestReadControl)
#include "tst_readcontrol.moc"
