#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "readingthread.h"
#include "sendreader.h"
#include "tagoperation.h"
#include "writingthread.h"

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
    // Destroying a QThread that still runs aborts the program, and a worker may be
    // inside a call on sendReader: stop every worker and wait for it before
    // sendReader and the child widgets (the threads among them) go.
    for (WritingThread *thread : findChildren<WritingThread *>()) {
        thread->stop();
        thread->wait();
    }
    for (ReadingThread *thread : findChildren<ReadingThread *>()) {
        thread->stop();
        thread->wait();
    }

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
