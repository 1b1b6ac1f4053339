/*
 * Opens the journal database, an SQLite file or a PostgreSQL server named by URL, and selects the
 * list a station works on. Opening checks the location, connects, migrates the schema in one
 * transaction and compares the journal's identity with the required one before the station is
 * registered. A refused open ends with the connection closed and the cause left in the error text
 * and status, which the next checked call clears. Once open, a journal belongs to the thread that
 * opened it, and a list must be selected before calls that need one.
 */
#include "journal/journal.h"

#include "journal/journalrecord.h"
#include "journal/journalsql.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <iterator>
#include <limits>
#include "journal_p.h"

using namespace JournalDetail;

namespace {

// Qt keeps connections by name for the whole process, so each open takes a fresh number and two
// journals never share one. It is atomic because journals may be opened on different threads.
std::atomic<quint64> connectionCounter{0};

} // namespace

Journal::Journal() = default;

Journal::~Journal()
{
    // Does nothing when the journal was never opened or is already closed.
    close();
}

QString Journal::defaultStation()
{
    // The host name can come back empty; a fixed word then stands in, so the station's name is
    // never blank.
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("station") : host;
}

bool Journal::isServerUrl(const QString &location)
{
    // Only the prefix decides here. Whether the rest of the URL is well formed is found out by
    // prepareServer().
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

bool Journal::looksLikeUrl(const QString &location)
{
    // A scheme of two letters or more: a drive letter (C:/) is one and starts a path.
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:/"));
    // "C:/tags.db" does not match, since one letter stands before the colon; "http:/x" does, as a
    // single slash is enough.
    return url.match(location).hasMatch();
}

QString Journal::shownLocation(const QString &location)
{
    // A plain path has no credentials to hide, so only its separators are changed to the
    // platform's.
    if (!looksLikeUrl(location))
        return QDir::toNativeSeparators(location);
    // Whatever the form, well made or not: all before the last '@' is who connects, of
    // which only the user name (up to a ':', '/', '?' or '#') is shown.
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    QString rest = location.mid(colon + 1);
    // The last '@', so that a password with an '@' of its own is cut out whole.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        // With "//ann:pw@db/tags" start stops at 2, after the slashes, and userEnd at 5, the ':'
        // after the name. "//ann" and "@db/tags" are then joined, and the password between them is
        // gone.
        qsizetype start = 0;
        while (start < at && rest.at(start) == QLatin1Char('/'))
            ++start;
        qsizetype userEnd = start;
        while (userEnd < at && !QStringLiteral(":/?#").contains(rest.at(userEnd)))
            ++userEnd;
        rest = rest.left(userEnd) + rest.mid(at);
    }
    // A password may also come as a setting in the query. The match takes the '&' after it but
    // gives back the separator before it: "?password=x&port=1" becomes "?port=1".
    static const QRegularExpression password(QStringLiteral("([?&])password=[^&#]*&?"),
                                             QRegularExpression::CaseInsensitiveOption);
    rest.replace(password, QStringLiteral("\\1"));
    // When the password was the last setting, its separator is left dangling: "?a=1&password=x"
    // has become "?a=1&" by now.
    while (rest.endsWith(QLatin1Char('&')) || rest.endsWith(QLatin1Char('?')))
        rest.chop(1);
    return location.left(colon + 1) + rest;
}

const JournalSql::Dialect &Journal::dialect() const
{
    // Depends on m_server alone, so open() must set that before it asks for the dialect.
    return m_server ? JournalSql::postgresql() : JournalSql::sqlite();
}

// Sets m_db up for the server a libpq URI names; a password comes from the URI or,
// when it has none, from ~/.pgpass, which libpq reads by itself.
bool Journal::prepareServer(const QString &location, QString &detail)
{
    // libpq takes a socket folder as a percent-encoded host (postgresql://%2Frun%2Fpostgresql/db), which is no
    // host name to QUrl: it is taken out before parsing.
    QString socketHost;
    QString socketPort;
    QString plain = location;
    // Relies on "://" being present, which isServerUrl() has established before open() gets here.
    const int start = location.indexOf(QLatin1String("://")) + 3;
    // The authority runs up to the first '/' or '?'. A percent-encoded socket folder has no bare
    // slash, so it stays inside in one piece.
    int end = start;
    while (end < location.size() && location[end] != QLatin1Char('/') && location[end] != QLatin1Char('?'))
        ++end;
    const QString authority = location.mid(start, end - start);
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    // An '@' further on means a user name or password with a '/', '?' or '#' in it, which
    // would end up in the path or the query, and in messages.
    if (at < 0 && location.indexOf(QLatin1Char('@'), end) >= 0) {
        detail = tr("the user name or the password holds a '/', '?' or '#': write them percent-encoded "
                    "(%2F, %3F, %23)");
        return false;
    }
    QString hostPort = authority.mid(at + 1);
    if (hostPort.startsWith(QLatin1String("%2F"), Qt::CaseInsensitive)) {
        // "%2Frun%2Fpostgresql:5433" is split at its last ':' into the port text 5433 and the
        // folder, which is decoded to /run/postgresql.
        const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) {
            socketPort = hostPort.mid(colon + 1);
            hostPort.truncate(colon);
        }
        socketHost = QUrl::fromPercentEncoding(hostPort.toLatin1());
        // The URL without its host and port; user, path and query are still parsed from it, and
        // the socket's host and port are put back below.
        plain = location.left(start) + authority.left(at + 1) + location.mid(end);
    }
    // Strict mode refuses a malformed URL, where the tolerant one would repair it into something
    // the operator did not write. A fragment is refused too, as whatever follows the '#' would
    // otherwise be dropped silently.
    const QUrl url(plain, QUrl::StrictMode);
    if (!url.isValid() || url.hasFragment()) {
        detail = tr("the URL is not of the form postgresql://user@host:port/dbname");
        return false;
    }
    QString host = url.host(QUrl::FullyDecoded);
    QString user = url.userName(QUrl::FullyDecoded);
    QString password = url.password(QUrl::FullyDecoded);
    QString database = url.path(QUrl::FullyDecoded);
    // The URL's path is "/db", while the database is called "db".
    if (database.startsWith(QLatin1Char('/')))
        database.remove(0, 1);
    // -1 means that no port was given; it is then left unset further down and the driver's default
    // applies.
    int port = url.port(-1);
    if (!socketHost.isEmpty()) {
        host = socketHost;
        // QUrl never saw this port, so its range has to be checked here.
        if (!socketPort.isEmpty()) {
            bool isNumber = false;
            port = socketPort.toInt(&isNumber);
            if (!isNumber || port <= 0 || port > 65535) {
                detail = tr("the port %1 is not a port number").arg(socketPort.left(20));
                return false;
            }
        }
    }
    // Further libpq settings go through the driver's option text, which is not
    // quoted: only plain names and values are let through.
    static const QRegularExpression plainKey(QStringLiteral("^[a-z_]{1,40}$"));
    // The options are joined with ';' below, so a value holding one would start a setting of its
    // own. Neither ';', '=', a quote nor a space matches; "require" or "/etc/ca.pem" does.
    static const QRegularExpression plainValue(QStringLiteral("^[A-Za-z0-9_.:/@+-]{0,200}$"));
    QStringList options;
    bool timeoutGiven = false;
    // Items are decoded before they are matched, so a ';' written as %3B is refused like a bare
    // one.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
        // The query is read after the authority, so a host, port, user, password or dbname given
        // here replaces the one before it. These five go to the driver through setters of their
        // own and need not match the plain pattern.
        if (key == QLatin1String("host")) {
            host = value;
        } else if (key == QLatin1String("port")) {
            bool isNumber = false;
            port = value.toInt(&isNumber);
            if (!isNumber || port <= 0 || port > 65535) {
                detail = tr("the port %1 is not a port number").arg(value);
                return false;
            }
        } else if (key == QLatin1String("user")) {
            user = value;
        } else if (key == QLatin1String("password")) {
            password = value;
        } else if (key == QLatin1String("dbname")) {
            database = value;
        } else if (plainKey.match(key).hasMatch() && plainValue.match(value).hasMatch()) {
            options << key + QLatin1Char('=') + value;
            timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        } else {
            // The message names the setting but not its value, which might be a secret.
            detail = tr("the URL setting %1 is not understood").arg(key.left(40));
            return false;
        }
    }
    // An unreachable server is reported after seconds, not after the system's TCP time-out.
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=5");
    // These settings take effect when the connection is opened, so m_db must already be added but
    // not yet open.
    m_db.setHostName(host);
    if (port > 0)
        m_db.setPort(port);
    m_db.setUserName(user);
    if (!password.isEmpty())
        m_db.setPassword(password);
    m_db.setDatabaseName(database);
    m_db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

bool Journal::open(const QString &location, const QString &station)
{
    // One object can be opened again and again; the former connection and its selected list are
    // given up first, even if this open is then refused.
    close();
    ok();
    // Must come before dialect() is called, which chooses by this flag.
    m_server = isServerUrl(location);
    const JournalSql::Dialect &dialect = this->dialect();
    const QString shown = shownLocation(location);
    if (location.isEmpty())
        return fail(tr("No journal file is set."));
    // An address of another kind, or a mistyped one, is no file name.
    if (!m_server && looksLikeUrl(location))
        return fail(tr("Cannot open the journal %1: the address is not of a known kind; a shared journal is "
                       "given as postgresql://user@host:port/dbname.")
                        .arg(shown));
    if (!QSqlDatabase::isDriverAvailable(dialect.driver)) {
        if (m_server)
            return fail(tr("The journal on a server needs the PostgreSQL driver of Qt (Debian package "
                           "libqt6sql6-psql), which is not installed."));
        return fail(tr("The journal needs the SQLite driver of Qt (Debian package libqt6sql6-sqlite), "
                       "which is not installed."));
    }
    bool existed = true;
    if (!m_server) {
        const QFileInfo info(location);
        if (info.isDir())
            return fail(tr("Cannot open the journal %1: it is a folder.").arg(shown));
        if (!info.absoluteDir().exists())
            return fail(tr("Cannot open the journal %1: its folder does not exist.").arg(shown));
        // A device, a FIFO or a socket is no journal, nor a link to one or to nothing: SQLite would write beside
        // it (its -wal and -journal files) or through it.
        QString notFile;
        if (!regularFileOrMissing(location, notFile))
            return fail(tr("Cannot open the journal %1: %2").arg(shown, notFile));
        // Remembered from before the connection is made, since opening may create the file;
        // refuseError() words its message by it.
        existed = info.exists();
        // The journal this station uses is never made anew by a start.
        if (!existed && !m_requiredIdentity.isEmpty())
            return fail(tr("The journal %1 is missing.").arg(shown), Status::Lost);
    }

    // From here on isOpen() answers true, so every refusal below has to go through close().
    m_connection = QStringLiteral("tagmill-journal-%1").arg(++connectionCounter);
    m_db = QSqlDatabase::addDatabase(dialect.driver, m_connection);
    // A Qt database connection may be used only from the thread that created it; usable() compares
    // against this.
    m_thread = QThread::currentThread();
    if (m_server) {
        QString detail;
        if (!prepareServer(location, detail)) {
            close();
            return fail(tr("Cannot open the journal %1: %2").arg(shown, detail));
        }
    } else {
        m_db.setDatabaseName(location);
        m_db.setConnectOptions(dialect.connectOptions);
    }

    auto refuse = [&](const QString &detail) {
        // A journal that is not the one required was told by migrate().
        const Status status = m_status == Status::Lost ? Status::Lost : Status::Failed;
        // The status was read above because fail() overwrites it. Closing comes before the report
        // and leaves the error text and status alone.
        close();
        return fail(tr("Cannot open the journal %1: %2").arg(shown, detail), status);
    };
    auto refuseError = [&](const QSqlError &error) {
        // Asked first, since a file of another kind needs its own message whether or not it
        // existed. For a server `existed` stays true, so the message about creating a file is
        // never given for one.
        if (dialect.isNotADatabase(error))
            return refuse(tr("it is not a journal (%1)").arg(errorDetail(error)));
        if (!existed)
            return refuse(tr("the file cannot be created there (%1)").arg(errorDetail(error)));
        return refuse(errorDetail(error));
    };
    if (!m_db.open())
        return refuseError(m_db.lastError());
    // Statements without parameters are executed, not prepared: PostgreSQL cannot
    // prepare DDL. No query may outlive a refusal, which removes the connection.
    QSqlError error;
    QString detail;
    // Fails in two ways the callers tell apart: a statement that failed fills `error`, one that
    // ran but gave the wrong answer fills `detail`.
    auto runAll = [&](const JournalSql::Dialect::Steps &steps) {
        QSqlQuery q(m_db);
        for (const auto &step : steps) {
            if (!q.exec(step.first)) {
                error = q.lastError();
                return false;
            }
            if (!step.second.isEmpty() && (!q.next() || q.value(0).toString() != step.second)) {
                detail = tr("the database refused \"%1\"").arg(step.first);
                return false;
            }
            q.finish();
        }
        return true;
    };
    // Two stations opening one new SQLite file at once both turn it to WAL, which needs the file to themselves:
    // the second is told "busy" at once, with no busy wait, while the first holds it. It tries again shortly.
    auto runJournalSetup = [&] {
        // Tries for up to five seconds, 20 ms apart. A wrong answer is not retried, nor is any
        // error on a server.
        QDeadlineTimer deadline(5000);
        for (;;) {
            if (runAll(dialect.journalSetup))
                return true;
            // SQLite's result codes 5 (busy) and 6 (locked), the two that can pass when the other
            // connection lets go.
            const QString code = error.nativeErrorCode();
            if (m_server || !detail.isEmpty() || (code != QLatin1String("5") && code != QLatin1String("6"))
                || deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    };
    if (!runAll(dialect.sessionSetup))
        return detail.isEmpty() ? refuseError(error) : refuse(detail);
    // Before anything is written: a trigger or view the station did not make would act on every write.
    if (!m_server && !ownSchemaObjects(false, error, detail))
        return detail.isEmpty() ? refuseError(error) : refuse(detail);
    // The order matters: migrate() makes the triggers and views, so only after it can the second
    // check ask that all of them be there. The first check passes an empty or older file that
    // lacks some.
    if (!migrate(error, detail) || !runJournalSetup() || (!m_server && !ownSchemaObjects(true, error, detail)))
        return detail.isEmpty() ? refuseError(error) : refuse(detail);
    // Set before checkServer(), which compares the database role with it. That check also names
    // the table tag_events, so it has to follow the migration.
    m_station = station.isEmpty() ? defaultStation() : station;
    if (m_server && !checkServer(detail))
        return refuse(detail);
    m_location = location;
    m_fileKey = m_server ? QByteArray() : fileKeyOf(location);
    // recordPlace() may have been called while the journal was closed; the place it kept is
    // written now.
    if (!claimStation() || (!m_readPoint.isEmpty() && !insertPlace())) {
        const QString text = m_error;
        const Status status = m_status;
        close();
        return fail(text, status);
    }
    return true;
}

bool Journal::checkServer(QString &detail)
{
    // Both are set anew at each open to a server, so nothing is carried over from the server used
    // before.
    m_serverWarning.clear();
    m_role.clear();
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT current_setting('fsync'), current_setting('synchronous_commit'),"
                               " current_setting('full_page_writes'), row_security_active('tag_events'),"
                               " CAST(current_user AS TEXT)"))
        || !q.next()) {
        detail = errorDetail(q.lastError());
        return false;
    }
    QStringList lacks;
    if (q.value(0).toString() != QLatin1String("on"))
        lacks << tr("fsync is off");
    // Only "off" lets a commit return before it is on the server's own disk; the other values,
    // "local" for one, wait at least for that, so they give no warning.
    if (q.value(1).toString() == QLatin1String("off"))
        lacks << tr("synchronous_commit is off");
    if (q.value(2).toString() != QLatin1String("on"))
        lacks << tr("full_page_writes is off");
    // A warning only: the journal still opens, unlike with the role mismatch below.
    if (!lacks.isEmpty())
        m_serverWarning = tr("The journal's server does not keep its commits through a power cut (%1): a write "
                             "recorded before it went into a tag may be lost with the server.")
                              .arg(lacks.join(QStringLiteral(", ")));
    const QString role = q.value(4).toString();
    // True when row-level security applies to this role on tag_events. The role must then bear the
    // station's name exactly; where it does not apply, any role will do and m_role stays empty.
    if (q.value(3).toBool()) {
        if (role != m_station) {
            detail = tr("the role %1 records only as station %1, not as %2: set [Journal] station to the "
                        "role's name, or connect with station %2's own role")
                         .arg(role.left(64), m_station.left(64));
            return false;
        }
        m_role = role;
    }
    return true;
}

bool Journal::recordPlace(const QString &readPoint, const QString &bizLocation)
{
    m_readPoint = readPoint.trimmed().left(1024);
    m_bizLocation = bizLocation.trimmed().left(1024);
    // Dropped before the insert, so a failure does not leave the former place's id in use.
    m_placeId = -1;
    // While the journal is closed the place is only kept in the members, and open() inserts it. An
    // empty read point means no place at all, which is no error.
    if (m_readPoint.isEmpty() || !isOpen())
        return true;
    if (!usable(false))
        return false;
    return insertPlace();
}

bool Journal::insertPlace()
{
    const QString what = tr("Cannot record this station's EPCIS place");
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::insertPlace));
    for (const QVariant &value : QVariantList{m_station, m_readPoint, text(m_bizLocation), nowUtc()})
        q.addBindValue(value);
    if (!q.exec())
        return failQuery(what, q.lastError());
    // The id is looked up by the same three values and not taken from the insert, so it is found
    // whichever call wrote the row.
    q.prepare(QLatin1String(JournalSql::selectPlace));
    for (const QVariant &value : QVariantList{m_station, m_readPoint, text(m_bizLocation)})
        q.addBindValue(value);
    if (!q.exec() || !q.next())
        return failQuery(what, q.lastError());
    m_placeId = q.value(0).toLongLong();
    return true;
}

// Brings the schema up to date inside one write transaction, so that a crash
// mid-way leaves the file as it was. A statement that writes nothing proves the file
// can be written, so a read-only journal is refused at once. A refusal gives
// `detail`; a database error gives `error`.
bool Journal::migrate(QSqlError &error, QString &detail)
{
    const JournalSql::Dialect &dialect = this->dialect();
    QSqlQuery q(m_db);
    // Begun with the dialect's own statement and not with QSqlDatabase::transaction(), because the
    // write lock must be held before the tables are looked at. It is therefore ended by plain
    // COMMIT or ROLLBACK statements.
    if (!q.exec(dialect.beginWrite)) {
        error = q.lastError();
        return false;
    }
    if (!dialect.schemaLock.isEmpty() && !q.exec(dialect.schemaLock)) {
        error = q.lastError();
        q.finish();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    q.finish();
    // Ends the transaction and sets both outputs, one of them empty: open() takes an empty
    // `detail` to mean that `error` holds the cause.
    auto rollbackWith = [&](const QSqlError &cause, const QString &text) {
        q.finish();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        error = cause;
        detail = text;
        return false;
    };
    auto rollback = [&](const QString &text) { return rollbackWith(QSqlError(), text); };
    auto rollbackError = [&](const QSqlError &cause) { return rollbackWith(cause, QString()); };

    const QStringList tables = m_db.tables(QSql::Tables);
    if (m_db.lastError().isValid())
        return rollbackError(m_db.lastError());
    // Stays 0 for a database without tables, which is then built from the first migration on.
    int version = 0;
    if (tables.contains(QLatin1String(JournalSql::versionTable))) {
        if (!q.exec(QLatin1String(JournalSql::selectVersion)) || !q.next())
            return rollbackError(q.lastError());
        bool isNumber = false;
        const qlonglong found = q.value(0).toLongLong(&isNumber);
        // The version is checked as a wide integer before it is narrowed to int, so a huge value
        // is refused and does not wrap round to a plausible one.
        if (q.isNull(0) || !isNumber || found < 1 || found > std::numeric_limits<int>::max())
            return rollback(tr("it is not a journal (its schema version is missing)"));
        version = int(found);
        q.finish();
    } else if (!tables.isEmpty()) {
        // Somebody else's database is turned away here, before any table is made in it.
        return rollback(tr("it is not a journal (it holds other tables)"));
    }
    const int latest = JournalSql::latestVersion();
    if (version > latest)
        return rollback(tr("it was made by a newer station (schema version %1; this station knows "
                           "versions up to %2)")
                            .arg(version)
                            .arg(latest));
    // Making a new journal would hide that the expected one is gone. The status is set directly
    // because refuse() in open() looks for Lost.
    if (version == 0 && !m_requiredIdentity.isEmpty()) {
        m_status = Status::Lost;
        return rollback(tr("there is no journal there"));
    }

    // A journal at version 3 with 5 as the latest runs 4, then 5; an up-to-date one skips the
    // loop. All steps share one transaction, so a failure in 5 also undoes 4.
    for (int next = version + 1; next <= latest; ++next) {
        for (const QString &statement : JournalSql::migration(next, dialect)) {
            // A marker in the migration's list, not SQL. SQLite compares this number to tell
            // whether a connection's cached schema is stale, so raising it makes the schema be
            // read again.
            if (statement == QLatin1String("{bump schema_version}")) {
                // A literal only: the version found, one up.
                if (!q.exec(QStringLiteral("PRAGMA schema_version")) || !q.next())
                    return rollbackError(q.lastError());
                const qlonglong schemaVersion = q.value(0).toLongLong();
                q.finish();
                if (!q.exec(QStringLiteral("PRAGMA schema_version = %1").arg(schemaVersion + 1)))
                    return rollbackError(q.lastError());
                continue;
            }
            if (!q.exec(statement))
                return rollbackError(q.lastError());
        }
        // Each version gets its row only after its statements have run.
        q.prepare(QLatin1String(JournalSql::insertVersion));
        q.addBindValue(next);
        q.addBindValue(nowUtc());
        if (!q.exec())
            return rollbackError(q.lastError());
    }
    // The identity is given once, to a new journal or to one made before identities; a journal
    // that is not the one required is left as it was.
    q.prepare(QLatin1String(JournalSql::insertIdentity));
    // A fresh identity is offered at every open, but the one used is read back from the table, so
    // a journal that has one keeps it.
    q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    q.addBindValue(nowUtc());
    if (!q.exec() || !q.exec(QLatin1String(JournalSql::selectIdentity)) || !q.next())
        return rollbackError(q.lastError());
    m_identity = q.value(0).toString();
    q.finish();
    // Compared before COMMIT, so the rollback also takes back the migrations just applied to the
    // wrong journal.
    if (!m_requiredIdentity.isEmpty() && m_identity != m_requiredIdentity) {
        m_status = Status::Lost;
        return rollback(tr("it is another journal (identity %1, not %2)").arg(m_identity.left(64), m_requiredIdentity));
    }
    // SQLite grants a write transaction on a read-only file in WAL mode; only a
    // writing statement finds out.
    if (!q.exec(QLatin1String(JournalSql::probeWrite)))
        return rollbackError(q.lastError());
    q.finish();
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollbackError(q.lastError());
    return true;
}

bool Journal::ownSchemaObjects(bool all, QSqlError &error, QString &detail)
{
    // Objects are matched by their whole text, not by name, so a known trigger with a changed body
    // counts as foreign.
    const QStringList known = JournalSql::knownSchemaObjects();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view')"))) {
        error = q.lastError();
        return false;
    }
    QStringList found;
    while (q.next()) {
        const QString sql = q.value(2).toString();
        if (!known.contains(sql)) {
            detail = tr("it holds a %1 the station did not make (%2); remove it, or use another journal")
                         .arg(q.value(0).toString().left(20), q.value(1).toString().left(64));
            return false;
        }
        found << sql;
    }
    // next() also returns false when reading breaks off; without this check a partial result would
    // pass for a complete one.
    if (q.lastError().isValid()) {
        error = q.lastError();
        return false;
    }
    q.finish();
    // Before the migration, missing objects are normal and only foreign ones are refused.
    if (!all)
        return true;
    for (const QString &sql : known) {
        if (!found.contains(sql)) {
            static const QRegularExpression name(QStringLiteral("^CREATE TRIGGER (\\S+)"));
            detail = tr("its rule %1 was taken out; the journal can no longer be trusted")
                         .arg(name.match(sql).captured(1));
            return false;
        }
    }
    return true;
}

void Journal::close()
{
    if (m_connection.isEmpty())
        return;
    // Qt can drop a connection properly only when no query or handle refers to it: the kept
    // queries go first, then m_db is replaced by an empty handle, then the name is removed.
    m_kept.clear(); // no query may outlive its connection
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    // The empty name is what makes isOpen() false and a second close() harmless. The required
    // identity and the EPCIS place are not cleared, so they hold for the next open.
    m_connection.clear();
    m_thread = nullptr;
    m_list = ListIdentity();
    m_listId = -1;
    m_leased = false;
    m_identity.clear();
    m_fileKey.clear();
    m_placeId = -1;
}

bool Journal::isOpen() const
{
    // Tells whether open() went through and close() has not been called, not whether the server
    // still answers.
    return !m_connection.isEmpty();
}

QString Journal::errorText() const
{
    return m_error;
}

Journal::Status Journal::status() const
{
    return m_status;
}

QString Journal::station() const
{
    return m_station;
}

void Journal::ok()
{
    m_error.clear();
    m_status = Status::Ok;
}

bool Journal::fail(const QString &text, Status status)
{
    m_error = text;
    m_status = status;
    // Always false, so that a caller can report and return in one statement.
    return false;
}

bool Journal::failQuery(const QString &what, const QSqlError &error)
{
    // Refused means the database answered and a constraint turned the row down; Failed means it
    // could not be reached, read or written.
    const Status status = dialect().isConstraintViolation(error) ? Status::Refused : Status::Failed;
    return fail(what + QStringLiteral(": ") + errorDetail(error), status);
}

QSqlQuery *Journal::runKept(const QString &sql, const QVariantList &values, QSqlError &error, bool forwardOnly)
{
    // Statements are prepared once per SQL text and reused until close(). `forwardOnly` counts
    // only at the first call with a text, as the query is set up then.
    auto found = m_kept.find(sql);
    if (found == m_kept.end()) {
        auto q = std::make_unique<QSqlQuery>(m_db);
        q->setForwardOnly(forwardOnly);
        // A statement that fails to prepare is not kept, so the next call tries afresh.
        if (!q->prepare(sql)) {
            error = q->lastError();
            return nullptr;
        }
        found = m_kept.emplace(sql, std::move(q)).first;
    }
    QSqlQuery *q = found->second.get();
    // Bound by position: `values` must follow the order of the placeholders and fill them all, as
    // a reused query still holds its earlier bindings.
    for (int i = 0; i < values.size(); ++i)
        q->bindValue(i, values.at(i));
    // The query stays owned by m_kept. The caller must not delete it, and its results last only
    // until the same SQL is run again or the journal is closed.
    if (q->exec())
        return q;
    error = q->lastError();
    q->finish();
    return nullptr;
}

bool Journal::usable(bool needList)
{
    // Clears the last error first, so that after a call the error text and status speak of that
    // call alone.
    ok();
    if (!isOpen())
        return fail(tr("The journal is not open."));
    if (QThread::currentThread() != m_thread)
        return fail(tr("The journal was called from a thread other than the one that opened it."));
    if (needList && m_listId < 0)
        return fail(tr("No list is selected in the journal."));
    return true;
}

bool Journal::selectList(const ListIdentity &list)
{
    if (!usable(false))
        return false;
    // The former list is given up before anything can fail, so a refused selection leaves none
    // selected and events cannot go to the old one.
    m_list = ListIdentity();
    m_listId = -1;
    m_listRows = -1;
    m_leased = false;
    if (!list.isValid())
        return fail(tr("The list is not identified well enough to be journalled."));
    const bool generated = list.kind == QLatin1String("generated");
    // For a gtin list the pool ends below 2^38 = 274877906944: a first serial of 274877906900
    // leaves 44 rows, unless maxPoolRows is smaller. A claiming list of another kind is inserted
    // with 0 rows.
    const bool claims = list.claims();
    // A product's pool: as many rows as the serials from the first one allow, at most maxPoolRows.
    const qint64 poolRows = list.kind == QLatin1String("gtin")
                                ? std::min(ListIdentity::maxPoolRows, (qint64(1) << 38) - list.firstSerial)
                                : 0;
    // The insert and the lookup share a transaction, so the row read back is the one this call
    // made or found.
    if (!m_db.transaction())
        return failQuery(tr("Cannot select the list"), m_db.lastError());
    qint64 id = -1;
    QString name;
    ListIdentity stored;
    {
        // Scoped so that the query is gone before the commit.
        QSqlQuery q(m_db);
        q.prepare(QLatin1String(JournalSql::insertList));
        q.addBindValue(list.key());
        q.addBindValue(list.kind);
        // Which columns are filled depends on the kind: a generated list has its first EPC, count
        // and scale, a claiming one its pool size and first serial, a list from a file its name
        // and hash. EPC and hash are brought to one letter case so that equal lists are stored
        // alike.
        q.addBindValue(generated ? QVariant(list.firstEpc.trimmed().toUpper()) : nullText());
        q.addBindValue(generated ? QVariant(list.count) : claims ? QVariant(poolRows) : nullNumber());
        q.addBindValue(generated ? QVariant(list.scale.trimmed()) : nullText());
        q.addBindValue(generated || claims ? nullText() : QVariant(text(list.fileName)));
        q.addBindValue(generated || claims ? nullText() : QVariant(list.contentHash.toLower()));
        q.addBindValue(nowUtc());
        q.addBindValue(text(list.name.simplified().left(ListIdentity::maxListName)));
        q.addBindValue(claims ? QVariant(list.firstSerial) : nullNumber());
        bool done = q.exec();
        if (done) {
            q.prepare(QLatin1String(JournalSql::selectListId));
            q.addBindValue(list.key());
            done = q.exec() && q.next();
            if (done) {
                id = q.value(0).toLongLong();
                name = q.value(1).toString().left(ListIdentity::maxListName);
                // NULL becomes -1, which the check after the commit refuses for a claiming list.
                stored.firstSerial = q.isNull(2) ? -1 : q.value(2).toLongLong();
                stored.count = q.isNull(3) ? -1 : q.value(3).toLongLong();
            }
        }
        if (!done) {
            // Copied before finish() and rollback(), which may reset the query's error.
            const QSqlError error = q.lastError();
            q.finish();
            m_db.rollback();
            return failQuery(tr("Cannot select the list"), error);
        }
    }
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        return failQuery(tr("Cannot select the list"), error);
    }
    // Checks what the journal holds, not what this station asked for. A stored first serial of
    // 274877906900 with 50 rows would end at 274877906950, past 2^38, and is refused.
    if (claims && (stored.firstSerial < 0 || stored.count < 0 || stored.count > ListIdentity::maxPoolRows
                   || stored.firstSerial + stored.count > (qint64(1) << 38))) {
        return fail(tr("The journal's list %1 holds no serials one can use (first %2, %3 of them).")
                        .arg(list.key())
                        .arg(stored.firstSerial)
                        .arg(stored.count));
    }
    // Set only now that nothing further can fail, so m_list and m_listId change together.
    m_list = list;
    if (claims) {
        // The first station's: a GTIN keeps its serials whatever another station's settings say.
        m_list.firstSerial = stored.firstSerial;
        m_list.count = stored.count;
    }
    // The name the list has in the journal: the first station's to select it.
    m_list.name = name;
    m_listId = id;
    // A product's claims lie past its pool: its exports take every row.
    m_listRows = generated ? list.count : -1;
    return true;
}

bool Journal::hasList() const
{
    return m_listId >= 0;
}

ListIdentity Journal::selectedList() const
{
    // Carries the name, and for a claiming list the first serial and count, as stored in the
    // journal; these can differ from what was passed to selectList().
    return m_list;
}
