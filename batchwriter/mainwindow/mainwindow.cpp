#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "epcgroups.h"
#include "messagebox.h"
#include "readingthread.h"
#include "sendreader.h"
#include "tagoperation.h"
#include "writingthread.h"

#include <QFileDialog>
#include <QSaveFile>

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

    journalSettings = JournalSettings::load();
    journalOpen = journal.open(journalSettings.location(), journalSettings.station);
    if (!journalOpen)
        MessageBox::warning(this, tr("系统提示"),
                            tr("打开写标签记录 %1 失败：%2").arg(Journal::shownLocation(journalSettings.location()), journal.errorText()));
    groups->setListInstalledHandler([this] { loadJournalRows(); });
    QAction *exportAction = ui->menu->addAction(tr("导出写标签记录..."));
    exportAction->setObjectName(QStringLiteral("actionExportJournal"));
    connect(exportAction, &QAction::triggered, this, &MainWindow::exportJournalAsked);

    initTable(loadInitData());
}

void MainWindow::loadJournalRows()
{
    const int rows = groups->rowCount();
    if (!journalOpen || !groups->identity().isValid() || rows == 0)
        return;
    std::vector<quint8> states;
    if (!journal.selectList(groups->identity()) || !journal.rowStates(rows, states)) {
        MessageBox::warning(this, tr("系统提示"), tr("读取写标签记录失败：%1").arg(journal.errorText()));
        return;
    }
    groups->setRowStates(std::move(states));
    groups->moveToFirstUnused(0);
}

bool MainWindow::exportJournal(const QString &path)
{
    QSaveFile file(path);
    const bool ok = journalOpen && journal.hasList() && file.open(QIODevice::WriteOnly) && journal.exportCsv(&file)
                    && file.commit();
    if (!ok)
        MessageBox::warning(this, tr("系统提示"), tr("导出写标签记录失败：%1").arg(path));
    return ok;
}

void MainWindow::exportJournalAsked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("导出写标签记录"), QStringLiteral("tagmill.csv"),
                                                      tr("CSV 文件 (*.csv)"));
    if (!path.isEmpty())
        exportJournal(path);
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
