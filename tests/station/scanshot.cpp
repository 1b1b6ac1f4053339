// Renders the station's window in scan mode as the README shows it, in the language of the locale: connected to a
// simulated reader in operator mode, a T-shirt and a mug scanned and written with verification, then a scan with a
// wrong check digit refused.
// docs/scan-screenshot.sh runs it once per language.
//   QT_QPA_PLATFORM=offscreen LC_ALL=en_US.UTF-8 scanshot OUT.png
#include "mainwindow/scanpanel.h"
#include "station/scanrun.h"
#include "station/translation.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QAction>
#include <QFile>

#include <cstdio>

// Exit status: 0 once the picture is saved, 2 for a wrong argument count, 1 for each later
// failure.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: scanshot OUT.png\n");
        return 2;
    }
    // Made absolute up front, so a relative OUT.png still means the caller's directory if the
    // working directory changes later.
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    installStationTranslation();
    MessageBox::setAutoAnswer(true);

    readersim::Options options;
    options.operatorSwapMs = 200;
    options.operatorDwellMs = 300;
    StationFixture station(options);
    if (!station.isValid()) {
        std::fprintf(stderr, "scanshot: the simulated reader did not start\n");
        return 1;
    }
    station.setConfig(QStringLiteral("Write/timeout"), 200);
    station.setConfig(QStringLiteral("Scan/prefix_digits"), 7);
    station.setConfig(QStringLiteral("Scan/first_serial"), 1001);
    station.setConfig(QStringLiteral("Scan/products"), QStringLiteral("products.csv"));
    {
        // The inner block closes the file, and so flushes it, before the window exists. The
        // T-shirt's name holds commas and is therefore quoted.
        QFile products(station.workDir() + QStringLiteral("/products.csv"));
        if (!products.open(QIODevice::WriteOnly))
            return 1;
        products.write(QByteArrayLiteral("gtin,name\n09506000134352,\"T-shirt, blue, M\"\n09506000134369,Mug 300 ml\n"));
    }

    // Declared after the fixture, so on every return the window is destroyed first.
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !station::connectStation(&window)) {
        std::fprintf(stderr, "scanshot: no connection to the simulated reader\n");
        return 1;
    }
    QAction *mode = window.findChild<QAction *>(QStringLiteral("actionScanMode"));
    if (!mode)
        return 1;
    // Triggering a checkable action toggles it; with scan mode already on, that would switch it
    // off.
    if (!mode->isChecked())
        mode->trigger();
    QLineEdit *field = window.scanPanel()->field();
    const auto scan = [field](const QString &line) {
        QTest::keyClicks(field, line);
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Thirteen digits; with a leading zero it is 09506000134352, the T-shirt's row in
    // products.csv.
    scan(QStringLiteral("9506000134352"));
    // The mug as a GS1-128 scan: symbology identifier ]C1, application identifier 01, then the
    // GTIN 09506000134369.
    scan(QStringLiteral("]C10109506000134369"));
    auto *write = station::child<QPushButton>(&window, "pushButtonWrite");
    write->click();
    // Waits for both the simulator's two EPCs and an empty queue, 30 s at most; the outcome is
    // judged only after the last scan.
    const bool written = QTest::qWaitFor([&] { return station.simulator().writtenEpcs().size() >= 2 &&
                                                      window.scanQueue()->size() == 0; }, 30000);
    // The last tag's lamp, then the next scan.
    QTest::qWait(1500);
    // The T-shirt's GTIN with its last digit changed: the weighted sum of 0950600013435 is 78, so
    // the check digit is 2, not 3.
    scan(QStringLiteral("09506000134353"));
    QTest::qWait(300);
    if (!written) {
        std::fprintf(stderr, "scanshot: the tags were not written (%s)\n",
                     qUtf8Printable(station::child<QLabel>(&window, "labelShow")->text()));
        for (const MessageBox::Shown &box : MessageBox::shown())
            std::fprintf(stderr, "box: %s: %s\n", qUtf8Printable(box.title), qUtf8Printable(box.text));
        return 1;
    }
    QCoreApplication::processEvents();
    // Qt takes the image format from the file suffix, so an unknown suffix fails here too.
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "scanshot: cannot write %s\n", qUtf8Printable(out));
        return 1;
    }
    std::printf("wrote %s\n", qUtf8Printable(out));
    // Clicked again only after the picture is saved; a thread still present is waited for before
    // disconnecting.
    write->click();
    if (WritingThread *thread = window.currentWritingThread())
        thread->wait();
    station::disconnectStation(&window);
    return 0;
}
