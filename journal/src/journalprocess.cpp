// The journal's identity as a file, and the one live process per station name.
#include "journal/journal.h"

#include "journal/journalsql.h"
#include "journal_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace JournalDetail;

namespace {

// A process that works under a name says so at least this often (the window every 15 s, every intent);
// one from another host unheard of for longer is taken for gone.
constexpr qint64 kStaleSeconds = 60;

#ifdef Q_OS_UNIX
// The start of process `pid` in clock ticks since boot (field 22 of /proc/PID/stat), which tells a pid
// used again from the process that had it; empty when the process is gone or a zombie, or /proc is missing.
QString processStart(qint64 pid, bool &known)
{
    // `known` says whether the stat file could be opened. An empty result with known set means a
    // zombie, a dead process or a line that cannot be read; with known unset the caller has to ask
    // another way.
    known = false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    known = true;
    const QByteArray line = stat.read(1024);
    // The command name is in parentheses and may hold anything: the fields start after the last one.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return QString();
    // In "4711 (a) b) S 1 ..." the last parenthesis is the one before S, and close + 2 skips it
    // and the blank.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return QString();
    return QString::fromLatin1(fields[19]);
}
#endif

StationProcess thisProcess()
{
    // Built once on the first call and the same until the process ends. The random id is new at
    // each start, so after a restart the station's old claim is not taken for this process's own.
    static const StationProcess self = [] {
        StationProcess p;
        p.process = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.host = QSysInfo::machineHostName();
#ifdef Q_OS_UNIX
        p.pid = qint64(::getpid());
        bool known = false;
        p.started = processStart(p.pid, known);
#endif
        return p;
    }();
    return self;
}

} // namespace

namespace JournalDetail {

QByteArray fileKeyOf(const QString &path)
{
#ifdef Q_OS_UNIX
    // Device and inode name the file itself, not its path: a new file put in its place normally
    // has another inode. stat follows links, so the key is that of the target. A missing file
    // gives an empty key.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
#else
    // An open SQLite file cannot be deleted or renamed over there; its birth tells a new one.
    const QFileInfo info(path);
    return info.exists() ? info.birthTime().toString(Qt::ISODateWithMs).toUtf8() + ':' + path.toUtf8() : QByteArray();
#endif
}

bool regularFileOrMissing(const QString &path, QString &what)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    // lstat looks at the link itself, so a path with nothing there passes while a link without a
    // target goes on to stat and is turned down.
    if (::lstat(name.constData(), &link) != 0)
        return true; // missing: SQLite makes it
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        what = QCoreApplication::translate("Journal", "it is a link to nothing");
        return false;
    }
    if (S_ISREG(st.st_mode))
        return true;
    what = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QCoreApplication::translate("Journal", "it is a device, not a file")
           : S_ISFIFO(st.st_mode)                      ? QCoreApplication::translate("Journal", "it is a FIFO, not a file")
           : S_ISDIR(st.st_mode)                       ? QCoreApplication::translate("Journal", "it is a folder")
                                                       : QCoreApplication::translate("Journal", "it is not a regular file");
    return false;
#else
    const QFileInfo info(path);
    // A link to nothing does not exist either, hence the second test; it then fails isFile below.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isFile())
        return true;
    what = QCoreApplication::translate("Journal", "it is not a regular file");
    return false;
#endif
}

// Decides whether the process behind a claim still runs. On this host the system is asked; for
// another host only the age of its last heartbeat can tell.
bool processAlive(const StationProcess &claim, const QString &nowUtc)
{
    if (claim.process.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    if (claim.host == thisProcess().host && claim.pid > 0) {
        // With /proc the start time must match too: a claim with start 5000 is dead if the pid now
        // has start 9000. A claim without a recorded start is judged by its pid alone. Without
        // /proc, signal 0 only tests for the process and sends nothing; EPERM means that it exists
        // but belongs to another user.
        bool known = false;
        const QString started = processStart(claim.pid, known);
        if (known)
            return !started.isEmpty() && (claim.started.isEmpty() || started == claim.started);
        // No /proc: whether the pid is there at all.
        return ::kill(pid_t(claim.pid), 0) == 0 || errno == EPERM;
    }
#endif
    const QDateTime heard = QDateTime::fromString(claim.heartbeatUtc, Qt::ISODateWithMs);
    QDateTime now = QDateTime::fromString(nowUtc, Qt::ISODateWithMs);
    // Without a usable journal time this computer's clock serves instead.
    if (!now.isValid())
        now = QDateTime::currentDateTimeUtc();
    if (!heard.isValid())
        return false;
    const qint64 age = heard.secsTo(now);
    // Heard 59 seconds ago is alive, 60 is gone. A negative age comes from clocks that differ and
    // is accepted within the skew; a time further ahead would otherwise hold the name until the
    // clock caught up.
    return age < kStaleSeconds && age >= -kFutureSkewSeconds;
}

} // namespace JournalDetail

QString Journal::processToken()
{
    return thisProcess().process;
}

// On Unix an open database goes on writing to a deleted file without an error, so the key of the
// path is compared with the stored one. A journal on a server has no file to compare.
bool Journal::fileUnchanged()
{
    if (m_server || fileKeyOf(m_location) == m_fileKey)
        return true;
    return fail(tr("The journal file %1 was deleted or replaced while in use: nothing more is written.")
                    .arg(shownLocation(m_location)),
                Status::Lost);
}

// True only for a live process other than this one, and only then is holder filled. A failed read
// returns false as well and leaves its mark in m_status, so callers must test both.
bool Journal::stationClaimedElsewhere(const QString &station, QString &holder)
{
    QSqlQuery q(m_db);
    // Where the dialect has row locks, the claim is locked too, so it cannot change before the
    // caller's transaction ends.
    q.prepare(JournalSql::withNow(JournalSql::selectStationProcess, dialect()) + dialect().lockRows);
    q.addBindValue(station);
    if (!q.exec())
        return failQuery(tr("Cannot read the station's process"), q.lastError());
    if (!q.next())
        return false;
    StationProcess claim;
    claim.process = q.value(0).toString();
    claim.host = q.value(1).toString();
    claim.pid = q.value(2).toLongLong();
    claim.started = q.value(3).toString();
    claim.heartbeatUtc = q.value(4).toString();
    if (claim.process == processToken() || !processAlive(claim, q.value(5).toString()))
        return false;
    holder = tr("process %1 on %2, last heard of %3 UTC")
                 .arg(claim.pid)
                 .arg(claim.host.left(64), claim.heartbeatUtc.left(23));
    return true;
}

// The check and the new claim share one write transaction, so that two processes started under the
// same name do not both find it free. The claim of a dead process is simply overwritten.
bool Journal::claimStation()
{
    const QString what = tr("Cannot claim the station name %1").arg(m_station);
    if (!beginWrite(what))
        return false;
    QString holder;
    if (stationClaimedElsewhere(m_station, holder) || m_status != Status::Ok) {
        // m_error and m_status are read before the rollback and before fail, which sets them anew.
        const QString text = m_status != Status::Ok ? m_error
                                                    : tr("Station %1 is already at work on this journal (%2). "
                                                         "Give this station another name ([Journal] station in "
                                                         "config.ini) or stop that process.")
                                                          .arg(m_station.left(64), holder);
        const Status status = m_status != Status::Ok ? m_status : Status::Refused;
        m_db.rollback();
        return fail(text, status);
    }
    const StationProcess self = thisProcess();
    QSqlQuery q(m_db);
    q.prepare(QLatin1String(JournalSql::upsertStationProcess));
    // The order must match the placeholders of the statement.
    for (const QVariant &value : QVariantList{m_station, self.process, text(self.host), self.pid, text(self.started),
                                               nowUtc()})
        q.addBindValue(value);
    if (!q.exec()) {
        // Copied first, as finishing and rolling back may clear or replace it.
        const QSqlError error = q.lastError();
        q.finish();
        m_db.rollback();
        return failQuery(what, error);
    }
    q.finish();
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        return failQuery(what, error);
    }
    return true;
}

// Renews the heartbeat only where both the name and this process's token match. Returns 1 while
// the name is held, 0 once another process has it, and -1 on an error. It neither commits nor
// reports, so takeLease can use it within its own transaction.
int Journal::touchStation(QSqlError &error)
{
    QSqlQuery *q =
        runKept(QLatin1String(JournalSql::heartbeatStationProcess), {nowUtc(), m_station, processToken()}, error);
    if (!q)
        return -1;
    const int held = q->numRowsAffected();
    q->finish();
    return held;
}

// To be called well within kStaleSeconds, or processes on other hosts take this one for gone and
// may claim its name. A false with status Refused means that this has already happened.
bool Journal::heartbeat()
{
    if (!usable(false))
        return false;
    QSqlError error;
    const int held = touchStation(error);
    if (held < 0)
        return failQuery(tr("Cannot tell the journal this station is at work"), error);
    if (held != 1)
        return fail(tr("Another process has taken the station name %1 over.").arg(m_station), Status::Refused);
    return true;
}

// Returns -1 on failure, as 0 is a valid count. No list is bound to the statement, so the count
// does not depend on the open one.
qint64 Journal::writtenCount()
{
    if (!usable(false))
        return -1;
    QSqlQuery q(m_db);
    if (!q.exec(QLatin1String(JournalSql::selectWrittenCount)) || !q.next()) {
        failQuery(tr("Cannot count the written tags"), q.lastError());
        return -1;
    }
    return q.value(0).toLongLong();
}
