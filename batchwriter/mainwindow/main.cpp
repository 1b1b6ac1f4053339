#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "station/translation.h"
#include "station/writingthread.h"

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
// of that worked. With `--smoke-write` as well, between the two it writes tags until
// kSmokeTags are written (or kSmokeMs have passed) and stops; then no tag may be void.
// Boxes are answered instead of waiting for someone to click.
constexpr int kSmokeTags = 5;
constexpr int kSmokeMs = 60000;

void runSmokeTest(MainWindow &window, bool writeTags)
{
    MessageBox::setAutoAnswer(true);
    auto *connect = window.findChild<QPushButton *>(QStringLiteral("pushButtonConnect"));
    auto *disconnect = window.findChild<QPushButton *>(QStringLiteral("pushButtonDisconnect"));
    auto *write = window.findChild<QPushButton *>(QStringLiteral("pushButtonWrite"));
    struct Run
    {
        bool wasConnected = false;
        bool stopping = false;
        int written = 0;
        int voided = 0;
    };
    auto run = std::make_shared<Run>();
    auto stopWriting = [&window, write, disconnect, run] {
        if (run->stopping)
            return;
        run->stopping = true;
        WritingThread *thread = window.currentWritingThread();
        if (thread && thread->isRunning())
            write->click(); // the button stops a run
        // Disconnect once the run has ended.
        auto *poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, disconnect, poll] {
            WritingThread *t = window.currentWritingThread();
            if (t && t->isRunning())
                return;
            poll->stop();
            poll->deleteLater();
            disconnect->click();
        });
        poll->start(100);
    };
    // Connect, write and disconnect run beside the window; each step follows the end of the one before.
    QObject::connect(&window, &MainWindow::connectionSettled, &window,
                     [&window, write, run, stopWriting, writeTags](bool connected) {
        if (connected) {
            run->wasConnected = true;
            if (!writeTags) {
                stopWriting();
                return;
            }
            write->click();
            WritingThread *thread = window.currentWritingThread();
            if (!thread) {
                stopWriting();
                return;
            }
            QObject::connect(thread, &WritingThread::onRowSettledSignal, &window,
                             [run, stopWriting](int, int result) {
                if (result == int(TagResult::Written))
                    ++run->written;
                else if (result == int(TagResult::Void))
                    ++run->voided;
                if (run->written >= kSmokeTags)
                    stopWriting();
            });
            QTimer::singleShot(kSmokeMs, &window, stopWriting);
            return;
        }
        for (const MessageBox::Shown &box : MessageBox::shown())
            std::fprintf(stderr, "box: %s: %s\n", qUtf8Printable(box.title), qUtf8Printable(box.text));
        const bool welcome = window.findChild<QLabel *>(QStringLiteral("labelShow"))->text()
                             == QCoreApplication::translate("MainWindow", "欢迎使用标签批写软件！");
        const bool disconnected = run->wasConnected && welcome
                                  && window.findChild<QPushButton *>(QStringLiteral("pushButtonConnect"))->isEnabled();
        const bool wrote = !writeTags || (run->written >= kSmokeTags && run->voided == 0);
        std::printf("smoke test: window shown, connect %s, %d tags written, %d void (%s), disconnect %s\n",
                    run->wasConnected ? "ok" : "FAILED", run->written, run->voided, wrote ? "ok" : "FAILED",
                    !run->wasConnected ? "not tried" : disconnected ? "ok" : "FAILED");
        QCoreApplication::exit(disconnected && wrote ? 0 : 1);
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
        runSmokeTest(*window, QCoreApplication::arguments().contains(QStringLiteral("--smoke-write")));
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
