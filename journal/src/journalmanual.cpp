// EPCs written by hand in the tag dialog: what the journal knows of an EPC, and the record of a write the
// operator confirmed.
#include "journal/journal.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QSqlQuery>

using namespace JournalDetail;

// Gives nothing on a failure, an empty string for an EPC that is malformed or unknown, and
// otherwise where it is known from.
std::optional<QString> Journal::epcKnownAs(const QString &epc)
{
    if (!usable(false))
        return std::nullopt;
    const std::optional<QString> canonical = canonicalEpc(epc);
    if (!canonical)
        return QString();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // Writes by hand are looked up first, so "manual" wins when an EPC is found by both
    // statements.
    for (const char *statement : {JournalSql::selectManualWrite, JournalSql::selectEpcEvents}) {
        q.prepare(QLatin1String(statement));
        q.addBindValue(*canonical);
        if (!q.exec()) {
            failQuery(tr("Cannot look the EPC %1 up").arg(*canonical), q.lastError());
            return std::nullopt;
        }
        if (q.next())
            return statement == JournalSql::selectManualWrite ? QStringLiteral("manual") : q.value(0).toString();
        q.finish();
    }
    return QString();
}

// Returns the new record's id, which recordManualOutcome needs later to settle the write, or -1 on
// failure.
qint64 Journal::recordManualWrite(const QString &epc, const QString &epcBefore, int row)
{
    if (!usable(false))
        return -1;
    const std::optional<QString> canonical = canonicalEpc(epc);
    if (!canonical) {
        fail(tr("\"%1\" is not an EPC of 96 bits (24 hexadecimal digits).").arg(epc.left(40)), Status::Refused);
        return -1;
    }
    if (!fileUnchanged())
        return -1;
    const QString what = tr("Cannot record the write by hand of %1").arg(*canonical);
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::insertManualWrite));
    q.addBindValue(nowUtc());
    q.addBindValue(m_station);
    q.addBindValue(processToken());
    // List and row are stored together or not at all: a negative row, or no open list, leaves both
    // null.
    const bool ofList = hasList() && row >= 0;
    q.addBindValue(ofList ? QVariant(m_listId) : nullNumber());
    q.addBindValue(ofList ? QVariant(row) : nullNumber());
    q.addBindValue(*canonical);
    q.addBindValue(text(epcBefore.left(64)));
    q.addBindValue(m_placeId >= 0 ? QVariant(m_placeId) : nullNumber());
    // The insert has to give a row back with the id; without one the record counts as failed.
    if (!q.exec() || !q.next()) {
        failQuery(what, q.lastError());
        return -1;
    }
    return q.value(0).toLongLong();
}

// Settles a write recorded by recordManualWrite as written or failed.
bool Journal::recordManualOutcome(qint64 id, bool written)
{
    if (!usable(false))
        return false;
    const QString what = tr("Cannot record the outcome of the write by hand %1").arg(id);
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::updateManualWrite));
    q.addBindValue(written ? QStringLiteral("written") : QStringLiteral("failed"));
    q.addBindValue(id);
    if (!q.exec())
        return failQuery(what, q.lastError());
    // An update that matches no row is no SQL error, so only the count shows that the id was not
    // there to settle.
    if (q.numRowsAffected() != 1)
        return fail(what + QStringLiteral(": ") + tr("no such pending write"), Status::Refused);
    return true;
}
