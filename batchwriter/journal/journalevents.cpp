/*
 * Keeps the journal's record of tag writes in the database. A write is journalled in two steps:
 * recordIntent inserts an event and returns its id, and recordOutcome later settles that event by
 * the id. An event whose second step never came is what pendingEvents hands back to be settled.
 * Before rows are issued, rowStates reads what the journal knows of each row and markHeldElsewhere
 * lays the other stations' leases over it. Failures are told by the return value (false, -1,
 * nullopt), with the reason passed to fail or failQuery.
 */
#include "journal.h"

#include "journal_p.h"
#include "journalsql.h"

#include <QSqlQuery>

using namespace JournalDetail;

#include <algorithm>

void Journal::markHeldElsewhere(std::vector<quint8> &states, const QList<Lease> &all, const QString &station)
{
    // Marks from an earlier call are cleared first, so a lease given back since then frees its
    // rows again and the function can be repeated on the same vector.
    for (quint8 &state : states)
        if (state == RowElsewhere)
            state = RowFree;
    for (const Lease &lease : all) {
        if (lease.station == station || lease.state != QLatin1String("held") || lease.firstRow < 0)
            continue;
        // The end is cut to the list, and a negative rowCount counts as 0. With 120 states, a
        // lease of 50 rows from row 100 marks rows 100 to 119. Only free rows are marked, so a row
        // with a journalled state keeps it.
        const size_t end = std::min(states.size(), size_t(lease.firstRow) + size_t(std::max(0, lease.rowCount)));
        for (size_t row = size_t(lease.firstRow); row < end; ++row)
            if (states[row] == RowFree)
                states[row] = RowElsewhere;
    }
}

bool Journal::rowStates(int rowCount, std::vector<quint8> &states)
{
    // On any failure every row reads as taken, so a careless caller issues nothing.
    states.assign(size_t(rowCount > 0 ? rowCount : 0), RowPending);
    if (!usable(true))
        return false;
    if (rowCount < 0)
        return fail(tr("A list cannot have %1 rows.").arg(rowCount));
    std::fill(states.begin(), states.end(), quint8(RowFree));
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectRowStates));
    for (int i = 0; i < 2; ++i) { // the list's events, then its writes by hand
        q.addBindValue(m_listId);
        q.addBindValue(rowCount);
    }
    if (!q.exec()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), q.lastError());
    }
    // Each value packs the row above two bits of state: 22 is row 5 (22 >> 2) in state 2 (22 & 3).
    // Rows outside the list are skipped, which also keeps the index inside the vector.
    while (q.next()) {
        const qlonglong packed = q.value(0).toLongLong();
        const qlonglong row = packed >> 2;
        const int state = int(packed & 3);
        if (row >= 0 && row < rowCount && state != RowFree)
            states[size_t(row)] = quint8(state);
    }
    // next() returns false at the end and on an error alike. Without this check a read cut short
    // would leave the unread rows looking free.
    if (q.lastError().isValid()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), q.lastError());
    }
    return true;
}

std::optional<QString> Journal::epcWrittenTo(const QString &tid)
{
    // Methods that bind m_listId ask usable(true); this one and recordOutcome work without the
    // list and ask usable(false). An empty result here covers an unknown tag, an empty tid and a
    // failed lookup.
    if (!usable(false) || tid.isEmpty())
        return std::nullopt;
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::selectEpcWrittenTo));
    q.addBindValue(tid);
    if (!q.exec()) {
        failQuery(tr("Cannot look the tag up"), q.lastError());
        return std::nullopt;
    }
    if (q.next())
        return q.value(0).toString();
    if (q.lastError().isValid())
        failQuery(tr("Cannot look the tag up"), q.lastError());
    return std::nullopt;
}

// Returns the id for recordOutcome, or -1 with nothing recorded. The checks on station, lease and
// manual writes run in the same transaction as the insert, so each exit between beginWrite and the
// commit has to roll back.
qint64 Journal::recordIntent(int row, const QString &epc, const QString &tid, const QString &epcBefore)
{
    if (!usable(true))
        return -1;
    if (row < 0) {
        fail(tr("Row %1 is not a row of a list.").arg(row));
        return -1;
    }
    // From here on the canonical form is used for the check against manual writes and for the
    // insert, so both compare and store the same spelling.
    const std::optional<QString> canonical = canonicalEpc(epc);
    if (!canonical) {
        fail(tr("Row %1: \"%2\" is not an EPC of 96 bits (24 hexadecimal digits); it is not written.")
                 .arg(row + 1)
                 .arg(epc.left(40)),
             Status::Refused);
        return -1;
    }
    if (!fileUnchanged())
        return -1;
    const QString what = tr("Cannot record the write of %1").arg(*canonical);
    if (!beginWrite(what))
        return -1;
    qint64 id = -1;
    {
        // The query lives in its own scope so that it is gone before the commit; the exits inside
        // finish it before they roll back. Errors are copied first, because finish and rollback
        // may clear them.
        QSqlQuery q(m_db);
        // Only while this process still holds the station's name, which this also keeps fresh.
        const int held = touchStation(q);
        const bool ran = held >= 0;
        const QSqlError claimError = ran ? QSqlError() : q.lastError();
        q.finish();
        // A negative count is a failed query and reports the database error; any other count but 1
        // means the station name is lost, and the write is refused.
        if (held != 1) {
            m_db.rollback();
            if (!ran)
                failQuery(what, claimError);
            else
                fail(what + QStringLiteral(": ") + tr("another process has taken the station name %1 over").arg(m_station),
                     Status::Refused);
            return -1;
        }
        // The two branches test opposite things: without leasing, a lease found for the row
        // refuses the write; with leasing, finding none does.
        if (!m_leased) {
            // Not inside a block another station holds.
            q.prepare(QLatin1String(JournalSql::selectOtherLeaseForRow) + dialect().shareRows);
            q.addBindValue(m_listId);
            q.addBindValue(m_station);
            q.addBindValue(row);
            q.addBindValue(row);
            const bool ran = q.exec();
            const bool taken = ran && q.next();
            const QString holder = taken ? q.value(0).toString() : QString();
            const QSqlError error = ran ? QSqlError() : q.lastError();
            q.finish();
            if (!ran || taken) {
                m_db.rollback();
                if (!ran)
                    failQuery(what, error);
                else
                    fail(what + QStringLiteral(": ") + tr("row %1 is in a lease of station %2").arg(row + 1).arg(holder),
                         Status::Refused);
                return -1;
            }
        } else {
            // Only inside a lease this station holds; the lease stays held until the commit, so a release
            // cannot slip in between.
            q.prepare(QLatin1String(JournalSql::selectOwnLeaseForRow) + dialect().shareRows);
            q.addBindValue(m_listId);
            q.addBindValue(m_station);
            q.addBindValue(row);
            q.addBindValue(row);
            // A failed query and an empty result both end here; only the first leaves a valid
            // error, which picks the message.
            if (!q.exec() || !q.next()) {
                const QSqlError error = q.lastError();
                q.finish();
                m_db.rollback();
                if (error.isValid())
                    failQuery(what, error);
                else
                    fail(what + QStringLiteral(": ") + tr("row %1 is not in a lease of station %2").arg(row + 1).arg(m_station),
                         Status::Refused);
                return -1;
            }
            q.finish();
        }
        // An EPC written by hand is not issued again, from whatever list.
        q.prepare(QLatin1String(JournalSql::selectManualWrite));
        q.addBindValue(*canonical);
        const bool checked = q.exec();
        const QSqlError manualError = checked ? QSqlError() : q.lastError();
        const bool byHand = checked && q.next();
        q.finish();
        if (!checked || byHand) {
            m_db.rollback();
            if (!checked)
                failQuery(what, manualError);
            else
                fail(what + QStringLiteral(": ") + tr("it was written into a tag by hand"), Status::Refused);
            return -1;
        }
        q.prepare(QLatin1String(JournalSql::insertIntent));
        q.addBindValue(nowUtc());
        q.addBindValue(m_station);
        q.addBindValue(m_listId);
        q.addBindValue(row);
        q.addBindValue(*canonical);
        q.addBindValue(textOrNull(tid));
        q.addBindValue(text(epcBefore));
        q.addBindValue(processToken());
        q.addBindValue(textOrNull(tid));
        if (!q.exec()) {
            const QSqlError error = q.lastError();
            q.finish();
            m_db.rollback();
            failQuery(what, error);
            return -1;
        }
        // An insert that ran but returned no row leaves id at -1, which is handled below as a
        // refusal, not as a database error.
        if (q.next())
            id = q.value(0).toLongLong();
        q.finish();
    }
    if (id < 0) {
        m_db.rollback();
        fail(what + QStringLiteral(": ") + tr("the tag %1 already holds a list EPC").arg(tid), Status::Refused);
        return -1;
    }
    // The id is given out only after the commit, so a caller holding one has an event that is
    // really in the journal.
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return id;
}

bool Journal::recordOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack)
{
    if (!usable(false))
        return false;
    if (result == TagResult::Pending)
        return fail(tr("An outcome cannot be pending."));
    if (attempts < 0)
        return fail(tr("A write cannot take %1 attempts.").arg(attempts));
    const QString what = tr("Cannot record the outcome of event %1").arg(id);
    if (!m_db.transaction())
        return failQuery(what, m_db.lastError());
    int changed = 0;
    {
        QSqlQuery q(m_db);
        q.prepare(QLatin1String(JournalSql::updateOutcome));
        q.addBindValue(tagResultText(result));
        q.addBindValue(attempts);
        q.addBindValue(text(epcReadBack));
        q.addBindValue(id);
        if (!q.exec()) {
            const QSqlError error = q.lastError();
            q.finish();
            m_db.rollback();
            return failQuery(what, error);
        }
        changed = q.numRowsAffected();
    }
    // Exactly one event must change. Any other count, including the -1 Qt gives when the number is
    // unknown, is rolled back and refused.
    if (changed != 1) {
        m_db.rollback();
        return fail(what + QStringLiteral(": ") + tr("no such pending event"), Status::Refused);
    }
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        return failQuery(what, error);
    }
    return true;
}

bool Journal::beginWrite(const QString &what)
{
    // Opens the transaction with the dialect's own statement instead of m_db.transaction(). After
    // true, the caller must end it with commit or rollback.
    QSqlQuery q(m_db);
    if (!q.exec(dialect().beginWrite))
        return failQuery(what, q.lastError());
    return true;
}


QList<TagEvent> Journal::pendingEvents()
{
    QList<TagEvent> events;
    if (!usable(true))
        return events;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // On a server or with leasing, other stations write to the same list, so only this station's
    // events are asked for; that query takes the station as a second value.
    const bool shared = m_server || m_leased;
    q.prepare(QLatin1String(shared ? JournalSql::selectOwnPending : JournalSql::selectPending));
    q.addBindValue(m_listId);
    if (shared)
        q.addBindValue(m_station);
    if (!q.exec()) {
        failQuery(tr("Cannot read the pending writes"), q.lastError());
        return events;
    }
    while (q.next()) {
        TagEvent event;
        event.id = q.value(0).toLongLong();
        event.utc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toUTC();
        event.station = q.value(2).toString();
        const qlonglong row = q.value(3).toLongLong();
        // Numbers that do not fit an int are replaced, not wrapped: a stored row of 2147483648
        // becomes -1, and such an attempts count becomes 0.
        event.row = row >= 0 && row <= std::numeric_limits<int>::max() ? int(row) : -1;
        event.epc = q.value(4).toString();
        event.tid = q.value(5).toString();
        event.epcBefore = q.value(6).toString();
        const qlonglong attempts = q.value(7).toLongLong();
        event.attempts = attempts >= 0 && attempts <= std::numeric_limits<int>::max() ? int(attempts) : 0;
        // A result text that is not recognised reads as pending, so the event still comes up for
        // settling.
        event.result = tagResultFromText(q.value(8).toString()).value_or(TagResult::Pending);
        event.epcReadBack = q.value(9).toString();
        event.process = q.value(10).toString();
        // Another process's write in hand, while it still works under its station name: not ours to settle.
        if (!event.process.isEmpty() && event.process != processToken() && !q.isNull(11)) {
            // Reached only for an event of another process whose station columns are filled. If
            // that process is dead, the event falls through and is returned like our own.
            StationProcess claim;
            claim.process = event.process;
            claim.host = q.value(11).toString();
            claim.pid = q.value(12).toLongLong();
            claim.started = q.value(13).toString();
            claim.heartbeatUtc = q.value(14).toString();
            if (processAlive(claim))
                continue;
        }
        events.append(event);
    }
    // Events read before a failure are still returned; the failure itself is told only through
    // failQuery.
    if (q.lastError().isValid())
        failQuery(tr("Cannot read the pending writes"), q.lastError());
    return events;
}
