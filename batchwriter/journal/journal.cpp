/*
 * Keeps a journal of tag writes in an SQL database, either a local SQLite file or a PostgreSQL
 * server. open() picks the dialect, connects and brings the schema up to date; selectList() then
 * turns a list's identity into the id that row states, intents, leases and exports work on. A
 * write is journalled in two steps: recordIntent() commits a pending event and hands out its id,
 * and recordOutcome() settles that event later. Stations sharing a list divide its rows by leases.
 * Calls on an open journal start in usable(), which clears the last error, so status() and
 * errorText() speak of the latest call.
 */
#include "journal.h"

#include "journalsql.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <iterator>
#include <limits>

namespace {

// Numbers the connections. Qt keeps them by name in one table for the whole process, and adding a
// name already in use replaces the older connection. Atomic, because journals may be opened from
// several threads.
std::atomic<quint64> connectionCounter{0};

QString tr(const char *text)
{
    return QCoreApplication::translate("Journal", text);
}

// UTC with milliseconds, so that times from stations in different zones compare, and the text
// sorts in order of time. pendingEvents() parses the same format back.
QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A typed NULL: PostgreSQL wants to know the type of a NULL parameter.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

// The numeric counterpart of nullText(), bound as the row count of a list that comes from a file.
QVariant nullNumber()
{
    return QVariant(QMetaType::fromType<qlonglong>());
}

// Qt binds a null QString as NULL; the text columns other than the TID are never NULL.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// An unknown TID is NULL, so that the unique index on written TIDs does not compare it.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? nullText() : QVariant(text);
}

// Prefers the database's own words to the driver's. The fixed text at the end gives a message
// something after its colon when both are empty.
QString errorDetail(const QSqlError &error)
{
    const QString detail = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return detail.isEmpty() ? QCoreApplication::translate("Journal", "unknown database error") : detail;
}

// RFC 4180 quoting: a field holding a comma, a quote or a line break is quoted, and
// its quotes doubled. Anything else goes out as it is.
void appendCsvField(QByteArray &out, const QString &value)
{
    // Searching the bytes is enough: the four characters are ASCII, and no byte of a multi-byte
    // UTF-8 character has an ASCII value, so a match is a real one.
    const QByteArray utf8 = value.toUtf8();
    bool quote = false;
    for (const char c : utf8) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += utf8;
        return;
    }
    // The value a"b,c goes out as "a""b,c".
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A short write counts as a failure, just as the -1 of an error does. The caller takes the reason
// from the device.
bool writeAll(QIODevice *out, const QByteArray &data)
{
    return out->write(data) == data.size();
}

// The header of the export. Its length is also the number of values exportCsv() reads from each
// row, so the columns of JournalSql::selectExport must match it in number and order.
const char *const csvColumns[] = {"id",  "utc", "station", "list",     "row",   "epc",
                                  "tid", "epc_before", "attempts", "result", "epc_read_back"};

} // namespace

// The text stored for a result. Rows already in a journal hold these words, so changing one would
// make tagResultFromText() miss them. There is no default case, which lets a compiler warn about
// an enumerator added later; a value outside the enum gives a null string.
QString tagResultText(TagResult result)
{
    switch (result) {
    case TagResult::Pending: return QStringLiteral("pending");
    case TagResult::Written: return QStringLiteral("written");
    case TagResult::Failed: return QStringLiteral("failed");
    case TagResult::Void: return QStringLiteral("void");
    }
    return QString();
}

// Reverses tagResultText() by trying each result, so the spelling stands in one place only. The
// comparison is exact: "Written" with a capital gives nullopt. A new enumerator has to be added to
// this list as well.
std::optional<TagResult> tagResultFromText(const QString &text)
{
    for (TagResult result : {TagResult::Pending, TagResult::Written, TagResult::Failed, TagResult::Void}) {
        if (text == tagResultText(result))
            return result;
    }
    return std::nullopt;
}

// Trims and upper-cases the EPC, so that " 30ab " and "30AB" name the same list. The scale is only
// trimmed; its case still tells lists apart.
ListIdentity ListIdentity::generated(const QString &firstEpc, qint64 count, const QString &scale)
{
    ListIdentity list;
    list.kind = QStringLiteral("generated");
    list.firstEpc = firstEpc.trimmed().toUpper();
    list.count = count;
    list.scale = scale.trimmed();
    return list;
}

// The content and not the name identifies the list: a renamed copy is the same list, while one
// changed byte makes another. toHex() gives the 64 digits that isValid() asks for.
ListIdentity ListIdentity::file(const QString &fileName, const QByteArray &content)
{
    ListIdentity list;
    list.kind = QStringLiteral("file");
    list.fileName = fileName;
    list.contentHash = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    return list;
}

// The text by which selectList() finds a list again. First EPC 30AB with scale X gives
// "generated:30AB:X"; a file gives "file:sha256:" and its hash. The parts are normalised once
// more, as the fields may have been filled without generated() or file(). An unknown kind gives a
// null string, which isValid() keeps out of the database.
QString ListIdentity::key() const
{
    const QChar sep = QLatin1Char(':');
    if (kind == QLatin1String("generated"))
        // Not the count: a list made longer or shorter keeps its rows, and its written rows stay written.
        return kind + sep + firstEpc.trimmed().toUpper() + sep + scale.trimmed();
    if (kind == QLatin1String("file"))
        return kind + sep + QStringLiteral("sha256") + sep + contentHash.toLower();
    return QString();
}

// selectList() asks this before it stores anything. A generated list needs a first EPC and at
// least one row, but may lack a scale; a file needs a full SHA-256 in hex, but may lack a name.
bool ListIdentity::isValid() const
{
    if (kind == QLatin1String("generated"))
        return !firstEpc.trimmed().isEmpty() && count > 0;
    if (kind == QLatin1String("file")) {
        if (contentHash.size() != 64)
            return false;
        for (const QChar c : contentHash) {
            // The range test has to come first: std::isxdigit is defined only for EOF and the
            // values of an unsigned char, and a QChar can be far larger.
            if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
                return false;
        }
        return true;
    }
    return false;
}

// Takes the connection out of Qt's table, where it would otherwise stay until the process ends. As
// Qt ties a connection to its thread, the journal has to be destroyed on the thread that opened
// it.
Journal::~Journal()
{
    close();
}

// The name used when open() is given none. Leases and pending events are matched by station name,
// so stations that share a journal need different names.
QString Journal::defaultStation()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("station") : host;
}

// Decides by the prefix alone. Any other text, an empty one included, counts as the path of a
// file.
bool Journal::isServerUrl(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// The location as messages show it. A URI can carry its password in the user part or as a query
// setting, and both are taken out.
QString Journal::shownLocation(const QString &location)
{
    if (!isServerUrl(location))
        return QDir::toNativeSeparators(location);
    QUrl url(location);
    // Where the text does not parse, a password could stand anywhere in it, so none of it is
    // shown.
    if (!url.isValid())
        return QStringLiteral("postgresql://…");
    url.setPassword(QString());
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        url.setQuery(query);
    }
    return url.toString();
}

// Follows m_server, which open() therefore sets before it asks for the dialect. failQuery()
// depends on it too, since each database has its own codes for a violated constraint.
const JournalSql::Dialect &Journal::dialect() const
{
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
    const int start = location.indexOf(QLatin1String("://")) + 3;
    int end = start;
    while (end < location.size() && location[end] != QLatin1Char('/') && location[end] != QLatin1Char('?'))
        ++end;
    const QString authority = location.mid(start, end - start);
    // The last @ ends the user part, so an earlier one inside it does not cut the host. Without
    // any, `at` is -1 and mid(0) takes the whole authority.
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    QString hostPort = authority.mid(at + 1);
    if (hostPort.startsWith(QLatin1String("%2F"), Qt::CaseInsensitive)) {
        const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) {
            socketPort = hostPort.mid(colon + 1);
            hostPort.truncate(colon);
        }
        socketHost = QUrl::fromPercentEncoding(hostPort.toLatin1());
        plain = location.left(start) + authority.left(at + 1) + location.mid(end);
    }
    const QUrl url(plain, QUrl::StrictMode);
    // A fragment is refused and not dropped: an unencoded # in a password ends the URL proper, and
    // everything behind it would be lost unnoticed.
    if (!url.isValid() || url.hasFragment()) {
        detail = tr("the URL is not of the form postgresql://user@host:port/dbname");
        return false;
    }
    QString host = url.host(QUrl::FullyDecoded);
    QString user = url.userName(QUrl::FullyDecoded);
    QString password = url.password(QUrl::FullyDecoded);
    QString database = url.path(QUrl::FullyDecoded);
    // The path of .../tags is "/tags", the database name "tags".
    if (database.startsWith(QLatin1Char('/')))
        database.remove(0, 1);
    // -1 stands for no port given; setPort() is then left out below, and the driver uses its
    // default.
    int port = url.port(-1);
    if (!socketHost.isEmpty()) {
        // libpq takes a host that begins with a slash as the folder of a Unix socket.
        host = socketHost;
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
    // A semicolon separates the driver's options, and spaces and quotes have a meaning in libpq's
    // connection string, so neither pattern lets them through. A value may be empty, a key may
    // not.
    static const QRegularExpression plainValue(QStringLiteral("^[A-Za-z0-9_.:/@+-]{0,200}$"));
    QStringList options;
    bool timeoutGiven = false;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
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
            detail = tr("the URL setting %1 is not understood").arg(key.left(40));
            return false;
        }
    }
    // An unreachable server is reported after seconds, not after the system's TCP time-out.
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=5");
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

// Closes the former journal first, so a failed open leaves none open instead of the old one. The
// location is checked before a connection is made; the session setup runs before the migration,
// and the journal setup only once that has been committed.
bool Journal::open(const QString &location, const QString &station)
{
    close();
    ok();
    m_server = isServerUrl(location);
    const JournalSql::Dialect &dialect = this->dialect();
    const QString shown = shownLocation(location);
    if (location.isEmpty())
        return fail(tr("No journal file is set."));
    if (!QSqlDatabase::isDriverAvailable(dialect.driver)) {
        if (m_server)
            return fail(tr("The journal on a server needs the PostgreSQL driver of Qt (Debian package "
                           "libqt6sql6-psql), which is not installed."));
        return fail(tr("The journal needs the SQLite driver of Qt (Debian package libqt6sql6-sqlite), "
                       "which is not installed."));
    }
    // Serves the error text only: it tells a file that could not be created from one that could
    // not be opened. A server counts as existing.
    bool existed = true;
    if (!m_server) {
        const QFileInfo info(location);
        if (info.isDir())
            return fail(tr("Cannot open the journal %1: it is a folder.").arg(shown));
        if (!info.absoluteDir().exists())
            return fail(tr("Cannot open the journal %1: its folder does not exist.").arg(shown));
        existed = info.exists();
    }

    m_connection = QStringLiteral("tagmill-journal-%1").arg(++connectionCounter);
    m_db = QSqlDatabase::addDatabase(dialect.driver, m_connection);
    // Kept for usable(): Qt allows a connection to be used only from the thread that created it.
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

    // Takes back the addDatabase() above. isOpen() looks at the connection name alone, so without
    // close() a refused journal would count as open.
    auto refuse = [&](const QString &detail) {
        close();
        return fail(tr("Cannot open the journal %1: %2").arg(shown, detail));
    };
    // Goes from the most telling reason to the least: not a database at all, a new file that
    // cannot be made, and otherwise the database's own text.
    auto refuseError = [&](const QSqlError &error) {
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
    // Runs pairs of a statement and its expected answer. Where the answer is not empty, the first
    // value of the first row must equal it, which catches a setting the database declined without
    // an error. A mismatch fills `detail`, a failed statement `error`. The query is local, so it
    // is gone before refuse() removes the connection.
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
    // The || stops at the first step that fails. Refusals set `detail` and database errors leave
    // it empty, so it decides which of the two is reported.
    if (!runAll(dialect.sessionSetup) || !migrate(error, detail) || !runAll(dialect.journalSetup))
        return detail.isEmpty() ? refuseError(error) : refuse(detail);
    // Reached only when everything has succeeded; a failed open leaves the former station name in
    // place.
    m_station = station.isEmpty() ? defaultStation() : station;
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
    if (!q.exec(dialect.beginWrite)) {
        error = q.lastError();
        return false;
    }
    // Taken before the version is read, so that the version found still holds while the steps
    // below run. A dialect without such a lock leaves the statement empty.
    if (!dialect.schemaLock.isEmpty() && !q.exec(dialect.schemaLock)) {
        error = q.lastError();
        q.finish();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    q.finish();
    // The query is finished first, so that no open result stands in the way of the ROLLBACK. The
    // two wrappers below set either the error or the text and clear the other, and open() relies
    // on that.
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
    int version = 0;
    // Three cases: a version table means a journal, and its number is read; no tables at all means
    // a new database, which stays at version 0; other tables mean that the database belongs to
    // something else, and it is left as it is.
    if (tables.contains(QLatin1String(JournalSql::versionTable))) {
        if (!q.exec(QLatin1String(JournalSql::selectVersion)) || !q.next())
            return rollbackError(q.lastError());
        bool isNumber = false;
        const qlonglong found = q.value(0).toLongLong(&isNumber);
        // toLongLong() turns NULL into 0, and a value past the range of int would change in the
        // cast below, so both are refused along with text that is no number.
        if (q.isNull(0) || !isNumber || found < 1 || found > std::numeric_limits<int>::max())
            return rollback(tr("it is not a journal (its schema version is missing)"));
        version = int(found);
        q.finish();
    } else if (!tables.isEmpty()) {
        return rollback(tr("it is not a journal (it holds other tables)"));
    }
    const int latest = JournalSql::latestVersion();
    // The steps only lead upwards, so a schema from a newer station cannot be brought back to one
    // this code knows.
    if (version > latest)
        return rollback(tr("it was made by a newer station (schema version %1; this station knows "
                           "versions up to %2)")
                            .arg(version)
                            .arg(latest));

    // From version 1 with latest 3, this runs steps 2 and 3 and records each in a row of its own.
    // A new database starts at step 1, and an up-to-date one skips the loop.
    for (int next = version + 1; next <= latest; ++next) {
        for (const QString &statement : JournalSql::migration(next, dialect)) {
            if (!q.exec(statement))
                return rollbackError(q.lastError());
        }
        q.prepare(QLatin1String(JournalSql::insertVersion));
        q.addBindValue(next);
        q.addBindValue(nowUtc());
        if (!q.exec())
            return rollbackError(q.lastError());
    }
    // SQLite grants a write transaction on a read-only file in WAL mode; only a
    // writing statement finds out.
    if (!q.exec(QLatin1String(JournalSql::probeWrite)))
        return rollbackError(q.lastError());
    // SQLite can refuse a COMMIT while a writing statement is still open, so the probe is finished
    // first.
    q.finish();
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollbackError(q.lastError());
    return true;
}

// Does nothing when no connection exists, so open(), a refusal and the destructor can all call it.
// m_db has to be replaced before removeDatabase(), because Qt warns about a connection that is
// still referenced, and queries on it stop working. The error text and the station name stay.
void Journal::close()
{
    if (m_connection.isEmpty())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_thread = nullptr;
    m_list = ListIdentity();
    m_listId = -1;
    m_leased = false;
}

// open() sets the name when it adds the connection, and close() clears it, also after a refusal.
// After open() has returned, the name is therefore set exactly when the open succeeded.
bool Journal::isOpen() const
{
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

// Returns false, so that a caller can report and leave in one statement.
bool Journal::fail(const QString &text, Status status)
{
    m_error = text;
    m_status = status;
    return false;
}

// A violated constraint is Refused, the database's verdict on the data; anything else is Failed.
// Callers copy the error before they finish the query or roll back, as either can reset it.
bool Journal::failQuery(const QString &what, const QSqlError &error)
{
    const Status status = dialect().isConstraintViolation(error) ? Status::Refused : Status::Failed;
    return fail(what + QStringLiteral(": ") + errorDetail(error), status);
}

// The gate that calls on an open journal pass first. It resets the status to Ok, so an empty
// result together with Ok means that there was nothing to find.
bool Journal::usable(bool needList)
{
    ok();
    if (!isOpen())
        return fail(tr("The journal is not open."));
    if (QThread::currentThread() != m_thread)
        return fail(tr("The journal was called from a thread other than the one that opened it."));
    if (needList && m_listId < 0)
        return fail(tr("No list is selected in the journal."));
    return true;
}

// Gets the id of a list and adds the list when it is new. insertList runs at every selection with
// no look-up before it, so that statement has to accept a key that is already there; the id is
// then read back by key.
bool Journal::selectList(const ListIdentity &list)
{
    if (!usable(false))
        return false;
    // The old selection goes first, so that after a failure no later write can land in the former
    // list. m_leased goes with it, since leases belong to one list.
    m_list = ListIdentity();
    m_listId = -1;
    m_leased = false;
    if (!list.isValid())
        return fail(tr("The list is not identified well enough to be journalled."));
    const bool generated = list.kind == QLatin1String("generated");
    if (!m_db.transaction())
        return failQuery(tr("Cannot select the list"), m_db.lastError());
    qint64 id = -1;
    {
        // Lives in this block only, so the query is gone before the commit.
        QSqlQuery q(m_db);
        q.prepare(QLatin1String(JournalSql::insertList));
        q.addBindValue(list.key());
        q.addBindValue(list.kind);
        // Each kind fills its own columns and leaves typed NULLs in the others: first EPC, count
        // and scale for a generated list, name and hash for a file.
        q.addBindValue(generated ? QVariant(list.firstEpc.trimmed().toUpper()) : nullText());
        q.addBindValue(generated ? QVariant(list.count) : nullNumber());
        q.addBindValue(generated ? QVariant(list.scale.trimmed()) : nullText());
        q.addBindValue(generated ? nullText() : QVariant(text(list.fileName)));
        q.addBindValue(generated ? nullText() : QVariant(list.contentHash.toLower()));
        q.addBindValue(nowUtc());
        bool done = q.exec();
        if (done) {
            q.prepare(QLatin1String(JournalSql::selectListId));
            q.addBindValue(list.key());
            done = q.exec() && q.next();
            if (done)
                id = q.value(0).toLongLong();
        }
        if (!done) {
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
    // Set only after the commit, so a selected list is one that the journal really holds.
    m_list = list;
    m_listId = id;
    return true;
}

bool Journal::hasList() const
{
    return m_listId >= 0;
}

ListIdentity Journal::selectedList() const
{
    return m_list;
}

// Marks the free rows that lie in leases held by other stations. Former RowElsewhere marks are
// cleared first, so the same vector can be passed again after the leases have changed. Rows in any
// other state keep it. No database is touched.
void Journal::markHeldElsewhere(std::vector<quint8> &states, const QList<Lease> &all, const QString &station)
{
    for (quint8 &state : states)
        if (state == RowElsewhere)
            state = RowFree;
    for (const Lease &lease : all) {
        if (lease.station == station || lease.state != QLatin1String("held") || lease.firstRow < 0)
            continue;
        // Cut off at the end of the list: with 100 rows, a lease of 50 rows from row 80 marks rows
        // 80 to 99. A negative count is treated as 0.
        const size_t end = std::min(states.size(), size_t(lease.firstRow) + size_t(std::max(0, lease.rowCount)));
        for (size_t row = size_t(lease.firstRow); row < end; ++row)
            if (states[row] == RowFree)
                states[row] = RowElsewhere;
    }
}

bool Journal::rowStates(int rowCount, std::vector<quint8> &states)
{
    // On any failure every row reads as taken, so a careless caller issues nothing.
    states.assign(size_t(rowCount > 0 ? rowCount : 0), RowPending);
    if (!usable(true))
        return false;
    if (rowCount < 0)
        return fail(tr("A list cannot have %1 rows.").arg(rowCount));
    // From here a row is free unless the query names it. Both error paths below therefore have to
    // fill the vector with RowPending again.
    std::fill(states.begin(), states.end(), quint8(RowFree));
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectRowStates));
    q.addBindValue(m_listId);
    q.addBindValue(rowCount);
    if (!q.exec()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), q.lastError());
    }
    while (q.next()) {
        // A value is row * 4 + state: 22 gives row 5 (22 >> 2) and state 2 (22 & 3). Rows beyond
        // rowCount are skipped, since a list that was made shorter keeps its old rows in the
        // journal.
        const qlonglong packed = q.value(0).toLongLong();
        const qlonglong row = packed >> 2;
        const int state = int(packed & 3);
        if (row >= 0 && row < rowCount && state != RowFree)
            states[size_t(row)] = quint8(state);
    }
    // next() returns false at the end and on an error alike. Without this test, a half-read result
    // would show taken rows as free.
    if (q.lastError().isValid()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), q.lastError());
    }
    return true;
}

// Looks by TID alone, so no list has to be selected. nullopt can mean an empty TID, no known write
// or a failed look-up; status() tells the failure from the others.
std::optional<QString> Journal::epcWrittenTo(const QString &tid)
{
    if (!usable(false) || tid.isEmpty())
        return std::nullopt;
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::selectEpcWrittenTo));
    q.addBindValue(tid);
    if (!q.exec()) {
        failQuery(tr("Cannot look the tag up"), q.lastError());
        return std::nullopt;
    }
    if (q.next())
        return q.value(0).toString();
    if (q.lastError().isValid())
        failQuery(tr("Cannot look the tag up"), q.lastError());
    return std::nullopt;
}

// Records a write before it is made and returns the event's id for recordOutcome(), or -1. The
// lease check and the insert share one write transaction, so the answer of the check still holds
// when the row is inserted. Which check runs depends on whether takeLease() has been used on this
// list.
qint64 Journal::recordIntent(int row, const QString &epc, const QString &tid, const QString &epcBefore)
{
    if (!usable(true))
        return -1;
    if (row < 0) {
        fail(tr("Row %1 is not a row of a list.").arg(row));
        return -1;
    }
    const QString what = tr("Cannot record the write of %1").arg(epc);
    if (!beginWrite(what))
        return -1;
    qint64 id = -1;
    {
        QSqlQuery q(m_db);
        if (!m_leased) {
            // Not inside a block another station holds.
            q.prepare(QLatin1String(JournalSql::selectOtherLeaseForRow) + dialect().shareRows);
            q.addBindValue(m_listId);
            q.addBindValue(m_station);
            q.addBindValue(row);
            q.addBindValue(row);
            // Holder and error are copied out before finish() and rollback() drop the result they
            // come from.
            const bool ran = q.exec();
            const bool taken = ran && q.next();
            const QString holder = taken ? q.value(0).toString() : QString();
            const QSqlError error = ran ? QSqlError() : q.lastError();
            q.finish();
            if (!ran || taken) {
                m_db.rollback();
                // A failed query is a database error; a row that came back is a lease of another
                // station, hence Refused. Rows count from 0 in the journal and from 1 in messages,
                // so row 0 is shown as row 1.
                if (!ran)
                    failQuery(what, error);
                else
                    fail(what + QStringLiteral(": ") + tr("row %1 is in a lease of station %2").arg(row + 1).arg(holder),
                         Status::Refused);
                return -1;
            }
        } else {
            // Only inside a lease this station holds; the lease stays held until the commit, so a release
            // cannot slip in between.
            q.prepare(QLatin1String(JournalSql::selectOwnLeaseForRow) + dialect().shareRows);
            q.addBindValue(m_listId);
            q.addBindValue(m_station);
            q.addBindValue(row);
            q.addBindValue(row);
            // No row and no valid error means that none of this station's leases covers the row,
            // which is Refused. A valid error is a failure of the database.
            if (!q.exec() || !q.next()) {
                const QSqlError error = q.lastError();
                q.finish();
                m_db.rollback();
                if (error.isValid())
                    failQuery(what, error);
                else
                    fail(what + QStringLiteral(": ") + tr("row %1 is not in a lease of station %2").arg(row + 1).arg(m_station),
                         Status::Refused);
                return -1;
            }
            q.finish();
        }
        q.prepare(QLatin1String(JournalSql::insertIntent));
        q.addBindValue(nowUtc());
        q.addBindValue(m_station);
        q.addBindValue(m_listId);
        q.addBindValue(row);
        q.addBindValue(text(epc));
        q.addBindValue(textOrNull(tid));
        q.addBindValue(text(epcBefore));
        q.addBindValue(textOrNull(tid));
        if (!q.exec()) {
            const QSqlError error = q.lastError();
            q.finish();
            m_db.rollback();
            failQuery(what, error);
            return -1;
        }
        // The insert hands the new id back as a row. With no row, `id` stays -1, and the write is
        // refused below because the tag already holds a list EPC.
        if (q.next())
            id = q.value(0).toLongLong();
        q.finish();
    }
    if (id < 0) {
        m_db.rollback();
        fail(what + QStringLiteral(": ") + tr("the tag %1 already holds a list EPC").arg(tid), Status::Refused);
        return -1;
    }
    // The id is given out only once the event is committed, so a caller that gets -1 has no record
    // of the write and must not start it.
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return id;
}

// Settles the event that recordIntent() returned. The id is enough, so no list has to be selected.
// Pending is refused, because an outcome has to end that state.
bool Journal::recordOutcome(qint64 id, TagResult result, int attempts, const QString &epcReadBack)
{
    if (!usable(false))
        return false;
    if (result == TagResult::Pending)
        return fail(tr("An outcome cannot be pending."));
    if (attempts < 0)
        return fail(tr("A write cannot take %1 attempts.").arg(attempts));
    const QString what = tr("Cannot record the outcome of event %1").arg(id);
    if (!m_db.transaction())
        return failQuery(what, m_db.lastError());
    int changed = 0;
    {
        QSqlQuery q(m_db);
        q.prepare(QLatin1String(JournalSql::updateOutcome));
        q.addBindValue(tagResultText(result));
        q.addBindValue(attempts);
        q.addBindValue(text(epcReadBack));
        q.addBindValue(id);
        if (!q.exec()) {
            const QSqlError error = q.lastError();
            q.finish();
            m_db.rollback();
            return failQuery(what, error);
        }
        changed = q.numRowsAffected();
    }
    // Anything but exactly one changed row is rolled back, so an outcome can neither get lost in
    // silence nor touch a second event.
    if (changed != 1) {
        m_db.rollback();
        return fail(what + QStringLiteral(": ") + tr("no such pending event"), Status::Refused);
    }
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        return failQuery(what, error);
    }
    return true;
}

// Starts the transaction with the dialect's own statement instead of QSqlDatabase::transaction(),
// for calls that read first and then write on the strength of what they read. After true, the
// caller has to commit or roll back on every path.
bool Journal::beginWrite(const QString &what)
{
    QSqlQuery q(m_db);
    if (!q.exec(dialect().beginWrite))
        return failQuery(what, q.lastError());
    return true;
}

// Gives this station a block of rows: first one it already holds, then a released one, then a new
// one behind the last lease. The first two must still have free rows. `size` matters for a new
// block only; an older one keeps its length. nullopt with status Ok means that no rows are left,
// with another status that the call failed.
std::optional<Lease> Journal::takeLease(int rowCount, int size)
{
    if (!usable(true))
        return std::nullopt;
    if (rowCount < 0 || size <= 0) {
        fail(tr("A lease of %1 rows of a list of %2 rows cannot be taken.").arg(size).arg(rowCount));
        return std::nullopt;
    }
    const QString what = tr("Cannot take a lease of the list");
    if (!beginWrite(what))
        return std::nullopt;
    std::optional<Lease> taken;
    QSqlError error;
    bool done = false;
    {
        QSqlQuery q(m_db);
        // Every statement goes through the one query q, and preparing the next drops the former
        // result. The loops below therefore copy their rows into a list before they run anything
        // else.
        auto run = [&](const char *sql, const QVariantList &values, const QString &suffix = QString()) {
            q.prepare(QLatin1String(sql) + suffix);
            for (const QVariant &value : values)
                q.addBindValue(value);
            if (q.exec())
                return true;
            error = q.lastError();
            return false;
        };
        // Rows of [first, first + count) within the list that no event holds.
        auto freeRows = [&](int first, int count, int &free) {
            // Added as qint64, since first + count may exceed the range of int. A block can reach
            // past the end of a list that has been made shorter, so it is cut at rowCount.
            const int end = int(qMin<qint64>(qint64(first) + count, rowCount));
            if (end <= first) {
                free = 0;
                return true;
            }
            QSqlQuery c(m_db);
            c.prepare(QLatin1String(JournalSql::selectFreeInRange));
            c.addBindValue(m_listId);
            c.addBindValue(first);
            c.addBindValue(end);
            if (!c.exec() || !c.next()) {
                error = c.lastError();
                return false;
            }
            // The query's number is used as the count of taken rows. A block of 50 from row 100 in
            // a list of 120 rows ends at 120; with 5 taken, 20 - 5 = 15 are free.
            free = end - first - int(c.value(0).toLongLong());
            return true;
        };
        auto leaseOf = [&](int first, int count) {
            Lease lease;
            lease.firstRow = first;
            lease.rowCount = count;
            lease.station = m_station;
            lease.state = QStringLiteral("held");
            return lease;
        };
        // The result says whether to commit: false rolls everything back, while true commits, even
        // when no block was found.
        done = [&] {
            // Locks the list before any lease is read, so that two stations asking at once cannot
            // pick the same block.
            if (!run(JournalSql::lockList, {m_listId}, dialect().lockRows) || !q.next())
                return false;
            // The block this station holds, also from before a restart.
            if (!run(JournalSql::selectHeldLease, {m_listId, m_station}))
                return false;
            // Each entry holds the lease's id, its first row and its row count.
            QList<std::array<qint64, 3>> held;
            while (q.next())
                held.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()});
            for (const auto &lease : held) {
                int free = 0;
                if (!freeRows(int(lease[1]), int(lease[2]), free))
                    return false;
                if (free > 0) {
                    taken = leaseOf(int(lease[1]), int(lease[2]));
                    return true;
                }
                // No free row is left in this block, so it is closed and the search goes on with
                // the next.
                if (!run(JournalSql::updateLeaseState, {QStringLiteral("done"), lease[0]}))
                    return false;
            }
            // A dead station's block, given up by an operator: its untried rows.
            if (!run(JournalSql::selectReleasedLease, {m_listId}))
                return false;
            QList<std::array<qint64, 3>> released;
            while (q.next())
                released.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()});
            for (const auto &lease : released) {
                int free = 0;
                if (!freeRows(int(lease[1]), int(lease[2]), free))
                    return false;
                if (free > 0) {
                    // The block passes to this station whole. Rows in it that already have an
                    // event stay taken; only the free ones are left to write.
                    if (!run(JournalSql::retakeLease, {m_station, nowUtc(), lease[0]}))
                        return false;
                    taken = leaseOf(int(lease[1]), int(lease[2]));
                    return true;
                }
            }
            // The next block nobody has had yet.
            if (!run(JournalSql::selectLeaseEnd, {m_listId}) || !q.next())
                return false;
            const qint64 end = q.value(0).toLongLong();
            // The leases reach the end of the list. Returning true with `taken` empty still
            // commits the blocks marked as done above.
            if (end < 0 || end >= rowCount)
                return true;
            // The last block may be shorter: with size 100, 250 rows and leases up to row 200, it
            // gets 50 rows.
            const int count = int(qMin<qint64>(size, rowCount - end));
            if (!run(JournalSql::insertLease, {m_listId, end, count, m_station, nowUtc()}) || !q.next())
                return false;
            taken = leaseOf(int(end), count);
            return true;
        }();
        q.finish();
    }
    if (!done) {
        m_db.rollback();
        failQuery(what, error);
        return std::nullopt;
    }
    if (!m_db.commit()) {
        const QSqlError commitError = m_db.lastError();
        m_db.rollback();
        failQuery(what, commitError);
        return std::nullopt;
    }
    // From now on recordIntent() demands a lease of this station for each row, even if nothing was
    // left to take. Selecting a list or closing the journal ends that.
    m_leased = true;
    return taken;
}

// Returns the leases of all stations, in the form markHeldElsewhere() takes. After an error the
// result may be empty or cut short, so status() has to be looked at before it is used.
QList<Lease> Journal::leases()
{
    QList<Lease> all;
    if (!usable(true))
        return all;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectLeases));
    q.addBindValue(m_listId);
    if (!q.exec()) {
        failQuery(tr("Cannot read the leases"), q.lastError());
        return all;
    }
    while (q.next()) {
        Lease lease;
        const qlonglong first = q.value(0).toLongLong(), count = q.value(1).toLongLong();
        // Numbers that do not fit an int are skipped, as the casts below would turn them into
        // other rows.
        if (first < 0 || first > std::numeric_limits<int>::max() || count < 0
            || count > std::numeric_limits<int>::max())
            continue;
        lease.firstRow = int(first);
        lease.rowCount = int(count);
        lease.station = q.value(2).toString();
        lease.state = q.value(3).toString();
        all.append(lease);
    }
    if (q.lastError().isValid())
        failQuery(tr("Cannot read the leases"), q.lastError());
    return all;
}

// Gives up a station's leases on this list and voids its pending events, in one transaction, so
// that neither happens without the other. Returns the number of voided events, where 0 is a
// success, or -1 on failure. takeLease() can then hand the blocks to another station.
int Journal::releaseLeases(const QString &station)
{
    if (!usable(true))
        return -1;
    const QString what = tr("Cannot release the leases of station %1").arg(station);
    if (!beginWrite(what))
        return -1;
    int voided = -1;
    QSqlError error;
    {
        QSqlQuery q(m_db);
        bool done = false;
        // The same lock that takeLease() takes, so neither of the two can run in the middle of the
        // other.
        q.prepare(QLatin1String(JournalSql::lockList) + dialect().lockRows);
        q.addBindValue(m_listId);
        if (q.exec() && q.next()) {
            q.prepare(QLatin1String(JournalSql::releaseStationLeases));
            q.addBindValue(m_listId);
            q.addBindValue(station);
            if (q.exec()) {
                q.prepare(QLatin1String(JournalSql::voidStationPending));
                q.addBindValue(m_listId);
                q.addBindValue(station);
                done = q.exec();
                if (done)
                    voided = q.numRowsAffected();
            }
        }
        if (!done)
            error = q.lastError();
        q.finish();
    }
    // `voided` is still -1 unless all three statements ran, and then no commit is tried. An error
    // kept from a statement goes before that of the connection.
    if (voided < 0 || !m_db.commit()) {
        if (!error.isValid())
            error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return voided;
}

QList<TagEvent> Journal::pendingEvents()
{
    QList<TagEvent> events;
    if (!usable(true))
        return events;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // On a server or with leases, other stations may have writes under way in the same list, so
    // only this station's events are asked for. Otherwise the station name is not bound, and
    // events recorded under an earlier name are not lost from view.
    const bool shared = m_server || m_leased;
    q.prepare(QLatin1String(shared ? JournalSql::selectOwnPending : JournalSql::selectPending));
    q.addBindValue(m_listId);
    if (shared)
        q.addBindValue(m_station);
    if (!q.exec()) {
        failQuery(tr("Cannot read the pending writes"), q.lastError());
        return events;
    }
    while (q.next()) {
        TagEvent event;
        event.id = q.value(0).toLongLong();
        event.utc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toUTC();
        event.station = q.value(2).toString();
        const qlonglong row = q.value(3).toLongLong();
        // A row number out of range becomes -1 and the event is still listed, whereas leases()
        // drops such an entry: a pending write must not disappear from the list.
        event.row = row >= 0 && row <= std::numeric_limits<int>::max() ? int(row) : -1;
        event.epc = q.value(4).toString();
        event.tid = q.value(5).toString();
        event.epcBefore = q.value(6).toString();
        const qlonglong attempts = q.value(7).toLongLong();
        event.attempts = attempts >= 0 && attempts <= std::numeric_limits<int>::max() ? int(attempts) : 0;
        // A result text that is not known reads as Pending, so the event still shows up as
        // unsettled.
        event.result = tagResultFromText(q.value(8).toString()).value_or(TagResult::Pending);
        event.epcReadBack = q.value(9).toString();
        events.append(event);
    }
    if (q.lastError().isValid())
        failQuery(tr("Cannot read the pending writes"), q.lastError());
    return events;
}

// Writes the selected list's events as CSV to a device the caller has opened. Rows go out in
// chunks, so after a failure the device may already hold part of the export, and the caller has to
// discard it.
bool Journal::exportCsv(QIODevice *out)
{
    if (!usable(true))
        return false;
    if (!out || !out->isWritable())
        return fail(tr("The export file is not open for writing."));
    const QString what = tr("Cannot export the journal");
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    QByteArray buffer("\xEF\xBB\xBF");
    const int columns = int(std::size(csvColumns));
    for (int i = 0; i < columns; ++i) {
        if (i)
            buffer += ',';
        buffer += csvColumns[i];
    }
    buffer += "\r\n";

    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectExport));
    q.addBindValue(m_listId);
    if (!q.exec())
        return failQuery(what, q.lastError());
    const int chunk = 64 * 1024;
    while (q.next()) {
        for (int i = 0; i < columns; ++i) {
            if (i)
                buffer += ',';
            // A NULL, such as an unknown TID, becomes an empty string and so an empty field.
            appendCsvField(buffer, q.value(i).toString());
        }
        buffer += "\r\n";
        // Tested after each whole row, so the buffer passes 64 KiB by less than one row, and
        // memory use does not grow with the list.
        if (buffer.size() >= chunk) {
            if (!writeAll(out, buffer))
                return fail(what + QStringLiteral(": ") + out->errorString());
            buffer.clear();
        }
    }
    // Tested before the last write, because a read error ends the loop just as the last row does.
    if (q.lastError().isValid())
        return failQuery(what, q.lastError());
    // The remainder; for a list without events, this is just the header.
    if (!writeAll(out, buffer))
        return fail(what + QStringLiteral(": ") + out->errorString());
    return true;
}
