// Renders the station's window as the README shows it, in the language of the locale (LANG, LC_ALL,
// LANGUAGE): connected to a simulated reader in operator mode, three tags written with verification, the
// run stopped. With a second argument, then every state of its display, one picture each at PREFIX-STATE.png:
// stopped (that run), ready, place a tag and several tags from a run on the simulator; written (in the lamp's
// flash), take the tag away, void, reader alarm and journal alarm as the run reports them to the window, each
// report with the row it settles, so that the list and the counts agree with the display.
// docs/screenshot.sh runs it once per language.
// With a third argument, then the window at 1280x1024 and at 1920x1080 with a void on its display, at
// SIZED-1280x1024.png and SIZED-1920x1080.png: the display, the figures and the counter grown with it.
//   QT_QPA_PLATFORM=offscreen LC_ALL=en_US.UTF-8 stationshot OUT.png [PREFIX [SIZED]]
#include "station/readerexception.h"
#include "station/readerhealth.h"
#include "station/translation.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <cstdio>

namespace {

// The window as it is now, without a text cursor.
bool save(MainWindow &window, const QString &path)
{
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    QCoreApplication::processEvents();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "stationshot: cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    std::printf("wrote %s\n", qUtf8Printable(path));
    return true;
}

QString engineText(const char *source)
{
    return QCoreApplication::translate("WriteEngine", source);
}

// Every state of the display, each saved at `prefix`-STATE.png.
bool drawStates(MainWindow &window, StationFixture &station, const QString &prefix)
{
    using State = StationDisplay::State;
    const auto shot = [&](State state, const char *name) {
        if (!station::showsState(&window, state)
            && !(state == State::Written && station::showsState(&window, state, true))) {
            std::fprintf(stderr, "stationshot: not in the state %s: %s\n", name,
                         qUtf8Printable(station::child<QLabel>(&window, "labelShow")->text()));
            return false;
        }
        return save(window, QStringLiteral("%1-%2.png").arg(prefix, QLatin1String(name)));
    };
    const auto until = [](const std::function<bool()> &ready) { return QTest::qWaitFor(ready, 20000); };
    const auto writeButton = station::child<QPushButton>(&window, "pushButtonWrite");
    auto &sim = station.simulator();
    // The run of main() has just been stopped.
    if (!shot(State::Stopped, "stopped"))
        return false;
    sim.withDevice([](readersim::Device &d) { d.clearField(); });
    if (!station::disconnectStation(&window) || !station::connectStation(&window) || !shot(State::Ready, "ready"))
        return false;

    writeButton->click();
    if (!until([&] { return station::showsState(&window, State::PlaceTag); }) || !shot(State::PlaceTag, "place-tag"))
        return false;
    sim.withDevice([](readersim::Device &d) {
        d.addBlankGen2Tag();
        d.addBlankGen2Tag();
    });
    if (!until([&] { return station::showsState(&window, State::SeveralTags); })
        || !shot(State::SeveralTags, "several-tags"))
        return false;
    sim.withDevice([](readersim::Device &d) { d.clearField(); });
    if (!until([&] { return station::showsState(&window, State::PlaceTag); }))
        return false;

    // What the run reports for a tag written, one taken away too early and a reader or journal gone, in the
    // order the writing thread reports them.
    const int row = station::currentRow(&window);
    const QStringList epcs = station::listEpcs(&window, row, 2);
    window.onWriteMessage(epcs.at(0));
    window.onRowSettled(row, int(TagResult::Written));
    window.onShining(255, 255, 0);
    if (!shot(State::Written, "written"))
        return false;
    window.onShining(0, 0, 0);
    window.onWaiting(engineText("请取走已写好的标签"), int(WaitFor::TakeAway));
    if (!shot(State::TakeTag, "take-tag"))
        return false;
    window.onRowSettled(row + 1, int(TagResult::Void));
    window.onTagVoided(row + 1, epcs.at(1), engineText("标签在指示灯亮之前被取走"));
    window.onWaiting(engineText("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签"), int(WaitFor::Lamp));
    if (!shot(State::Void, "void"))
        return false;
    // The alarm's text as the worker's reader health makes it from a find that went unanswered, with a
    // reconnect's detail.
    ReaderException unanswered;
    unanswered.message = QCoreApplication::translate("SendReader", "%1:失败！")
                             .arg(QCoreApplication::translate("SendReader", "盘点标签"));
    unanswered.noAnswer = true;
    const QString reconnecting = QCoreApplication::translate("ReaderHealth", "正在重新连接：")
                                 + QStringLiteral("/dev/serial/by-id/usb-Tagmill_UHF_Reader-if00-port0");
    ReaderHealth health(nullptr, nullptr, [&](bool answering, const QString &text, const QString &) {
        window.onReaderHealth(answering, text, answering ? QString() : reconnecting);
    });
    for (int i = 0; i < ReaderHealth::failuresToAlarm; ++i)
        health.failed(unanswered);
    if (!shot(State::ReaderAlarm, "reader-alarm"))
        return false;
    health.answered();
    window.onJournalWait(true, QStringLiteral("could not connect to server: Connection refused"));
    if (!shot(State::JournalAlarm, "journal-alarm"))
        return false;
    window.onJournalWait(false, QString());

    writeButton->click();
    if (WritingThread *thread = window.currentWritingThread())
        thread->wait();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: stationshot OUT.png [PREFIX [SIZED]]\n");
        return 2;
    }
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    installStationTranslation();
    MessageBox::setAutoAnswer(true);

    readersim::Options options;
    options.operatorSwapMs = 200;
    options.operatorDwellMs = 300;
    StationFixture station(options);
    if (!station.isValid()) {
        std::fprintf(stderr, "stationshot: the simulated reader did not start\n");
        return 1;
    }
    station.setConfig(QStringLiteral("Write/timeout"), 200);

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !station::connectStation(&window)) {
        std::fprintf(stderr, "stationshot: no connection to the simulated reader\n");
        return 1;
    }
    auto *write = station::child<QPushButton>(&window, "pushButtonWrite");
    write->click();
    const bool written = QTest::qWaitFor([&window] { return station::tiles(&window) == QLatin1String("03"); }, 30000);
    write->click();
    if (WritingThread *thread = window.currentWritingThread())
        thread->wait();
    // The reports the thread left queued, then the stopped state.
    QTest::qWait(300);
    if (!written) {
        std::fprintf(stderr, "stationshot: the tags were not written (%s)\n",
                     qUtf8Printable(station::child<QLabel>(&window, "labelShow")->text()));
        for (const MessageBox::Shown &box : MessageBox::shown())
            std::fprintf(stderr, "box: %s: %s\n", qUtf8Printable(box.title), qUtf8Printable(box.text));
        return 1;
    }
    if (!save(window, out))
        return 1;
    if (argc >= 3 && !drawStates(window, station, QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()))
        return 1;
    if (argc == 4) {
        const QString sized = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        const int row = station::currentRow(&window);
        window.onRowSettled(row, int(TagResult::Void));
        window.onTagVoided(row, station::listEpcs(&window, row, 1).first(), engineText("标签在指示灯亮之前被取走"));
        window.onWaiting(engineText("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签"), int(WaitFor::Lamp));
        for (const QSize size : {QSize(1280, 1024), QSize(1920, 1080)}) {
            window.resize(size);
            if (!QTest::qWaitFor([&] { return window.size() == size; }, 5000)
                || !save(window, QStringLiteral("%1-%2x%3.png").arg(sized).arg(size.width()).arg(size.height())))
                return 1;
        }
    }
    station::disconnectStation(&window);
    return 0;
}
