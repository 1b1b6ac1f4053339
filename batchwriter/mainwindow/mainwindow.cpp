#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "epcgroups.h"
#include "readingthread.h"
#include "sendreader.h"
#include "tagoperation.h"
#include "writingthread.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    groups = std::make_unique<EpcGroups>(EpcGroups::Widgets{ui->tableViewEpcList, ui->spinBoxOrder,
                                                            ui->spinBoxStart, ui->spinBoxFinish, ui->lineEdit_InitSN,
                                                            ui->spinBoxCustomSnFileNo, ui->lineEdit_CustomSnFile});
    groups->scanCustomFiles();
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
    groups.reset();
    delete ui;
}

void MainWindow::initTable(InitDataValues data)
{
    groups->generate(data);
}

void MainWindow::installEpcList(QAbstractItemModel *model, int rowCount)
{
    groups->install(model, rowCount);
}

// The list's widgets are bound by name to these slots; EpcGroups does the work.
void MainWindow::on_pushButtonInitData_clicked()
{
    groups->initialiseFromDialog();
}

void MainWindow::on_tableViewEpcList_clicked(QModelIndex index)
{
    groups->rowClicked(index);
}

void MainWindow::on_spinBoxOrder_valueChanged(int group)
{
    groups->groupChanged(group);
}

void MainWindow::on_spinBoxStart_valueChanged(int start)
{
    groups->startChanged(start);
}

void MainWindow::on_spinBoxFinish_valueChanged(int finish)
{
    groups->finishChanged(finish);
}

void MainWindow::on_pushButtonLeft_clicked()
{
    groups->stepFile(-1);
}

void MainWindow::on_pushButtonRight_clicked()
{
    groups->stepFile(+1);
}

void MainWindow::on_spinBoxCustomSnFileNo_valueChanged(int number)
{
    groups->fileNumberChanged(number);
}

void MainWindow::on_pushButtonLoadCustomSn_clicked()
{
    groups->loadCustomFile();
}

void MainWindow::on_actionTagOperation_triggered()
{
    TagOperation dlg(sendReader, this);
    dlg.exec();
}
