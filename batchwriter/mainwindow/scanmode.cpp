// The window's scan mode: the operator scans each item before laying its tag down, and the tag takes that
// product's next EPC. The scans wait in a queue the writing thread takes from, one tag at a time.
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "common/messagebox.h"
#include "config/configreader.h"
#include "config/inifile.h"
#include "mainwindow/scanpanel.h"
#include "station/scanrun.h"
#include "station/sendreader.h"
#include "station/scansettings.h"
#include "station/scantext.h"
#include "station/writingthread.h"

#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString ScanSection = QStringLiteral("Scan");
const QString ScanModeKey = QStringLiteral("mode");
} // namespace

void MainWindow::setUpScanMode()
{
    scans = std::make_unique<ScanQueue>();
    scanBox = new ScanPanel(ui->frame);
    // Right under the display, where the operator looks.
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->labelShow) + 1, scanBox);
    scanBox->hide();
    connect(scanBox, &ScanPanel::scanned, this, &MainWindow::scanEntered);

    scanModeAction = ui->menu->addAction(tr("扫描模式"));
    scanModeAction->setObjectName(QStringLiteral("actionScanMode"));
    scanModeAction->setCheckable(true);
    const ConfigReader config;
    const bool on = config.text(ScanSection, ScanModeKey, QString()) == QStringLiteral("1");
    scanModeAction->setChecked(on);
    setScanMode(on, false);
    connect(scanModeAction, &QAction::toggled, this, [this](bool checked) { setScanMode(checked, true); });
}

void MainWindow::setScanMode(bool on, bool keep)
{
    scanMode = on;
    scanBox->setVisible(on);
    scanBox->setKeepFocus(on);
    // The list and its controls have no say over a run by scans: the room is the panel's.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             ui->label_9, ui->spinBoxOrder, ui->label_7, ui->spinBoxStart, ui->label_8, ui->spinBoxFinish, ui->label_4,
             ui->lineEdit_InitSN, ui->pushButtonInitData, ui->label_2, ui->lineEdit_CustomSnFile, ui->pushButtonLeft,
             ui->spinBoxCustomSnFileNo, ui->pushButtonRight, ui->pushButtonLoadCustomSn, ui->tableViewEpcList})
        widget->setVisible(!on);
    if (!on) {
        scans->clear();
        scanBox->clearShown();
    }
    if (!keep)
        return;
    // Kept for the next start, in the station's own config.ini beside its other settings.
    QString error;
    IniFile file = IniFile::load(ConfigReader::defaultPath(), &error);
    if (error.isEmpty()) {
        file.setValue(ScanSection, ScanModeKey, on ? QStringLiteral("1") : QStringLiteral("0"));
        file.save(ConfigReader::defaultPath(), error);
    }
    if (!error.isEmpty())
        MessageBox::warning(this, tr("系统提示"), tr("扫描模式未能保存到 %1：%2").arg(ConfigReader::defaultPath(), error));
}

void MainWindow::scanEntered(const QString &line)
{
    const ScanQueue::Pushed pushed = scans->push(line);
    if (pushed.accepted)
        scanBox->showScanned(shownScan(line.toStdString()));
    else if (!pushed.reason.isEmpty())
        scanBox->showRefusal(line, pushed.reason);
    scanBox->showWaiting(scans->size());
}

void MainWindow::onScanRefused(QString line, QString reason)
{
    if (sender() && sender() != writingThread)
        return;
    scanBox->showRefusal(line, reason);
    scanBox->showWaiting(scans->size());
}

void MainWindow::onProductInHand(ScanProduct product)
{
    if (sender() && sender() != writingThread)
        return;
    scanBox->showProduct(product);
    scanBox->showWaiting(scans->size());
}

bool MainWindow::startScanWriting()
{
    if (!journalOpen) {
        // Every scanned tag is verified and recorded: without the journal nothing is written.
        MessageBox::warning(this, tr("系统提示"), tr("没有可用的写标签记录，不能写标签。"));
        return false;
    }
    // Read at every start, as the other settings of a run: an edit of config.ini takes effect at the next one.
    ConfigReader config;
    const ScanSettings settings = readScanSettings(config);
    if (!settings.usable) {
        MessageBox::warning(this, tr("系统提示"), config.problems().join(QLatin1Char('\n')));
        return false;
    }
    const WriteTimeout pause = readWriteTimeout();
    if (!pause.valid)
        MessageBox::warning(this, tr("系统提示"), pause.problem);

    writtenCount = 0;
    setCount(0);
    // The rows of a list shown meanwhile are not this run's.
    runRecorded = false;
    runList = ListIdentity();
    progress.startRun(0);
    progressTimer->start();
    showProgress();

    writingThread = new WritingThread(sendReader, *scans, session.scanRunParams(settings), this);
    connect(writingThread, &WritingThread::onTagWrittenSignal, this, &MainWindow::onWriteMessage);
    connect(writingThread, &WritingThread::onWaitingSignal, this, &MainWindow::onWaiting);
    connect(writingThread, &WritingThread::onJournalFailedSignal, this, &MainWindow::onJournalFailed);
    connect(writingThread, &WritingThread::onJournalWaitSignal, this, &MainWindow::onJournalWait);
    connect(writingThread, &WritingThread::onWrittenDoneSignal, this, &MainWindow::onWriteDone);
    connect(writingThread, &WritingThread::onShiningSignal, this, &MainWindow::onShining);
    connect(writingThread, &WritingThread::onReaderHealthSignal, this, &MainWindow::onReaderHealth);
    connect(writingThread, &WritingThread::onScanRefusedSignal, this, &MainWindow::onScanRefused);
    connect(writingThread, &WritingThread::onProductInHandSignal, this, &MainWindow::onProductInHand);
    connect(writingThread, &WritingThread::onWaitingForScanSignal, this, [this, thread = writingThread] {
        // A report of an earlier run does not belong to this one.
        if (thread != writingThread)
            return;
        display.waiting(WaitFor::Tag, tr("请扫描下一件商品的条码"));
        drawDisplay();
        scanBox->showWaiting(scans->size());
    });
    setReaderAlarm(false);
    display.runStarted();
    drawDisplay();
    writingThread->start();

    setListLocked(true);
    scanModeAction->setEnabled(false);
    ui->pushButtonRead->setEnabled(false);
    ui->actionTagOperation->setEnabled(false);
    ui->pushButtonWrite->setText(tr("停止写标签"));
    return true;
}
