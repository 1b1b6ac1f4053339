/*
 * Runs a private PostgreSQL server for tests in a temporary folder that holds its data, socket,
 * log and copies. start() creates the database cluster, appends the settings and hands over to
 * restart(), which launches the server through pg_ctl; databases, queries and copies then reach it
 * over the socket. These steps run their programs through run(), which leaves the reason for a
 * failure in m_error. Outside the object, a registry with an exit handler and a helper process
 * waiting on a pipe deal with a server left behind.
 */
#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// Servers still running, by data folder and whether to stop them as postgres: stopped at exit.
std::mutex registryMutex;
// Created by the first remember() and never deleted, so the exit handler does not depend on the
// order in which statics are destroyed.
std::set<std::pair<QString, bool>> *registry = nullptr;
QString registryBin;

// The first element is the program to start and the rest are its arguments, which is how callers
// take it apart with first() and mid(1).
QStringList wrap(const QString &program, const QStringList &args, bool asPostgres)
{
    if (!asPostgres)
        return QStringList{program} + args;
    // PostgreSQL's server programs refuse to run as root, hence the change of user. The -- keeps
    // runuser from taking the program's own options, such as -D, as its own.
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                       QStringLiteral("--"), program} + args;
}

void stopLeftServers()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!registry)
        return;
    for (const auto &[data, asPostgres] : *registry) {
        // Immediate mode skips the shutdown checkpoint, which is quick and enough for data that is
        // thrown away.
        const QStringList cmd = wrap(registryBin + QStringLiteral("/pg_ctl"),
                                     {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"),
                                      QStringLiteral("-w"), QStringLiteral("stop")},
                                     asPostgres);
        QProcess::execute(cmd.first(), cmd.mid(1));
    }
    registry->clear();
}

// Stops the server of `data` once this process has ended, however it ends (a crash, a watchdog's abort, a
// kill): a process of its own waits for the end of a pipe whose writing end only this process holds, and the
// system closes that end with the process. After a normal stop, its pg_ctl finds no server and does nothing.
void startReaper(const QString &bin, const QString &data, bool asPostgres)
{
    int fds[2];
    // Close-on-exec matters for the writing end: the server is launched later from this process,
    // and if it inherited that end, the pipe would stay open after the test had died and the
    // helper would wait on.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const QStringList cmd = wrap(bin + QStringLiteral("/pg_ctl"),
                                 {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"),
                                  QStringLiteral("-w"), QStringLiteral("stop")},
                                 asPostgres);
    // Made before the fork: the child only execs.
    std::vector<QByteArray> args{"sh", "-c", "cat >/dev/null; exec \"$@\"", "sh"};
    // The last sh above becomes $0 of the script, so what is appended here is exactly "$@".
    for (const QString &arg : cmd)
        args.push_back(arg.toLocal8Bit());
    // These pointers lead into the buffers of args, which must not change from here until the
    // exec.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own session, so that what ends the test's process group leaves it to do its work; no output.
        ::setsid();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(fds[0], 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv("/bin/sh", argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0)
        ::close(fds[1]);
    // The writing end stays open (and unused) for the life of the process.
}

void remember(const QString &bin, const QString &data, bool asPostgres, bool running)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registryBin = bin;
    if (!registry) {
        registry = new std::set<std::pair<QString, bool>>;
        std::atexit(stopLeftServers);
    }
    if (running && registry->insert({data, asPostgres}).second)
        startReaper(bin, data, asPostgres);
    else
        registry->erase({data, asPostgres});
}

} // namespace

PgServer::PgServer()
{
    // An empty variable counts as unset.
    const QByteArray bin = qgetenv("TAGMILL_PG_BIN");
    m_bin = bin.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : QString::fromLocal8Bit(bin);
    m_asPostgres = ::geteuid() == 0;
}

PgServer::~PgServer()
{
    // Runs before the members are destroyed, so the data folder still exists while pg_ctl stops
    // the server.
    stop();
}

QString PgServer::socketDir() const
{
    return m_dir ? m_dir->path() : QString();
}

// Runs one program to its end and returns true only for a normal exit with code 0. asServerUser
// makes a difference only when the test runs as root.
bool PgServer::run(const QString &program, const QStringList &args, bool asServerUser, QString *output,
                   int timeoutMs)
{
    const QStringList cmd = wrap(program, args, asServerUser && m_asPostgres);
    QProcess p;
    // Error output is merged in, so that m_error can quote the program's complaint.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The server's own messages in English, whatever the machine's language.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    // Under root this folder is given to the postgres user, who might not be able to enter the
    // directory the test was started from.
    p.setWorkingDirectory(m_dir ? m_dir->path() : QDir::tempPath());
    p.start(cmd.first(), cmd.mid(1));
    if (!p.waitForStarted()) {
        m_error = QStringLiteral("cannot run %1: %2").arg(cmd.first(), p.errorString());
        return false;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        m_error = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    // Filled in even when the exit code then means failure; a failed launch or a timeout leaves it
    // untouched.
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(QFileInfo(program).fileName(), out.trimmed());
        return false;
    }
    return true;
}

bool PgServer::pgCtl(const QStringList &args)
{
    // Needs the folder that start() makes, so it must not be called before that.
    const QString data = m_dir->filePath(QStringLiteral("data"));
    return run(m_bin + QStringLiteral("/pg_ctl"), QStringList{QStringLiteral("-D"), data} + args, true);
}

bool PgServer::start()
{
    if (m_running)
        return true;
    // Checked before anything is created, so a missing installation gives one clear message and
    // leaves no folder.
    for (const char *program : {"initdb", "pg_ctl", "postgres", "createdb"}) {
        if (!QFileInfo(m_bin + QLatin1Char('/') + QLatin1String(program)).isExecutable()) {
            m_error = QStringLiteral("The PostgreSQL 15 server programs are missing (%1/%2 not found): install the "
                                     "Debian package postgresql-15, or set TAGMILL_PG_BIN to their folder.")
                          .arg(m_bin, QLatin1String(program));
            return false;
        }
    }
    // A short path: a socket's path is limited to about 100 bytes.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tagmill-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // The temporary folder is open to its owner only, so under root the postgres user could not
    // write there. The chown itself has to run as root, hence the false.
    if (m_asPostgres && !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), m_dir->path()}, false))
        return false;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // The superuser role created here is the one url(), psql() and createDatabase() connect as.
    // With trust, its name need not match the system user running the test.
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("tagmill"), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
             true))
        return false;
    // Only the socket in the test's own folder; no TCP port. The data need not outlive the test, so no fsync.
    const QString conf = QStringLiteral("\nlisten_addresses = ''\nunix_socket_directories = '%1'\nfsync = off\n"
                                        "max_connections = 50\n")
                             .arg(m_dir->path())
                         + m_extraConfig + QLatin1Char('\n');
    // PostgreSQL takes the last of repeated settings, so appended lines override those initdb
    // wrote, and m_extraConfig, coming last, can override the ones above.
    const QString confPath = data + QStringLiteral("/postgresql.conf");
    QFile f(confPath);
    if (!f.open(QIODevice::Append) || f.write(conf.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(confPath);
        return false;
    }
    // Flushes what QFile still buffers, before the server reads the file.
    f.close();
    return restart();
}

// Launches the server on the existing data folder. It does not stop a running one: kill() or
// stop() comes first.
bool PgServer::restart()
{
    const QString data = m_dir->filePath(QStringLiteral("data"));
    remember(m_bin, data, m_asPostgres, true);
    if (!pgCtl({QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")})) {
        // pg_ctl says little about the cause, so the last 2000 bytes of the server's own log are
        // added to m_error.
        QFile log(m_dir->filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QStringLiteral("\n") + QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    m_running = true;
    return true;
}

bool PgServer::kill()
{
    if (!m_running)
        return true;
    m_running = false;
    // Without a shutdown checkpoint this resembles a crash: the next restart() has to recover from
    // the write-ahead log.
    return pgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

// Does nothing before start(). The folder is kept, so restart() can bring the same data back.
void PgServer::stop()
{
    if (!m_dir)
        return;
    // Fast mode disconnects the clients and rolls back their open transactions, then shuts down in
    // order, instead of waiting for them to leave.
    if (m_running)
        pgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    m_running = false;
    remember(m_bin, m_dir->filePath(QStringLiteral("data")), m_asPostgres, false);
}

bool PgServer::copyData(const QString &name)
{
    if (!m_running)
        return false;
    const QString copy = m_dir->filePath(QStringLiteral("copy-") + name);
    // Copies the live server. Streaming the write-ahead log along makes the copy able to start on
    // its own, and the fast checkpoint avoids a long wait. pg_basebackup refuses a folder with
    // content, so each name serves once.
    return run(m_bin + QStringLiteral("/pg_basebackup"),
               {QStringLiteral("-h"), socketDir(), QStringLiteral("-U"), QStringLiteral("tagmill"), QStringLiteral("-D"),
                copy, QStringLiteral("-X"), QStringLiteral("stream"), QStringLiteral("-c"), QStringLiteral("fast"),
                QStringLiteral("--no-sync")},
               true);
}

bool PgServer::restoreCopy(const QString &name)
{
    const QString copy = m_dir->filePath(QStringLiteral("copy-") + name);
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // The copy is looked for first, so a wrong name leaves the server running.
    if (!QFileInfo(copy).isDir() || !kill())
        return false;
    // The old folder must be gone, or cp would put the copy inside it. The copy itself stays and
    // can be restored again.
    if (!run(QStringLiteral("rm"), {QStringLiteral("-rf"), data}, true)
        || !run(QStringLiteral("cp"), {QStringLiteral("-a"), copy, data}, true))
        return false;
    return restart();
}

bool PgServer::createDatabase(const QString &name)
{
    return run(m_bin + QStringLiteral("/createdb"),
               {QStringLiteral("-h"), socketDir(), QStringLiteral("-U"), QStringLiteral("tagmill"), name}, false);
}

QString PgServer::url(const QString &database) const
{
    // The host part is left empty and the socket folder goes in as the host parameter, which libpq
    // takes as a socket directory when it starts with a slash.
    return QStringLiteral("postgresql:///%1?host=%2&user=tagmill").arg(database, socketDir());
}

QString PgServer::psql(const QString &database, const QString &sql, int timeoutMs)
{
    QString out;
    // The options skip the user's psqlrc and print bare values, with | between columns;
    // ON_ERROR_STOP turns an SQL error into a failing exit code. An empty result can mean failure
    // or no rows.
    if (!run(m_bin + QStringLiteral("/psql"),
             {QStringLiteral("-h"), socketDir(), QStringLiteral("-U"), QStringLiteral("tagmill"), QStringLiteral("-d"),
              database, QStringLiteral("-XAtq"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
              QStringLiteral("-c"), sql},
             false, &out, timeoutMs))
        return QString();
    return out.trimmed();
}

QString freshJournalLocation(const QString &backend, const QTemporaryDir &dir, PgServer *server, int &counter)
{
    if (backend == QLatin1String("sqlite"))
        return dir.filePath(QStringLiteral("j%1.db").arg(++counter));
    // The counter moves on for both back ends, so from 0 the first two calls give j1 and j2 and
    // tests do not share a journal. A missing server or a failed createdb gives an empty string.
    const QString name = QStringLiteral("j%1").arg(++counter);
    return server && server->createDatabase(name) ? server->url(name) : QString();
}

void addJournalBackends()
{
    // freshJournalLocation() compares this value with sqlite and takes any other text as
    // PostgreSQL.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}
