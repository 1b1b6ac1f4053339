#pragma once

#include <QPair>
#include <QString>
#include <QStringList>

class QSqlError;

// Every SQL text of the journal lives in journalsql.cpp. The statements are written
// in the SQL that SQLite and PostgreSQL share; what differs between the database
// drivers is gathered in one Dialect.
namespace JournalSql {

struct Dialect
{
    QString driver;         // Qt SQL driver name
    QString connectOptions; // QSqlDatabase::setConnectOptions
    // Statements, each with the value its first column must answer (empty: any).
    using Steps = QList<QPair<QString, QString>>;

    // Run once after connecting, before anything else reads the database: settings of
    // this connection only, which change nothing in the file.
    Steps sessionSetup;
    // Starts a transaction that holds the write lock from its first statement, so two
    // stations opening one new database do not both create its tables.
    QString beginWrite;
    // Run right after beginWrite when creating or migrating the schema: one lock that
    // every station takes, where the database's own transaction does not serialise
    // them (empty: none needed).
    QString schemaLock;
    // Appended to a SELECT that must keep the rows it reads from changing until the
    // transaction ends (empty where the transaction already holds the write lock).
    QString lockRows;
    QString shareRows;
    // Run after the schema is known to be the journal's.
    Steps journalSetup;
    // The column type of a generated row id.
    QString idColumn;

    // True when `error` is the database refusing a row by a constraint (unique, check,
    // foreign key), as opposed to a failure to reach or write the database.
    bool (*isConstraintViolation)(const QSqlError &error);
    // True when `error` says the file is no database of this kind at all.
    bool (*isNotADatabase)(const QSqlError &error);
    // The database's own clock as the journal's UTC text, where `{now}` stands in a statement: the server's on a
    // server, so that every station's times are of one clock.
    QString nowText;
};

// `sql` with `{now}` made the dialect's clock.
QString withNow(const char *sql, const Dialect &dialect);

// The file-based back end.
const Dialect &sqlite();
// The shared server.
const Dialect &postgresql();

// The schema version this build creates and understands.
int latestVersion();
// The statements that take a database from version `version - 1` to `version`
// (1 ... latestVersion()), written for `dialect`.
QStringList migration(int version, const Dialect &dialect);

// The texts of the triggers and views this build makes in an SQLite journal: any other one there, or one of the
// same name with another text, is none of the station's.
QStringList knownSchemaObjects();

// The name of the table that records the applied migrations; a database without it
// is either empty or not a journal.
extern const char versionTable[];
extern const char selectVersion[];
extern const char insertVersion[];
// Writes nothing, yet fails where the database cannot be written.
extern const char probeWrite[];

extern const char insertIdentity[];
extern const char selectIdentity[];
extern const char selectWrittenCount[];
extern const char selectStationProcess[];
extern const char upsertStationProcess[];
extern const char heartbeatStationProcess[];

extern const char insertPlace[];
extern const char selectPlace[];
extern const char insertList[];
extern const char selectListId[];
extern const char selectNextClaimRow[];
extern const char selectSerialGiven[];
extern const char selectSsccGiven[];
extern const char selectClaimedSerials[];
extern const char selectClaimedInRange[];
extern const char lockListRow[];
extern const char selectListsPendingHere[];

extern const char insertIntent[];
QString insertIntentChecked(bool ownLease);
extern const char updateOutcome[];
extern const char selectIntentStands[];
extern const char selectRowEvents[];
extern const char selectSerialEvents[];
extern const char selectSsccEvents[];
extern const char insertRestoredIntent[];
extern const char selectEpcEvents[];
extern const char selectManualWrite[];
extern const char insertManualWrite[];
extern const char updateManualWrite[];
extern const char selectRowStates[];
extern const char selectEpcWrittenTo[];
extern const char selectPending[];
extern const char selectOwnPending[];
extern const char selectExport[];
extern const char selectExportByHand[];

extern const char lockList[];
extern const char selectHeldLease[];
extern const char selectFreeInRange[];
extern const char updateLeaseState[];
extern const char selectReleasedLease[];
extern const char retakeLease[];
extern const char markLeaseProcess[];
extern const char selectLeaseEnd[];
extern const char insertLease[];
extern const char selectOwnLeaseForRow[];
extern const char selectOtherLeaseForRow[];
extern const char releaseStationLeases[];
extern const char voidStationPending[];
extern const char selectLeases[];
extern const char selectHeldLeases[];

extern const char selectEpcisFirstAt[];
extern const char selectEpcisByHand[];
extern const char selectNow[];
extern const char selectEpcisWritten[];
extern const char selectEpcisLeftOut[];
extern const char selectEpcisUncaptured[];
extern const char countEpcisUncaptured[];
extern const char insertEpcisCaptured[];

} // namespace JournalSql
