#pragma once

#include "journal/journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What EPCIS reads from the journal and records in it, through an open Journal's own
// connection (and so in its thread): the written events as commissioning events, the
// journal's own name for their IDs, and which events a capture interface has taken.
class JournalEpcis
{
    Q_DECLARE_TR_FUNCTIONS(JournalEpcis)

public:
    // One written event.
    struct Row
    {
        qint64 id = -1;
        QDateTime utc;
        QString station;
        QString epc;
        QString tid; // empty: not known
        QString lock; // the lock_state text
    };

    // Which events: those of the journal's selected list, or of every list; and a span
    // of UTC times [from, to) where each bound is optional.
    struct Scope
    {
        bool selectedList = true;
        QDateTime from;
        QDateTime to;
    };

    // The events a scope holds that are not commissioned.
    struct LeftOut
    {
        qint64 voided = 0;  // the outcome could not be settled
        qint64 failed = 0;  // the tag is known not to hold the EPC
        qint64 pending = 0; // not settled yet
        qint64 total() const { return voided + failed + pending; }
    };

    explicit JournalEpcis(Journal &journal) : m_journal(journal) {}

    // The journal's own name (a UUID text), the same every time and for every station
    // sharing the journal; made and stored the first time it is asked for.
    std::optional<QString> journalName();

    // Calls `row` for each written event of `scope`, oldest first, streaming: the rows
    // are not gathered. `row` returning false stops (and the call returns false without
    // an error text of the journal's).
    bool forEachWritten(const Scope &scope, const std::function<bool(const Row &)> &row);
    bool leftOut(const Scope &scope, LeftOut &out);

    // Up to `limit` written events of this station not yet captured, after the event `afterId`.
    bool uncaptured(qint64 afterId, int limit, QList<Row> &out);
    // How many written events of this station wait to be captured; -1 on failure.
    qint64 uncapturedCount();
    // Records the events as captured by the capture job `job`, in one transaction.
    bool markCaptured(const QList<qint64> &ids, const QString &job);

    QString errorText() const { return m_journal.errorText(); }

private:
    bool execScope(QSqlQuery &q, const char *sql, const Scope &scope);
    bool readRows(QSqlQuery &q, const std::function<bool(const Row &)> &row);
    Journal &m_journal;
};
