#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace JournalSql {
struct Dialect;
}
class JournalRecord;
struct RecordedEvent;
class QIODevice;
class QSqlError;
class QThread;
enum class StationState; // journalstatus.h
struct StationVoid;      // journalstatus.h

// What became of one write of a list EPC. Stored as the texts 'pending', 'written',
// 'failed' and 'void'.
//   Pending: the intent is recorded, the outcome is not (yet) known.
//   Written: the tag holds the EPC (read back).
//   Failed:  the tag is known not to hold the EPC; the EPC may be issued again.
//   Void:    the outcome could not be settled; the EPC is never issued again.
enum class TagResult { Pending, Written, Failed, Void };

QString tagResultText(TagResult result);
// Any other text gives std::nullopt.
std::optional<TagResult> tagResultFromText(const QString &text);

// What became of the lock of a tag's EPC. Stored as the texts 'none', 'asked', 'locked', 'not_locked', 'unknown'
// and 'half'. A row locked with a password has the key's fingerprint beside it; a permanent lock has none.
//   None:      no lock was asked (or the EPC went into no tag).
//   Asked:     a pending row whose tag is to be locked once it holds the EPC.
//   Locked:    proven: the tag refused a rewrite of its EPC and (with a password) a read of its passwords.
//   NotLocked: the proof found the EPC still writable by anyone: the lock did not take.
//   Unknown:   the proof could not be made (the tag left, the reader did not answer).
//   Half:      the proof found the tag between the two: its EPC refuses a rewrite while its passwords can be read,
//              or its passwords refuse a read while its EPC can be rewritten (a password half written).
enum class TagLock { None, Asked, Locked, NotLocked, Unknown, Half };
QString tagLockText(TagLock lock);
std::optional<TagLock> tagLockFromText(const QString &text);

// The canonical form of an EPC of 96 bits: 24 upper-case hexadecimal digits. `text` in either
// case gives it; anything else (another length, a space, another character) gives std::nullopt.
std::optional<QString> canonicalEpc(const QString &text);

// What identifies a list across restarts.
struct ListIdentity
{
    QString kind; // "generated", "file", "gtin" (a product's serials) or "sscc" (the SSCCs scanned)
    // Generated lists.
    QString firstEpc;
    qint64 count = 0;
    QString scale;
    // Custom files: the name and the SHA-256 (lower-case hex) of the content.
    QString fileName;
    QString contentHash;
    // A product's serials: its GTIN-14; row r is serial firstSerial + r, for the rows [0, count) handed out by
    // blocks (the pool). The journal keeps the first serial and the count the first station gave: selectList()
    // puts them here. Serials scanned or read from a TID are claimed in rows from `count` on, numbered by the
    // journal.
    QString gtin;
    qint64 firstSerial = -1;
    // The pool's rows at most: the journal's rows are int, and the rows above the pool hold the serials claimed.
    static constexpr qint64 maxPoolRows = qint64(1) << 30;
    // The name an operator gave the list ([InitData] name); no part of its key. Kept by the journal as the first
    // station that selected the list gave it (see maxListName).
    QString name;
    static constexpr int maxListName = 120;
    // A name as the journal holds it, which any program may have written, made one line of plain text that every
    // document and screen can carry: controls, format characters (the bidirectional ones among them), half
    // surrogate pairs and non-characters become spaces, spaces run together, at most maxListName long.
    static QString plainName(const QString &name);

    static ListIdentity generated(const QString &firstEpc, qint64 count, const QString &scale);
    static ListIdentity file(const QString &fileName, const QByteArray &content);
    // The same from the SHA-256 of the content, for a file read as a stream.
    static ListIdentity fileHashed(const QString &fileName, const QByteArray &sha256);
    // The serials of GTIN-14 `gtin`, from `firstSerial` (a GTIN met before keeps the first serial it was given).
    static ListIdentity gtinSerials(const QString &gtin, qint64 firstSerial);
    // The SSCCs scanned, one list for all: each a claim.
    static ListIdentity ssccs();
    // A list whose rows from `count` on are claims the journal numbers.
    bool claims() const { return kind == QLatin1String("gtin") || kind == QLatin1String("sscc"); }

    // One canonical text, unique per list. A generated list is its first EPC (in
    // upper case), count and scale. A custom file is its content alone: the same EPCs
    // under another file name are the same list, so renaming or copying a file can
    // never hand its EPCs out a second time.
    QString key() const;
    bool isValid() const;
};

// What the journal keeps of a tag written by scan beside its EPC, which it checks against them.
struct TagSerial
{
    enum class Source { Pool, Scan, Tid, Sscc };
    Source source = Source::Pool;
    QString gtin;       // GTIN-14 (empty for an SSCC)
    qint64 serial = -1; // Pool: the journal's (firstSerial + row); Scan, Tid: the serial claimed
    QString sscc;       // the 18 digits of an SSCC
    QString scanText;   // as scanned (at most maxScanText characters kept)
    QString otherAis;   // every other AI scanned, one "ai=value" a line
    static constexpr int maxScanText = 400;

    static QString sourceText(Source source);
    static std::optional<Source> sourceFromText(const QString &text);
};

// One tag event as the journal holds it.
struct TagEvent
{
    qint64 id = -1;
    QDateTime utc; // when the intent was recorded
    QString station;
    int row = -1; // the row as the caller numbers it (the list model's row, from 0)
    QString epc;
    QString tid; // empty: not known
    QString epcBefore;
    int attempts = 0;
    TagResult result = TagResult::Pending;
    QString epcReadBack;
    QString process; // the process that recorded the intent (empty: before processes were recorded)
    TagLock lock = TagLock::None;
    QString keyFingerprint; // the site key's, for a lock with a password (empty: none)
};

// A stretch of rows of one list that one station writes.
struct Lease
{
    int firstRow = -1;
    int rowCount = 0;
    QString station;
    QString state; // "held", "done" or "released"

    bool contains(int row) const { return row >= firstRow && row - firstRow < rowCount; }
};
// Leases travel in queued signals from a writing thread to the window.
Q_DECLARE_METATYPE(Lease)

// The write journal: one row per tag event, kept in an SQLite file or on a shared
// PostgreSQL server through Qt SQL.
// The rules "an EPC goes into one tag" and "a tag gets one list EPC" are constraints
// of the schema; every record call is one committed transaction, durable on return
// (WAL, synchronous FULL), so a station killed at any moment leaves at worst a
// `pending` row to settle.
//
// Threads: a Journal owns one Qt SQL connection of its own, with a unique name, and Qt
// binds a connection to the thread that opens it. Call open(), every other member and
// close() from one thread (a worker thread is fine); a call from another thread is
// refused with Status::Failed (the destructor closes, so destroy an open Journal in
// its thread too). After close() the object may be opened again in any thread.
// Several Journal objects, in one thread or in several, may share one file.
class Journal
{
public:
    // How the last call went.
    enum class Status {
        Ok,
        Refused, // the journal's rules refused it (the row or EPC is taken, the TID holds a list EPC, ...)
        Failed,  // the database could not be read or written, or the call was misused
        Lost,    // not the journal this station uses: missing, deleted or replaced; nothing more is written
    };

    Journal();
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The host name, the default station name.
    static QString defaultStation();

    // Opens (creating if need be) the journal at `location` and brings its schema up to
    // date. The location is an SQLite file path, or a libpq URI
    // (postgresql://user:password@host:port/dbname, postgresql:///dbname?host=/socket/dir)
    // for a shared server. A database that is not a journal, or one made by a newer
    // station, is left untouched and refused. `station` names this station in every
    // event it records (empty: defaultStation()).
    //
    // The station's name is claimed for this process: while another live process works under the same
    // name on this journal, open() is refused (Status::Refused).
    bool open(const QString &location, const QString &station);
    // From now on (across close() too), open() takes only the journal with this identity: a missing one
    // is not created, and a missing or another one is refused with Status::Lost. Empty: any journal.
    void requireIdentity(const QString &identity) { m_requiredIdentity = identity; }
    QString requiredIdentity() const { return m_requiredIdentity; }
    // The open journal's identity, made when it was created and kept in it.
    QString identity() const { return m_identity; }
    // The `written` events of every list; -1 on failure.
    qint64 writtenCount();
    // Tells the journal this process still works under its station name (the window does so now and
    // then; every intent does too). False when another process has taken the name over meanwhile.
    bool heartbeat();
    // What names this process in the journal: a token made once per process.
    static QString processToken();
    // True when `location` names a server rather than a file.
    static bool isServerUrl(const QString &location);
    // True when `location` has the form of an address (scheme:/...), of whatever kind:
    // one that is no server URL is refused, never taken as a file path.
    static bool looksLikeUrl(const QString &location);
    // `location` as it may be shown or logged: an address without its password, whatever
    // its form (well made, mistyped, of another kind).
    static QString shownLocation(const QString &location);
    void close();
    bool isOpen() const;
    QString errorText() const;
    Status status() const;
    QString station() const;

    // Makes `list` the list the calls below work on; a list seen for the first time
    // gets its row in the lists table.
    bool selectList(const ListIdentity &list);
    // The selected list's length, where the journal does not keep it (a custom file's): exports leave the rows
    // past it out. A generated list's is its count.
    void setListRows(int rows) { m_listRows = rows; }
    bool hasList() const;
    ListIdentity selectedList() const;

    // The selected list's rows as a vector sized `rowCount`: 0 free, 1 written, 2 void,
    // 3 pending. Rows 1-3 are never to be issued (a pending row waits to be settled).
    // On failure every row reads as pending, so nothing is issued by mistake.
    enum RowState : quint8 { RowFree = 0, RowWritten = 1, RowVoid = 2, RowPending = 3, RowElsewhere = 4 };
    bool rowStates(int rowCount, std::vector<quint8> &states);
    // The same for the rows [firstRow, firstRow + rowCount) alone, states[i] being row firstRow + i: what a
    // station reads of its block, whatever the size of the list.
    bool blockStates(int firstRow, int rowCount, std::vector<quint8> &states);
    // Marks the free rows of the blocks another station than `station` holds in `all` as RowElsewhere, and
    // rows marked so that are no longer in such a block as free again: what this station may not write now.
    static void markHeldElsewhere(std::vector<quint8> &states, const QList<Lease> &all, const QString &station);

    // The list EPC (of any list) that this TID has been written with, if any.
    // std::nullopt with status() Ok: none.
    std::optional<QString> epcWrittenTo(const QString &tid);

    // Records the intent to write `epc` (row `row` of the selected list) into the tag
    // `tid` (empty: not known), which held `epcBefore`: a `pending` event, committed.
    // Returns its id, or -1: Refused when the row or the EPC has an event that is not
    // `failed`, the TID already holds a written list EPC, `epc` is no EPC of 96 bits, or
    // another process has taken this station's name; Lost when the journal's file was
    // deleted or replaced since it was opened; Failed otherwise. The EPC is stored in
    // its canonical form (see canonicalEpc()).
    // With `lock` other than None (Asked), the row says the tag is to be locked, with `keyFingerprint` for a lock with
    // a password: a crash before the outcome leaves the lock to be proven at the next start.
    // With `serial` (a list of serials selected): the tag's GTIN and serial, which the EPC must encode. A pool
    // serial is row `row`'s; a claim (scanned, from the TID, an SSCC) takes a row the journal numbers (see
    // lastIntentRow()), whatever `row` says, and is refused while that serial of the GTIN (or that SSCC) has an
    // event that is not `failed`, in whichever row.
    qint64 recordIntent(int row, const QString &epc, const QString &tid, const QString &epcBefore,
                        TagLock lock = TagLock::None, const QString &keyFingerprint = QString(),
                        const TagSerial *serial = nullptr);
    // The row of the last intent recorded.
    int lastIntentRow() const { return m_lastIntentRow; }
    // Whether serial `serial` of `gtin` (or, with an empty gtin, the SSCC `sscc`) has an event that is not
    // `failed`, in any list; std::nullopt when the journal cannot tell.
    std::optional<bool> serialGiven(const QString &gtin, qint64 serial, const QString &sscc = QString());
    // The lists of serials (and of SSCCs) where this station left pending events (a crash): settled at the start.
    std::optional<QList<ListIdentity>> listsPendingHere();
    // Settles the pending event `id`, committed. Refused when the event is not pending
    // (a settled event is final) or the outcome breaks a rule (a second `written` for
    // the TID); the event then stays pending.
    // `lock`: what became of the tag's lock (Asked is refused); without it a row whose lock was asked is recorded
    // without one (the EPC went into no tag that was locked), and its fingerprint is dropped with it.
    bool recordOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack,
                       std::optional<TagLock> lock = std::nullopt);

    // Leases, for several stations sharing one list of `rowCount` rows.
    // Takes a lease for this station in one transaction: the block it already holds
    // (taken back after a restart) while a row of it is free, else a released block
    // with free rows, else the next `size` rows after every block handed out so far.
    // A held block without a free row is marked done on the way. std::nullopt with
    // status() Ok: no free block is left. Once a lease is taken, recordIntent accepts
    // only rows inside this station's held leases.
    std::optional<Lease> takeLease(int rowCount, int size);
    // The selected list's leases, by first row.
    QList<Lease> leases();
    // Only those held now: what a station looks at for every block it takes, as many as there are stations
    // however many blocks the list has handed out.
    QList<Lease> heldLeases();
    // Releases what `station` holds of the selected list (a dead station): its leases
    // are released and its pending events become void, never issued again. Returns the
    // number of events voided, or -1 (Refused while a live process works under that name).
    int releaseLeases(const QString &station);

    // From now on (across close() and open()), every intent and outcome this object commits is also kept in the
    // station's own record at `path` (see JournalRecord), on disk before the call returns. False when the record
    // cannot be read.
    bool keepRecord(const QString &path);
    // Checks, with the list selected, that the journal holds every event of that list this station's own record
    // kept: a journal that came back without its last commits is not written on as it stands. What is missing is
    // put back where nothing in the journal contradicts it (the row, the EPC and the TID are not taken since);
    // otherwise false with Status::Lost and a text that names what is missing. Failed when the journal cannot
    // be read. Without a record, true.
    bool reconcileRecord();
    // The same for scan mode, with no list selected: every list of serials (and the SSCCs) whose events the record
    // kept is selected in turn and held against it; what is missing goes back into its product's list (one the
    // journal lacks is made again with the first serial recorded), refused where the journal has given its serial
    // since. No list is selected after it.
    bool reconcileScanRecord();
    // The events the last reconcileRecord() or reconcileScanRecord() put back.
    int restoredEvents() const { return m_restored; }
    // Right before the write of the intent `id`: true while it still stands (pending, recorded by this process,
    // which still holds the station's name). False with Status::Refused when it no longer does (released, or
    // the name taken over), Failed when the journal cannot tell.
    bool intentStands(qint64 id);

    // The selected list's pending events (left by a crash), oldest first. On a server,
    // or once a lease is taken, only this station's: another station's pending event
    // is its write in hand. Never one recorded by another process that still works
    // under its station name.
    QList<TagEvent> pendingEvents();

    // Writes by hand (the tag dialog), which the operator confirmed for an EPC of the loaded list or one the
    // journal knows. What the journal knows of `epc`, in any list and from any station: empty when nothing (or
    // no EPC of 96 bits), "manual" when it was written by hand, else the result of its latest event
    // ("pending", "written", "failed", "void"). std::nullopt when the journal cannot tell.
    std::optional<QString> epcKnownAs(const QString &epc);
    // Records, committed, that `epc` is being written by hand into a tag that held `epcBefore`; `row` is its row
    // in the selected list (-1: none). From then on that row and that EPC are never issued (recordIntent
    // refuses it). Returns its id, or -1.
    qint64 recordManualWrite(const QString &epc, const QString &epcBefore, int row);
    // What the reader said of the write by hand `id`.
    bool recordManualOutcome(qint64 id, bool written);

    // Writes the selected list's events to `out` as CSV: UTF-8 with a byte-order mark,
    // a header row, CRLF line ends, fields quoted where they need it. The list is named as
    // the operator knows it (a file by its name, its SHA-256 in a column of its own), rows
    // count from 1 as the screen shows them, and each event has its local time with the
    // offset and its UTC time. The writes by hand of the list follow the events, as what they are (written_by
    // "hand", its own id). `rows` (if given) gets the number of lines written; `leftOut` (if given) those left
    // out: a row outside the list, or a time that is none (unreadable, or ahead of the journal's clock).
    bool exportCsv(QIODevice *out, qint64 *rows = nullptr, qint64 *leftOut = nullptr);
    // The file name proposed for the CSV export of `list` on `day`: the list's file name
    // (or first EPC and scale) and the date, with no character a file system refuses.
    static QString csvExportName(const ListIdentity &list, const QDate &day);

    // Records what this station is doing now (its one row in station_status, with the selected list if any),
    // committed. `alarm` is cut to StationStatus::maxAlarm characters, the kinds to StationStatus::maxKind. Leaves
    // status() and errorText() as they were: a failed beat is no failure of the station's work, which finds the
    // journal's state by itself.
    bool recordStationStatus(StationState state, const QString &alarm, const QString &alarmKind = QString());
    bool recordStationStatus(StationState state, const QString &alarm, const QString &alarmKind,
                             const StationVoid &lastVoid);

    // What the server lacks for a recorded intent to outlive a power cut (fsync off, synchronous_commit off,
    // full_page_writes off), found at every open(); empty when nothing, and on SQLite. The window and tagwriter
    // say it every time they connect.
    QString serverWarning() const { return m_serverWarning; }

    // Records this station's EPCIS read point (a URI) and business location (a URI, or empty) in the journal:
    // every event and write by hand recorded from then on names them, so that an export says who wrote what,
    // whichever station makes it. Kept across close() and recorded again at every open().
    bool recordPlace(const QString &readPoint, const QString &bizLocation);
    // The place recorded, or -1.
    qint64 placeId() const { return m_placeId; }

    // Sets `db` (a QPSQL connection, not yet open) up for the server the libpq URI `location` names, as open()
    // does; `detail` says what is wrong with the URI. For the journal's readers, which do not open it as a station.
    static bool configureServer(QSqlDatabase &db, const QString &location, QString &detail);

private:
    // Reads and records what EPCIS needs through this connection.
    friend class JournalEpcis;

    bool usable(bool needList);
    bool fail(const QString &text, Status status = Status::Failed);
    bool failQuery(const QString &what, const QSqlError &error);
    bool migrate(QSqlError &error, QString &detail);
    // SQLite: every trigger and view in the file is one this build makes, and with `all` every one it makes is
    // there; false with `detail` (or `error`) otherwise.
    bool ownSchemaObjects(bool all, QSqlError &error, QString &detail);
    bool prepareServer(const QString &location, QString &detail);
    bool beginWrite(const QString &what);
    const JournalSql::Dialect &dialect() const;
    void ok();
    bool readIdentity(QSqlError &error, QString &detail);
    bool claimStation();
    // On a server: finds what the server lacks for durability, and whether row-level security binds this
    // connection's role (then it records only as the station of its own name).
    bool checkServer(QString &detail);
    bool insertPlace();
    // Marks this process as heard of now under its station name: 1 while it holds the name, 0 once another
    // process has taken it over, -1 when the statement failed (with `error`).
    int touchStation(QSqlError &error);
    // Runs `sql` with `values` as a statement prepared once per connection and kept: on a server, every use
    // after the first is one round trip instead of three (prepare, execute, deallocate). Gives the query, its
    // rows to read and then finish(), or null with `error`.
    QSqlQuery *runKept(const QString &sql, const QVariantList &values, QSqlError &error, bool forwardOnly = false);
    // Why an intent was not recorded, from what its statements found, in the order they look; false when it was.
    // A scanned tag's serial against its EPC and the selected list; `serialValue` the serial to record (-1: an
    // SSCC). False with Status::Refused when they do not agree.
    bool serialFits(int row, const QString &epc, const TagSerial &serial, qint64 &serialValue);
    bool intentRefused(const QString &what, int row, const QString &epc, const QString &tid, int claimHeld,
                       bool leaseOk, const QString &holder, qint64 id);
    bool stationClaimedElsewhere(const QString &station, QString &holder);
    // The selected list's leases that `sql` (of the form of JournalSql::selectLeases) gives.
    QList<Lease> readLeases(const char *sql);
    // False (Status::Lost) once the file opened is no longer at its path.
    bool fileUnchanged();
    // The intent `id` just committed, and an outcome, kept in the station's own record (when there is one);
    // false (Status::Failed) when the record cannot be written.
    // A scanned tag's with its serial (`serialValue` the one recorded).
    bool keepIntent(qint64 id, const QString &utc, int row, const QString &epc, const QString &tid, const QString &epcBefore,
                    const TagSerial *serial, qint64 serialValue);
    bool keepOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack);
    // One recorded event held against the journal by reconcileRecord(): false when it must stop there.
    bool reconcileEvent(const RecordedEvent &event, bool oldest);
    // The record's events of the selected list, held against the journal.
    bool reconcileListEvents();

    QString m_connection;
    QSqlDatabase m_db;
    QThread *m_thread = nullptr;
    QString m_station;
    QString m_error;
    Status m_status = Status::Ok;
    ListIdentity m_list;
    qint64 m_listId = -1;
    bool m_server = false;
    bool m_leased = false; // a lease was taken for the selected list
    QString m_location;
    QString m_identity;
    QString m_requiredIdentity;
    QString m_serverWarning;
    QString m_role;            // on a server, the role row-level security binds this connection to; empty: none
    QString m_readPoint;       // the place recordPlace() was given
    QString m_bizLocation;
    qint64 m_placeId = -1;
    qint64 m_listRows = -1; // the selected list's length; -1: not known
    QByteArray m_fileKey; // the SQLite file as the system knows it (device and inode), while open
    std::map<QString, std::unique_ptr<QSqlQuery>> m_kept; // by SQL text, dropped before the connection
    std::unique_ptr<JournalRecord> m_record; // this station's own record of what it committed (null: none)
    int m_restored = 0;
    int m_lastIntentRow = -1;
};
