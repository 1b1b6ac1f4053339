#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "common/messagebox.h"
#include "epclist/epcgroups.h"
#include "station/epclistmodel.h"
#include "station/sendreader.h"
#include "station/writingthread.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QStringList>

namespace {
// Reports of the thread tell a failure from an EPC by this text.
QString failedMark()
{
    return MainWindow::tr("失败！");
}
} // namespace

void MainWindow::on_pushButtonWrite_clicked()
{
    if (ui->pushButtonWrite->text() == tr("开始写标签")) {
        startWriting();
    } else {
        // Only asks the thread to stop; it leaves its loop at its next check.
        if (writingThread)
            writingThread->stop();
        endRun(tr("已停止写标签"));
    }
}

void MainWindow::endRun(const QString &text)
{
    progress.endRun();
    progressTimer->stop();
    if (journalOpen)
        session.noteSeen();
    // The rows as the journal holds them, whatever the run reported; the boxes stay where the run left them.
    if (runRecorded)
        loadJournalRows(false);
    showProgress();
    display.stopped(text);
    drawDisplay();
    setListLocked(false);
    if (scanModeAction)
        scanModeAction->setEnabled(true);
    ui->pushButtonRead->setEnabled(true);
    ui->actionTagOperation->setEnabled(true);
    ui->pushButtonWrite->setText(tr("开始写标签"));
}

void MainWindow::setListLocked(bool locked)
{
    // One list per run: the thread writes the EPCs it was handed, so the window must show that list throughout.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             ui->pushButtonInitData, ui->tableViewEpcList, ui->spinBoxOrder, ui->spinBoxStart, ui->spinBoxFinish,
             ui->lineEdit_CustomSnFile, ui->pushButtonLeft, ui->spinBoxCustomSnFileNo, ui->pushButtonRight,
             ui->pushButtonLoadCustomSn})
        widget->setEnabled(!locked);
}

void MainWindow::startWriting()
{
    // A run stopped a moment ago may still be inside its last write. Let it end,
    // and take in what it reported, so the boxes have moved past a tag it wrote
    // before the list below is collected; else that EPC would go into a second tag.
    if (writingThread) {
        waitForWritingThread();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    if (scanMode) {
        startScanWriting();
        return;
    }

    QList<WriteJob> jobs;
    for (int row : groups->rowsToWrite())
        jobs.append({row, groups->epcText(row).toUpper()});
    const bool recorded = journalOpen && session.follows(groups->identity());
    if (!recorded && writeVerify()) {
        // Verified writing stands on the journal: without it nothing is written.
        MessageBox::warning(this, tr("系统提示"), tr("没有可用的写标签记录，不能写标签。"));
        return;
    }
    // A list shared through a server: the blocks leased to this station, not the boxes' stretch.
    const bool shared = recorded && session.isShared();
    // A write left pending is settled by the run even when nothing is left to write.
    if (jobs.isEmpty() && groups->rowCount() > 0 && !shared && !(recorded && groups->hasPendingRow())) {
        MessageBox::information(this, tr("提示"), tr("这一组从下个号码到结束的标签都已写过。"));
        return;
    }

    // The thread reads the pause itself; a value it cannot read is told here.
    const WriteTimeout pause = readWriteTimeout();
    if (!pause.valid)
        MessageBox::warning(this, tr("系统提示"), pause.problem);

    writtenCount = 0;
    setCount(0);
    runRecorded = recorded;
    runList = groups->identity();
    // A shared run's stretch is the blocks it is leased, as they come.
    progress.startRun(shared ? 0 : int(jobs.size()));
    progressTimer->start();
    showProgress();

    if (shared) {
        const std::shared_ptr<const EpcListModel> rows = groups->copyRows();
        writingThread = new WritingThread(
            sendReader, [rows](int row) { return rows ? rows->epcText(row) : QString(); },
            session.runParams(writeVerify()), this);
    } else if (recorded) {
        writingThread = new WritingThread(sendReader, jobs, session.runParams(writeVerify()), this);
    } else {
        QStringList epcs;
        for (const WriteJob &job : jobs)
            epcs << job.epc;
        writingThread = new WritingThread(sendReader, epcs, this);
    }
    connect(writingThread, &WritingThread::onTagWrittenSignal, this, &MainWindow::onWriteMessage);
    connect(writingThread, &WritingThread::onRowSettledSignal, this, &MainWindow::onRowSettled);
    connect(writingThread, &WritingThread::onWaitingSignal, this, &MainWindow::onWaiting);
    connect(writingThread, &WritingThread::onTagVoidedSignal, this, &MainWindow::onTagVoided);
    connect(writingThread, &WritingThread::onJournalFailedSignal, this, &MainWindow::onJournalFailed);
    connect(writingThread, &WritingThread::onLeaseSignal, this, &MainWindow::onLease);
    connect(writingThread, &WritingThread::onJournalWaitSignal, this, &MainWindow::onJournalWait);
    connect(writingThread, &WritingThread::onWrittenDoneSignal, this, &MainWindow::onWriteDone);
    connect(writingThread, &WritingThread::onShiningSignal, this, &MainWindow::onShining);
    connect(writingThread, &WritingThread::onReaderHealthSignal, this, &MainWindow::onReaderHealth);
    setReaderAlarm(false);
    display.runStarted();
    drawDisplay();
    writingThread->start();

    setListLocked(true);
    ui->pushButtonRead->setEnabled(false);
    // The dialog could write or lock the very tag the run is writing.
    ui->actionTagOperation->setEnabled(false);
    // The button's text says a run is on; a refusal above leaves it as it was.
    ui->pushButtonWrite->setText(tr("停止写标签"));
}

void MainWindow::onRowSettled(int row, int result)
{
    if (sender() && sender() != writingThread)
        return;
    // Rows of the run's list only: the window may show another list once the run has ended.
    if (!runList.isValid() || groups->identity().key() != runList.key())
        return;
    const quint8 state = result == int(TagResult::Written) ? Journal::RowWritten
                         : result == int(TagResult::Void)  ? Journal::RowVoid
                                                           : Journal::RowFree;
    // A report that comes after the rows were read from the journal at the stop is counted there already.
    const bool counted = groups->isUsed(row);
    groups->setRowState(row, state);
    if (result == int(TagResult::Void))
        progress.tagVoided();
    else if (result == int(TagResult::Failed))
        progress.rowFailed();
    if (state != Journal::RowFree && !counted)
        progress.listRowUsed();
    showProgress();
    // The boxes follow the journal: on to the first row not yet written.
    if (state != Journal::RowFree)
        groups->moveToFirstUnused(row + 1);
}

void MainWindow::onTagVoided(int, QString epc, QString reason)
{
    if (sender() && sender() != writingThread)
        return;
    stationSounds->play(StationSounds::Sound::Void);
    display.voided(epc, reason);
    drawDisplay();
}

void MainWindow::onWaiting(QString text, int kind)
{
    if (sender() && sender() != writingThread)
        return;
    const bool several = display.look().state == StationDisplay::State::SeveralTags;
    display.waiting(WaitFor(kind), text);
    // Once as the second tag comes, not at every look that still finds it.
    if (!several && display.look().state == StationDisplay::State::SeveralTags)
        stationSounds->play(StationSounds::Sound::SeveralTags);
    drawDisplay();
}

void MainWindow::onJournalFailed(QString text)
{
    if (sender() && sender() != writingThread)
        return;
    if (ui->pushButtonWrite->text() == tr("停止写标签"))
        ui->pushButtonWrite->click();
    display.journalAlarm(true, tr("写标签记录失败，已停止写标签"), text);
    drawDisplay();
    MessageBox::warning(this, tr("系统提示"), tr("写标签记录失败，已停止写标签：%1").arg(text));
}

void MainWindow::onLease(Lease own, QList<Lease> all)
{
    if (sender() && sender() != writingThread)
        return;
    groups->showLeases(all, session.station());
    int free = 0;
    for (int row = own.firstRow; row < own.firstRow + own.rowCount && row < groups->rowCount(); ++row)
        free += groups->isUsed(row) ? 0 : 1;
    progress.addToStretch(free);
    showProgress();
    // The group box goes to the block this station writes now.
    groups->moveToFirstUnused(own.firstRow);
}

void MainWindow::onJournalWait(bool lost, QString error)
{
    if (sender() && sender() != writingThread)
        return;
    // Back: `error` says what the journal's server lacks, if anything.
    display.journalAlarm(lost, lost ? tr("写标签记录无法访问，已暂停写标签，恢复后继续：%1").arg(error)
                                    : tr("写标签记录已恢复，继续写标签"),
                         lost ? QString() : error);
    drawDisplay();
}

void MainWindow::onWriteMessage(QString msg)
{
    // Reports of an earlier run's thread do not belong to this run.
    if (sender() && sender() != writingThread)
        return;

    if (!lastWriteTime.isValid())
        lastWriteTime.start();

    // A failed exchange is no failed tag: the journal's rows are counted, and the reader's outages.
    if (msg.contains(failedMark())) {
        if (lastWriteTime.elapsed() > 4000) {
            display.waiting(WaitFor::Tag, tr("正在写标签..."));
            drawDisplay();
        }
        return;
    }

    display.written(msg);
    drawDisplay();
    stationSounds->play(StationSounds::Sound::Written);
    lastWriteTime.start();
    progress.tagWritten();
    showProgress();
    ++writtenCount;
    setCount(writtenCount);
}

void MainWindow::onWriteDone()
{
    if (sender() && sender() != writingThread)
        return;
    // The operator may have stopped the run while this report was queued; a click
    // now would start a new run instead of ending this one.
    if (ui->pushButtonWrite->text() != tr("停止写标签"))
        return;

    ui->pushButtonWrite->click();
    display.stopped(tr("写标签结束"));
    drawDisplay();
    stationSounds->play(StationSounds::Sound::ListEnd);
    // The list's events go to the capture interface while the operator reads the box.
    captureEpcis();
    MessageBox::information(this, tr("提示"), tr("写标签结束!"));
}

void MainWindow::onShining(int red, int green, int blue)
{
    if (sender() && sender() != writingThread)
        return;
    // The lamp's yellow steps and its dark ones; the display keeps its text.
    display.lamp(red != 0 || green != 0 || blue != 0);
    drawDisplay();
}

void MainWindow::setCount(int n)
{
    // The tiles show the whole count; the boxes step by the count within its hundred, as the groups go.
    showDigits(n);
    int v = n % 100;
    if (v < 0)
        v += 100;

    // With a journal the boxes follow the rows it settles; else they step on by one.
    const bool recorded = writingThread && journalOpen && session.follows(groups->identity());
    if (!recorded && v >= 1 && v < groups->rowCount())
        groups->stepToNextPosition();
}

void MainWindow::waitForWritingThread()
{
    if (!writingThread)
        return;
    // Stopping again is harmless and makes sure the wait can end.
    writingThread->stop();
    writingThread->wait();
}
