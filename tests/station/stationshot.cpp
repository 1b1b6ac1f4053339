// Renders the station's window as the README shows it, in the language of the locale (LANG, LC_ALL,
// LANGUAGE): connected to a simulated reader in operator mode, three tags written with verification, the
// run stopped. docs/screenshot.sh runs it once per language.
//   QT_QPA_PLATFORM=offscreen LC_ALL=en_US.UTF-8 stationshot OUT.png
#include "translation.h"
#include "windowhelpers.h"
#include "writingthread.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: stationshot OUT.png\n");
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
    // No text cursor in the picture.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "stationshot: cannot write %s\n", qUtf8Printable(out));
        return 1;
    }
    station::disconnectStation(&window);
    std::printf("wrote %s\n", qUtf8Printable(out));
    return 0;
}
