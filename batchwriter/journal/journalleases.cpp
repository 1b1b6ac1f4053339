/*
 * Shares a list out among stations in blocks of rows. takeLease gives this station a block, leases
 * lists them, and releaseLeases gives up the blocks of a station that is no longer at work so that
 * takeLease can hand them out again. Taking and releasing both lock the list's record inside a
 * transaction, so two stations cannot change the blocks of one list at the same time.
 */
#include "journal.h"

#include "journal_p.h"
#include "journalsql.h"

#include <QSqlQuery>

using namespace JournalDetail;

#include <algorithm>
#include <limits>

// Tries three sources in order: a block this station already holds, a released block, then new
// rows after the last block. An empty optional means a failure or that no block is left; only the
// failure reports an error.
std::optional<Lease> Journal::takeLease(int rowCount, int size)
{
    if (!usable(true))
        return std::nullopt;
    if (rowCount < 0 || size <= 0) {
        fail(tr("A lease of %1 rows of a list of %2 rows cannot be taken.").arg(size).arg(rowCount));
        return std::nullopt;
    }
    const QString what = tr("Cannot take a lease of the list");
    if (!fileUnchanged() || !beginWrite(what))
        return std::nullopt;
    std::optional<Lease> taken;
    QSqlError error;
    bool done = false;
    {
        QSqlQuery q(m_db);
        // All statements run through the one query q, so a result must be copied out before the
        // next run() replaces it.
        auto run = [&](const char *sql, const QVariantList &values, const QString &suffix = QString()) {
            q.prepare(QLatin1String(sql) + suffix);
            for (const QVariant &value : values)
                q.addBindValue(value);
            if (q.exec())
                return true;
            error = q.lastError();
            return false;
        };
        // Rows of [first, first + count) within the list that no event holds.
        auto freeRows = [&](int first, int count, int &free) {
            // Computed in 64 bits so that first + count cannot overflow, then cut to the list: a
            // block of 100 rows from row 200 in a list of 250 ends at 250.
            const int end = int(qMin<qint64>(qint64(first) + count, rowCount));
            if (end <= first) {
                free = 0;
                return true;
            }
            // A query of its own, leaving q alone.
            QSqlQuery c(m_db);
            c.prepare(QLatin1String(JournalSql::selectFreeInRange));
            c.addBindValue(m_listId);
            c.addBindValue(first);
            c.addBindValue(end);
            if (!c.exec() || !c.next()) {
                error = c.lastError();
                return false;
            }
            // The statement counts the rows in use: with 30 of rows 200 to 249 used, 50 - 30
            // leaves 20 free.
            free = end - first - int(c.value(0).toLongLong());
            return true;
        };
        auto leaseOf = [&](int first, int count) {
            Lease lease;
            lease.firstRow = first;
            lease.rowCount = count;
            lease.station = m_station;
            lease.state = QStringLiteral("held");
            return lease;
        };
        // Called on the spot, so that each early return leads to the one rollback or commit below.
        done = [&] {
            // The lock comes before any block is read; otherwise two stations could find the same
            // end and take the same rows.
            if (!run(JournalSql::lockList, {m_listId}, dialect().lockRows) || !q.next())
                return false;
            // The block this station holds, also from before a restart.
            if (!run(JournalSql::selectHeldLease, {m_listId, m_station}))
                return false;
            // Gathered first, because the loop below runs other statements on q.
            QList<std::array<qint64, 3>> held;
            while (q.next())
                held.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()});
            for (const auto &lease : held) {
                int free = 0;
                if (!freeRows(int(lease[1]), int(lease[2]), free))
                    return false;
                if (free > 0) {
                    // Taken back after a restart: the block now belongs to this process.
                    if (!run(JournalSql::markLeaseProcess, {processToken(), lease[0]}))
                        return false;
                    taken = leaseOf(int(lease[1]), int(lease[2]));
                    return true;
                }
                // No free row is left in this block, so it is closed and the next one is tried.
                if (!run(JournalSql::updateLeaseState, {QStringLiteral("done"), lease[0]}))
                    return false;
            }
            // A dead station's block, given up by an operator: its untried rows.
            if (!run(JournalSql::selectReleasedLease, {m_listId}))
                return false;
            QList<std::array<qint64, 3>> released;
            while (q.next())
                released.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()});
            for (const auto &lease : released) {
                int free = 0;
                if (!freeRows(int(lease[1]), int(lease[2]), free))
                    return false;
                if (free > 0) {
                    // The whole block changes hands, including rows already used; the states from
                    // rowStates still show which ones are taken.
                    if (!run(JournalSql::retakeLease, {m_station, nowUtc(), processToken(), lease[0]}))
                        return false;
                    taken = leaseOf(int(lease[1]), int(lease[2]));
                    return true;
                }
            }
            // The next block nobody has had yet.
            if (!run(JournalSql::selectLeaseEnd, {m_listId}) || !q.next())
                return false;
            // The first row after the blocks given out so far. With end 200, size 100 and 250
            // rows, the new block has 50 rows; with end 250, nothing is left, which is a success
            // without a lease.
            const qint64 end = q.value(0).toLongLong();
            if (end < 0 || end >= rowCount)
                return true;
            const int count = int(qMin<qint64>(size, rowCount - end));
            if (!run(JournalSql::insertLease, {m_listId, end, count, m_station, nowUtc(), processToken()}) || !q.next())
                return false;
            taken = leaseOf(int(end), count);
            return true;
        }();
        q.finish();
    }
    if (!done) {
        m_db.rollback();
        failQuery(what, error);
        return std::nullopt;
    }
    if (!m_db.commit()) {
        const QSqlError commitError = m_db.lastError();
        m_db.rollback();
        failQuery(what, commitError);
        return std::nullopt;
    }
    // From now on recordIntent accepts only rows inside this station's leases, and pendingEvents
    // reads only its own events. This is set even when no block was left.
    m_leased = true;
    return taken;
}

// Returns the list's leases, leaving out those whose numbers do not fit an int. After a read error
// the list may be incomplete.
QList<Lease> Journal::leases()
{
    QList<Lease> all;
    if (!usable(true))
        return all;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectLeases));
    q.addBindValue(m_listId);
    if (!q.exec()) {
        failQuery(tr("Cannot read the leases"), q.lastError());
        return all;
    }
    while (q.next()) {
        Lease lease;
        const qlonglong first = q.value(0).toLongLong(), count = q.value(1).toLongLong();
        if (first < 0 || first > std::numeric_limits<int>::max() || count < 0
            || count > std::numeric_limits<int>::max())
            continue;
        lease.firstRow = int(first);
        lease.rowCount = int(count);
        lease.station = q.value(2).toString();
        lease.state = q.value(3).toString();
        all.append(lease);
    }
    if (q.lastError().isValid())
        failQuery(tr("Cannot read the leases"), q.lastError());
    return all;
}

// Returns how many pending writes of the station were voided, which can be 0, or -1 on failure.
int Journal::releaseLeases(const QString &station)
{
    if (!usable(true))
        return -1;
    const QString what = tr("Cannot release the leases of station %1").arg(station);
    if (!beginWrite(what))
        return -1;
    // A live station's write in hand is never voided by another.
    QString holder;
    // stationClaimedElsewhere returns false both for a free name and for a failed query, so the
    // status has to be checked as well.
    if (stationClaimedElsewhere(station, holder) || m_status != Status::Ok) {
        const QString text = m_status != Status::Ok ? m_error : tr("the station is at work (%1)").arg(holder);
        const Status status = m_status != Status::Ok ? m_status : Status::Refused;
        m_db.rollback();
        fail(what + QStringLiteral(": ") + text, status);
        return -1;
    }
    int voided = -1;
    QSqlError error;
    {
        QSqlQuery q(m_db);
        bool done = false;
        q.prepare(QLatin1String(JournalSql::lockList) + dialect().lockRows);
        q.addBindValue(m_listId);
        if (q.exec() && q.next()) {
            // Releasing the blocks and voiding the pending writes belong together: if either
            // fails, neither is kept.
            q.prepare(QLatin1String(JournalSql::releaseStationLeases));
            q.addBindValue(m_listId);
            q.addBindValue(station);
            if (q.exec()) {
                q.prepare(QLatin1String(JournalSql::voidStationPending));
                q.addBindValue(m_listId);
                q.addBindValue(station);
                done = q.exec();
                if (done)
                    voided = q.numRowsAffected();
            }
        }
        if (!done)
            error = q.lastError();
        q.finish();
    }
    // voided stays -1 unless lock, release and voiding all ran. With no statement error to report,
    // the database's own error is used, as after a failed commit.
    if (voided < 0 || !m_db.commit()) {
        if (!error.isValid())
            error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return voided;
}
