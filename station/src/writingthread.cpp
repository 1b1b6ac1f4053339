#include "station/writingthread.h"

#include "config/configreader.h"
#include "journal/journal.h"
#include "station/reader.h"
#include "station/settings.h"
#include "station/stationsession.h"

#include <QCoreApplication>

bool writeVerify()
{
    ConfigReader config;
    return writeVerify(config);
}

WritingThread::WritingThread(Reader *reader, const QStringList &epcs, QObject *parent)
    : QThread(parent), reader(reader)
{
    for (int i = 0; i < epcs.size(); ++i)
        jobs.append({i, epcs.at(i)});
}

WritingThread::WritingThread(Reader *reader, const QList<WriteJob> &jobs, const ListRun::Params &params,
                             QObject *parent)
    : QThread(parent), reader(reader), jobs(jobs), params(params), recorded(true)
{
}

WritingThread::WritingThread(Reader *reader, std::function<QString(int)> epcOf, const ListRun::Params &params,
                             QObject *parent)
    : QThread(parent), reader(reader), params(params), recorded(true), epcOf(std::move(epcOf))
{
    qRegisterMetaType<Lease>();
}

WritingThread::WritingThread(Reader *reader, ScanQueue &scans, const ScanRun::Params &params, QObject *parent)
    : QThread(parent), reader(reader), recorded(true), scans(&scans), scanParams(params)
{
    qRegisterMetaType<Lease>();
    qRegisterMetaType<ScanProduct>();
    // What the journal's opening and the lock need of a list run's parameters.
    this->params.location = params.location;
    this->params.station = params.station;
    this->params.identity = params.identity;
    this->params.leases = params.leases;
    this->params.recordPath = params.recordPath;
    this->params.verify = true;
}

WritingThread::~WritingThread()
{
    stop();
    wait();
}

void WritingThread::stop()
{
    stopFlag.stop();
}

void WritingThread::run()
{
    // Read once per run: an edit of config.ini takes effect at the next start.
    // A negative pause would mean nothing sensible to the wait; treat it as none.
    timing.pauseMs = qMax(0, writeTimeout());
    const bool verify = recorded && params.verify;

    // The journal's connection belongs to this thread.
    Journal journal;
    runJournal = &journal;
    Journal *used = nullptr;
    if (scans) {
        // Each product's serials are a list of their own, which the run selects: only the journal is opened here.
        if (!StationSession::openForScanRun(journal, scanParams)) {
            emit onJournalFailedSignal(journal.errorText());
            return;
        }
        used = &journal;
    } else if (recorded) {
        bool waiting = false;
        while (!StationSession::openForRun(journal, params)) {
            // A shared server that cannot be reached is waited for, as during a run; a station's own file that
            // cannot be opened, or a journal that is not the station's, is a fault to tell.
            if (!epcOf || journal.status() == Journal::Status::Lost) {
                emit onJournalFailedSignal(journal.errorText());
                return;
            }
            if (!waiting)
                emit onJournalWaitSignal(true, journal.errorText());
            waiting = true;
            if (!stopFlag.waitFor(2000))
                return;
        }
        if (waiting)
            emit onJournalWaitSignal(false, QString());
        used = &journal;
    }

    WriteEngine engine(reader, used, this, &stopFlag, timing);
    // Read once per run as the pause is; a password lock without its key file starts no writing.
    {
        ConfigReader config;
        QString problem;
        const std::optional<LockPlan> plan = LockPlan::load(readLockSettings(config), verify, problem);
        if (!plan) {
            emit onJournalFailedSignal(problem);
            return;
        }
        engine.setLock(*plan);
    }
    if (scans) {
        runScans(engine, journal);
        return;
    }
    if (epcOf) {
        ListRun run(engine, journal, stopFlag, *this, params, epcOf);
        const ListRun::End end = run.run();
        if (end == ListRun::End::Refused || end == ListRun::End::Lost)
            emit onJournalFailedSignal(run.errorText());
        else if (end == ListRun::End::Done && !stopFlag.stopped())
            emit onWrittenDoneSignal();
        return;
    }
    WriteEngine::End end = WriteEngine::End::Done;
    // The journal must hold what this station committed to it before anything is settled or written on it.
    if (used && ((!params.recordPath.isEmpty() && !journal.keepRecord(params.recordPath)) || !journal.reconcileRecord())) {
        emit onJournalFailedSignal(journal.errorText());
        return;
    }
    if (used)
        end = engine.settlePending();
    if (end == WriteEngine::End::Done)
        end = verify ? engine.runVerified(jobs) : engine.runUnverified(jobs);
    if (end == WriteEngine::End::JournalFailed)
        emit onJournalFailedSignal(engine.journalError());
    else if (end == WriteEngine::End::Done && !stopFlag.stopped())
        emit onWrittenDoneSignal();
}

void WritingThread::tagWritten(const WriteJob &job)
{
    emit onTagWrittenSignal(job.epc);
    if (recorded)
        emit onRowSettledSignal(job.row, int(TagResult::Written));
}

void WritingThread::rowSettled(int row, TagResult result)
{
    emit onRowSettledSignal(row, int(result));
}

void WritingThread::failure(const QString &text)
{
    emit onTagWrittenSignal(text);
}

void WritingThread::tagVoided(const WriteJob &job, const QString &reason)
{
    emit onTagVoidedSignal(job.row, job.epc, reason);
}

void WritingThread::waiting(WaitFor kind, const QString &text)
{
    emit onWaitingSignal(text, int(kind));
}

void WritingThread::shine(int red, int green, int blue)
{
    emit onShiningSignal(red, green, blue);
}

void WritingThread::leaseTaken(const Lease &lease, const QList<Lease> &all)
{
    emit onLeaseSignal(lease, all);
}

void WritingThread::journalLost(const QString &error)
{
    emit onJournalWaitSignal(true, error);
}

void WritingThread::journalBack()
{
    // What the server lacks is said at every reconnection.
    emit onJournalWaitSignal(false, runJournal ? runJournal->serverWarning() : QString());
}

void WritingThread::readerHealth(bool answering, const QString &text, const QString &detail)
{
    emit onReaderHealthSignal(answering, text, detail);
}

void WritingThread::runScans(WriteEngine &engine, Journal &journal)
{
    ScanObserver observer(*this);
    ScanRun run(engine, journal, *scans, stopFlag, observer, scanParams);
    const ScanRun::End end = run.run();
    if (end == ScanRun::End::Refused || end == ScanRun::End::Lost)
        emit onJournalFailedSignal(run.errorText());
    else if (end == ScanRun::End::Done && !stopFlag.stopped())
        emit onWrittenDoneSignal();
}

void WritingThread::ScanObserver::scanRefused(const QString &line, const QString &reason)
{
    emit thread.onScanRefusedSignal(line, reason);
}

void WritingThread::ScanObserver::productInHand(const ScanProduct &product)
{
    emit thread.onProductInHandSignal(product);
}

void WritingThread::ScanObserver::leaseTaken(const QString &, const Lease &, const QList<Lease> &)
{
    // The window shows the product in hand; a GTIN's block of serials is the journal's business.
}

void WritingThread::ScanObserver::journalLost(const QString &error)
{
    thread.journalLost(error);
}

void WritingThread::ScanObserver::journalBack()
{
    thread.journalBack();
}

void WritingThread::ScanObserver::waitingForScan()
{
    emit thread.onWaitingForScanSignal();
}
