#include "station/listrun.h"

#include <algorithm>

ListRun::ListRun(WriteEngine &engine, Journal &journal, StopFlag &stop, Observer &observer, const Params &params,
                 std::function<QString(int)> epcOf)
    : m_engine(engine), m_journal(journal), m_stop(stop), m_observer(observer), m_params(params),
      m_epcOf(std::move(epcOf))
{
}

int ListRun::freeRows(const std::vector<quint8> &states) const
{
    return int(std::count(states.begin(), states.end(), quint8(Journal::RowFree)));
}

std::optional<ListRun::End> ListRun::waitForJournal()
{
    if (m_journal.status() != Journal::Status::Lost)
        m_observer.journalLost(m_journal.errorText());
    for (;;) {
        // Another journal in its place is not waited for: the run ends, and nothing more is written.
        if (m_journal.status() == Journal::Status::Lost) {
            m_error = m_journal.errorText();
            return End::Lost;
        }
        if (!m_stop.waitFor(m_params.retryMs))
            return End::Stopped;
        m_journal.requireIdentity(m_params.identity);
        // Back, and holding what this station committed before it went (a standby promoted, a backup restored
        // may not).
        if (m_journal.open(m_params.location, m_params.station) && m_journal.selectList(m_params.list)
            && m_journal.reconcileRecord()) {
            m_observer.journalBack();
            return std::nullopt;
        }
    }
}

std::optional<ListRun::End> ListRun::heldAgainstRecord()
{
    if (!m_params.recordPath.isEmpty() && !m_journal.keepRecord(m_params.recordPath)) {
        m_error = m_journal.errorText();
        return End::Lost;
    }
    if (m_journal.reconcileRecord())
        return std::nullopt;
    if (m_journal.status() == Journal::Status::Lost) {
        m_error = m_journal.errorText();
        return End::Lost;
    }
    return waitForJournal();
}

ListRun::End ListRun::run()
{
    // Refusals with no row settled between them: the rules refuse what this station asks, which is a fault.
    int refusedInARow = 0;
    int freeAtRefusal = -1;
    if (const std::optional<End> ended = heldAgainstRecord())
        return *ended;
    for (;;) {
        if (m_stop.stopped())
            return End::Stopped;
        std::optional<Lease> lease;
        if (m_params.leases) {
            lease = m_journal.takeLease(m_params.rowCount, m_params.leaseRows);
            if (!lease && m_journal.status() == Journal::Status::Ok) {
                // Every block is handed out, and a block whose last row waits to be settled counts as done: what
                // this station left pending (a kill, a journal or reader lost in the read-back) is settled before
                // the list is called done, or it would stay pending for good.
                const WriteEngine::End settled = m_engine.settlePending();
                if (settled == WriteEngine::End::Done)
                    return End::Done;
                if (settled == WriteEngine::End::Stopped)
                    return End::Stopped;
                if (m_journal.status() == Journal::Status::Refused) {
                    m_error = m_journal.errorText();
                    return End::Refused;
                }
                if (const std::optional<End> ended = waitForJournal())
                    return *ended;
                continue;
            }
            if (!lease && m_journal.status() == Journal::Status::Refused) {
                m_error = m_journal.errorText(); // the name taken over by another process, say
                return End::Refused;
            }
            if (!lease) {
                if (const std::optional<End> ended = waitForJournal())
                    return *ended;
                continue;
            }
            m_observer.leaseTaken(*lease, m_journal.heldLeases());
        }
        // Both modes record an intent before the write: what a crash left is settled first.
        WriteEngine::End end = m_engine.settlePending();
        std::vector<quint8> states;
        if (end == WriteEngine::End::Done) {
            // Only the block's rows are read, and their jobs made a piece at a time as the run reaches them: a
            // block, or a whole list, costs the same memory at any size.
            const int first = lease ? lease->firstRow : 0;
            const int last = lease ? std::min(m_params.rowCount, lease->firstRow + lease->rowCount) : m_params.rowCount;
            bool read = true;
            const int jobPiece = std::max(1, m_params.jobRows);
            for (int from = first; from < last && end == WriteEngine::End::Done; from += jobPiece) {
                const int rows = std::min(jobPiece, last - from);
                if (!m_journal.blockStates(from, rows, states)) {
                    read = false;
                    break;
                }
                QList<WriteJob> jobs;
                for (int row = from; row < from + rows; ++row)
                    if (states[size_t(row - from)] == Journal::RowFree)
                        jobs.append({row, m_epcOf(row).toUpper()});
                if (!jobs.isEmpty())
                    end = m_params.verify ? m_engine.runVerified(jobs) : m_engine.runUnverified(jobs);
            }
            if (!read) {
                if (const std::optional<End> ended = waitForJournal())
                    return *ended;
                continue;
            }
            if (end == WriteEngine::End::Done && !m_params.leases)
                return End::Done;
        }
        if (end == WriteEngine::End::Stopped)
            return End::Stopped;
        if (end != WriteEngine::End::JournalFailed)
            continue;
        if (m_journal.status() != Journal::Status::Refused) {
            if (const std::optional<End> ended = waitForJournal())
                return *ended;
            continue;
        }
        // A row was refused (another station's, or a released lease): take a lease again. The refusal's words
        // are kept first: the look at the rows below starts the journal's account afresh.
        const QString refusal = m_journal.errorText();
        std::vector<quint8> now;
        const int free = m_journal.rowStates(m_params.rowCount, now) ? freeRows(now) : -1;
        refusedInARow = free >= 0 && free == freeAtRefusal ? refusedInARow + 1 : 1;
        freeAtRefusal = free;
        if (refusedInARow >= 3) {
            m_error = refusal;
            return End::Refused;
        }
    }
}
