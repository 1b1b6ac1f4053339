#include "mainwindow.h"
#include "messagebox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// `--smoke-test` (used by the build script's check, not by operators): start as
// usual, connect to COM1 of config.ini, disconnect again and end with 0 when all
// of that worked. Boxes are answered instead of waiting for someone to click.
void runSmokeTest(MainWindow &window)
{
    MessageBox::setAutoAnswer(true);
    QTimer::singleShot(0, &window, [&window] {
        auto *connect = window.findChild<QPushButton *>(QStringLiteral("pushButtonConnect"));
        auto *disconnect = window.findChild<QPushButton *>(QStringLiteral("pushButtonDisconnect"));
        connect->click();
        const bool connected = disconnect->isEnabled();
        for (const MessageBox::Shown &box : MessageBox::shown())
            std::fprintf(stderr, "box: %s: %s\n", qUtf8Printable(box.title), qUtf8Printable(box.text));
        if (connected)
            disconnect->click();
        const bool welcome = window.findChild<QLabel *>(QStringLiteral("labelShow"))->text()
                             == QCoreApplication::translate("MainWindow", "欢迎使用标签批写软件！");
        const bool ok = connected && welcome && connect->isEnabled();
        std::printf("smoke test: window shown, connect %s, disconnect %s\n", connected ? "ok" : "FAILED",
                    !connected ? "not tried" : ok ? "ok" : "FAILED");
        QCoreApplication::exit(ok ? 0 : 1);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // All texts, in the sources and in the forms, are UTF-8, which is what tr() reads
    // in Qt 6: they show as written whatever the system locale, so no codec is set.
    MainWindow window;
    window.show();
    if (QCoreApplication::arguments().contains(QStringLiteral("--smoke-test")))
        runSmokeTest(window);
    return app.exec();
}
