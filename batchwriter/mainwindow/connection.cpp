#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "messagebox.h"
#include "readerexception.h"
#include "readingthread.h"
#include "sendreader.h"
#include "writingthread.h"

#include <QApplication>
#include <QThread>

#include <memory>

void MainWindow::setConnected(bool connected)
{
    ui->pushButtonConnect->setEnabled(!connected);
    ui->pushButtonDisconnect->setEnabled(connected);
    ui->pushButtonWrite->setEnabled(connected);
    ui->pushButtonRead->setEnabled(connected);
    ui->actionTagOperation->setEnabled(connected);
    if (!connected) {
        setReaderAlarm(false);
        showPlainText(ui->labelShow, tr("欢迎使用标签批写软件！"));
    }
}

void MainWindow::setConnectionBusy(bool busy)
{
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ui->pushButtonConnect->setEnabled(false);
        ui->pushButtonDisconnect->setEnabled(false);
        ui->pushButtonWrite->setEnabled(false);
        ui->pushButtonRead->setEnabled(false);
        ui->actionTagOperation->setEnabled(false);
        ui->comboBoxAddress->setEnabled(false);
    } else {
        QApplication::restoreOverrideCursor();
        ui->comboBoxAddress->setEnabled(true);
    }
}

void MainWindow::on_pushButtonConnect_clicked()
{
    if (connectionJob)
        return;
    const QString port = ui->comboBoxAddress->currentText();
    setConnectionBusy(true);
    // A reader that does not answer costs the library's time-outs at every step of open(): that wait is the
    // job's, not the window's. The job touches nothing of the window, which may be gone before it ends.
    auto error = std::make_shared<QString>();
    SendReader *reader = sendReader;
    connectionJob = QThread::create([reader, port, error] {
        try {
            reader->open(port);
        } catch (const ReaderException &e) {
            *error = e.message;
            // open() may have opened the port before the step that failed.
            reader->close();
        }
    });
    connectionJob->setParent(this);
    connect(connectionJob, &QThread::finished, this, [this, error] { connectFinished(*error); });
    connectionJob->start();
}

void MainWindow::connectFinished(const QString &error)
{
    connectionJob->wait();
    delete connectionJob;
    connectionJob = nullptr;
    setConnectionBusy(false);
    // A failed connect leaves the display as it was.
    const QString shown = ui->labelShow->text();
    const Qt::TextFormat format = ui->labelShow->textFormat();
    setConnected(error.isEmpty());
    ui->labelShow->setTextFormat(format);
    ui->labelShow->setText(shown);
    if (!error.isEmpty())
        MessageBox::warning(this, tr("错误"), error);
    emit connectionSettled(error.isEmpty());
}

void MainWindow::on_pushButtonDisconnect_clicked()
{
    if (connectionJob)
        return;
    // Both stops only ask the workers to end; neither waits here.
    if (ui->pushButtonRead->text() == tr("停止读标签"))
        ui->pushButtonRead->click();
    if (ui->pushButtonWrite->text() == tr("停止写标签"))
        ui->pushButtonWrite->click();
    setConnectionBusy(true);
    // A writing thread stopped just now, or by the operator a moment ago, may still be inside a write, which it
    // settles before it ends: the port must not close under it. A reading thread's last read holds the
    // reader's lock, which close() waits for.
    SendReader *reader = sendReader;
    WritingThread *writer = writingThread;
    connectionJob = QThread::create([reader, writer] {
        if (writer)
            writer->wait();
        reader->close();
    });
    connectionJob->setParent(this);
    connect(connectionJob, &QThread::finished, this, &MainWindow::disconnectFinished);
    connectionJob->start();
}

void MainWindow::onReaderHealth(bool answering, QString text, QString detail)
{
    if (sender() && sender() != writingThread && sender() != readingThread)
        return;
    setReaderAlarm(!answering);
    // The detail (the port, and why it would not open) in smaller type, so that a long by-id path still fits.
    QString html = text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    if (!detail.isEmpty())
        html += QLatin1String("<br><span style=\"font-size:9pt\">") + detail.toHtmlEscaped() + QLatin1String("</span>");
    showRichText(ui->labelShow, html);
}

void MainWindow::setReaderAlarm(bool on)
{
    if (on == readerAlarm)
        return;
    readerAlarm = on;
    if (on) {
        styleBeforeAlarm = ui->labelShow->styleSheet();
        ui->labelShow->setStyleSheet(styleBeforeAlarm + QLatin1String("color: rgb(255, 0, 0);"));
    } else {
        ui->labelShow->setStyleSheet(styleBeforeAlarm);
    }
}

void MainWindow::disconnectFinished()
{
    connectionJob->wait();
    delete connectionJob;
    connectionJob = nullptr;
    setConnectionBusy(false);
    setConnected(false);
    emit connectionSettled(false);
}
