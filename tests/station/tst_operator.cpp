// The operator's hands, ears and eyes, through the window on the simulated reader: the keys that start and stop
// a run whatever has the focus, the sound each event asks for, the display of voids and the lamp word, the
// counter past a hundred, the status bar's lines, the display scaled to the window, and the close during a run.
#include "journalrows.h"
#include "station/translation.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>
#include <memory>

using namespace station;
using Sound = StationSounds::Sound;

Q_DECLARE_METATYPE(Qt::Key)

class TestOperator : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void keysDriveTheRun_data();
    void keysDriveTheRun();
    void spaceLeftToTextFieldsAndLists_data();
    void spaceLeftToTextFieldsAndLists();
    void keysFromConfig();
    void readingByKey();
    void keysShownOnTheirButtons();

    void eachEventAsksForItsSound_data();
    void eachEventAsksForItsSound();
    void soundSettings();
    void soundsAreShortWaves();

    void lampWordStaysWithEveryVoidAfterThree();
    void counterShowsTheWholeCount();
    void statusBarNeverWraps_data();
    void statusBarNeverWraps();
    void displayScalesWithTheWindow();
    void newListClearsOldTexts();
    void closeDuringARunAsks_data();
    void closeDuringARunAsks();

private:
    void start(const std::function<void(StationFixture &)> &configure = {}, int swapMs = 30);
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    bool writing() { return button("pushButtonWrite")->text() == kStopWrite; }
    bool threadFinished() const
    {
        WritingThread *t = window->currentWritingThread();
        return !t || t->isFinished();
    }
    // A key as the window system delivers it to the window with the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;
};

void TestOperator::start(const std::function<void(StationFixture &)> &configure, int swapMs)
{
    readersim::Options options;
    options.operatorSwapMs = swapMs;
    QVERIFY(openConnectedStation(station, window, options, [configure](StationFixture &s) {
        s.setConfig(QStringLiteral("Write/timeout"), 0);
        s.setConfig(QStringLiteral("InitData/number"), 250);
        if (configure)
            configure(s);
    }));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestOperator::cleanup()
{
    if (window && !threadFinished() && writing())
        button("pushButtonWrite")->click();
    closeConnectedStation(station, window);
    installStationTranslation(QLocale(QLocale::Chinese, QLocale::China));
}

void TestOperator::keysDriveTheRun_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<Qt::Key>("startKey");
    QTest::addColumn<Qt::Key>("stopKey");
    // The measured fault: after the connect nothing but the mouse started a run.
    QTest::newRow("F9 on the disconnect button, F9 stops") << "pushButtonDisconnect" << Qt::Key_F9 << Qt::Key_F9;
    QTest::newRow("F9 on the list, Esc stops") << "tableViewEpcList" << Qt::Key_F9 << Qt::Key_Escape;
    QTest::newRow("F9 in a text field") << "lineEdit_InitSN" << Qt::Key_F9 << Qt::Key_Escape;
    QTest::newRow("Space on the connection's group") << "groupBox" << Qt::Key_Space << Qt::Key_Space;
    QTest::newRow("Space on a button, Esc stops") << "pushButtonDisconnect" << Qt::Key_Space << Qt::Key_Escape;
}

// A run started by key is the button's run: the same list written in order, the same controls locked, stopped the
// same way.
void TestOperator::keysDriveTheRun()
{
    QFETCH(QString, focus);
    QFETCH(Qt::Key, startKey);
    QFETCH(Qt::Key, stopKey);
    start();
    choose(window.get(), 1, 1, 100);
    const QStringList list = listEpcs(window.get(), 0, 100);
    QWidget *focused = child<QWidget>(window.get(), qPrintable(focus));
    focused->setFocusPolicy(std::max(focused->focusPolicy(), Qt::TabFocus));
    focused->setFocus();
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == focused; }));

    press(startKey);
    QVERIFY(writing());
    QVERIFY(!button("pushButtonRead")->isEnabled());
    QVERIFY(!button("pushButtonInitData")->isEnabled());
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 2; }));
    // The focus may have gone with the locked list; the key works wherever it is.
    press(stopKey);
    QVERIFY(!writing());
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QVERIFY(button("pushButtonInitData")->isEnabled());
    const QStringList written = hexList(station->simulator().writtenEpcs());
    QCOMPARE(written, list.mid(0, written.size()));
    QVERIFY(MessageBox::shown().isEmpty());
}

void TestOperator::spaceLeftToTextFieldsAndLists_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("text field") << "lineEdit_CustomSnFile";
    QTest::newRow("list") << "tableViewEpcList";
    QTest::newRow("number box") << "spinBoxStart";
}

// Space types into a text field and selects in a list: there it starts nothing.
void TestOperator::spaceLeftToTextFieldsAndLists()
{
    QFETCH(QString, focus);
    start();
    QWidget *focused = child<QWidget>(window.get(), qPrintable(focus));
    focused->setFocus();
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == focused; }));
    const size_t requests = station->simulator().requests().size();
    press(Qt::Key_Space);
    QVERIFY(!writing());
    QCOMPARE(station->simulator().requests().size(), requests);
    // Away from it, Space starts the run.
    button("pushButtonDisconnect")->setFocus();
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == button("pushButtonDisconnect"); }));
    press(Qt::Key_Space);
    QVERIFY(writing());
}

// [Keys] write=Ctrl+Return takes the place of F9 (a pedal set to another key); a key config.ini cannot name is
// told and keeps its default.
void TestOperator::keysFromConfig()
{
    start([](StationFixture &s) {
        s.setConfig(QStringLiteral("Keys/write"), QStringLiteral("Ctrl+Return"));
        s.setConfig(QStringLiteral("Keys/stop"), QStringLiteral("NoSuchKey"));
    });
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY2(MessageBox::shown().first().text.contains(QStringLiteral("[Keys] stop=NoSuchKey")),
             qPrintable(MessageBox::shown().first().text));
    MessageBox::clearShown();
    QCOMPARE(window->operatorSettings().stopKey, QKeySequence(Qt::Key_Escape));
    QCOMPARE(child<QLabel>(window.get(), "pushButtonWriteKey")->text(),
             QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
    press(Qt::Key_F9);
    QVERIFY(!writing());
    press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(writing());
    press(Qt::Key_Escape);
    QVERIFY(!writing());
}

void TestOperator::readingByKey()
{
    start();
    press(Qt::Key_F8);
    QCOMPARE(button("pushButtonRead")->text(), kStopRead);
    QVERIFY(!button("pushButtonWrite")->isEnabled());
    // No run while reading: the write key does nothing.
    press(Qt::Key_F9);
    QVERIFY(!writing());
    press(Qt::Key_Escape);
    QCOMPARE(button("pushButtonRead")->text(), kStartRead);
    press(Qt::Key_F8);
    QCOMPARE(button("pushButtonRead")->text(), kStopRead);
    press(Qt::Key_F8);
    QCOMPARE(button("pushButtonRead")->text(), kStartRead);
}

// Each button shows its key inside it, where it does not cover the button's text.
void TestOperator::keysShownOnTheirButtons()
{
    start();
    for (const auto &[name, key] : {std::pair{"pushButtonWrite", "F9"}, std::pair{"pushButtonRead", "F8"}}) {
        QPushButton *b = button(name);
        auto *caption = child<QLabel>(b, qPrintable(QLatin1String(name) + QLatin1String("Key")));
        QCOMPARE(caption->text(), QLatin1String(key));
        QVERIFY(caption->isVisible());
        QVERIFY(b->rect().contains(caption->geometry()));
        const int textRight = (b->width() + b->fontMetrics().horizontalAdvance(b->text())) / 2;
        QVERIFY2(caption->geometry().left() >= textRight || caption->geometry().top() >= b->height() / 2 + 4,
                 qPrintable(QStringLiteral("%1: key at %2,%3 %4x%5, button %6x%7, text to %8").arg(QLatin1String(name))
                                .arg(caption->x()).arg(caption->y()).arg(caption->width()).arg(caption->height())
                                .arg(b->width()).arg(b->height()).arg(textRight)));
        QVERIFY(b->toolTip().contains(QLatin1String(key)));
    }
}

void TestOperator::eachEventAsksForItsSound_data()
{
    QTest::addColumn<int>("sound");
    QTest::newRow("written") << int(Sound::Written);
    QTest::newRow("void") << int(Sound::Void);
    QTest::newRow("several tags") << int(Sound::SeveralTags);
    QTest::newRow("reader alarm") << int(Sound::ReaderAlarm);
    QTest::newRow("end of the list") << int(Sound::ListEnd);
}

// Each event of a run on the simulator asks for its own sound, once per event.
void TestOperator::eachEventAsksForItsSound()
{
    QFETCH(int, sound);
    const auto wanted = Sound(sound);
    // Several tags are seen by the verified cycle's look at the field.
    const bool verified = wanted == Sound::Void || wanted == Sound::SeveralTags;
    start([verified](StationFixture &s) { s.setConfig(QStringLiteral("Write/verify"), verified ? 1 : 0); },
          wanted == Sound::SeveralTags ? 100000 : 30);
    StationSounds *sounds = window->sounds();
    QVERIFY(!sounds->isMuted());
    QCOMPARE(sounds->volume(), 80);
    const int rows = wanted == Sound::ListEnd ? 3 : 100;
    choose(window.get(), 1, 1, rows);
    sounds->clearRequests();
    auto &sim = station->simulator();
    button("pushButtonWrite")->click();
    switch (wanted) {
    case Sound::Written:
        QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 3; }));
        break;
    case Sound::Void:
        QVERIFY(waitUntil([&] { return sounds->requests().count(Sound::Void) >= 2; }, 30000));
        break;
    case Sound::SeveralTags:
        // The tag stays, a second one joins it.
        QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));
        sim.withDevice([](readersim::Device &d) {
            d.clearField();
            d.addBlankGen2Tag();
            d.addBlankGen2Tag();
        });
        QVERIFY(waitUntil([&] { return showsState(window.get(), StationDisplay::State::SeveralTags); }));
        break;
    case Sound::ReaderAlarm:
        QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));
        station->unplug();
        QVERIFY(waitUntil([&] { return showsState(window.get(), StationDisplay::State::ReaderAlarm); }, 30000));
        break;
    case Sound::ListEnd:
        QVERIFY(waitUntil([&] { return !MessageBox::shown().isEmpty(); }, 30000));
        break;
    }
    // The end of the list has stopped the run itself.
    if (writing())
        button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    const QList<Sound> &asked = sounds->requests();
    QVERIFY(asked.contains(wanted));
    // Once per event.
    if (wanted == Sound::Written)
        QCOMPARE(int(asked.count(Sound::Written)), int(sim.writtenEpcs().size()));
    if (wanted == Sound::Void) {
        std::vector<quint8> journal;
        QVERIFY(window->writeJournal().rowStates(250, journal));
        QCOMPARE(int(asked.count(Sound::Void)), int(std::count(journal.begin(), journal.end(), quint8(Journal::RowVoid))));
        QVERIFY(!asked.contains(Sound::Written) || asked.count(Sound::Written) < asked.size());
    }
    if (wanted == Sound::SeveralTags || wanted == Sound::ReaderAlarm || wanted == Sound::ListEnd)
        QCOMPARE(int(asked.count(wanted)), 1);
    // Nothing asks for a sound of an event that did not happen.
    if (wanted != Sound::ListEnd)
        QVERIFY(!asked.contains(Sound::ListEnd));
    if (wanted != Sound::ReaderAlarm)
        QVERIFY(!asked.contains(Sound::ReaderAlarm));
    if (wanted == Sound::ReaderAlarm)
        window.reset(); // the reader is gone: no disconnect
}

// [Sound] volume and mute; the menu's switch mutes and unmutes; a muted station still knows what it was asked.
void TestOperator::soundSettings()
{
    start([](StationFixture &s) {
        s.setConfig(QStringLiteral("Sound/volume"), 35);
        s.setConfig(QStringLiteral("Sound/mute"), 1);
    });
    StationSounds *sounds = window->sounds();
    QCOMPARE(sounds->volume(), 35);
    QVERIFY(sounds->isMuted());
    auto *action = child<QAction>(window.get(), "actionSound");
    QVERIFY(!action->isChecked());
    action->trigger();
    QVERIFY(!sounds->isMuted());
    action->trigger();
    QVERIFY(sounds->isMuted());
    sounds->clearRequests();
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return sounds->requests().contains(Sound::Written); }));
}

// The shipped sounds are what QSoundEffect plays: PCM WAV, short, and each its own.
void TestOperator::soundsAreShortWaves()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < StationSounds::kCount; ++i) {
        QFile file(StationSounds::resource(Sound(i)));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 44);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        const auto u16 = [&](int at) { return quint16(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8); };
        const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
        QCOMPARE(u16(20), quint16(1)); // PCM
        const quint32 byteRate = u32(28);
        const double seconds = double(bytes.size() - 44) / byteRate;
        QVERIFY2(seconds > 0.05 && seconds < 1.0, qPrintable(QString::number(seconds)));
        seen.insert(bytes);
    }
    QCOMPARE(int(seen.size()), StationSounds::kCount);
}

// Tags taken away at their write, one after another: from the third on, every void the display shows carries
// the word to wait for the lamp (the measured fault: after 31 in a row it was not on show). Looked at as each void
// reaches the window, in the order the run reports it.
void TestOperator::lampWordStaysWithEveryVoidAfterThree()
{
    start([](StationFixture &s) { s.setConfig(QStringLiteral("Write/verify"), 1); });
    choose(window.get(), 1, 1, 12);
    const QString lampWord = QStringLiteral("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签");
    auto *show = child<QLabel>(window.get(), "labelShow");
    QStringList shown;
    button("pushButtonWrite")->click();
    WritingThread *thread = window->currentWritingThread();
    QVERIFY(thread);
    // After the window's own handler of the same report.
    connect(thread, &WritingThread::onTagVoidedSignal, this, [&] {
        QVERIFY(showsState(window.get(), StationDisplay::State::Void));
        shown << show->text();
    }, Qt::QueuedConnection);
    QVERIFY(waitUntil([&] { return shown.size() >= 6; }, 60000));
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    for (int i = 0; i < shown.size(); ++i) {
        // The cycle asks after the third void's report: the third shows it a moment later, the rest at once.
        if (i >= 3)
            QVERIFY2(shown.at(i).contains(lampWord), qPrintable(QStringLiteral("void %1: %2").arg(i + 1).arg(shown.at(i))));
        // The reason first, in the display's own type; the EPC after it.
        QVERIFY2(shown.at(i).startsWith(QStringLiteral("标签在指示灯亮之前被取走")), qPrintable(shown.at(i)));
    }
}

// The counter shows the run's whole count, each digit a tile, within the counter's room.
void TestOperator::counterShowsTheWholeCount()
{
    start();
    auto *column = child<QFrame>(window.get(), "frame_2");
    auto *counter = child<QGroupBox>(window.get(), "groupBox_2");
    const int columnWidth = column->width();
    for (int n : {7, 99, 100, 123, 999, 1000, 9999, 10000, 12}) {
        window->setCount(n);
        QCoreApplication::processEvents();
        QString digits;
        QList<QLabel *> tiles = counter->findChildren<QLabel *>();
        tiles.erase(std::remove_if(tiles.begin(), tiles.end(), [](QLabel *t) { return !t->isVisible(); }), tiles.end());
        std::sort(tiles.begin(), tiles.end(), [](QLabel *a, QLabel *b) { return a->x() < b->x(); });
        for (QLabel *tile : tiles) {
            const QImage shown = tile->pixmap().toImage();
            for (int d = 0; d <= 9; ++d)
                if (QPixmap(QStringLiteral(":/Resource/%1.png").arg(d)).toImage() == shown)
                    digits += QString::number(d);
            QVERIFY(counter->contentsRect().contains(tile->geometry()));
            QVERIFY(tile->width() >= 30);
        }
        QCOMPARE(digits, QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
        QCOMPARE(column->width(), columnWidth);
    }
}

void TestOperator::statusBarNeverWraps_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// At the designed size, in both languages, during a run on a list of 10,000 with thousands of voids: the status
// bar's line is two lines at most, and neither is wider than its room (the measured fault: the time left wrapped
// onto a line of its own).
void TestOperator::statusBarNeverWraps()
{
    QFETCH(bool, english);
    QCOMPARE(installStationTranslation(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::Chinese, QLocale::China)),
             english);
    start([](StationFixture &s) { s.setConfig(QStringLiteral("InitData/number"), 10000); }, 100000);
    choose(window.get(), 1, 1, 100);
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 1; }));
    for (int row = 100; row < 2100; ++row)
        window->onRowSettled(row, int(TagResult::Void));
    QTest::qWait(1100); // the bar's figures are shown anew each second
    auto *line = child<QLabel>(window.get(), "labelRunStatus");
    QVERIFY(!line->wordWrap());
    const QStringList lines = line->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(english ? QStringLiteral("Left") : QStringLiteral("剩余")), qPrintable(line->text()));
    const QFontMetrics metrics(line->font());
    for (const QString &text : lines)
        QVERIFY2(metrics.horizontalAdvance(text) <= line->contentsRect().width(),
                 qPrintable(QStringLiteral("%1: %2 > %3").arg(text).arg(metrics.horizontalAdvance(text))
                                .arg(line->contentsRect().width())));
    QVERIFY(line->contentsRect().height() >= 2 * metrics.lineSpacing());
    QVERIFY(line->font().pointSize() >= 8);
    QCOMPARE(window->width(), 815);
    QVERIFY(totals(window.get()).contains(QStringLiteral("/10000")));
    button("pushButtonWrite")->click();
}

// Larger, the window grows the display's type and height, the figures and the counter with it, and its texts
// still fit; back at its size, all is as designed. The full-screen key goes there and back.
void TestOperator::displayScalesWithTheWindow()
{
    start();
    auto *show = child<QLabel>(window.get(), "labelShow");
    auto *figure = child<QLabel>(window.get(), "labelListTotal");
    auto *ones = child<QLabel>(window.get(), "labelOne");
    const QSize designed = window->size();
    const int point = show->font().pointSize();
    const int height = show->height();
    const int pixels = figure->font().pixelSize();
    const int tile = ones->width();
    QCOMPARE(window->displayScale(), 1.0);

    window->resize(1920, 1080);
    QVERIFY(waitUntil([&] { return window->size() == QSize(1920, 1080); }));
    QVERIFY(window->displayScale() >= 1.5);
    QVERIFY(show->font().pointSize() >= point * 3 / 2);
    QVERIFY(show->height() >= height * 3 / 2);
    QVERIFY(figure->font().pixelSize() >= pixels * 3 / 2);
    // The counter grows into the room its column has, and stays inside it.
    QVERIFY(ones->width() > tile);
    QVERIFY(child<QGroupBox>(window.get(), "groupBox_2")->contentsRect().contains(ones->geometry()));
    // A void with the lamp word still fits under the badge.
    window->onTagVoided(0, kFirstEpc, QStringLiteral("标签在指示灯亮之前被取走"));
    window->onWaiting(QStringLiteral("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签"), int(WaitFor::Lamp));
    QTest::qWait(20);
    QFont type = show->font();
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("font-size:(\\d+)pt")).match(show->styleSheet());
    if (size.hasMatch())
        type.setPointSize(size.captured(1).toInt());
    QVERIFY2(type.pointSize() >= point, qPrintable(show->styleSheet()));
    const int width = show->contentsRect().width() - 8;
    QFont small = show->font();
    small.setPointSize(qRound(10 * window->displayScale()));
    const QString text = QStringLiteral("标签在指示灯亮之前被取走\n连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签");
    const int needed = QFontMetrics(type).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height()
                       + QFontMetrics(small).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, kFirstEpc).height();
    QVERIFY2(needed <= show->contentsRect().height(), qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(show->contentsRect().height())));

    // A short text again, in the display's own type.
    window->onWriteMessage(kFirstEpc);
    window->resize(designed);
    QVERIFY(waitUntil([&] { return window->size() == designed; }));
    QCOMPARE(window->displayScale(), 1.0);
    QCOMPARE(show->font().pointSize(), point);
    QCOMPARE(show->height(), height);
    QCOMPARE(figure->font().pixelSize(), pixels);
    QCOMPARE(ones->width(), tile);

    QVERIFY(!window->isFullScreen());
    press(Qt::Key_F11);
    QVERIFY(waitUntil([&] { return window->isFullScreen(); }));
    press(Qt::Key_F11);
    QVERIFY(waitUntil([&] { return !window->isFullScreen(); }));
}

// A new list: the file name of the list before and the last run's figures go.
void TestOperator::newListClearsOldTexts()
{
    // The folder is looked at when the window starts.
    start([](StationFixture &) {
        QDir().mkpath(QStringLiteral("自定义序列"));
        QFile file(QStringLiteral("自定义序列/batch-a.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write("3012D89B7009DFC000000001\n3012D89B7009DFC000000002\n3012D89B7009DFC000000003\n");
    });
    auto *name = child<QLineEdit>(window.get(), "lineEdit_CustomSnFile");
    button("pushButtonLoadCustomSn")->click();
    QCOMPARE(name->text(), QStringLiteral("batch-a.txt"));
    QCOMPARE(child<QTableView>(window.get(), "tableViewEpcList")->model()->rowCount(), 3);
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return station->simulator().writtenEpcs().size() >= 1; }));
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return threadFinished(); }));
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    QVERIFY2(totals(window.get()).contains(QStringLiteral("本次")), qPrintable(totals(window.get())));

    window->initTable(initValues(kFirstEpc, false, 40));
    QCOMPARE(name->text(), QString());
    QCOMPARE(totals(window.get()), QStringLiteral("列表 0/40"));
    QVERIFY(!child<QLabel>(window.get(), "labelRunStatus")->text().contains(QStringLiteral("作废")));
    // Loaded again by its number, its name is back.
    button("pushButtonLoadCustomSn")->click();
    QCOMPARE(name->text(), QStringLiteral("batch-a.txt"));
    QVERIFY(MessageBox::shown().isEmpty());
}

void TestOperator::closeDuringARunAsks_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("kept open") << false;
    QTest::newRow("stopped and closed") << true;
}

// Closing during a run asks first (the measured fault: it closed at once); kept, the run goes on; confirmed, the
// run is stopped as by its button and every row it began is settled in the journal before the window goes.
void TestOperator::closeDuringARunAsks()
{
    QFETCH(bool, confirm);
    start([](StationFixture &s) { s.setConfig(QStringLiteral("Write/verify"), 1); }, 200);
    choose(window.get(), 1, 1, 100);
    auto &sim = station->simulator();
    button("pushButtonWrite")->click();
    QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() >= 1; }));
    MessageBox::setNextAnswer(confirm ? QMessageBox::Yes : QMessageBox::No);
    const bool closed = window->close();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Question);
    QCOMPARE(MessageBox::shown().first().defaultButton, QMessageBox::No);
    QCOMPARE(closed, confirm);
    QCOMPARE(window->isVisible(), !confirm);
    if (!confirm) {
        QVERIFY(writing());
        const size_t written = sim.writtenEpcs().size();
        QVERIFY(waitUntil([&] { return sim.writtenEpcs().size() > written; }));
        return;
    }
    QVERIFY(!writing());
    QVERIFY(threadFinished());
    QVERIFY(window->writeJournal().pendingEvents().isEmpty());
    const size_t after = sim.requests().size();
    QTest::qWait(300);
    QCOMPARE(sim.requests().size(), after);
}

QTEST_MAIN(TestOperator)
#include "tst_operator.moc"
