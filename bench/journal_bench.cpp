// The shared journal at scale: N virtual stations, each its own thread (PostgreSQL) or process (SQLite) with its
// own connection, doing the journal's traffic of the verified cycle with no reader, as fast as the server lets
// them: per block a lease, the list's leases, the pending events and the block's row states; per tag the look-up
// of the TID, the intent and the outcome; a status row every 5 s. Beside it, on the same server and at the same
// client counts, pgbench with one single-row insert per transaction: the ratio tags/s ÷ (commits/s ÷ 2) is the
// journal's share of what the server can commit (two commits per tag). On SQLite the floor is the same insert
// and commit in as many processes.
//
// Lease taking against the list's size: a lease of a 1,000-row list against one of a 10,000,000-row list whose
// blocks are all handed out and done but the last, with 1,000,000 of its rows written.
//
//   bench_journal                                    every case (PostgreSQL 1, 10, 50, 200; SQLite 1, 4; leases)
//   bench_journal --stations N --seconds S [--backend sqlite|postgresql] [--lease-rows R]
//   bench_journal --lease-scale                     the lease cases only
//   --url postgresql://...                          run against a server (or a pooler) already there; no pgbench
//   --pgbouncer transaction|session                the stations go through Debian's pgbouncer in that pool mode
//   --no-fsync                                      the server started without fsync: its processors' limit
//
// One line per case on stdout: backend=postgresql stations=10 tags_per_s=... intent_p50_ms=... ratio=...
// The server is started in a temporary folder on a Unix socket and stopped on every way out (a signal too).
#include "journal/journal.h"
#include "journal/journalstatus.h"
#include "pgserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

const QString kFirstEpc = QStringLiteral("3012D89B7009DFC000000000");
constexpr int kBeatMs = 5000;
// Blocks left free in the lists of the lease cases, one taken per iteration.
constexpr int kSpareLeases = 10;
// The list the stations share: room for every tag of a long run.
constexpr qint64 kListRows = 1000000;

struct Options
{
    QString backend = QStringLiteral("postgresql");
    int stations = 0; // 0: every case
    int seconds = 20;
    int leaseRows = 100;
    bool leaseScale = false;
    bool fsync = true; // off: what the server's processors carry, with no disk in the way
    QString url;       // a server already there
    QString pooler;    // "transaction" or "session": the stations reach the server through PgBouncer in that mode
    QString child;     // SQLite child process: "station" or "floor"
    QString file;      // its file
    int index = 0;     // its station number
    qint64 startMs = 0; // when the children start, on the wall clock
};
Options options;

// Stopped, and its folder removed, at the end of the program; on a signal, see stopOnSignals().
std::unique_ptr<PgServer> pgServer;
PgServer *server = nullptr;
int databases = 0;

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// What stations measured: the latencies in ms, merged from every station.
struct Figures
{
    qint64 tags = 0;
    qint64 leases = 0;
    qint64 failures = 0;
    qint64 conflicts = 0; // deadlocks and serialization failures among the failures
    qint64 openRetries = 0;
    QString firstFailure;
    std::vector<float> intent, outcome, lookup, lease, blockReads, fence;

    void add(const Figures &o)
    {
        tags += o.tags;
        leases += o.leases;
        failures += o.failures;
        conflicts += o.conflicts;
        openRetries += o.openRetries;
        if (firstFailure.isEmpty())
            firstFailure = o.firstFailure;
        for (auto [to, from] : {std::pair{&intent, &o.intent}, {&outcome, &o.outcome}, {&lookup, &o.lookup},
                                {&lease, &o.lease}, {&blockReads, &o.blockReads}, {&fence, &o.fence}})
            to->insert(to->end(), from->begin(), from->end());
    }
};

double percentile(std::vector<float> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

QString epcOf(qint64 row)
{
    return QStringLiteral("3012D89B7009DFC0%1").arg(row, 8, 16, QLatin1Char('0')).toUpper();
}

// A TID no other station makes.
QString tidOf(int station, qint64 n)
{
    return QStringLiteral("E2801160%1%2").arg(station, 4, 16, QLatin1Char('0')).arg(n, 12, 16, QLatin1Char('0')).toUpper();
}

ListIdentity benchList()
{
    return ListIdentity::generated(kFirstEpc, kListRows, QStringLiteral("Hex"));
}

void failed(Figures &f, const Journal &j)
{
    ++f.failures;
    const QString text = j.errorText();
    if (text.contains(QLatin1String("deadlock"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("serializ"), Qt::CaseInsensitive))
        ++f.conflicts;
    if (f.firstFailure.isEmpty())
        f.firstFailure = text.left(300);
}

// What a station reads once it has a block: the list's leases (for its window), its own pending events (to
// settle first), the block's row states (states[i] is row lease.firstRow + i).
bool blockReads(Journal &j, const Lease &lease, std::vector<quint8> &states)
{
    j.heldLeases();
    if (j.status() != Journal::Status::Ok)
        return false;
    j.pendingEvents();
    if (j.status() != Journal::Status::Ok)
        return false;
    return j.blockStates(lease.firstRow, lease.rowCount, states);
}

// One station: block after block until `until`, as ListRun and WriteEngine::runVerified do with a reader that
// answers at once.
Figures station(const QString &location, int index, const QDeadlineTimer &until, std::atomic<int> *ready,
                std::atomic<bool> *go)
{
    Figures f;
    Journal j;
    // As a station does, a server that does not take the connection yet is asked again. The stations of one
    // process connect one at a time, as stations switched on over a minute do: two hundred at once fill the
    // server's queue of connections on two processors.
    static std::mutex opening;
    std::unique_lock<std::mutex> oneAtATime(opening);
    const QDeadlineTimer openBy(std::chrono::seconds(120));
    bool opened = false;
    while (!(opened = j.open(location, QStringLiteral("bench-%1").arg(index)) && j.selectList(benchList()))
           && !openBy.hasExpired()) {
        ++f.openRetries;
        QThread::msleep(ulong(500 + index % 50 * 20));
    }
    oneAtATime.unlock();
    if (ready)
        ready->fetch_add(1);
    if (!opened) {
        failed(f, j);
        return f;
    }
    // Waiting stations sleep: two hundred polling threads would take the processors from the server.
    while (go && !go->load())
        QThread::msleep(20);
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    j.recordStationStatus(StationState::Writing, QString());
    qint64 tagNo = 0;
    while (!until.hasExpired()) {
        QElapsedTimer t;
        t.start();
        const std::optional<Lease> lease = j.takeLease(int(kListRows), options.leaseRows);
        f.lease.push_back(float(msSince(t)));
        if (!lease) {
            if (j.status() == Journal::Status::Ok)
                break;
            failed(f, j);
            continue;
        }
        ++f.leases;
        t.start();
        std::vector<quint8> states;
        const bool read = blockReads(j, *lease, states);
        f.blockReads.push_back(float(msSince(t)));
        if (!read) {
            failed(f, j);
            continue;
        }
        for (int row = lease->firstRow; row < lease->firstRow + lease->rowCount && !until.hasExpired(); ++row) {
            if (states[size_t(row - lease->firstRow)] != Journal::RowFree)
                continue;
            const QString tid = tidOf(index, ++tagNo);
            t.start();
            j.epcWrittenTo(tid);
            f.lookup.push_back(float(msSince(t)));
            t.start();
            const qint64 id = j.recordIntent(row, epcOf(row), tid, QStringLiteral("E20000000000000000000000"));
            f.intent.push_back(float(msSince(t)));
            if (id < 0) {
                failed(f, j);
                continue;
            }
            // The look at the intent right before the write (the fencing check).
            t.start();
            const bool stands = j.intentStands(id);
            f.fence.push_back(float(msSince(t)));
            if (!stands) {
                failed(f, j);
                continue;
            }
            t.start();
            const bool settled = j.recordOutcome(id, TagResult::Written, 1, epcOf(row));
            f.outcome.push_back(float(msSince(t)));
            if (!settled) {
                failed(f, j);
                continue;
            }
            ++f.tags;
            if (sinceBeat.elapsed() >= kBeatMs) {
                j.recordStationStatus(StationState::Writing, QString());
                sinceBeat.start();
            }
        }
    }
    j.recordStationStatus(StationState::Idle, QString());
    return f;
}

struct Result
{
    Figures figures;
    double seconds = 0;
    double floorPerS = 0; // commits/s of the floor (pgbench, or the SQLite insert loop)
};

// N stations as threads against one location, started together.
Result runThreads(const QString &location, int n, int seconds)
{
    std::vector<Figures> each(static_cast<size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Set before `go`, read by the stations only after it.
    QDeadlineTimer until(QDeadlineTimer::Forever);
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] { each[size_t(i)] = station(location, i, until, &ready, &go); });
    while (ready.load() < n)
        QThread::msleep(50);
    QElapsedTimer wall;
    until = QDeadlineTimer(std::chrono::seconds(seconds));
    wall.start();
    go.store(true);
    for (std::thread &t : threads)
        t.join();
    Result r;
    r.seconds = msSince(wall) / 1000.0;
    for (const Figures &f : each)
        r.figures.add(f);
    return r;
}

// Figures of a child process as one line of text: counts, then each latency vector, then the first failure.
QByteArray serialise(const Figures &f)
{
    QByteArray out = QByteArray::number(f.tags) + ' ' + QByteArray::number(f.leases) + ' ' + QByteArray::number(f.failures)
                     + ' ' + QByteArray::number(f.conflicts) + ' ' + QByteArray::number(f.openRetries);
    for (const std::vector<float> *v : {&f.intent, &f.outcome, &f.lookup, &f.lease, &f.blockReads, &f.fence}) {
        out += " |";
        for (float x : *v)
            out += ' ' + QByteArray::number(double(x), 'f', 3);
    }
    // The first failure's text last, in base64: it may hold any character.
    return out + " | " + f.firstFailure.toUtf8().toBase64();
}

bool deserialise(const QByteArray &line, Figures &f)
{
    const QList<QByteArray> parts = line.trimmed().split('|');
    if (parts.size() != 8)
        return false;
    const QList<QByteArray> counts = parts[0].simplified().split(' ');
    if (counts.size() != 5)
        return false;
    f.tags = counts[0].toLongLong();
    f.leases = counts[1].toLongLong();
    f.failures = counts[2].toLongLong();
    f.conflicts = counts[3].toLongLong();
    f.openRetries = counts[4].toLongLong();
    std::vector<float> *vectors[] = {&f.intent, &f.outcome, &f.lookup, &f.lease, &f.blockReads, &f.fence};
    for (int i = 0; i < 6; ++i)
        for (const QByteArray &x : parts[i + 1].simplified().split(' '))
            if (!x.isEmpty())
                vectors[i]->push_back(x.toFloat());
    f.firstFailure = QString::fromUtf8(QByteArray::fromBase64(parts[7].trimmed()));
    return true;
}

// The SQLite floor: one row inserted and committed at a time, with the journal's settings.
qint64 sqliteFloor(const QString &file, const QDeadlineTimer &until)
{
    qint64 commits = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            return -1;
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_rows (id INTEGER PRIMARY KEY, v INTEGER)"));
        q.prepare(QStringLiteral("INSERT INTO bench_rows (v) VALUES (?)"));
        while (!until.hasExpired()) {
            q.addBindValue(commits);
            if (q.exec())
                ++commits;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    return commits;
}

void waitForStart()
{
    const qint64 wait = options.startMs - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(ulong(wait));
}

int childMain()
{
    waitForStart();
    const QDeadlineTimer until(std::chrono::seconds(options.seconds));
    if (options.child == QLatin1String("floor")) {
        std::printf("%lld\n", static_cast<long long>(sqliteFloor(options.file, until)));
        return 0;
    }
    const Figures f = station(options.file, options.index, until, nullptr, nullptr);
    std::printf("%s\n", serialise(f).constData());
    return 0;
}

// N processes of this program against one SQLite file, started together; their outputs.
QList<QByteArray> runChildren(const QString &kind, const QString &file, int n, int seconds)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--child"), kind, QStringLiteral("--file"), file, QStringLiteral("--index"),
                  QString::number(i), QStringLiteral("--seconds"), QString::number(seconds),
                  QStringLiteral("--start-ms"), QString::number(start), QStringLiteral("--lease-rows"),
                  QString::number(options.leaseRows)});
        children.push_back(std::move(p));
    }
    QList<QByteArray> out;
    for (auto &p : children) {
        const bool finished = p->waitForFinished(seconds * 1000 + 120000);
        QByteArray line = p->readAllStandardOutput();
        // Said before its output, so that a station lost this way is a failure with a reason, not a silent one.
        if (!finished) {
            p->kill();
            p->waitForFinished(5000);
            line.prepend("(did not end in time) ");
        } else if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            line.prepend(QByteArray("(ended with ") + (p->exitStatus() == QProcess::NormalExit ? "code " : "signal ")
                         + QByteArray::number(p->exitCode()) + ") ");
        }
        out << line;
    }
    return out;
}

Result runSqlite(const QTemporaryDir &dir, int n, int seconds)
{
    Result r;
    const QString file = dir.filePath(QStringLiteral("journal-%1.db").arg(++databases));
    {
        // Made before the clock starts, as a station finds it.
        Journal j;
        if (!j.open(file, QStringLiteral("maker")) || !j.selectList(benchList())) {
            r.figures.firstFailure = j.errorText();
            ++r.figures.failures;
            return r;
        }
    }
    for (const QByteArray &line : runChildren(QStringLiteral("station"), file, n, seconds)) {
        Figures f;
        if (!deserialise(line, f)) {
            ++r.figures.failures;
            if (r.figures.firstFailure.isEmpty())
                r.figures.firstFailure = QStringLiteral("a station process gave no figures: \"%1\"")
                                             .arg(QString::fromLocal8Bit(line.trimmed().right(200)));
            continue;
        }
        r.figures.add(f);
    }
    r.seconds = seconds;
    qint64 commits = 0;
    for (const QByteArray &line : runChildren(QStringLiteral("floor"), dir.filePath(QStringLiteral("floor-%1.db").arg(databases)), n,
                                             seconds))
        commits += line.trimmed().toLongLong();
    r.floorPerS = double(commits) / seconds;
    return r;
}

// PgBouncer in front of the server, on a socket in a folder of its own, in the pool mode asked for; it runs as
// the server's user (it refuses root) and is ended with the program.
class Pooler
{
public:
    ~Pooler()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &mode, QString &error)
    {
        if (!m_dir.isValid() || (::geteuid() == 0 && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), m_dir.path()}) != 0)) {
            error = QStringLiteral("cannot make the pooler's folder");
            return false;
        }
        QFile users(m_dir.filePath(QStringLiteral("users.txt")));
        QFile ini(m_dir.filePath(QStringLiteral("pgbouncer.ini")));
        const QString conf = QStringLiteral("[databases]\n* = host=%1 user=tagmill\n[pgbouncer]\nlisten_addr =\n"
                                            "unix_socket_dir = %2\nlisten_port = 6432\nauth_type = trust\n"
                                            "auth_file = %3\npool_mode = %4\nmax_client_conn = 1000\n"
                                            "default_pool_size = 20\nlogfile = %2/pgbouncer.log\n")
                                 .arg(server->socketDir(), m_dir.path(), users.fileName(), mode);
        if (!users.open(QIODevice::WriteOnly) || users.write("\"tagmill\" \"\"\n") < 0 || !ini.open(QIODevice::WriteOnly)
            || ini.write(conf.toUtf8()) < 0) {
            error = QStringLiteral("cannot write the pooler's settings");
            return false;
        }
        users.close();
        ini.close();
        const QString program = QStringLiteral("/usr/sbin/pgbouncer");
        if (::geteuid() == 0)
            m_process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program, ini.fileName()});
        else
            m_process.start(program, {ini.fileName()});
        if (!m_process.waitForStarted()) {
            error = QStringLiteral("cannot run %1 (Debian package pgbouncer)").arg(program);
            return false;
        }
        for (int i = 0; i < 100 && !QFile::exists(m_dir.filePath(QStringLiteral(".s.PGSQL.6432"))); ++i)
            QThread::msleep(50);
        if (m_process.state() != QProcess::Running) {
            error = QStringLiteral("pgbouncer ended: ") + QString::fromLocal8Bit(m_process.readAll().right(500));
            return false;
        }
        return true;
    }

    // From any thread: the signal's way out.
    void end() const
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        QDir(m_dir.path()).removeRecursively();
    }

    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql:///%1?host=%2&port=6432&user=tagmill").arg(database, m_dir.path());
    }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/tagmill-pgb-XXXXXX")};
    QProcess m_process;
};
std::unique_ptr<Pooler> pooler;

// A new database made on the server; the location the stations use for it, and `schema`, where its tables are
// made (the server itself, before the clock starts).
QString newDatabase(QString *schema = nullptr)
{
    if (!options.url.isEmpty())
        return options.url;
    const QString name = QStringLiteral("j%1").arg(++databases);
    if (!server->createDatabase(name))
        return QString();
    if (schema)
        *schema = server->url(name);
    return pooler ? pooler->url(name) : server->url(name);
}

// pgbench on its own database: one single-row insert per transaction, N clients, as many seconds.
double pgbench(int n, int seconds)
{
    const QString name = QStringLiteral("p%1").arg(++databases);
    if (!server->createDatabase(name)
        || server->psql(name, QStringLiteral("CREATE TABLE bench_rows (id BIGINT GENERATED ALWAYS AS IDENTITY "
                                             "PRIMARY KEY, v INTEGER NOT NULL); SELECT 1"))
               != QLatin1String("1"))
        return -1;
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("insert.sql")));
    if (!script.open(QIODevice::WriteOnly) || script.write("INSERT INTO bench_rows (v) VALUES (1);\n") < 0)
        return -1;
    script.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/lib/postgresql/15/bin/pgbench"),
            {QStringLiteral("-n"), QStringLiteral("-h"), server->socketDir(), QStringLiteral("-U"),
             QStringLiteral("tagmill"), QStringLiteral("-c"), QString::number(n), QStringLiteral("-j"),
             QString::number(std::min(n, 2)), QStringLiteral("-T"), QString::number(seconds), QStringLiteral("-M"),
             QStringLiteral("prepared"), QStringLiteral("-f"), script.fileName(), name});
    if (!p.waitForFinished(seconds * 1000 + 120000))
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAll());
    static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+)"));
    const QRegularExpressionMatch m = tps.match(out);
    if (!m.hasMatch()) {
        std::fprintf(stderr, "pgbench: %s\n", qPrintable(out.right(500)));
        return -1;
    }
    return m.captured(1).toDouble();
}

QString load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll().split(' ').value(0));
}

void report(benchmark::State &state, const QString &backend, int n, Result &r)
{
    Figures &f = r.figures;
    const double tagsPerS = r.seconds > 0 ? double(f.tags) / r.seconds : 0;
    const double ratio = r.floorPerS > 0 ? tagsPerS / (r.floorPerS / 2) : 0;
    const double leaseP99 = percentile(f.lease, 0.99), readsP99 = percentile(f.blockReads, 0.99);
    std::printf("backend=%s stations=%d tags_per_s=%.0f intent_p50_ms=%.2f intent_p99_ms=%.2f outcome_p50_ms=%.2f "
                "outcome_p99_ms=%.2f fence_p50_ms=%.3f fence_p99_ms=%.3f lookup_p99_ms=%.2f leases=%lld lease_p50_ms=%.2f lease_p99_ms=%.2f "
                "block_reads_p99_ms=%.2f floor_commits_per_s=%.0f ratio=%.2f failures=%lld conflicts=%lld open_retries=%lld "
                "load=%s\n",
                qPrintable(backend), n, tagsPerS, percentile(f.intent, 0.5), percentile(f.intent, 0.99),
                percentile(f.outcome, 0.5), percentile(f.outcome, 0.99), percentile(f.fence, 0.5),
                percentile(f.fence, 0.99), percentile(f.lookup, 0.99),
                static_cast<long long>(f.leases), percentile(f.lease, 0.5), leaseP99, readsP99, r.floorPerS, ratio,
                static_cast<long long>(f.failures), static_cast<long long>(f.conflicts),
                static_cast<long long>(f.openRetries), qPrintable(load()));
    if (!f.firstFailure.isEmpty())
        std::printf("  first failure: %s\n", qPrintable(f.firstFailure));
    std::fflush(stdout);
    state.counters["tags_per_s"] = tagsPerS;
    state.counters["ratio"] = ratio;
    state.counters["intent_p99_ms"] = percentile(f.intent, 0.99);
    state.counters["fence_p50_ms"] = percentile(f.fence, 0.5);
    state.counters["failures"] = double(f.failures);
    if (f.tags == 0)
        state.SkipWithError("no tag went through");
}

void postgresqlCase(benchmark::State &state, int n)
{
    for (auto _ : state) {
        QString schema;
        const QString location = newDatabase(&schema);
        if (location.isEmpty()) {
            state.SkipWithError("cannot make a database");
            return;
        }
        {
            Journal j; // the schema, before the clock starts
            if (!j.open(schema.isEmpty() ? location : schema, QStringLiteral("maker")) || !j.selectList(benchList())) {
                state.SkipWithError(qPrintable(j.errorText()));
                return;
            }
        }
        Result r = runThreads(location, n, options.seconds);
        r.floorPerS = server && options.url.isEmpty() ? pgbench(n, options.seconds) : 0;
        state.SetIterationTime(r.seconds);
        report(state, pooler ? QStringLiteral("postgresql+pgbouncer-") + options.pooler : QStringLiteral("postgresql"), n, r);
    }
}

void sqliteCase(benchmark::State &state, int n)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        Result r = runSqlite(dir, n, options.seconds);
        state.SetIterationTime(r.seconds);
        report(state, QStringLiteral("sqlite"), n, r);
    }
}

// A list of `rows` rows whose blocks are all handed out and done but the last kSpareLeases, with its last
// `written` handed-out rows written by other stations: made with the server's own loops.
bool fillList(const QString &location, qint64 rows, qint64 written, QString &error)
{
    const ListIdentity list = ListIdentity::generated(kFirstEpc, rows, QStringLiteral("Hex"));
    Journal j;
    if (!j.open(location, QStringLiteral("maker")) || !j.selectList(list)) {
        error = j.errorText();
        return false;
    }
    const qint64 lease = options.leaseRows;
    const qint64 handedOut = rows - kSpareLeases * lease;
    const QString db = location.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
    const QString sql =
        QStringLiteral("INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc, process)"
                       " SELECT l.id, g * %1, %1, 'other-' || (g %% 200), 'done', '2026-01-01T00:00:00.000Z', 'p'"
                       " FROM lists l, generate_series(0, %2 - 1) g WHERE l.epc_count = %3;"
                       " INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, epc_before, attempts, result,"
                       " epc_read_back, process)"
                       " SELECT '2026-01-01T00:00:00.000Z', 'other-' || (g / %1 %% 200), l.id, g,"
                       " '3012D89B7009DFC0' || upper(lpad(to_hex(g), 8, '0')), 'E2801160' || upper(lpad(to_hex(g), 16, '0')),"
                       " '', 1, 'written', '', 'p'"
                       " FROM lists l, generate_series(%4, %5 - 1) g WHERE l.epc_count = %3; ANALYZE; SELECT 1")
            .replace(QLatin1String("%%"), QLatin1String("%"))
            .arg(lease)
            .arg(handedOut / lease)
            .arg(rows)
            .arg(std::max<qint64>(0, handedOut - written))
            .arg(handedOut);
    if (server->psql(db, sql, 30 * 60 * 1000) != QLatin1String("1")) {
        error = QStringLiteral("cannot fill the list of %1 rows").arg(rows);
        return false;
    }
    return true;
}

// What one station's lease costs on a list of `rows` rows, as the list is mostly handed out and written.
void leaseScaleCase(benchmark::State &state, qint64 rows, qint64 written)
{
    const QString location = newDatabase();
    QString error;
    if (location.isEmpty() || !fillList(location, rows, written, error)) {
        state.SkipWithError(qPrintable(error.isEmpty() ? QStringLiteral("cannot make a database") : error));
        return;
    }
    Journal j;
    if (!j.open(location, QStringLiteral("leaser"))
        || !j.selectList(ListIdentity::generated(kFirstEpc, rows, QStringLiteral("Hex")))) {
        state.SkipWithError(qPrintable(j.errorText()));
        return;
    }
    std::vector<float> take, reads;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const std::optional<Lease> lease = j.takeLease(int(rows), options.leaseRows);
        take.push_back(float(msSince(t)));
        t.start();
        if (!lease) {
            state.SkipWithError(qPrintable(QStringLiteral("no lease: ") + j.errorText()));
            return;
        }
        std::vector<quint8> states;
        blockReads(j, *lease, states);
        reads.push_back(float(msSince(t)));
        state.SetIterationTime(double(take.back() + reads.back()) / 1000.0);
        // The block written, so that the next take finds it done and hands out the next one.
        for (int row = lease->firstRow; row < lease->firstRow + lease->rowCount; ++row)
            j.recordOutcome(j.recordIntent(row, epcOf(row), QString(), QString()), TagResult::Written, 1, epcOf(row));
    }
    std::printf("backend=postgresql list_rows=%lld written_rows=%lld lease_p50_ms=%.2f lease_p99_ms=%.2f "
                "block_reads_p50_ms=%.2f block_reads_p99_ms=%.2f load=%s\n",
                static_cast<long long>(rows), static_cast<long long>(written), percentile(take, 0.5),
                percentile(take, 0.99), percentile(reads, 0.5), percentile(reads, 0.99), qPrintable(load()));
    std::fflush(stdout);
    state.counters["lease_p50_ms"] = percentile(take, 0.5);
}

bool takeFlag(int &i, int argc, char **argv, const char *name, QString &value)
{
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc)
        return false;
    value = QString::fromLocal8Bit(argv[++i]);
    return true;
}

// SIGINT, SIGTERM and SIGHUP stop the server and the pooler and end the program.
void stopOnSignals()
{
    static sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
        std::signal(s, SIG_DFL); // a shell starts a background job with SIGINT ignored
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The stations may be at work: the server is stopped at once and its folder removed, then the program ends
    // without running anything more.
    std::thread([] {
        int sig = 0;
        sigwait(&set, &sig);
        std::fprintf(stderr, "bench_journal: signal %d, stopping the server\n", sig);
        if (pooler)
            pooler->end();
        if (server) {
            server->kill();
            QDir(server->socketDir()).removeRecursively();
        }
        std::_Exit(128 + sig);
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        QString v;
        if (takeFlag(i, argc, argv, "--stations", v))
            options.stations = v.toInt();
        else if (takeFlag(i, argc, argv, "--seconds", v))
            options.seconds = std::max(1, v.toInt());
        else if (takeFlag(i, argc, argv, "--backend", v))
            options.backend = v;
        else if (takeFlag(i, argc, argv, "--lease-rows", v))
            options.leaseRows = std::max(1, v.toInt());
        else if (takeFlag(i, argc, argv, "--pgbouncer", v))
            options.pooler = v;
        else if (takeFlag(i, argc, argv, "--url", v))
            options.url = v;
        else if (takeFlag(i, argc, argv, "--child", v))
            options.child = v;
        else if (takeFlag(i, argc, argv, "--file", v))
            options.file = v;
        else if (takeFlag(i, argc, argv, "--index", v))
            options.index = v.toInt();
        else if (takeFlag(i, argc, argv, "--start-ms", v))
            options.startMs = v.toLongLong();
        else if (std::strcmp(argv[i], "--no-fsync") == 0)
            options.fsync = false;
        else if (std::strcmp(argv[i], "--lease-scale") == 0)
            options.leaseScale = true;
        else
            rest.push_back(argv[i]);
    }
    QCoreApplication app(argc, argv);
    if (!options.child.isEmpty())
        return childMain();
    stopOnSignals();

    const bool pg = options.backend == QLatin1String("postgresql");
    std::vector<int> pgCounts{1, 10, 50, 200}, sqliteCounts{1, 4};
    if (options.stations > 0)
        pgCounts = sqliteCounts = {options.stations};
    const bool all = options.stations == 0 && !options.leaseScale;
    if ((pg || all || options.leaseScale) && options.url.isEmpty()) {
        pgServer = std::make_unique<PgServer>();
        // As a server in service: every commit on disk; room for 200 stations and 200 pgbench clients.
        pgServer->setExtraConfig(QStringLiteral("fsync = %1\nmax_connections = 250\nshared_buffers = 256MB\n")
                                     .arg(options.fsync ? QLatin1String("on") : QLatin1String("off")));
        if (!pgServer->start()) {
            std::fprintf(stderr, "%s\n", qPrintable(pgServer->errorText()));
            return 1;
        }
        server = pgServer.get();
        if (!options.pooler.isEmpty()) {
            pooler = std::make_unique<Pooler>();
            QString error;
            if (!pooler->start(options.pooler, error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
    }
    // One run of `seconds` per station count.
    auto registerCases = [](const char *name, const std::vector<int> &counts, void (*run)(benchmark::State &, int)) {
        for (int n : counts)
            benchmark::RegisterBenchmark((name + std::to_string(n)).c_str(), [n, run](benchmark::State &s) { run(s, n); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    };
    if ((pg || all) && !options.leaseScale)
        registerCases("postgresql/stations:", pgCounts, postgresqlCase);
    if ((!pg || all) && !options.leaseScale)
        registerCases("sqlite/processes:", sqliteCounts, sqliteCase);
    if ((all || options.leaseScale) && server)
        for (auto [rows, written] : {std::pair<qint64, qint64>{1000, 900}, {10000000, 1000000}})
            benchmark::RegisterBenchmark(("postgresql/lease/list_rows:" + std::to_string(rows)).c_str(),
                                         [rows = rows, written = written](benchmark::State &s) {
                                             leaseScaleCase(s, rows, written);
                                         })
                ->Iterations(kSpareLeases - 1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
