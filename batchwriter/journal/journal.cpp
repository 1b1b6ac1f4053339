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
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <limits>

namespace {

std::atomic<quint64> connectionCounter{0};

QString tr(const char *text)
{
    return QCoreApplication::translate("Journal", text);
}

QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A typed NULL: PostgreSQL wants to know the type of a NULL parameter.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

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

QString errorDetail(const QSqlError &error)
{
    const QString detail = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return detail.isEmpty() ? tr("unknown database error") : detail;
}

// RFC 4180 quoting: a field holding a comma, a quote or a line break is quoted, and
// its quotes doubled. Anything else goes out as it is.
void appendCsvField(QByteArray &out, const QString &value)
{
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
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

bool writeAll(QIODevice *out, const QByteArray &data)
{
    return out->write(data) == data.size();
}

const char *const csvColumns[] = {"id",  "utc", "station", "list",     "row",   "epc",
                                  "tid", "epc_before", "attempts", "result", "epc_read_back"};

} // namespace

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

std::optional<TagResult> tagResultFromText(const QString &text)
{
    for (TagResult result : {TagResult::Pending, TagResult::Written, TagResult::Failed, TagResult::Void}) {
        if (text == tagResultText(result))
            return result;
    }
    return std::nullopt;
}

ListIdentity ListIdentity::generated(const QString &firstEpc, qint64 count, const QString &scale)
{
    ListIdentity list;
    list.kind = QStringLiteral("generated");
    list.firstEpc = firstEpc.trimmed().toUpper();
    list.count = count;
    list.scale = scale.trimmed();
    return list;
}

ListIdentity ListIdentity::file(const QString &fileName, const QByteArray &content)
{
    ListIdentity list;
    list.kind = QStringLiteral("file");
    list.fileName = fileName;
    list.contentHash = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    return list;
}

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

bool ListIdentity::isValid() const
{
    if (kind == QLatin1String("generated"))
        return !firstEpc.trimmed().isEmpty() && count > 0;
    if (kind == QLatin1String("file")) {
        if (contentHash.size() != 64)
            return false;
        for (const QChar c : contentHash) {
            if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
                return false;
        }
        return true;
    }
    return false;
}

Journal::~Journal()
{
    close();
}

QString Journal::defaultStation()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("station") : host;
}

bool Journal::open(const QString &path, const QString &station)
{
    close();
    ok();
    const JournalSql::Dialect &dialect = JournalSql::sqlite();
    const QString shown = QDir::toNativeSeparators(path);
    if (path.isEmpty())
        return fail(tr("No journal file is set."));
    if (!QSqlDatabase::isDriverAvailable(dialect.driver))
        return fail(tr("The journal needs the SQLite driver of Qt (Debian package libqt6sql6-sqlite), "
                       "which is not installed."));
    const QFileInfo info(path);
    if (info.isDir())
        return fail(tr("Cannot open the journal %1: it is a folder.").arg(shown));
    if (!info.absoluteDir().exists())
        return fail(tr("Cannot open the journal %1: its folder does not exist.").arg(shown));

    const bool existed = info.exists();
    m_connection = QStringLiteral("tagmill-journal-%1").arg(++connectionCounter);
    m_db = QSqlDatabase::addDatabase(dialect.driver, m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(dialect.connectOptions);
    m_thread = QThread::currentThread();

    auto refuse = [&](const QString &detail) {
        close();
        return fail(tr("Cannot open the journal %1: %2").arg(shown, detail));
    };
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
    if (!runAll(dialect.sessionSetup) || !migrate(error, detail) || !runAll(dialect.journalSetup))
        return detail.isEmpty() ? refuseError(error) : refuse(detail);
    m_station = station.isEmpty() ? defaultStation() : station;
    return true;
}

// Brings the schema up to date inside one write transaction, so that a crash
// mid-way leaves the file as it was. A statement that writes nothing proves the file
// can be written, so a read-only journal is refused at once. A refusal gives
// `detail`; a database error gives `error`.
bool Journal::migrate(QSqlError &error, QString &detail)
{
    const JournalSql::Dialect &dialect = JournalSql::sqlite();
    QSqlQuery q(m_db);
    if (!q.exec(dialect.beginWrite)) {
        error = q.lastError();
        return false;
    }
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
    if (tables.contains(QLatin1String(JournalSql::versionTable))) {
        if (!q.exec(QLatin1String(JournalSql::selectVersion)) || !q.next())
            return rollbackError(q.lastError());
        bool isNumber = false;
        const qlonglong found = q.value(0).toLongLong(&isNumber);
        if (q.isNull(0) || !isNumber || found < 1 || found > std::numeric_limits<int>::max())
            return rollback(tr("it is not a journal (its schema version is missing)"));
        version = int(found);
        q.finish();
    } else if (!tables.isEmpty()) {
        return rollback(tr("it is not a journal (it holds other tables)"));
    }
    const int latest = JournalSql::latestVersion();
    if (version > latest)
        return rollback(tr("it was made by a newer station (schema version %1; this station knows "
                           "versions up to %2)")
                            .arg(version)
                            .arg(latest));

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
    q.finish();
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollbackError(q.lastError());
    return true;
}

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
}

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

bool Journal::fail(const QString &text, Status status)
{
    m_error = text;
    m_status = status;
    return false;
}

bool Journal::failQuery(const QString &what, const QSqlError &error)
{
    const Status status = JournalSql::sqlite().isConstraintViolation(error) ? Status::Refused : Status::Failed;
    return fail(what + QStringLiteral(": ") + errorDetail(error), status);
}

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

bool Journal::selectList(const ListIdentity &list)
{
    if (!usable(false))
        return false;
    m_list = ListIdentity();
    m_listId = -1;
    if (!list.isValid())
        return fail(tr("The list is not identified well enough to be journalled."));
    const bool generated = list.kind == QLatin1String("generated");
    if (!m_db.transaction())
        return failQuery(tr("Cannot select the list"), m_db.lastError());
    qint64 id = -1;
    {
        QSqlQuery q(m_db);
        q.prepare(QLatin1String(JournalSql::insertList));
        q.addBindValue(list.key());
        q.addBindValue(list.kind);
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

bool Journal::rowStates(int rowCount, std::vector<quint8> &states)
{
    // On any failure every row reads as taken, so a careless caller issues nothing.
    states.assign(size_t(rowCount > 0 ? rowCount : 0), RowPending);
    if (!usable(true))
        return false;
    if (rowCount < 0)
        return fail(tr("A list cannot have %1 rows.").arg(rowCount));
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
        const qlonglong packed = q.value(0).toLongLong();
        const qlonglong row = packed >> 2;
        const int state = int(packed & 3);
        if (row >= 0 && row < rowCount && state != RowFree)
            states[size_t(row)] = quint8(state);
    }
    if (q.lastError().isValid()) {
        std::fill(states.begin(), states.end(), quint8(RowPending));
        return failQuery(tr("Cannot read the list's rows"), q.lastError());
    }
    return true;
}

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

qint64 Journal::recordIntent(int row, const QString &epc, const QString &tid, const QString &epcBefore)
{
    if (!usable(true))
        return -1;
    if (row < 0) {
        fail(tr("Row %1 is not a row of a list.").arg(row));
        return -1;
    }
    const QString what = tr("Cannot record the write of %1").arg(epc);
    if (!m_db.transaction()) {
        failQuery(what, m_db.lastError());
        return -1;
    }
    qint64 id = -1;
    {
        QSqlQuery q(m_db);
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
        if (q.next())
            id = q.value(0).toLongLong();
        q.finish();
    }
    if (id < 0) {
        m_db.rollback();
        fail(what + QStringLiteral(": ") + tr("the tag %1 already holds a list EPC").arg(tid), Status::Refused);
        return -1;
    }
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        failQuery(what, error);
        return -1;
    }
    return id;
}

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

QList<TagEvent> Journal::pendingEvents()
{
    QList<TagEvent> events;
    if (!usable(true))
        return events;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(JournalSql::selectPending));
    q.addBindValue(m_listId);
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
        event.row = row >= 0 && row <= std::numeric_limits<int>::max() ? int(row) : -1;
        event.epc = q.value(4).toString();
        event.tid = q.value(5).toString();
        event.epcBefore = q.value(6).toString();
        const qlonglong attempts = q.value(7).toLongLong();
        event.attempts = attempts >= 0 && attempts <= std::numeric_limits<int>::max() ? int(attempts) : 0;
        event.result = tagResultFromText(q.value(8).toString()).value_or(TagResult::Pending);
        event.epcReadBack = q.value(9).toString();
        events.append(event);
    }
    if (q.lastError().isValid())
        failQuery(tr("Cannot read the pending writes"), q.lastError());
    return events;
}

bool Journal::exportCsv(QIODevice *out)
{
    if (!usable(true))
        return false;
    if (!out || !out->isWritable())
        return fail(tr("The export file is not open for writing."));
    const QString what = tr("Cannot export the journal");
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
            appendCsvField(buffer, q.value(i).toString());
        }
        buffer += "\r\n";
        if (buffer.size() >= chunk) {
            if (!writeAll(out, buffer))
                return fail(what + QStringLiteral(": ") + out->errorString());
            buffer.clear();
        }
    }
    if (q.lastError().isValid())
        return failQuery(what, q.lastError());
    if (!writeAll(out, buffer))
        return fail(what + QStringLiteral(": ") + out->errorString());
    return true;
}
