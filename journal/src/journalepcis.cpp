#include "journal/journalepcis.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QSqlQuery>

using namespace JournalDetail;

namespace {

// The journal's texts of time are ISO 8601 with milliseconds in UTC; these bounds are
// below and above every one of them.
QString lowerBound(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral(""); // not NULL
}

QString upperBound(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("~");
}

void bindScope(QSqlQuery &q, const JournalEpcis::Scope &scope, qint64 listId)
{
    const qint64 list = scope.selectedList ? listId : -1;
    q.addBindValue(list);
    q.addBindValue(list);
    q.addBindValue(lowerBound(scope.from));
    q.addBindValue(upperBound(scope.to));
}

} // namespace

// The events' IDs are made from the journal's own identity, so that every export of a journal, from
// any station, names an event the same way.
std::optional<QString> JournalEpcis::journalName()
{
    if (!m_journal.usable(false))
        return std::nullopt;
    const QString name = m_journal.identity();
    if (name.isEmpty()) {
        m_journal.fail(tr("Cannot read the journal's EPCIS name") + QStringLiteral(": ") + tr("the journal has no identity"));
        return std::nullopt;
    }
    return name;
}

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
        if (!row(r))
            return false;
    }
    if (q.lastError().isValid())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return true;
}

bool JournalEpcis::execScope(QSqlQuery &q, const char *sql, const Scope &scope)
{
    if (!m_journal.usable(scope.selectedList))
        return false;
    q.setForwardOnly(true);
    q.prepare(QLatin1String(sql));
    bindScope(q, scope, m_journal.m_listId);
    if (!q.exec())
        return m_journal.failQuery(tr("Cannot read the written tags"), q.lastError());
    return true;
}

bool JournalEpcis::forEachWritten(const Scope &scope, const std::function<bool(const Row &)> &row)
{
    QSqlQuery q(m_journal.m_db);
    return execScope(q, JournalSql::selectEpcisWritten, scope) && readRows(q, row);
}

bool JournalEpcis::leftOut(const Scope &scope, LeftOut &out)
{
    out = LeftOut();
    QSqlQuery q(m_journal.m_db);
    if (!execScope(q, JournalSql::selectEpcisLeftOut, scope))
        return false;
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
                const QSqlError error = q.lastError();
                q.finish();
                m_journal.m_db.rollback();
                return m_journal.failQuery(what, error);
            }
        }
    }
    if (!m_journal.m_db.commit()) {
        const QSqlError error = m_journal.m_db.lastError();
        m_journal.m_db.rollback();
        return m_journal.failQuery(what, error);
    }
    return true;
}
