#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "station/readingthread.h"
#include "station/sendreader.h"

#include <optional>

namespace {

// A report with a GS1 URI as markup, everything read from the tag escaped; nullopt for
// a report without one, which is shown as plain text.
std::optional<QString> readDisplayHtml(const QString &report)
{
    // A GS1 EPC comes with its URI after the hex: set smaller, so the line still
    // fits the label's large type.
    const qsizetype at = report.indexOf(QLatin1String("  urn:epc:"));
    if (at < 0)
        return std::nullopt;
    qsizetype end = report.indexOf(QLatin1Char('\n'), at);
    if (end < 0)
        end = report.size();
    QString html = report.left(at).toHtmlEscaped() + QLatin1String(" <span style=\"font-size:10pt\">")
                   + report.mid(at + 2, end - at - 2).toHtmlEscaped() + QLatin1String("</span>");
    const QStringList rest = report.mid(end).split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < rest.size(); ++i)
        html += QLatin1String("<br>") + rest.at(i).toHtmlEscaped();
    return html;
}

} // namespace

void MainWindow::on_pushButtonRead_clicked()
{
    if (ui->pushButtonRead->text() == tr("开始读标签")) {
        startReading();
        ui->pushButtonRead->setText(tr("停止读标签"));
    } else {
        stopReading();
        ui->pushButtonRead->setText(tr("开始读标签"));
    }
}

void MainWindow::startReading()
{
    // A writing run stopped a moment ago may still be finishing its step; one
    // worker at a time on the reader.
    waitForWritingThread();

    readingThread = new ReadingThread(sendReader, this);
    connect(readingThread, &ReadingThread::onTagReadSignal, this, &MainWindow::onReadMessage);
    connect(readingThread, &ReadingThread::onReaderHealthSignal, this, &MainWindow::onReaderHealth);
    setReaderAlarm(false);
    display.ready(tr("正在读标签..."));
    drawDisplay();
    readingThread->start();

    ui->pushButtonInitData->setEnabled(false);
    ui->pushButtonWrite->setEnabled(false);
}

void MainWindow::stopReading()
{
    if (readingThread) {
        // Not waited for: its pause ends at the stop, and a read in progress holds the reader's lock, which
        // whatever uses the reader next waits for. It goes once it has ended.
        readingThread->stop();
        connect(readingThread, &QThread::finished, readingThread, &QObject::deleteLater);
        if (readingThread->isFinished())
            readingThread->deleteLater();
        readingThread = nullptr;
    }
    ui->pushButtonInitData->setEnabled(true);
    ui->pushButtonWrite->setEnabled(true);
}

void MainWindow::onReadMessage(QString msg)
{
    // A stopped thread's last report does not belong on the display.
    if (sender() && sender() != readingThread)
        return;
    if (!lastReadTime.isValid())
        lastReadTime.start();

    if (msg.contains(tr("失败！"))) {
        if (lastReadTime.elapsed() > 2000 && !readerAlarm)
            showPlainText(ui->labelShow, tr("正在读标签..."));
        return;
    }

    if (const std::optional<QString> html = readDisplayHtml(msg))
        showRichText(ui->labelShow, *html);
    else
        showPlainText(ui->labelShow, msg);
    lastReadTime.start();
}

