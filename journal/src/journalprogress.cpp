#include "journal/journalprogress.h"

#include "journal/journal.h"
#include "journal/journalsql.h"
#include "journal_p.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

using namespace JournalDetail;

namespace {

std::atomic<quint64> connectionCounter{0};

// Texts read from the journal are outside input: each is cut to a length the page can show.
constexpr int maxName = 200;
constexpr int maxEpc = 128;

// The reads of the dashboard, in the SQL that SQLite and PostgreSQL share. Only the events of a list's rows
// count: one outside its list (a crafted row, a row number past a generated list's end) is no tag of it.
const char selectMaxId[] = "SELECT COALESCE(MAX(id), 0) FROM tag_events";
// The first event too recent to be taken as final in order (see JournalProgress).
const char selectFirstRecent[] = "SELECT MIN(id) FROM tag_events WHERE id > ? AND utc >= ?";
// With the lock state in a fifth column where the journal has it (`{lock}`: ", lock_state" or nothing).
const char countSettledBetween[] =
    "SELECT e.list_id, e.station, e.result, COUNT(*){lock} FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.id > ? AND e.id <= ? AND e.result <> 'pending' AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count)"
    " GROUP BY e.list_id, e.station, e.result{lock}";
const char selectPendingBetween[] =
    "SELECT e.id, e.list_id, e.station FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.id > ? AND e.id <= ? AND e.result = 'pending' AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count)";
const char countAfter[] =
    "SELECT e.list_id, e.station, e.result, COUNT(*){lock} FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.id > ? AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count) GROUP BY e.list_id, e.station, e.result{lock}";
// A product's serials (and the SSCCs) have no end the journal knows: their claims lie past the pool.
const char selectLists[] =
    "SELECT id, kind, first_epc, CASE WHEN kind IN ('gtin', 'sscc') THEN NULL ELSE epc_count END, file_name, list_key"
    " FROM lists ORDER BY id";
// With the operator's names of a journal that has them.
const char selectNamedLists[] =
    "SELECT id, kind, first_epc, CASE WHEN kind IN ('gtin', 'sscc') THEN NULL ELSE epc_count END, file_name, list_key,"
    " name FROM lists ORDER BY id";
// Times ahead of the read's clock (beyond a small skew) are none, and count in no rate.
const char countWrittenSince[] =
    "SELECT e.list_id, COUNT(*) FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.utc >= ? AND e.utc <= ? AND e.result = 'written' AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count)"
    " GROUP BY e.list_id";
// The first event of a list, of those whose time is a time.
const char selectListStart[] = "SELECT MIN(utc) FROM tag_events WHERE list_id = ? AND utc <= ?";
// Grouped by the minute first, so that the time range chooses the index, not the grouping by station.
const char countWrittenPerMinute[] =
    "SELECT SUBSTR(e.utc, 1, 16), e.station, COUNT(*) FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.utc >= ? AND e.utc <= ? AND e.result = 'written' AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count)"
    " GROUP BY SUBSTR(e.utc, 1, 16), e.station";
// Each station's tags of the rate's window, and its first one in it.
const char selectStationRate[] =
    "SELECT e.station, COUNT(*), MIN(e.utc) FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.utc >= ? AND e.utc <= ? AND e.result = 'written' AND (l.epc_count IS NULL OR l.kind IN ('gtin', 'sscc') OR e.row_no < l.epc_count)"
    " GROUP BY e.station";
// The rows of each held block that are neither written, void nor in hand, of those inside its list: a lease past
// the list's end (a crafted row) holds none. Sums in 64 bits, whatever a row holds.
const char selectHeldRows[] =
    "SELECT l.station, CASE WHEN x.epc_count IS NULL OR CAST(l.first_row AS BIGINT) + l.row_count <= x.epc_count"
    " THEN CAST(l.first_row AS BIGINT) + l.row_count ELSE x.epc_count END - l.first_row"
    " - (SELECT COUNT(DISTINCT e.row_no) FROM tag_events e WHERE e.list_id = l.list_id"
    " AND e.row_no >= l.first_row AND e.row_no < CAST(l.first_row AS BIGINT) + l.row_count AND e.result <> 'failed')"
    " FROM leases l JOIN lists x ON x.id = l.list_id WHERE l.state = 'held'";
const char selectStatus[] = "SELECT station, state, alarm, updated_utc FROM station_status";
// With the kinds of a journal that has them.
const char selectStatusWithKinds[] =
    "SELECT station, state, alarm, updated_utc, alarm_kind, void_kind, void_reason, void_utc FROM station_status";
// The last event whose time is a time: one stamped in 9999 keeps no station writing.
const char selectLastEvent[] =
    "SELECT utc, result, epc FROM tag_events WHERE station = ? AND utc <= ? ORDER BY id DESC LIMIT 1";
// The tag a station has in hand: its latest pending event.
const char selectPendingTag[] =
    "SELECT epc FROM tag_events WHERE result = 'pending' AND station = ? ORDER BY id DESC LIMIT 1";
// When each station's process was last heard of.
const char selectHeard[] = "SELECT station, heartbeat_utc FROM station_processes";

QString text(const QSqlQuery &q, int column, int maxLength)
{
    return q.value(column).toString().left(maxLength);
}

QDateTime utcOf(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QString utcText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

void add(ProgressCounts &counts, const QString &result, qint64 n, const QString &lock = QString())
{
    if (result == QLatin1String("written") && lock == QLatin1String("locked"))
        counts.locked += n;
    else if (result == QLatin1String("written")
             && (lock == QLatin1String("not_locked") || lock == QLatin1String("unknown")
                 || lock == QLatin1String("half")))
        counts.lockFailed += n;
    if (result == QLatin1String("written"))
        counts.written += n;
    else if (result == QLatin1String("void"))
        counts.voided += n;
    else if (result == QLatin1String("failed"))
        counts.failed += n;
    else if (result == QLatin1String("pending"))
        counts.pending += n;
}

} // namespace

ProgressCounts &ProgressCounts::operator+=(const ProgressCounts &other)
{
    written += other.written;
    voided += other.voided;
    failed += other.failed;
    pending += other.pending;
    locked += other.locked;
    lockFailed += other.lockFailed;
    return *this;
}

// The journal's one hook for its readers: the server set-up of Journal::open without opening a station.
bool Journal::configureServer(QSqlDatabase &db, const QString &location, QString &detail)
{
    Journal journal;
    journal.m_db = db;
    const bool configured = journal.prepareServer(location, detail);
    journal.m_db = QSqlDatabase();
    return configured;
}

JournalProgress::JournalProgress() = default;

JournalProgress::~JournalProgress()
{
    close();
}

bool JournalProgress::open(const QString &location)
{
    close();
    m_error.clear();
    m_location = location;
    m_server = Journal::isServerUrl(location);
    const QString shown = Journal::shownLocation(location);
    const QString driver = m_server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_error = QCoreApplication::translate("Journal", "The Qt SQL driver %1 is not installed.").arg(driver);
        return false;
    }
    if (!m_server && !QFileInfo(location).isFile()) {
        m_error = QCoreApplication::translate("Journal", "Cannot open the journal %1: there is no such file.")
                      .arg(shown);
        return false;
    }
    m_connection = QStringLiteral("tagmill-progress-%1").arg(++connectionCounter);
    m_db = QSqlDatabase::addDatabase(driver, m_connection);
    if (m_server) {
        QString detail;
        if (!Journal::configureServer(m_db, location, detail)) {
            close();
            m_error = QCoreApplication::translate("Journal", "Cannot open the journal %1: %2").arg(shown, detail);
            return false;
        }
    } else {
        m_db.setDatabaseName(location);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(m_lockMs > 0 ? m_lockMs : 5000));
    }
    if (!m_db.open())
        return fail(QCoreApplication::translate("Journal", "Cannot open the journal %1").arg(shown));
    // Read-only whatever the role or the file allows: nothing here can write.
    QSqlQuery q(m_db);
    const QString readOnly = m_server ? QStringLiteral("SET default_transaction_read_only = on")
                                      : QStringLiteral("PRAGMA query_only = ON");
    if (!q.exec(readOnly))
        return fail(QCoreApplication::translate("Journal", "Cannot open the journal %1").arg(shown));
    if (m_server) {
        // A read held up by a lock or a slow plan ends with an error, not never.
        const std::pair<const char *, int> limits[] = {{"statement_timeout", m_statementMs}, {"lock_timeout", m_lockMs}};
        for (const auto &limit : limits) {
            if (limit.second <= 0)
                continue;
            if (!q.prepare(QStringLiteral("SELECT set_config(?, ?, false)")))
                return fail(QCoreApplication::translate("Journal", "Cannot open the journal %1").arg(shown));
            q.addBindValue(QLatin1String(limit.first));
            q.addBindValue(QString::number(limit.second));
            if (!q.exec())
                return fail(QCoreApplication::translate("Journal", "Cannot open the journal %1").arg(shown));
        }
    }
    const QStringList tables = m_db.tables(QSql::Tables);
    for (const char *needed : {"journal_schema", "lists", "tag_events", "leases"}) {
        if (!tables.contains(QLatin1String(needed))) {
            close();
            m_error = QCoreApplication::translate("Journal", "Cannot open the journal %1: %2")
                          .arg(shown, QCoreApplication::translate("Journal", "it is not a journal (it lacks the "
                                                                             "table %1)")
                                          .arg(QLatin1String(needed)));
            return false;
        }
    }
    // A journal from before station status is read without it.
    m_hasStatus = tables.contains(QLatin1String("station_status"));
    m_hasProcesses = tables.contains(QLatin1String("station_processes"));
    // ... and one from before locking without the lock states.
    const int version = q.exec(QStringLiteral("SELECT MAX(version) FROM journal_schema")) && q.next() ? q.value(0).toInt() : 0;
    m_hasLock = version >= 9;
    // ... and one from before the reasons' kinds without them.
    m_hasKinds = m_hasStatus && version >= 11;
    m_hasListNames = version >= 12;
    q.finish();
    m_cache = Cache();
    return true;
}

void JournalProgress::close()
{
    if (!m_connection.isEmpty())
        dropConnection(m_db, m_connection);
}

QVariant JournalProgress::driverHandle() const
{
    return isOpen() && m_db.driver() ? m_db.driver()->handle() : QVariant();
}

bool JournalProgress::isOpen() const
{
    return !m_connection.isEmpty();
}

QString JournalProgress::errorText() const
{
    return m_error;
}

bool JournalProgress::fail(const QString &what)
{
    const QSqlError error = m_db.isValid() ? m_db.lastError() : QSqlError();
    m_error = error.isValid() ? what + QStringLiteral(": ") + errorDetail(error) : what;
    close();
    return false;
}

bool JournalProgress::exec(QSqlQuery &q, const char *sql, const QVariantList &values)
{
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(sql)))
        return false;
    for (const QVariant &value : values)
        q.addBindValue(value);
    return q.exec();
}

bool JournalProgress::read(const QDateTime &nowUtc, ProgressSnapshot &out)
{
    if (!isOpen() && !open(m_location))
        return false;
    const QString shown = Journal::shownLocation(m_location);
    const QString what = QCoreApplication::translate("Journal", "Cannot read the journal %1").arg(shown);
    out = ProgressSnapshot();
    out.atUtc = nowUtc.toUTC();
    {
        QSqlQuery q(m_db);
        // One snapshot for every figure.
        if (!q.exec(m_server ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                             : QStringLiteral("BEGIN")))
            return fail(what + QStringLiteral(": ") + errorDetail(q.lastError()));
        // Judged by the journal's clock (the server's, which stamps every time on a server), whatever this host's
        // says: the caller's time moved by how far the two clocks are apart.
        const QDateTime local = QDateTime::currentDateTimeUtc();
        const JournalSql::Dialect &dialect = m_server ? JournalSql::postgresql() : JournalSql::sqlite();
        if (q.exec(QStringLiteral("SELECT ") + dialect.nowText) && q.next()) {
            const QDateTime journalNow = utcOf(q.value(0).toString());
            if (journalNow.isValid())
                out.atUtc = out.atUtc.addMSecs(local.msecsTo(journalNow));
        }
    }
    QMap<Key, ProgressCounts> counts;
    const Cache kept = m_cache;
    const bool done = readCounts(utcText(out.atUtc.addSecs(-m_settleSeconds)), counts) && [&] {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            out.cells.append({it.key().first, it.key().second, it.value()});
        return readLists(utcText(out.atUtc.addSecs(-60LL * ProgressSnapshot::rateMinutes)), out)
               && readStations(out.atUtc, out);
    }();
    QSqlQuery end(m_db);
    if (done && end.exec(QStringLiteral("COMMIT")))
        return true;
    const QString detail = done ? errorDetail(end.lastError()) : m_error;
    end.finish();
    end.exec(QStringLiteral("ROLLBACK"));
    m_cache = kept;
    close();
    m_error = what + QStringLiteral(": ") + detail;
    return false;
}

// The counts per list and station: the kept ones, brought up to date.
bool JournalProgress::readCounts(const QString &settledBefore, QMap<Key, ProgressCounts> &counts)
{
    QSqlQuery q(m_db);
    auto failed = [&] {
        m_error = errorDetail(q.lastError());
        return false;
    };
    auto addGrouped = [&](QMap<Key, ProgressCounts> &into) {
        while (q.next())
            add(into[Key(q.value(0).toLongLong(), text(q, 1, maxName))], q.value(2).toString(),
                q.value(3).toLongLong(), m_hasLock ? q.value(4).toString() : QString());
    };
    const QByteArray lockColumn = m_hasLock ? QByteArray(", lock_state") : QByteArray();
    const QByteArray settledBetween = QByteArray(countSettledBetween).replace("{lock}", lockColumn);
    const QByteArray after = QByteArray(countAfter).replace("{lock}", lockColumn);
    if (!exec(q, selectMaxId, {}) || !q.next())
        return failed();
    const qint64 maxId = q.value(0).toLongLong();
    // Fewer events than counted: another journal under the same name.
    if (maxId < m_cache.below)
        m_cache = Cache();
    const qint64 below = m_cache.below;
    if (!exec(q, selectFirstRecent, {below, settledBefore}) || !q.next())
        return failed();
    const qint64 nextBelow = q.isNull(0) ? maxId : q.value(0).toLongLong() - 1;

    if (nextBelow > below) {
        if (!exec(q, settledBetween.constData(), {below, nextBelow}))
            return failed();
        addGrouped(m_cache.settled);
        if (!exec(q, selectPendingBetween, {below, nextBelow}))
            return failed();
        while (q.next())
            m_cache.pending.insert(q.value(0).toLongLong(), Key(q.value(1).toLongLong(), text(q, 2, maxName)));
        m_cache.below = nextBelow;
    }
    // Events that were pending: settled since?
    QList<qint64> ids = m_cache.pending.keys();
    constexpr int chunk = 100;
    for (int from = 0; from < ids.size(); from += chunk) {
        const QList<qint64> part = ids.mid(from, chunk);
        QStringList marks;
        QVariantList values;
        for (qint64 id : part) {
            marks << QStringLiteral("?");
            values << id;
        }
        const QByteArray sql = "SELECT id, result" + lockColumn + " FROM tag_events WHERE result <> 'pending' AND id IN ("
                               + marks.join(QLatin1Char(',')).toLatin1() + ")";
        if (!exec(q, sql.constData(), values))
            return failed();
        while (q.next()) {
            const qint64 id = q.value(0).toLongLong();
            add(m_cache.settled[m_cache.pending.value(id)], q.value(1).toString(), 1,
                m_hasLock ? q.value(2).toString() : QString());
            m_cache.pending.remove(id);
        }
    }
    counts = m_cache.settled;
    for (auto it = m_cache.pending.cbegin(); it != m_cache.pending.cend(); ++it)
        ++counts[it.value()].pending;
    if (!exec(q, after.constData(), {m_cache.below}))
        return failed();
    addGrouped(counts);
    return true;
}

bool JournalProgress::readLists(const QString &rateFrom, ProgressSnapshot &out)
{
    QSqlQuery q(m_db);
    if (!exec(q, m_hasListNames ? selectNamedLists : selectLists, {})) {
        m_error = errorDetail(q.lastError());
        return false;
    }
    QHash<qint64, int> index;
    QHash<QString, QString> productNames;
    while (q.next()) {
        ProgressSnapshot::List list;
        list.id = q.value(0).toLongLong();
        list.kind = text(q, 1, 20);
        // The operator's name if the list has one; else the first EPC or the file's name.
        list.name = m_hasListNames ? text(q, 6, ListIdentity::maxListName) : QString();
        // A product by its key ("gtin:" and the GTIN-14): the count per product.
        if (list.name.isEmpty())
            list.name = list.kind == QLatin1String("generated")                                        ? text(q, 2, maxEpc)
                        : list.kind == QLatin1String("gtin") || list.kind == QLatin1String("sscc") ? text(q, 5, maxName)
                                                                                                    : text(q, 4, maxName);
        list.rows = q.isNull(3) ? -1 : std::max<qint64>(-1, q.value(3).toLongLong());
        // A product's key as the journal makes it; a key of another form names no product.
        static const QRegularExpression productKey(QStringLiteral("^gtin:([0-9]{14})$"));
        const QRegularExpressionMatch product =
            list.kind == QLatin1String("gtin") ? productKey.match(text(q, 5, maxName)) : QRegularExpressionMatch();
        list.gtin = product.hasMatch() ? product.captured(1) : QString();
        if (!list.gtin.isEmpty() && m_hasListNames)
            productNames.insert(list.gtin, text(q, 6, ListIdentity::maxListName));
        index.insert(list.id, int(out.lists.size()));
        out.lists.append(list);
    }
    for (const ProgressSnapshot::Cell &cell : std::as_const(out.cells))
        if (index.contains(cell.listId))
            out.lists[index.value(cell.listId)].counts += cell.counts;
    QMap<QString, ProgressCounts> products;
    for (const ProgressSnapshot::List &list : std::as_const(out.lists))
        if (!list.gtin.isEmpty())
            products[list.gtin] += list.counts;
    for (auto it = products.cbegin(); it != products.cend(); ++it)
        out.products.append({it.key(), productNames.value(it.key()), it.value()});
    if (!exec(q, countWrittenSince, {rateFrom, utcText(out.atUtc.addSecs(kFutureSkewSeconds))})) {
        m_error = errorDetail(q.lastError());
        return false;
    }
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        if (index.contains(id))
            out.lists[index.value(id)].writtenLastRate = q.value(1).toLongLong();
    }
    const QDateTime nowUtc = out.atUtc;
    for (ProgressSnapshot::List &list : out.lists) {
        if (!m_cache.started.contains(list.id)) {
            if (!exec(q, selectListStart, {list.id, utcText(nowUtc.addSecs(kFutureSkewSeconds))})) {
                m_error = errorDetail(q.lastError());
                return false;
            }
            const QDateTime first = q.next() && !q.isNull(0) ? utcOf(q.value(0).toString()) : QDateTime();
            if (first.isValid())
                m_cache.started.insert(list.id, first);
        }
        list.startedUtc = m_cache.started.value(list.id);
        // An order begun less than the window ago: its rate since it began, not its tags spread over the window.
        if (list.startedUtc.isValid())
            list.rateSeconds = std::clamp<qint64>(list.startedUtc.secsTo(nowUtc), 1, list.rateSeconds);
        if (list.rows < 0)
            continue;
        list.remaining = std::max<qint64>(0, list.rows - list.counts.written - list.counts.voided - list.counts.pending);
        if (list.writtenLastRate > 0)
            list.secondsLeft = list.remaining * list.rateSeconds / list.writtenLastRate;
    }
    return true;
}

bool JournalProgress::readStations(const QDateTime &nowUtc, ProgressSnapshot &out)
{
    QSqlQuery q(m_db);
    auto failed = [&] {
        m_error = errorDetail(q.lastError());
        return false;
    };
    QMap<QString, ProgressSnapshot::Station> stations;
    auto station = [&](const QString &name) -> ProgressSnapshot::Station & {
        ProgressSnapshot::Station &s = stations[name];
        if (s.name.isNull()) {
            s.name = name;
            s.perMinute.fill(0, ProgressSnapshot::chartMinutes);
        }
        return s;
    };
    for (const ProgressSnapshot::Cell &cell : std::as_const(out.cells))
        station(cell.station).counts += cell.counts;

    // The minutes that are over and settled come from the cache; the rest is read.
    auto minuteOf = [](const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm")); };
    const QString first = minuteOf(nowUtc.addSecs(-60LL * (ProgressSnapshot::chartMinutes - 1)));
    const QString stable = minuteOf(nowUtc.addSecs(-m_settleSeconds));
    const QDateTime firstMinute = utcOf(first + QStringLiteral(":00Z"));
    auto put = [&](const QString &minute, const QString &name, qint64 n) {
        const QDateTime at = utcOf(minute + QStringLiteral(":00Z"));
        const qint64 slot = at.isValid() ? firstMinute.secsTo(at) / 60 : -1;
        if (slot >= 0 && slot < ProgressSnapshot::chartMinutes)
            station(name).perMinute[slot] += n;
    };
    while (!m_cache.minutes.isEmpty() && m_cache.minutes.firstKey() < first)
        m_cache.minutes.erase(m_cache.minutes.begin());
    for (auto minute = m_cache.minutes.cbegin(); minute != m_cache.minutes.cend(); ++minute)
        for (auto it = minute.value().cbegin(); it != minute.value().cend(); ++it)
            put(minute.key(), it.key(), it.value());
    const QString from = std::max(first, m_cache.minutesUpTo);
    const QString latest = utcText(nowUtc.addSecs(kFutureSkewSeconds));
    if (!exec(q, selectStationRate, {utcText(nowUtc.addSecs(-60LL * ProgressSnapshot::rateMinutes)), latest}))
        return failed();
    while (q.next()) {
        ProgressSnapshot::Station &s = station(text(q, 0, maxName));
        s.writtenLastRate = q.value(1).toLongLong();
        const QDateTime first = utcOf(q.value(2).toString());
        if (first.isValid())
            s.rateSeconds = std::clamp<qint64>(first.secsTo(nowUtc), 1, s.rateSeconds);
    }
    if (!exec(q, countWrittenPerMinute, {from, latest}))
        return failed();
    while (q.next()) {
        const QString minute = q.value(0).toString().left(16);
        const QString name = text(q, 1, maxName);
        const qint64 n = q.value(2).toLongLong();
        put(minute, name, n);
        if (minute < stable)
            m_cache.minutes[minute][name] = n;
    }
    m_cache.minutesUpTo = std::max(from, stable);
    if (!exec(q, selectHeldRows, {}))
        return failed();
    while (q.next())
        station(text(q, 0, maxName)).heldRows += std::max<qint64>(0, q.value(1).toLongLong());
    if (m_hasStatus) {
        if (!exec(q, m_hasKinds ? selectStatusWithKinds : selectStatus, {}))
            return failed();
        while (q.next()) {
            ProgressSnapshot::Station &s = station(text(q, 0, maxName));
            s.state = stationStateFromText(q.value(1).toString()) ? q.value(1).toString() : QStringLiteral("idle");
            s.alarm = text(q, 2, StationStatus::maxAlarm);
            s.statusUtc = utcOf(q.value(3).toString());
            if (m_hasKinds) {
                s.alarmKind = text(q, 4, StationStatus::maxKind);
                s.lastVoid.kind = text(q, 5, StationStatus::maxKind);
                s.lastVoid.text = text(q, 6, StationStatus::maxAlarm);
                s.lastVoid.utc = q.isNull(7) ? QDateTime() : utcOf(q.value(7).toString());
            }
            // A beat ahead of the clock is none.
            if (s.statusUtc.isValid() && s.statusUtc.secsTo(nowUtc) < -kFutureSkewSeconds)
                s.statusUtc = QDateTime();
        }
    }
    QHash<QString, QDateTime> heard;
    if (m_hasProcesses) {
        if (!exec(q, selectHeard, {}))
            return failed();
        while (q.next()) {
            const QDateTime at = utcOf(q.value(1).toString());
            if (at.isValid() && at.secsTo(nowUtc) >= -kFutureSkewSeconds)
                heard.insert(text(q, 0, maxName), at);
        }
    }
    for (ProgressSnapshot::Station &s : stations) {
        if (!exec(q, selectLastEvent, {s.name, latest}))
            return failed();
        if (q.next()) {
            s.lastEventUtc = utcOf(q.value(0).toString());
            s.lastResult = text(q, 1, 20);
            s.lastEpc = text(q, 2, maxEpc);
        }
        if (!exec(q, selectPendingTag, {s.name}))
            return failed();
        if (q.next())
            s.pendingEpc = text(q, 0, maxEpc);
        // Heard of: its last beat, event or sign of its process, whichever is latest.
        QDateTime last = s.lastEventUtc;
        for (const QDateTime &t : {s.statusUtc, heard.value(s.name)})
            if (t.isValid() && (!last.isValid() || t > last))
                last = t;
        const bool recent = last.isValid() && last.secsTo(nowUtc) <= m_idleSeconds;
        const bool wasAtWork = s.statusUtc.isValid() && s.state != QLatin1String("idle");
        // Not heard of while it was at work, holds rows or has a tag in hand: no contact, which is no idle (a
        // station killed, cut off or frozen). Not heard of after it stopped with nothing held: idle.
        if (!recent && (wasAtWork || s.heldRows > 0 || !s.pendingEpc.isEmpty()))
            s.state = QStringLiteral("nocontact");
        else if (!recent || (s.statusUtc.isValid() && s.state == QLatin1String("idle")))
            s.state = QStringLiteral("idle");
        else if (!s.alarm.isEmpty())
            s.state = QStringLiteral("alarm");
        else if (s.state.isEmpty())
            s.state = QStringLiteral("writing");
        out.stations.append(s);
    }
    return true;
}
