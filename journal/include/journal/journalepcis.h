#pragma once

#include "journal/journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <limits>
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
        // The place of the station that wrote it, as it recorded it (empty: none recorded, from before places).
        QString readPoint;
        QString bizLocation;
        QString listName; // the name an operator gave its list (empty: none, or no list)
        // A tag written by scan (see TagSerial): its GTIN and serial, where the serial came from, the text
        // scanned and its other AIs; empty otherwise.
        QString gtin;
        QString serial;
        QString serialSource;
        QString scanText;
        QString otherAis;
        bool byHand = false; // a write by hand (its id numbers the writes by hand)
    };

    // Which events: those of the journal's selected list, or of every list; and a span
    // of UTC times [from, to) where each bound is optional. The span is taken in the journal's own order: from
    // the first event recorded at or after `from` up to the first recorded at or after `to`, so that a clock
    // stepped back neither drops events nor brings later ones in.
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
        // Written rows that are no tag of the list: a row outside it, or a time that is none (unreadable, or
        // ahead of the journal's clock beyond a small skew).
        qint64 outsideList = 0;
        qint64 badTime = 0;
    };

    explicit JournalEpcis(Journal &journal) : m_journal(journal) {}

    // The journal's own name (a UUID text), the same every time and for every station
    // sharing the journal; made and stored the first time it is asked for.
    std::optional<QString> journalName();

    // Calls `row` for each written event of `scope`, oldest first, streaming: the rows
    // are not gathered. `row` returning false stops (and the call returns false without
    // an error text of the journal's).
    // Rows outside their list and impossible times are not given to `row` but counted into `skipped`.
    // Then the EPCs written by hand in the scope's lists that the reader confirmed, as rows with byHand.
    bool forEachWritten(const Scope &scope, const std::function<bool(const Row &)> &row, LeftOut *skipped = nullptr);
    bool leftOut(const Scope &scope, LeftOut &out);

    // Up to `limit` written events of this station not yet captured, after the event `afterId`.
    bool uncaptured(qint64 afterId, int limit, QList<Row> &out);
    // How many written events of this station wait to be captured; -1 on failure.
    qint64 uncapturedCount();
    // Records the events as captured by the capture job `job`, in one transaction.
    bool markCaptured(const QList<qint64> &ids, const QString &job);

    QString errorText() const { return m_journal.errorText(); }

private:
    // The ids [lo, hi) of a scope's span and the latest time taken as a time.
    struct Window
    {
        qint64 lo = 0;
        qint64 hi = std::numeric_limits<qint64>::max();
        QString latest;
    };
    bool window(const Scope &scope, Window &w);
    bool execScope(QSqlQuery &q, const char *sql, const Scope &scope, const Window &w);
    bool readRows(QSqlQuery &q, const std::function<bool(const Row &)> &row);
    // The columns of a tag written by scan, from column `at` on.
    static void readSerial(const QSqlQuery &q, int at, Row &r);
    Journal &m_journal;
};
