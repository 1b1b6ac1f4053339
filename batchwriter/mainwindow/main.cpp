#include "mainwindow.h"
#include "messagebox.h"
#include "translation.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// `--smoke-test` (used by the build script's check, not by operators): start as
// usual, connect to COM1 of config.ini, disconnect again and end with 0 when all
// of that worked. Boxes are answered instead of waiting for someone to click.
void runSmokeTest(MainWindow &window)
{
    MessageBox::setAutoAnswer(true);
    auto *connect = window.findChild<QPushButton *>(QStringLiteral("pushButtonConnect"));
    auto *disconnect = window.findChild<QPushButton *>(QStringLiteral("pushButtonDisconnect"));
    // Connect and disconnect run beside the window; each step follows the end of the one before.
    QObject::connect(&window, &MainWindow::connectionSettled, &window, [&window, disconnect](bool connected) {
        static bool wasConnected = false;
        if (connected) {
            wasConnected = true;
            disconnect->click();
            return;
        }
        for (const MessageBox::Shown &box : MessageBox::shown())
            std::fprintf(stderr, "box: %s: %s\n", qUtf8Printable(box.title), qUtf8Printable(box.text));
        const bool welcome = window.findChild<QLabel *>(QStringLiteral("labelShow"))->text()
                             == QCoreApplication::translate("MainWindow", "欢迎使用标签批写软件！");
        const bool ok = wasConnected && welcome
                        && window.findChild<QPushButton *>(QStringLiteral("pushButtonConnect"))->isEnabled();
        std::printf("smoke test: window shown, connect %s, disconnect %s\n", wasConnected ? "ok" : "FAILED",
                    !wasConnected ? "not tried" : ok ? "ok" : "FAILED");
        QCoreApplication::exit(ok ? 0 : 1);
    });
    QTimer::singleShot(0, connect, &QPushButton::click);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    installStationTranslation();
    // All texts, in the sources and in the forms, are UTF-8, which is what tr() reads
    // in Qt 6: they show as written whatever the system locale, so no codec is set.
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (QCoreApplication::arguments().contains(QStringLiteral("--smoke-test")))
        runSmokeTest(*window);
    const int status = app.exec();
    window.reset();
    // A worker still inside a call on a reader that does not answer would hold the process, and the port, until
    // its time-outs ran out: the window is closed, so the process ends now.
    if (MainWindow::leftWorkRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
