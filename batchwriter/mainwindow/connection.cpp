#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "messagebox.h"
#include "readerexception.h"
#include "sendreader.h"

void MainWindow::setConnected(bool connected)
{
    ui->pushButtonConnect->setEnabled(!connected);
    ui->pushButtonDisconnect->setEnabled(connected);
    ui->pushButtonWrite->setEnabled(connected);
    ui->pushButtonRead->setEnabled(connected);
    ui->actionTagOperation->setEnabled(connected);
    if (!connected)
        ui->labelShow->setText(tr("欢迎使用标签批写软件！"));
}

void MainWindow::on_pushButtonConnect_clicked()
{
    try {
        sendReader->open(ui->comboBoxAddress->currentText());
    } catch (ReaderException &e) {
        MessageBox::warning(this, tr("错误"), e.message);
        // open() may have opened the port before the step that failed.
        sendReader->close();
        return;
    }
    setConnected(true);
}

void MainWindow::on_pushButtonDisconnect_clicked()
{
    // The read stop waits for its thread; the write stop only asks the thread to end.
    if (ui->pushButtonRead->text() == tr("停止读标签"))
        ui->pushButtonRead->click();
    if (ui->pushButtonWrite->text() == tr("停止写标签"))
        ui->pushButtonWrite->click();
    // A writing thread stopped just now, or by the operator a moment ago, may still
    // be inside a write; the port must not close under it.
    waitForWritingThread();
    sendReader->close();
    setConnected(false);
}
