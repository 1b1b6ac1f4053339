#pragma once

#include "journal/journalstatus.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

// Settled and unsettled events of one list, as counted by a station or in all.
struct ProgressCounts
{
    qint64 written = 0;
    qint64 voided = 0;
    qint64 failed = 0;
    qint64 pending = 0;
    // Of the written: those proven locked, and those whose lock failed (not locked, unknown, half).
    qint64 locked = 0;
    qint64 lockFailed = 0;

    ProgressCounts &operator+=(const ProgressCounts &other);
};

// The journal at one moment, as the dashboard shows it. Every figure comes from one read of the journal.
struct ProgressSnapshot
{
    static constexpr int chartMinutes = 60;
    static constexpr int rateMinutes = 10;

    struct List
    {
        qint64 id = -1;
        QString kind;     // "generated", "file", "gtin" (a product's serials) or "sscc"
        QString gtin;     // a product's GTIN-14 (kind "gtin"); empty otherwise
        QString name;     // the operator's name; without one the first EPC of a generated list, the file name of a custom one
        qint64 rows = -1; // -1: not known (a custom file's length is not in the journal)
        ProgressCounts counts;
        qint64 remaining = -1;        // rows neither written, void nor in hand; -1: not known
        qint64 writtenLastRate = 0;   // written in the last rateMinutes, or since startedUtc if that is later
        qint64 rateSeconds = 60 * rateMinutes; // the span writtenLastRate was counted over
        QDateTime startedUtc;         // its first event; invalid: none yet
        qint64 secondsLeft = -1;      // at that rate; -1: not known
    };
    struct Station
    {
        QString name;
        ProgressCounts counts;
        QVector<qint64> perMinute; // written per minute, the last chartMinutes, oldest first
        qint64 heldRows = 0;       // rows of its held blocks not yet written or void
        // Written in the last rateMinutes, over that span or, for a station that began within it, since its
        // first tag in it.
        qint64 writtenLastRate = 0;
        qint64 rateSeconds = 60 * rateMinutes;
        QDateTime lastEventUtc;    // invalid: none
        QString lastResult;
        QString lastEpc;
        QString pendingEpc;        // the tag it has in hand (its latest pending event); empty: none
        // "writing", "paused", "idle", "alarm", or "nocontact": not heard of within the idle time while it was at
        // work, holds rows or has a tag in hand.
        QString state;
        QString alarm;
        QString alarmKind;         // the alarm as a short code; empty: none, or a station that records none
        StationVoid lastVoid;      // its last void; utc invalid: none recorded
        QDateTime statusUtc;       // its last beat; invalid: none
    };
    // The tags written by scan of one product: its list's, for each GTIN has one.
    struct Product
    {
        QString gtin;
        QString name; // the name its list was given (a station's products file); empty: none
        ProgressCounts counts;
    };
    struct Cell
    {
        qint64 listId = -1;
        QString station;
        ProgressCounts counts;
    };

    QDateTime atUtc;
    QList<List> lists;       // by id
    QList<Station> stations; // by name
    QList<Cell> cells;       // the counts per list and station
    QList<Product> products; // by GTIN
};

// Reads the journal's progress for the dashboard and the metrics: the one place of that SQL. Opens the journal
// read-only (SQLite) or in read-only transactions (PostgreSQL, where a role with SELECT is enough) and never
// changes it; a journal without the tables of a newer station is read as far as it goes.
//
// The counts over the whole journal are kept between reads: an event's outcome is final once settled, so each
// read counts only the events added since the last (and those left pending), not every row again. Events of
// the last `settleSeconds` are always counted afresh: a transaction on a server may commit an older id after a
// newer one. The chart's minutes are kept alike once they are over and older than that.
//
// Threads: like Journal, one thread opens, reads and closes.
class JournalProgress
{
public:
    JournalProgress();
    ~JournalProgress();
    JournalProgress(const JournalProgress &) = delete;
    JournalProgress &operator=(const JournalProgress &) = delete;

    // An SQLite file path or a libpq URI, as for Journal::open.
    bool open(const QString &location);
    void close();
    bool isOpen() const;
    QString errorText() const;

    // A station not heard of for longer than this (no beat, no event, no sign of its process) is idle, or has no
    // contact when it was at work, holds rows or has a tag in hand (default 60).
    void setIdleSeconds(int seconds) { m_idleSeconds = seconds; }
    void setSettleSeconds(int seconds) { m_settleSeconds = seconds; }
    // Bounds of one statement and of a wait for a lock (PostgreSQL's statement_timeout and lock_timeout, SQLite's
    // busy timeout), in milliseconds, for the connections opened after the call. 0: the server's own (SQLite: 5 s).
    void setTimeouts(int statementMs, int lockMs)
    {
        m_statementMs = statementMs;
        m_lockMs = lockMs;
    }
    // The driver's handle of the open connection (PGconn* or sqlite3*), invalid when closed: for a reader that
    // must cut a read short from another thread.
    QVariant driverHandle() const;

    // Reads the journal as of `nowUtc` in one read transaction. On failure the connection is closed (the next
    // read opens it again) and errorText() says why.
    bool read(const QDateTime &nowUtc, ProgressSnapshot &out);

private:
    using Key = QPair<qint64, QString>; // list id, station
    struct Cache
    {
        qint64 below = 0; // every event with an id up to this is counted in `settled` or `pending`
        QMap<Key, ProgressCounts> settled;
        QHash<qint64, Key> pending; // ids up to `below` still pending at the last read
        // Written events per minute ("YYYY-MM-DDTHH:MM") and station, of the minutes before `minutesUpTo`:
        // over, and older than settleSeconds.
        QMap<QString, QHash<QString, qint64>> minutes;
        QString minutesUpTo;
        // Each list's first event, once found: it does not change.
        QHash<qint64, QDateTime> started;
    };

    bool fail(const QString &what);
    bool readCounts(const QString &settledBefore, QMap<Key, ProgressCounts> &counts);
    bool readLists(const QString &rateFrom, ProgressSnapshot &out);
    bool readStations(const QDateTime &nowUtc, ProgressSnapshot &out);
    bool exec(class QSqlQuery &q, const char *sql, const QVariantList &values);

    QString m_location;
    QString m_connection;
    QSqlDatabase m_db;
    bool m_server = false;
    bool m_hasStatus = false;
    bool m_hasProcesses = false;
    bool m_hasLock = false; // the events have their lock state (a journal from before locking has not)
    bool m_hasKinds = false; // station_status has the kinds of alarms and voids
    bool m_hasListNames = false; // lists have the operator's names
    QString m_error;
    int m_idleSeconds = 60;
    int m_settleSeconds = 30;
    int m_statementMs = 0;
    int m_lockMs = 0;
    Cache m_cache;
};
