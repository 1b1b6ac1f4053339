/*
 * Runs tag writing on its own thread, turning constructor arguments into either a fixed job list
 * or a leased run over rows whose EPCs come from a callback. run() opens the journal when
 * recording is on, then hands control to WriteEngine directly or through ListRun. Both report back
 * through the callbacks at the end, which re-emit each report as a signal. A shared stopFlag links
 * stop() to the waits and the engine, and the done signal is sent only if no stop was asked for.
 */
#include "writingthread.h"

#include "journal.h"
#include "reader.h"
#include "settings.h"

#include <QCoreApplication>
#include <QSettings>

// The text is trimmed first, so " 0 " turns verification off, while "false" or "00" leaves it on.
bool writeVerify()
{
    const QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("Write/verify")).toString().trimmed();
    // Anything but an explicit 0 keeps the safe default.
    return value != QLatin1String("0");
}

WritingThread::WritingThread(Reader *reader, const QStringList &epcs, QObject *parent)
    : QThread(parent), reader(reader)
{
    // The list position becomes the row number: two EPCs give rows 0 and 1.
    for (int i = 0; i < epcs.size(); ++i)
        jobs.append({i, epcs.at(i)});
}

WritingThread::WritingThread(Reader *reader, const QList<WriteJob> &jobs, const QString &journalPath,
                             const QString &station, const ListIdentity &list, QObject *parent)
    : QThread(parent), reader(reader), jobs(jobs), journalPath(journalPath), station(station), list(list),
      recorded(true)
{
}

WritingThread::WritingThread(Reader *reader, int rowCount, std::function<QString(int)> epcOf,
                             const QString &journalPath, const QString &station, const ListIdentity &list,
                             int leaseRows, QObject *parent)
    : QThread(parent), reader(reader), journalPath(journalPath), station(station), list(list), recorded(true),
      rowCount(rowCount), epcOf(std::move(epcOf)), leaseRows(leaseRows)
{
    // Lets a Lease travel in a queued signal from this thread to a receiver in another.
    qRegisterMetaType<Lease>();
}

WritingThread::~WritingThread()
{
    // Must come before wait(), which would otherwise block until the whole run ended. The wait
    // keeps the members alive while run() still uses them.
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
    const bool verify = recorded && writeVerify();

    // The journal's connection belongs to this thread.
    Journal journal;
    Journal *used = nullptr;
    if (recorded) {
        bool waiting = false;
        // selectList() is tried only once open() succeeds; if either fails, the next round repeats
        // both.
        while (!journal.open(journalPath, station) || !journal.selectList(list)) {
            // A shared server that cannot be reached is waited for, as during a run; a station's own file that
            // cannot be opened is a fault to tell.
            if (!epcOf) {
                emit onJournalFailedSignal(journal.errorText());
                return;
            }
            // Only the first failure is signalled, so a long outage raises one notice, cleared
            // once after the loop.
            if (!waiting)
                emit onJournalWaitSignal(true, journal.errorText());
            waiting = true;
            // Serves as both retry pause and stop check; false ends the run with no done signal.
            if (!stopFlag.waitFor(2000))
                return;
        }
        if (waiting)
            emit onJournalWaitSignal(false, QString());
        used = &journal;
    }

    WriteEngine engine(reader, used, this, &stopFlag, timing);
    if (epcOf) {
        ListRun::Params params;
        params.location = journalPath;
        params.station = station;
        params.list = list;
        params.rowCount = rowCount;
        params.leases = true;
        params.leaseRows = leaseRows;
        params.verify = verify;
        ListRun run(engine, journal, stopFlag, *this, params, epcOf);
        const ListRun::End end = run.run();
        if (end == ListRun::End::Refused)
            emit onJournalFailedSignal(run.errorText());
        else if (end == ListRun::End::Done && !stopFlag.stopped())
            emit onWrittenDoneSignal();
        // A leased run has no entries in jobs, so falling through would start the engine again and
        // could report the end twice.
        return;
    }
    WriteEngine::End end = WriteEngine::End::Done;
    // Pending rows are settled before new writes; any end but Done skips the jobs.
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

// Shares its signal with written EPCs, so receivers get failure text and EPCs through the same
// string argument.
void WritingThread::failure(const QString &text)
{
    emit onTagWrittenSignal(text);
}

void WritingThread::waiting(const QString &text)
{
    emit onWaitingSignal(text);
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
    emit onJournalWaitSignal(false, QString());
}

void WritingThread::readerHealth(bool answering, const QString &text, const QString &detail)
{
    emit onReaderHealthSignal(answering, text, detail);
}
