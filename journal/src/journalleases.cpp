/*
 * Hands out blocks of a list's rows to stations, and gives up the blocks of a station that has
 * stopped. Taking a block is one write transaction: it confirms the station's name, locks the
 * list, then tries a block the station already holds, a released one, and at last a new one behind
 * those given out. The steps share one current query and one error, and a single place at the end
 * turns any failure into a rollback. Releasing locks the list as well before it changes leases and
 * pending writes together.
 */
#include "journal/journal.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QSqlQuery>

using namespace JournalDetail;

#include <algorithm>
#include <array>
#include <limits>

// An empty result has two meanings: a failure that was reported, or a list with no block left,
// which is no error and is committed like a success.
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
    QSqlQuery *q = nullptr;
    // Makes the statement the current query in q and finishes the one before, so results must be
    // read before the next call.
    auto run = [&](const char *sql, const QVariantList &values, const QString &suffix = QString()) {
        if (q)
            q->finish();
        q = runKept(QLatin1String(sql) + suffix, values, error);
        return q != nullptr;
    };
    // The stretches a statement gives: id, first row, row count.
    auto stretches = [&] {
        // Copied out whole, because the loops over the stretches call run again, which ends this
        // query.
        QList<std::array<qint64, 3>> found;
        while (q->next())
            found.append({q->value(0).toLongLong(), q->value(1).toLongLong(), q->value(2).toLongLong()});
        return found;
    };
    // Rows of [first, first + count) within the list that no event holds.
    auto freeRows = [&](int first, int count, int &free) {
        // Added in 64 bits, as first + count may not fit an int, then cut at the end of the list:
        // first 90 and count 20 in a list of 100 give end 100.
        const int end = int(qMin<qint64>(qint64(first) + count, rowCount));
        // A block that lies wholly behind the list's end has no free rows; that is not a failure.
        if (end <= first) {
            free = 0;
            return true;
        }
        if (!run(JournalSql::selectFreeInRange, {m_listId, first, end}) || !q->next())
            return false;
        // With rows 90 to 99 and 3 of them held by events, 7 are free.
        free = end - first - int(q->value(0).toLongLong());
        // A product's serials claimed by a scan or a TID hold their rows of the pool too (the journal lets no
        // serial of a GTIN have two events that are not failed, so none is counted twice).
        if (m_list.kind == QLatin1String("gtin")) {
            // Row r of the pool stands for serial firstSerial + r: with a first serial of 1000,
            // row 90 is serial 1090.
            const qint64 from = m_list.firstSerial + first;
            if (!run(JournalSql::selectClaimedInRange, {m_list.gtin, from, m_list.firstSerial + end, m_listId, m_list.count})
                || !q->next())
                return false;
            free -= int(q->value(0).toLongLong());
        }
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
    // Only while this process holds the station's name: one released or taken over leaves the leases alone.
    int held = -1;
    // Returns true when the work is done, even if no block was found, and false on any failure or
    // a lost station name. Each early return thus ends in the commit or rollback below.
    const bool done = [&] {
        held = touchStation(error);
        if (held != 1)
            return false;
        // The lock comes before any lease is read. Otherwise two stations could read the same end
        // and both take the block behind it.
        if (!run(JournalSql::lockList, {m_listId}, dialect().lockRows) || !q->next())
            return false;
        // The block this station holds, also from before a restart.
        if (!run(JournalSql::selectHeldLease, {m_listId, m_station}))
            return false;
        // The first block with a free row is given back whole, used rows included. Blocks without
        // one are marked done on the way, so they are not looked at as held again.
        for (const auto &lease : stretches()) {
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
            if (!run(JournalSql::updateLeaseState, {QStringLiteral("done"), lease[0]}))
                return false;
        }
        // A dead station's block, given up by an operator: its untried rows.
        if (!run(JournalSql::selectReleasedLease, {m_listId}))
            return false;
        // Unlike a held block, a released one without free rows keeps its state here.
        for (const auto &lease : stretches()) {
            int free = 0;
            if (!freeRows(int(lease[1]), int(lease[2]), free))
                return false;
            if (free > 0) {
                if (!run(JournalSql::retakeLease, {m_station, nowUtc(), processToken(), lease[0]}))
                    return false;
                taken = leaseOf(int(lease[1]), int(lease[2]));
                return true;
            }
        }
        // The next block nobody has had yet.
        if (!run(JournalSql::selectLeaseEnd, {m_listId, rowCount}))
            return false;
        // No row means that nothing has been leased yet, so the first block starts at row 0.
        const qint64 end = q->next() ? q->value(0).toLongLong() : 0;
        // The list is used up: taken stays empty, but the commit still keeps the blocks marked
        // done above.
        if (end < 0 || end >= rowCount)
            return true;
        // The last block may be shorter: size 50 with end 100 in a list of 120 rows gives 20.
        const int count = int(qMin<qint64>(size, rowCount - end));
        if (!run(JournalSql::insertLease, {m_listId, end, count, m_station, nowUtc(), processToken()}) || !q->next())
            return false;
        taken = leaseOf(int(end), count);
        return true;
    }();
    // A next() that gave no row has not filled error, so the query is asked for its own before it
    // is finished.
    if (q) {
        if (!done && !error.isValid())
            error = q->lastError();
        q->finish();
    }
    if (!done) {
        m_db.rollback();
        // No row touched means the name belongs to another process now. That is a refusal, not a
        // database error.
        if (held == 0)
            fail(what + QStringLiteral(": ") + tr("another process has taken the station name %1 over").arg(m_station),
                 Status::Refused);
        else
            failQuery(what, error);
        return std::nullopt;
    }
    if (!m_db.commit()) {
        // Kept before the rollback, which may replace the connection's last error.
        const QSqlError commitError = m_db.lastError();
        m_db.rollback();
        failQuery(what, commitError);
        return std::nullopt;
    }
    m_leased = true;
    return taken;
}

QList<Lease> Journal::leases()
{
    return readLeases(JournalSql::selectLeases);
}

QList<Lease> Journal::heldLeases()
{
    return readLeases(JournalSql::selectHeldLeases);
}

// On a read error the leases read so far are returned, so an empty or short list alone does not
// prove success.
QList<Lease> Journal::readLeases(const char *sql)
{
    QList<Lease> all;
    if (!usable(true))
        return all;
    QSqlError error;
    QSqlQuery *kept = runKept(QLatin1String(sql), {m_listId}, error, true);
    if (!kept) {
        failQuery(tr("Cannot read the leases"), error);
        return all;
    }
    QSqlQuery &q = *kept;
    while (q.next()) {
        Lease lease;
        const qlonglong first = q.value(0).toLongLong(), count = q.value(1).toLongLong();
        // Numbers that do not fit an int are skipped without an error, as the casts below would
        // change their value.
        if (first < 0 || first > std::numeric_limits<int>::max() || count < 0
            || count > std::numeric_limits<int>::max())
            continue;
        lease.firstRow = int(first);
        lease.rowCount = int(count);
        lease.station = q.value(2).toString();
        lease.state = q.value(3).toString();
        all.append(lease);
    }
    error = q.lastError();
    q.finish();
    if (error.isValid())
        failQuery(tr("Cannot read the leases"), error);
    return all;
}

// Returns how many pending writes were voided; 0 is a success and -1 a failure.
int Journal::releaseLeases(const QString &station)
{
    if (!usable(true))
        return -1;
    const QString what = tr("Cannot release the leases of station %1").arg(station);
    // Under row-level security a station's role changes only its own rows: another's would be left as they were
    // without a word.
    if (!m_role.isEmpty() && station != m_role) {
        fail(what + QStringLiteral(": ")
                 + tr("the role %1 changes only its own rows; release another station with the journal owner's role")
                       .arg(m_role.left(64)),
             Status::Refused);
        return -1;
    }
    if (!beginWrite(what))
        return -1;
    // A live station's write in hand is never voided by another.
    QString holder;
    // A claim that could not be read also returns false, so the status is tested too; without
    // that, a failed query would pass for a station that is gone. A claim by this very process
    // does not stop the release.
    if (stationClaimedElsewhere(station, holder) || m_status != Status::Ok) {
        // Text and status are copied first, since the fail below sets them anew.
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
        // Lock, leases, pending writes: voided stays -1 unless all three succeed, and then the
        // rollback undoes the whole. So no block is released while its station's pending writes
        // still stand.
        q.prepare(QLatin1String(JournalSql::lockList) + dialect().lockRows);
        q.addBindValue(m_listId);
        if (q.exec() && q.next()) {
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
    if (voided < 0 || !m_db.commit()) {
        if (!error.isValid())
            error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return voided;
}
