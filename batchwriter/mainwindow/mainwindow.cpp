#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "sendreader.h"
#include "tagoperation.h"

#include <QThread>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    scanCustomSnFiles();
    // Not opened here: the operator connects with the connect button.
    sendReader = new SendReader;
    initTable(loadInitData());
}

MainWindow::~MainWindow()
{
    // Destroying a QThread that still runs aborts the program, and a worker still
    // uses sendReader. End a run the way the buttons do, then wait for the threads
    // before sendReader and the child widgets go.
    if (ui->pushButtonRead->text() == tr("停止读标签"))
        ui->pushButtonRead->click();
    if (ui->pushButtonWrite->text() == tr("停止写标签"))
        ui->pushButtonWrite->click();
    waitForWritingThread();
    // Threads of earlier runs were asked to stop when their run ended.
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads)
        thread->wait();

    // The port is deliberately left open: closing is the disconnect button's job.
    delete sendReader;
    delete ui;
}

InitDataValues MainWindow::loadInitData()
{
    return ::loadInitData();
}

void MainWindow::saveInitData(const InitDataValues &values)
{
    ::saveInitData(values);
}

void MainWindow::on_actionTagOperation_triggered()
{
    TagOperation dlg(sendReader, this);
    dlg.exec();
}
