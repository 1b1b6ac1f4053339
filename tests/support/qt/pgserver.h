#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL server for tests: initdb into a temporary folder, listening
// on a Unix socket in that folder only (no TCP port), stopped when the object goes,
// and at exit for any left running (a failed test returns early, an exit skips
// destructors). PostgreSQL refuses to run as root, so under root the server runs as
// the `postgres` system user, with the folder handed to it.
//
// TAGMILL_PG_BIN names the folder of the server programs (default
// /usr/lib/postgresql/15/bin).
class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Starts the server; false with errorText() when it cannot (the programs missing included).
    bool start();
    // Lines added to postgresql.conf by start(), after the defaults, which they override (a benchmark's
    // max_connections, fsync = on).
    void setExtraConfig(const QString &lines) { m_extraConfig = lines; }
    void stop();
    // Stops the server at once (as a crash or a pulled cable would), and starts it again on the same data.
    bool kill();
    bool restart();
    // A copy of the running server's data as it is now (pg_basebackup), kept under `name`; and the server stopped
    // at once and started again on that copy: a backup restored, or a standby promoted that lacked the last
    // commits.
    bool copyData(const QString &name);
    bool restoreCopy(const QString &name);
    bool isRunning() const { return m_running; }
    QString errorText() const { return m_error; }

    // Creates a database and gives its libpq URI.
    bool createDatabase(const QString &name);
    QString url(const QString &database) const;
    QString socketDir() const;

    // Runs psql's one statement on `database`; its output, or a null string on failure.
    QString psql(const QString &database, const QString &sql, int timeoutMs = 60000);

private:
    bool run(const QString &program, const QStringList &args, bool asServerUser, QString *output = nullptr,
             int timeoutMs = 60000);
    bool pgCtl(const QStringList &args);

    QString m_bin;
    QString m_extraConfig;
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_running = false;
    bool m_asPostgres = false;
    QString m_error;
};

// A new, empty journal location for a test run on both back ends ("sqlite" or "postgresql"): the file
// j<N>.db in `dir`, or the new database j<N> on `server`, N counting on from `counter`. Empty when the
// database cannot be made.
QString freshJournalLocation(const QString &backend, const QTemporaryDir &dir, PgServer *server, int &counter);

// The global data of a test run on both back ends: the column "backend", rows "sqlite" and "postgresql".
void addJournalBackends();
