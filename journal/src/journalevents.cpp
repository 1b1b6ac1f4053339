/*
 * Records each tag write as a pending event, settles it with an outcome, and reads back which rows
 * and serials are taken. recordIntent checks the EPC, the serial and the lock, then inserts only
 * while the station name and the leases allow it: in one statement on a server, in a transaction
 * of several otherwise. The ID it returns is what recordOutcome needs, and events never settled
 * come back through pendingEvents and listsPendingHere. Most statements run through runKept, whose
 * queries stay with the journal, so each result is finished once read. Failures end in fail or
 * failQuery, which set the error the caller sees.
 */
#include "journal/journal.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include "gs1/epc.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <limits>

using namespace JournalDetail;

#include <algorithm>

// Overlays other stations' held leases on states read earlier. Old RowElsewhere marks are cleared
// first, so a lease released since then frees its rows again, and only free rows are marked, so a
// pending, written or void row keeps its state.
void Journal::markHeldElsewhere(std::vector<quint8> &states, const QList<Lease> &all, const QString &station)
{
    for (quint8 &state : states)
        if (state == RowElsewhere)
            state = RowFree;
    for (const Lease &lease : all) {
        // A negative first row must be skipped before the cast below, which would turn it into a
        // huge index.
        if (lease.station == station || lease.state != QLatin1String("held") || lease.firstRow < 0)
            continue;
        // The lease is cut to the vector: with 100 states, a lease of 20 rows from row 90 marks
        // rows 90 to 99. Adding as size_t also keeps a large first row from overflowing an int.
        const size_t end = std::min(states.size(), size_t(lease.firstRow) + size_t(std::max(0, lease.rowCount)));
        for (size_t row = size_t(lease.firstRow); row < end; ++row)
            if (states[row] == RowFree)
                states[row] = RowElsewhere;
    }
}

bool Journal::rowStates(int rowCount, std::vector<quint8> &states)
{
    return blockStates(0, rowCount, states);
}

// Index 0 of `states` is `firstRow`, not row 0 of the list. The rows' own events and writes by
// hand are read first; for a GTIN list, serials claimed by other ways then fill rows still free.
// Leases are not looked at here; markHeldElsewhere adds them.
bool Journal::blockStates(int firstRow, int rowCount, std::vector<quint8> &states)
{
    // On any failure every row reads as taken, so a careless caller issues nothing.
    states.assign(size_t(rowCount > 0 ? rowCount : 0), RowPending);
    if (!usable(true))
        return false;
    if (rowCount < 0 || firstRow < 0)
        return fail(tr("A list cannot have %1 rows.").arg(rowCount < 0 ? rowCount : firstRow));
    std::fill(states.begin(), states.end(), quint8(RowFree));
    // Widened before adding, so that a block near the largest int does not overflow.
    const qint64 end = qint64(firstRow) + rowCount;
    QSqlError error;
    QSqlQuery *q = runKept(QLatin1String(JournalSql::selectRowStates),
                           {m_listId, firstRow, end, m_listId, firstRow, end}, error, true); // events, then writes by hand
    if (q) {
        while (q->next()) {
            // Each value packs the row and a two-bit state: 30 is row 7 (30 >> 2) with state 2 (30
            // & 3). In a block starting at row 5 it lands at index 2. The range check below guards
            // the vector against rows outside the block.
            const qlonglong packed = q->value(0).toLongLong();
            const qlonglong row = packed >> 2;
            const int state = int(packed & 3);
            if (row >= firstRow && row < end && state != RowFree)
                states[size_t(row - firstRow)] = quint8(state);
        }
        error = q->lastError();
        q->finish();
    }
    if (q && !error.isValid() && m_list.kind == QLatin1String("gtin")) {
        // Serials of the pool claimed by a scan or a TID (in the claims' rows, or in another list of the GTIN):
        // taken as the rows they would be.
        const qint64 from = m_list.firstSerial + firstRow;
        q = runKept(QLatin1String(JournalSql::selectClaimedSerials),
                    {m_list.firstSerial, m_list.gtin, from, from + rowCount, m_listId, m_list.count}, error, true);
        if (q) {
            while (q->next()) {
                // A serial neither written nor void, be it failed, pending or unreadable, marks
                // its row pending, so the row is not given out again.
                const qlonglong row = q->value(0).toLongLong();
                const std::optional<TagResult> result = tagResultFromText(q->value(1).toString());
                if (row >= firstRow && row < end && states[size_t(row - firstRow)] == RowFree)
                    states[size_t(row - firstRow)] = result == TagResult::Written ? RowWritten
                                                     : result == TagResult::Void  ? RowVoid
                                                                                  : RowPending;
            }
            error = q->lastError();
            q->finish();
        }
    }
    // A failure in either query discards what was read so far: a half-read block would show taken
    // rows as free.
    if (!q || error.isValid()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), error);
    }
    return true;
}

// An empty result means no EPC was found, an empty TID or a failure; only the journal's error
// state tells these apart.
std::optional<QString> Journal::epcWrittenTo(const QString &tid)
{
    if (!usable(false) || tid.isEmpty())
        return std::nullopt;
    QSqlError error;
    QSqlQuery *q = runKept(QLatin1String(JournalSql::selectEpcWrittenTo), {tid}, error);
    std::optional<QString> epc;
    if (q) {
        if (q->next())
            epc = q->value(0).toString();
        error = q->lastError();
        q->finish();
    }
    if (error.isValid()) {
        failQuery(tr("Cannot look the tag up"), error);
        return std::nullopt;
    }
    return epc;
}

namespace {

// The 17 digits of an SSCC (its check digit aside) an SSCC-96 identity holds: the extension digit, the company
// prefix, the serial reference.
std::string ssccDigits(const gs1::Identity &id)
{
    // Without a reference, substr(1) below would throw.
    if (id.reference.empty())
        return std::string();
    // Company prefix 0614141 with reference 1234567890 gives 1, 0614141 and 234567890, that is
    // 10614141234567890.
    return id.reference.substr(0, 1) + id.companyPrefix + id.reference.substr(1);
}

} // namespace

// The serial of a scan is the tag's as its EPC says it: a GTIN's serial, an SSCC; nothing else is recorded.
bool Journal::serialFits(int row, const QString &epc, const TagSerial &serial, qint64 &serialValue)
{
    const auto refuse = [&](const QString &why) {
        return fail(tr("Row %1: %2; it is not written.").arg(row + 1).arg(why), Status::Refused);
    };
    if (!m_list.claims())
        return refuse(tr("a scanned tag belongs in the list of its product"));
    if (serial.scanText.size() > TagSerial::maxScanText)
        return refuse(tr("the scanned text is longer than %1 characters").arg(TagSerial::maxScanText));
    gs1::Identity id;
    // Kept in a variable because the string_view below points into its bytes.
    const QByteArray hex = epc.toLatin1();
    gs1::Epc bytes{};
    if (!gs1::parseHex(std::string_view(hex.constData(), size_t(hex.size())), bytes).ok()
        || !gs1::decode(bytes.data(), bytes.size(), id).ok())
        return refuse(tr("%1 is no GS1 identity").arg(epc));
    // An SSCC has 18 digits, but the EPC does not hold the last one, the check digit, so only the
    // first 17 are compared.
    if (serial.source == TagSerial::Source::Sscc) {
        if (m_list.kind != QLatin1String("sscc") || id.scheme != gs1::Scheme::Sscc96 || serial.sscc.size() != 18
            || QString::fromStdString(ssccDigits(id)) != serial.sscc.left(17))
            return refuse(tr("%1 is not the SSCC %2").arg(epc, serial.sscc.left(18)));
        // An SSCC has no serial number of its own; -1 makes recordIntent bind NULL in that column.
        serialValue = -1;
        return true;
    }
    if (m_list.kind != QLatin1String("gtin") || serial.gtin != m_list.gtin || id.scheme != gs1::Scheme::Sgtin96
        || QString::fromStdString(gs1::gtinOf(id)) != serial.gtin)
        return refuse(tr("%1 is no serial of the GTIN %2").arg(epc, m_list.gtin));
    if (serial.source == TagSerial::Source::Pool) {
        // A pool's serial is its row's: the journal says which, not the caller.
        if (row < 0 || row >= m_list.count)
            return refuse(tr("the pool of %1 has %2 serials").arg(m_list.gtin).arg(m_list.count));
        // With a first serial of 1000, row 5 must carry serial 1005, whatever serial the caller
        // passed in.
        serialValue = m_list.firstSerial + row;
    } else {
        serialValue = serial.serial;
    }
    // The EPC is what goes into the tag, so its serial must equal the one recorded; otherwise the
    // journal would block one serial while the tag carries another.
    if (qint64(id.serial) != serialValue)
        return refuse(tr("%1 holds serial %2, not %3").arg(epc).arg(id.serial).arg(serialValue));
    return true;
}

// Returns the new event's ID, or -1 with the error set. The arguments are checked before a
// transaction is opened. `row` is taken as given for a list or pool row, but a claim gets its row
// from the journal, and m_lastIntentRow tells the caller which one it was.
qint64 Journal::recordIntent(int row, const QString &epc, const QString &tid, const QString &epcBefore, TagLock lock,
                             const QString &keyFingerprint, const TagSerial *serial)
{
    // Reset first, so that after a failed call no row of an earlier intent is taken for this one.
    m_lastIntentRow = -1;
    if (!usable(true))
        return -1;
    // A claim is a serial that does not come from the pool, an SSCC included. Its row is found in
    // prepareSerial, so a negative row is accepted for it.
    const bool claim = serial && serial->source != TagSerial::Source::Pool;
    if (row < 0 && !claim) {
        fail(tr("Row %1 is not a row of a list.").arg(row));
        return -1;
    }
    // From here on the canonical form is used for checks and binding, so that one EPC written in
    // two ways is not taken for two.
    const std::optional<QString> canonical = canonicalEpc(epc);
    if (!canonical) {
        fail(tr("Row %1: \"%2\" is not an EPC of 96 bits (24 hexadecimal digits); it is not written.")
                 .arg(row + 1)
                 .arg(epc.left(40)),
             Status::Refused);
        return -1;
    }
    // Without its serial, the event could not be checked against serials given already.
    if (!serial && m_list.claims()) {
        fail(tr("Row %1: a tag of a product's serials is recorded with its serial.").arg(row + 1));
        return -1;
    }
    qint64 serialValue = -1;
    if (serial && !serialFits(row, *canonical, *serial, serialValue))
        return -1;
    static const QRegularExpression fingerprintForm(QStringLiteral("^[0-9a-f]{16}$"));
    // A fingerprint goes only with a lock that is asked for, and must be 16 lowercase hex digits:
    // Asked with an empty one passes, None with one is turned down.
    if ((lock != TagLock::None && lock != TagLock::Asked)
        || (!keyFingerprint.isEmpty() && (lock == TagLock::None || !fingerprintForm.match(keyFingerprint).hasMatch()))) {
        fail(tr("Row %1: an intent's lock is none or asked, with a key fingerprint of 16 hex digits or none.")
                 .arg(row + 1));
        return -1;
    }
    if (!fileUnchanged())
        return -1;
    const QString what = tr("Cannot record the write of %1").arg(*canonical);
    const bool sscc = serial && serial->source == TagSerial::Source::Sscc;
    // Recorded only while this process still holds the station's name (which this also keeps fresh), and, once
    // a lease is taken, only inside a lease this station holds, else outside the blocks others hold. A claim's row
    // lies above the pool, in no lease.
    const bool ownLease = m_leased && !claim;
    const QVariantList touch{nowUtc(), m_station, processToken()};
    // The order is that of the insert's parameters. The row sits at index 3, where prepareSerial
    // replaces it for a claim, and the time comes first, where keepIntent's argument is taken
    // from. TID and EPC are bound a second time at the end.
    QVariantList insert{nowUtc(),     m_station,       m_listId,       row,           *canonical,
                        textOrNull(tid), text(epcBefore), processToken(), tagLockText(lock),
                        textOrNull(keyFingerprint), m_placeId >= 0 ? QVariant(m_placeId) : nullNumber(),
                        serial && !sscc ? QVariant(serial->gtin) : nullText(),
                        serialValue >= 0 ? QVariant(serialValue) : nullNumber(),
                        sscc ? QVariant(serial->sscc.left(18)) : nullText(),
                        serial ? QVariant(TagSerial::sourceText(serial->source)) : nullText(),
                        serial ? textOrNull(serial->scanText) : nullText(),
                        serial ? textOrNull(serial->otherAis.left(TagSerial::maxScanText)) : nullText(),
                        textOrNull(tid), *canonical};
    QSqlError error;
    // What intentRefused judges: `held` is 1 while this process has the station name, and `id`
    // stays -1 when nothing was inserted.
    int held = -1;
    bool leaseOk = false;
    bool given = false;
    QString holder;
    qint64 id = -1;
    // In the transaction, before the insert: a claim's row (the next above the pool), and whether the serial was
    // given already (the unique index holds the rule; this says it in words).
    const auto prepareSerial = [&]() {
        if (!serial)
            return true;
        if (claim) {
            // On a server, other stations may be claiming at the same moment; holding the list's
            // row until the commit keeps two claims from getting the same number.
            QSqlQuery *q = m_server ? runKept(QLatin1String(JournalSql::lockListRow), {m_listId}, error) : nullptr;
            if (m_server && !q)
                return false;
            if (q)
                q->finish();
            q = runKept(QLatin1String(JournalSql::selectNextClaimRow), {m_list.count, m_listId, m_list.count}, error);
            if (!q)
                return false;
            const qint64 next = q->next() ? q->value(0).toLongLong() : -1;
            q->finish();
            // Rows 0 to count - 1 belong to the pool, so with 1000 serials a claim's row is 1000
            // or higher. A missing result (-1) fails this check too, as does a row that no longer
            // fits an int.
            if (next < m_list.count || next > std::numeric_limits<int>::max()) {
                error = QSqlError();
                return false;
            }
            // Both the parameter and the prepared values change, since the lease check, the
            // messages and m_lastIntentRow use `row` while the insert uses the list.
            row = int(next);
            insert[3] = row;
        }
        QSqlQuery *q = sscc ? runKept(QLatin1String(JournalSql::selectSsccGiven), {serial->sscc.left(18)}, error)
                            : runKept(QLatin1String(JournalSql::selectSerialGiven), {serial->gtin, serialValue}, error);
        if (!q)
            return false;
        given = q->next() && q->value(0).toLongLong() > 0;
        q->finish();
        return true;
    };
    const auto refusedAsGiven = [&]() {
        if (!given)
            return false;
        fail(what + QStringLiteral(": ")
                 + (sscc ? tr("the SSCC %1 was given already").arg(serial->sscc.left(18))
                         : tr("serial %1 of GTIN %2 was given already").arg(serialValue).arg(serial->gtin)),
             Status::Refused);
        return true;
    };
    if (m_server) {
        // One statement, committed on its own: the lease stays held from its look until the commit, so a
        // release cannot slip in between. A claim is numbered in a transaction that holds its list's row.
        static const QString own = JournalSql::insertIntentChecked(true), others = JournalSql::insertIntentChecked(false);
        if (claim && !beginWrite(what))
            return -1;
        // Only a claim opened a transaction; for other rows the single statement stands on its own
        // and there is nothing to roll back.
        const auto rollback = [&] {
            if (claim)
                m_db.rollback();
        };
        if (!prepareSerial()) {
            rollback();
            failQuery(what, error);
            return -1;
        }
        if (refusedAsGiven()) {
            rollback();
            return -1;
        }
        // Built only now, because prepareSerial may have changed the row.
        const QVariantList lease{m_listId, m_station, row, row};
        QSqlQuery *q = runKept(ownLease ? own : others, touch + lease + insert, error);
        if (!q || !q->next()) {
            if (q) {
                error = q->lastError();
                q->finish();
            }
            rollback();
            failQuery(what, error);
            return -1;
        }
        id = q->isNull(0) ? -1 : q->value(0).toLongLong();
        held = q->value(1).toInt();
        holder = q->value(2).toString();
        // The third column names a lease's station, or is NULL when no lease was found. Under a
        // lease of our own it must be there; without one it must be NULL.
        leaseOk = ownLease != q->isNull(2);
        q->finish();
        if (intentRefused(what, row, *canonical, tid, held, leaseOk, holder, id)) {
            rollback();
            return -1;
        }
        // Other rows were committed with their statement; a claim becomes lasting only here.
        if (claim && !m_db.commit()) {
            error = m_db.lastError();
            m_db.rollback();
            failQuery(what, error);
            return -1;
        }
        m_lastIntentRow = row;
        // keepIntent runs after the commit, so a -1 from here does not undo the event in the
        // database.
        return keepIntent(id, insert.first().toString(), row, *canonical, tid, epcBefore, serial, serialValue) ? id : -1;
    }
    if (!beginWrite(what))
        return -1;
    // False means a statement failed and `error` says why. True means the steps ran as far as they
    // could, with the verdict left in held, given, leaseOk and id for the check below.
    const bool ran = [&] {
        held = touchStation(error);
        // A count other than 1 stops here: not negative, it is a lost station name, which
        // intentRefused reports; negative, it is a database error.
        if (held != 1)
            return held >= 0;
        if (!prepareSerial())
            return false;
        // leaseOk is still false at this point, so refusedAsGiven must be asked before
        // intentRefused, or a serial given already would be reported as a lease problem.
        if (given)
            return true;
        const QVariantList lease{m_listId, m_station, row, row};
        QSqlQuery *q = runKept(QLatin1String(ownLease ? JournalSql::selectOwnLeaseForRow
                                                      : JournalSql::selectOtherLeaseForRow),
                               lease, error);
        if (!q)
            return false;
        const bool found = q->next();
        holder = found ? q->value(0).toString() : QString();
        q->finish();
        // With a lease of our own the row must be found in it; without one, it must not be found
        // in another station's.
        leaseOk = ownLease == found;
        if (!leaseOk)
            return true;
        q = runKept(QLatin1String(JournalSql::insertIntent), insert, error);
        if (!q)
            return false;
        // No returned row leaves `id` at -1: the insert declined, and intentRefused works out why.
        if (q->next())
            id = q->value(0).toLongLong();
        q->finish();
        return true;
    }();
    // The refusals set their own message, so failQuery is called only when a statement failed;
    // either way the transaction, with the station's refresh in it, is rolled back.
    if (!ran || (held == 1 && refusedAsGiven()) || intentRefused(what, row, *canonical, tid, held, leaseOk, holder, id)) {
        m_db.rollback();
        if (!ran)
            failQuery(what, error);
        return -1;
    }
    if (!m_db.commit()) {
        error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    m_lastIntentRow = row;
    return keepIntent(id, insert.first().toString(), row, *canonical, tid, epcBefore, serial, serialValue) ? id : -1;
}

// An empty GTIN means the SSCC is looked up and `serial` is ignored. An empty result is a failed
// lookup and must not be read as "not given".
std::optional<bool> Journal::serialGiven(const QString &gtin, qint64 serial, const QString &sscc)
{
    if (!usable(false))
        return std::nullopt;
    QSqlError error;
    QSqlQuery *q = gtin.isEmpty() ? runKept(QLatin1String(JournalSql::selectSsccGiven), {sscc}, error)
                                  : runKept(QLatin1String(JournalSql::selectSerialGiven), {gtin, serial}, error);
    std::optional<bool> given;
    if (q) {
        if (q->next())
            given = q->value(0).toLongLong() > 0;
        error = q->lastError();
        q->finish();
    }
    if (!given || error.isValid()) {
        failQuery(tr("Cannot look the serial up"), error);
        return std::nullopt;
    }
    ok();
    return given;
}

std::optional<QList<ListIdentity>> Journal::listsPendingHere()
{
    if (!usable(false))
        return std::nullopt;
    QSqlError error;
    QSqlQuery *q = runKept(QLatin1String(JournalSql::selectListsPendingHere), {m_station}, error);
    if (!q) {
        failQuery(tr("Cannot read the pending writes"), error);
        return std::nullopt;
    }
    // Lists of other kinds are passed over, as only these two can be rebuilt from kind and key.
    QList<ListIdentity> lists;
    while (q->next()) {
        const QString kind = q->value(0).toString();
        const QString key = q->value(1).toString();
        // The prefix "gtin:" has five characters, so "gtin:09506000134352" yields 09506000134352.
        if (kind == QLatin1String("sscc"))
            lists.append(ListIdentity::ssccs());
        else if (key.startsWith(QLatin1String("gtin:")))
            lists.append(ListIdentity::gtinSerials(key.mid(5), 0)); // the journal keeps its first serial
    }
    error = q->lastError();
    q->finish();
    // An error midway gives no list at all, so a partial one is not taken for complete.
    if (error.isValid()) {
        failQuery(tr("Cannot read the pending writes"), error);
        return std::nullopt;
    }
    return lists;
}

// Returns true when the intent is refused; fail returns false, hence the negation. The order
// matters: with the name or the lease lost the insert does not go through either, so those causes
// are checked before a missing ID is blamed on the EPC or the tag.
bool Journal::intentRefused(const QString &what, int row, const QString &epc, const QString &tid, int claimHeld,
                            bool leaseOk, const QString &holder, qint64 id)
{
    if (claimHeld != 1)
        return !fail(what + QStringLiteral(": ")
                         + tr("another process has taken the station name %1 over").arg(m_station),
                     Status::Refused);
    if (!leaseOk && m_leased)
        return !fail(what + QStringLiteral(": ")
                         + tr("row %1 is not in a lease of station %2").arg(row + 1).arg(m_station),
                     Status::Refused);
    if (!leaseOk)
        return !fail(what + QStringLiteral(": ") + tr("row %1 is in a lease of station %2").arg(row + 1).arg(holder),
                     Status::Refused);
    // Not inserted: the EPC went into a tag by hand, or the tag holds a list EPC already.
    if (id < 0 && epcKnownAs(epc) == QLatin1String("manual"))
        return !fail(what + QStringLiteral(": ") + tr("it was written into a tag by hand"), Status::Refused);
    if (id < 0)
        return !fail(what + QStringLiteral(": ") + tr("the tag %1 already holds a list EPC").arg(tid),
                     Status::Refused);
    return false;
}

// Settles a pending event, once: a second outcome for the same ID changes no row and is refused.
// `attempts` may be 0, and the lock may be left out, but not still be asked.
bool Journal::recordOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack,
                            std::optional<TagLock> lock)
{
    if (!usable(false))
        return false;
    if (result == TagResult::Pending)
        return fail(tr("An outcome cannot be pending."));
    if (attempts < 0)
        return fail(tr("A write cannot take %1 attempts.").arg(attempts));
    if (lock == TagLock::Asked)
        return fail(tr("An outcome's lock cannot be still asked."));
    // A missing lock is bound as a NULL with a type, twice, because the statement takes it in two
    // places.
    const QVariant lockText = lock ? QVariant(tagLockText(*lock)) : QVariant(QMetaType(QMetaType::QString));
    const QString what = tr("Cannot record the outcome of event %1").arg(id);
    // One statement, committed on its own: an outcome that changes no row changes nothing.
    QSqlError error;
    QSqlQuery *q = runKept(QLatin1String(JournalSql::updateOutcome),
                           {tagResultText(result), attempts, text(epcReadBack), lockText, lockText, id}, error);
    if (!q)
        return failQuery(what, error);
    // Read before finish(), after which the query is no longer active and the count is gone.
    const int changed = q->numRowsAffected();
    q->finish();
    if (changed != 1)
        return fail(what + QStringLiteral(": ") + tr("no such pending event"), Status::Refused);
    return keepOutcome(id, result, attempts, epcReadBack);
}

// The statement comes from the dialect because databases differ in how a writing transaction
// starts. The caller ends it with commit or rollback on m_db.
bool Journal::beginWrite(const QString &what)
{
    QSqlQuery q(m_db);
    if (!q.exec(dialect().beginWrite))
        return failQuery(what, q.lastError());
    return true;
}


// Returns the selected list's unsettled writes that this process may settle. Where the list is
// shared, only this station's events are read. An empty or short result can also come from a
// failure, which the journal's error state shows.
QList<TagEvent> Journal::pendingEvents()
{
    QList<TagEvent> events;
    if (!usable(true))
        return events;
    // A product's serials are shared by every station that scans it, leases or not.
    const bool shared = m_server || m_leased || m_list.claims();
    QSqlError error;
    QSqlQuery *kept = runKept(JournalSql::withNow(shared ? JournalSql::selectOwnPending : JournalSql::selectPending, dialect()),
                              shared ? QVariantList{m_listId, m_station} : QVariantList{m_listId}, error, true);
    if (!kept) {
        failQuery(tr("Cannot read the pending writes"), error);
        return events;
    }
    QSqlQuery &q = *kept;
    while (q.next()) {
        TagEvent event;
        event.id = q.value(0).toLongLong();
        event.utc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toUTC();
        event.station = q.value(2).toString();
        const qlonglong row = q.value(3).toLongLong();
        // Read as 64 bits and checked before narrowing: 4294967296 cast straight to int would pass
        // for row 0. A row that does not fit becomes -1, and attempts that do not fit become 0.
        event.row = row >= 0 && row <= std::numeric_limits<int>::max() ? int(row) : -1;
        event.epc = q.value(4).toString();
        event.tid = q.value(5).toString();
        event.epcBefore = q.value(6).toString();
        const qlonglong attempts = q.value(7).toLongLong();
        event.attempts = attempts >= 0 && attempts <= std::numeric_limits<int>::max() ? int(attempts) : 0;
        event.result = tagResultFromText(q.value(8).toString()).value_or(TagResult::Pending);
        event.epcReadBack = q.value(9).toString();
        event.process = q.value(10).toString();
        event.lock = tagLockFromText(q.value(15).toString()).value_or(TagLock::Unknown);
        event.keyFingerprint = q.value(16).toString();
        // Another process's write in hand, while it still works under its station name: not ours to settle.
        if (!event.process.isEmpty() && event.process != processToken() && !q.isNull(11)) {
            // Columns 11 to 14 describe the process now holding the station name. The event is
            // left out only if its own process is that one and still runs; with no such entry, it
            // counts as left behind and is returned.
            StationProcess claim;
            claim.process = event.process;
            claim.host = q.value(11).toString();
            claim.pid = q.value(12).toLongLong();
            claim.started = q.value(13).toString();
            claim.heartbeatUtc = q.value(14).toString();
            // Column 17 is the journal's clock, so a heartbeat from another host is not judged by
            // this host's clock.
            if (processAlive(claim, q.value(17).toString()))
                continue;
        }
        events.append(event);
    }
    error = q.lastError();
    q.finish();
    if (error.isValid())
        failQuery(tr("Cannot read the pending writes"), error);
    return events;
}
