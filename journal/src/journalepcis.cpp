/*
 * Reads a journal's tag writes for EPCIS events and records which of them have been captured. An
 * export turns its time range into a window of event IDs, streams the written events in it, then
 * the writes by hand, to a callback, and can count what was left out. A capture reads this
 * station's uncaptured rows in batches and hands their IDs back to be marked. All of it runs on
 * the connection of m_journal, which also receives each error, so a false, -1 or empty result is
 * explained there.
 */
#include "journal/journalepcis.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QSqlQuery>

using namespace JournalDetail;


// The events' IDs are made from the journal's own identity, so that every export of a journal, from
// any station, names an event the same way.
std::optional<QString> JournalEpcis::journalName()
{
    if (!m_journal.usable(false))
        return std::nullopt;
    const QString name = m_journal.identity();
    // An empty identity is a failure here, since events named from it could not be told from those
    // of another journal.
    if (name.isEmpty()) {
        m_journal.fail(tr("Cannot read the journal's EPCIS name") + QStringLiteral(": ") + tr("the journal has no identity"));
        return std::nullopt;
    }
    return name;
}

// Reads five neighbouring columns starting at `at`, so one reader serves queries that place them
// differently: readRows passes 7, forEachWritten 11. A NULL serial becomes a null string, because
// toLongLong would turn it into 0, which reads like a real serial.
void JournalEpcis::readSerial(const QSqlQuery &q, int at, Row &r)
{
    r.gtin = q.value(at).toString();
    r.serial = q.isNull(at + 1) ? QString() : QString::number(q.value(at + 1).toLongLong());
    r.serialSource = q.value(at + 2).toString();
    r.scanText = q.value(at + 3).toString();
    r.otherAis = q.value(at + 4).toString();
}

// One Row is reused for all records, so the callback must copy what it wants to keep. A callback
// that returns false ends the reading with false and no error recorded.
bool JournalEpcis::readRows(QSqlQuery &q, const std::function<bool(const Row &)> &row)
{
    Row r;
    while (q.next()) {
        r.id = q.value(0).toLongLong();
        r.utc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
        r.station = q.value(2).toString();
        r.epc = q.value(3).toString();
        r.tid = q.value(4).toString();
        r.lock = q.value(5).toString();
        r.listName = q.value(6).toString();
        readSerial(q, 7, r);
        if (!row(r))
            return false;
    }
    // next() returns false at the end and on an error alike; only lastError tells a complete read
    // from a broken one.
    if (q.lastError().isValid())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return true;
}

// Turns the scope's times into event IDs. A side without a valid time keeps the default bound of
// Window, and `latest` is set in either case for the callers' own time checks.
bool JournalEpcis::window(const Scope &scope, Window &w)
{
    w = Window();
    if (!m_journal.usable(scope.selectedList))
        return false;
    QSqlQuery q(m_journal.m_db);
    // The journal's clock (the server's, on a server): a time further ahead is none.
    if (!q.exec(JournalSql::withNow(JournalSql::selectNow, m_journal.dialect())) || !q.next())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    const QDateTime now = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
    // With the journal's clock at 12:00:00.000, `latest` is 12:00:10.000. If the clock's text
    // cannot be parsed, this host's clock stands in.
    w.latest = (now.isValid() ? now : QDateTime::currentDateTimeUtc())
                   .addSecs(kFutureSkewSeconds)
                   .toUTC()
                   .toString(Qt::ISODateWithMs);
    auto firstAt = [&](const QDateTime &t, qint64 none, qint64 &id) {
        q.prepare(QLatin1String(JournalSql::selectEpcisFirstAt));
        q.addBindValue(t.toUTC().toString(Qt::ISODateWithMs));
        q.addBindValue(w.latest);
        if (!q.exec() || !q.next())
            return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
        // NULL means no event was found for that time, so the bound becomes the largest ID: a
        // `from` after the last event then starts the window beyond all of them.
        id = q.isNull(0) ? none : q.value(0).toLongLong();
        q.finish();
        return true;
    };
    const qint64 end = std::numeric_limits<qint64>::max();
    return (!scope.from.isValid() || firstAt(scope.from, end, w.lo)) && (!scope.to.isValid() || firstAt(scope.to, end, w.hi));
}

// Binds the list twice, then the window, so a statement run through here must take its parameters
// in that order. A list of -1 stands for no selected list.
bool JournalEpcis::execScope(QSqlQuery &q, const char *sql, const Scope &scope, const Window &w)
{
    const qint64 list = scope.selectedList ? m_journal.m_listId : -1;
    q.setForwardOnly(true);
    q.prepare(QLatin1String(sql));
    q.addBindValue(list);
    q.addBindValue(list);
    q.addBindValue(w.lo);
    q.addBindValue(w.hi);
    if (!q.exec())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return true;
}

// Rows reach the callback as they are read, so after a false result the caller may already have
// handled some of them. `skipped` is filled even when the callback stops the run, but not when the
// window or the start of the second query fails.
bool JournalEpcis::forEachWritten(const Scope &scope, const std::function<bool(const Row &)> &row, LeftOut *skipped)
{
    Window w;
    if (!window(scope, w))
        return false;
    const QDateTime latest = QDateTime::fromString(w.latest, Qt::ISODateWithMs);
    // The selected list's length where the journal does not keep it (a custom file).
    const qint64 selectedRows = m_journal.m_listRows;
    LeftOut counted;
    // Shared by both queries, which must therefore return the same columns; `byHand` tells them
    // apart.
    auto readAll = [&](QSqlQuery &q, bool byHand) {
        Row r;
        while (q.next()) {
            r.id = q.value(0).toLongLong();
            r.utc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
            r.station = q.value(2).toString();
            r.epc = q.value(3).toString();
            r.tid = q.value(4).toString();
            r.lock = q.value(5).toString();
            r.readPoint = q.value(8).toString();
            r.bizLocation = q.value(9).toString();
            r.listName = q.value(10).toString();
            readSerial(q, 11, r);
            r.byHand = byHand;
            bool known = false;
            const qint64 rowNo = q.value(6).toLongLong(&known);
            // Rows count from 0, so in a list of 500 rows row 499 is inside and row 500 is not.
            // While the length is unknown (-1), only negative or unreadable row numbers are turned
            // away.
            qint64 rows = q.isNull(7) ? -1 : q.value(7).toLongLong();
            if (rows < 0 && scope.selectedList)
                rows = selectedRows;
            // A write by hand of no list is no row of one.
            const bool inList = q.isNull(6) ? byHand : known && rowNo >= 0 && (rows < 0 || rowNo < rows);
            if (!inList) {
                ++counted.outsideList;
                continue;
            }
            if (!r.utc.isValid() || r.utc > latest) {
                ++counted.badTime;
                continue;
            }
            if (!row(r))
                return false;
        }
        if (q.lastError().isValid())
            return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
        return true;
    };
    bool done = false;
    {
        QSqlQuery q(m_journal.m_db);
        done = execScope(q, JournalSql::selectEpcisWritten, scope, w) && readAll(q, false);
    }
    if (done) {
        QSqlQuery q(m_journal.m_db);
        q.setForwardOnly(true);
        q.prepare(QLatin1String(JournalSql::selectEpcisByHand));
        const qint64 list = scope.selectedList ? m_journal.m_listId : -1;
        q.addBindValue(list);
        q.addBindValue(list);
        // Writes by hand are bounded by time text, not by the ID window, which holds IDs of
        // events. An open end binds "~", which in ASCII sorts after the digits a time starts with.
        q.addBindValue(scope.from.isValid() ? scope.from.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral(""));
        q.addBindValue(scope.to.isValid() ? scope.to.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("~"));
        if (!q.exec())
            return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
        done = readAll(q, true);
    }
    if (skipped) {
        skipped->outsideList = counted.outsideList;
        skipped->badTime = counted.badTime;
    }
    return done;
}

// Counts the events of the scope that forEachWritten does not deliver because of their result. A
// result text that cannot be read counts as pending.
bool JournalEpcis::leftOut(const Scope &scope, LeftOut &out)
{
    out = LeftOut();
    Window w;
    if (!window(scope, w))
        return false;
    QSqlQuery q(m_journal.m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectEpcisLeftOut));
    const qint64 list = scope.selectedList ? m_journal.m_listId : -1;
    for (const QVariant &value : QVariantList{list, list, w.lo, w.hi, w.latest})
        q.addBindValue(value);
    if (!q.exec())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    while (q.next()) {
        const std::optional<TagResult> result = tagResultFromText(q.value(0).toString());
        const qint64 count = q.value(1).toLongLong();
        if (result == TagResult::Void)
            out.voided += count;
        else if (result == TagResult::Failed)
            out.failed += count;
        else
            out.pending += count;
    }
    if (q.lastError().isValid())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return true;
}

// Reads one batch for this station; the caller passes the last ID it handled as `afterId` to go
// on. A limit below 1 is raised to 1. If reading breaks off, `out` may hold part of the batch.
bool JournalEpcis::uncaptured(qint64 afterId, int limit, QList<Row> &out)
{
    out.clear();
    if (!m_journal.usable(false))
        return false;
    QSqlQuery q(m_journal.m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectEpcisUncaptured));
    q.addBindValue(m_journal.m_station);
    q.addBindValue(afterId);
    q.addBindValue(qMax(1, limit));
    if (!q.exec())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return readRows(q, [&out](const Row &r) {
        out.append(r);
        return true;
    });
}

// Returns -1 on failure, so that 0 means nothing is waiting.
qint64 JournalEpcis::uncapturedCount()
{
    if (!m_journal.usable(false))
        return -1;
    QSqlQuery q(m_journal.m_db);
    q.prepare(QLatin1String(JournalSql::countEpcisUncaptured));
    q.addBindValue(m_journal.m_station);
    if (!q.exec() || !q.next()) {
        m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
        return -1;
    }
    return q.value(0).toLongLong();
}

// Marks all the IDs or none: the first failing insert rolls the whole batch back. The rows share
// one time, and an empty list succeeds without a change.
bool JournalEpcis::markCaptured(const QList<qint64> &ids, const QString &job)
{
    if (!m_journal.usable(false))
        return false;
    const QString what = tr("Cannot record the captured events");
    if (!m_journal.beginWrite(what))
        return false;
    {
        QSqlQuery q(m_journal.m_db);
        q.prepare(QLatin1String(JournalSql::insertEpcisCaptured));
        const QString now = nowUtc();
        for (const qint64 id : ids) {
            q.addBindValue(id);
            q.addBindValue(now);
            q.addBindValue(text(job));
            if (!q.exec()) {
                // Copied before finish and rollback, which could replace the error that is to be
                // reported.
                const QSqlError error = q.lastError();
                q.finish();
                m_journal.m_db.rollback();
                return m_journal.failQuery(what, error);
            }
        }
    }
    // A failed commit is rolled back too, so that the connection is not left inside a transaction.
    if (!m_journal.m_db.commit()) {
        const QSqlError error = m_journal.m_db.lastError();
        m_journal.m_db.rollback();
        return m_journal.failQuery(what, error);
    }
    return true;
}
