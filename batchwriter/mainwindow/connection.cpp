#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "common/messagebox.h"
#include "station/readerexception.h"
#include "station/readingthread.h"
#include "station/sendreader.h"
#include "station/writingthread.h"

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
        connectedPort.clear();
        setReaderAlarm(false);
    }
    showReaderState();
}

void MainWindow::showReaderState()
{
    // Said in words as well as drawn: the alarm is not told by its red alone.
    QString text = tr("未连接");
    QString style = QStringLiteral("color: rgb(90, 90, 90);");
    if (readerAlarm) {
        text = tr("⚠ 读写器无响应：%1").arg(connectedPort);
        style = QStringLiteral("color: rgb(255, 255, 255); background-color: rgb(210, 0, 0); font-weight: bold;");
    } else if (!connectedPort.isEmpty()) {
        const int speed = sendReader->lineSpeed();
        text = speed > 0 ? tr("✔ 已连接：%1（%2 波特）").arg(connectedPort).arg(speed) : tr("✔ 已连接：%1").arg(connectedPort);
        style = QStringLiteral("color: rgb(0, 90, 40); font-weight: bold;");
    }
    labelReaderState->setText(text);
    labelReaderState->setStyleSheet(style);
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
    connectedPort = port;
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
    // A failed connect leaves the display as it was; the reader panel tells the port connected.
    setConnected(error.isEmpty());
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
    // Each outage of a run counted once.
    if (!answering && !readerAlarm && display.running())
        progress.readerOutage();
    if (!answering && !readerAlarm)
        stationSounds->play(StationSounds::Sound::ReaderAlarm);
    showProgress();
    setReaderAlarm(!answering);
    display.readerAlarm(!answering, text, detail);
    drawDisplay();
}

void MainWindow::setReaderAlarm(bool on)
{
    if (on == readerAlarm)
        return;
    readerAlarm = on;
    showReaderState();
}

void MainWindow::disconnectFinished()
{
    connectionJob->wait();
    delete connectionJob;
    connectionJob = nullptr;
    setConnectionBusy(false);
    setConnected(false);
    // The last run's figures go with the reader; the list's stay.
    progress.clearRun();
    showProgress();
    display.ready(tr("欢迎使用标签批写软件！"));
    drawDisplay();
    emit connectionSettled(false);
}
