#pragma once

// What the journal's source files share; nothing outside journal/ includes this.

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

namespace JournalDetail {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Journal", text);
}

inline QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A typed NULL: PostgreSQL wants to know the type of a NULL parameter.
inline QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

inline QVariant nullNumber()
{
    return QVariant(QMetaType::fromType<qlonglong>());
}

// Qt binds a null QString as NULL; the text columns other than the TID are never NULL.
inline QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// An unknown TID is NULL, so that the unique index on written TIDs does not compare it.
inline QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? nullText() : QVariant(text);
}

// Closes a connection of the journal's and forgets it, so that its name may be used again.
inline void dropConnection(QSqlDatabase &db, QString &name)
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    name.clear();
}

inline QString errorDetail(const QSqlError &error)
{
    const QString detail = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return detail.isEmpty() ? QCoreApplication::translate("Journal", "unknown database error") : detail;
}

// The file at `path` as the system knows it (device and inode), so that a file deleted or replaced
// under the same name is told from the one opened; empty when there is none.
QByteArray fileKeyOf(const QString &path);

// True when `path` is a regular file (a link to one too) or nothing at all; otherwise `what` says what it is.
bool regularFileOrMissing(const QString &path, QString &what);

// What the journal holds of the process working under a station name.
struct StationProcess
{
    QString process;
    QString host;
    qint64 pid = 0;
    QString started;
    QString heartbeatUtc;
};

// How far ahead of the journal's clock a time may be and still be taken as a time: a host's clock a little
// ahead. Beyond it a time is no time (a clock hours fast, a crafted 9999).
constexpr qint64 kFutureSkewSeconds = 10;

// True while the process of `claim` may still be at work: on this host, while a process with that
// pid and start runs; on another, while it was heard of within the last minute by the journal's clock
// `nowUtc` (the server's, on a server). A heartbeat ahead of that clock by more than kFutureSkewSeconds
// counts as none.
bool processAlive(const StationProcess &claim, const QString &nowUtc);

} // namespace JournalDetail
