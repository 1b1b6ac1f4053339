// What one answer of the dashboard costs on a journal of 1,000,000 tag events from 20 stations: the read of the
// journal behind /api/progress and the page's refresh (JournalProgress::read and the JSON), at start-up (every
// event counted once) and in steady state (the events since the last read, as 20 stations add them).
//
// The journal is made once, as the station's schema makes it, and kept at TAGMILL_BENCH_JOURNAL (default
// /tmp/tagmill-dashboard-bench.db); TAGMILL_BENCH_EVENTS changes its size (made anew when it differs).
// TAGMILL_BENCH_PG_URL (postgresql://...) runs the same on a server, on a database made there the same way.
#include "journal/journal.h"
#include "journal/journalprogress.h"
#include "qtbenchmain.h"
#include "render.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlError>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int stations = 20;

qint64 eventCount()
{
    const char *v = std::getenv("TAGMILL_BENCH_EVENTS");
    return v && *v ? std::atoll(v) : 1000000;
}

QString location()
{
    if (const char *url = std::getenv("TAGMILL_BENCH_PG_URL"); url && *url)
        return QString::fromLocal8Bit(url);
    const char *path = std::getenv("TAGMILL_BENCH_JOURNAL");
    return path && *path ? QString::fromLocal8Bit(path) : QStringLiteral("/tmp/tagmill-dashboard-bench.db");
}

bool exec(QSqlQuery &q, const QString &sql)
{
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// A journal of `events` events: five generated lists of events/5 rows, 20 stations taking turns, one event
// every 50 ms ending now (each station one tag a second: the last hour holds 72,000), 97 % written, 2 % failed,
// 1 % void, the last event of each station pending; 100-row leases, each station's last one held; a beat per
// station.
bool makeJournal(const QString &where, qint64 events)
{
    {
        Journal journal;
        if (!journal.open(where, QStringLiteral("station-0"))) {
            std::fprintf(stderr, "%s\n", qPrintable(journal.errorText()));
            return false;
        }
        for (int l = 0; l < 5; ++l)
            if (!journal.selectList(ListIdentity::generated(QStringLiteral("3012D89B70") + QString::number(l).rightJustified(4, QLatin1Char('0'))
                                                                + QStringLiteral("0000000000"),
                                                            events / 5, QStringLiteral("Hex"))))
                return false;
    }
    const bool server = Journal::isServerUrl(where);
    QSqlDatabase db = QSqlDatabase::addDatabase(server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                QStringLiteral("bench-make"));
    bool made = false;
    {
        if (server) {
            QString detail;
            Journal::configureServer(db, where, detail);
        } else {
            db.setDatabaseName(where);
        }
        if (!db.open())
            return false;
        QSqlQuery q(db);
        const qint64 perList = events / 5;
        const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
        // The series, the time of each event and its text differ by dialect; the rest is shared. Named parts are
        // filled in by replace(), as the dialects' texts hold % signs of their own.
        auto fill = [&](QString sql, qint64 count) {
            const QString series =
                server ? QStringLiteral("SELECT generate_series(0, {count} - 1) AS i")
                       : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {count} - 1)"
                                        " SELECT i FROM n");
            const QString utc = server ? QStringLiteral("to_char(to_timestamp({now} - ({events} - i) * 0.05) AT TIME ZONE "
                                                        "'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                                       : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', {now} - ({events} - i) * 0.05, "
                                                        "'unixepoch')");
            const QString hex = server ? QStringLiteral("lpad(upper(to_hex(i)), 14, '0')")
                                       : QStringLiteral("printf('%014X', i)");
            return sql.replace(QLatin1String("{series}"), series)
                .replace(QLatin1String("{utc}"), utc)
                .replace(QLatin1String("{hex}"), hex)
                .replace(QLatin1String("{count}"), QString::number(count))
                .replace(QLatin1String("{now}"), now)
                .replace(QLatin1String("{events}"), QString::number(events))
                .replace(QLatin1String("{stations}"), QString::number(stations))
                .replace(QLatin1String("{perList}"), QString::number(perList));
        };
        made = exec(q, fill(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, attempts, result)"
                                           " SELECT {utc}, 'station-' || (i % {stations}), 1 + i / {perList}, i % {perList},"
                                           " '3000000000' || {hex}, 'E280000000' || {hex}, 1,"
                                           " CASE WHEN i >= {events} - {stations} THEN 'pending' WHEN i % 100 = 7 THEN 'void'"
                                           " WHEN i % 50 = 3 THEN 'failed' ELSE 'written' END FROM ({series}) s"),
                            events))
               && exec(q, fill(QStringLiteral("INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
                                              " SELECT 1 + i * 100 / {perList}, (i * 100) % {perList}, 100,"
                                              " 'station-' || (i % {stations}), CASE WHEN i >= {count} - {stations} THEN"
                                              " 'held' ELSE 'done' END, '2026-01-01T00:00:00.000Z' FROM ({series}) s"),
                               events / 100));
        for (int n = 0; made && n < stations; ++n) {
            q.prepare(QStringLiteral("INSERT INTO station_status (station, list_id, state, alarm, updated_utc)"
                                     " VALUES (?, 1, 'writing', '', ?)"));
            q.addBindValue(QStringLiteral("station-%1").arg(n));
            q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            made = q.exec();
        }
        made = made && exec(q, QStringLiteral("ANALYZE"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-make"));
    return made;
}

// The journal to measure, made when missing or of another size.
bool ensureJournal()
{
    static int ready = -1;
    if (ready >= 0)
        return ready == 1;
    const QString where = location();
    const qint64 events = eventCount();
    JournalProgress probe;
    ProgressSnapshot s;
    qint64 found = 0;
    if (probe.open(where) && probe.read(QDateTime::currentDateTimeUtc(), s))
        for (const ProgressSnapshot::Cell &c : s.cells)
            found += c.counts.written + c.counts.voided + c.counts.failed + c.counts.pending;
    probe.close();
    // The last hour and ten minutes must end now: a journal made earlier is made again.
    bool current = false;
    for (const ProgressSnapshot::Station &station : s.stations)
        current = current || (station.lastEventUtc.isValid() && station.lastEventUtc.secsTo(QDateTime::currentDateTimeUtc()) < 30);
    if (found != events || !current) {
        if (!Journal::isServerUrl(where)) {
            QFile::remove(where);
            QFile::remove(where + QStringLiteral("-wal"));
            QFile::remove(where + QStringLiteral("-shm"));
        }
        std::fprintf(stderr, "making a journal of %lld events at %s ...\n", events, qPrintable(where));
        if (!makeJournal(where, events)) {
            ready = 0;
            return false;
        }
    }
    ready = 1;
    return true;
}

QByteArray answer(JournalProgress &progress)
{
    ProgressSnapshot s;
    if (!progress.read(QDateTime::currentDateTimeUtc(), s))
        return QByteArray();
    return Render::progressJson(s, true, QString());
}

// The first answer after start-up: the journal opened and every event counted once.
void BM_FirstAnswer(benchmark::State &state)
{
    if (!ensureJournal())
        return state.SkipWithError("no journal to measure");
    for (auto _ : state) {
        JournalProgress progress;
        if (!progress.open(location()))
            return state.SkipWithError(qPrintable(progress.errorText()));
        const QByteArray json = answer(progress);
        if (json.isEmpty())
            return state.SkipWithError(qPrintable(progress.errorText()));
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_FirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every later answer, while the 20 stations go on writing: before each, the 40 events of the 2 s between two
// refreshes of the page are added (not timed); the answer counts them, and reads the last hour's and ten minutes'
// figures.
void BM_Answer(benchmark::State &state)
{
    if (!ensureJournal())
        return state.SkipWithError("no journal to measure");
    JournalProgress progress;
    if (!progress.open(location()) || answer(progress).isEmpty())
        return state.SkipWithError(qPrintable(progress.errorText()));
    QSqlDatabase db = QSqlDatabase::addDatabase(Journal::isServerUrl(location()) ? QStringLiteral("QPSQL")
                                                                                 : QStringLiteral("QSQLITE"),
                                                QStringLiteral("bench-write"));
    QString detail;
    if (Journal::isServerUrl(location()))
        Journal::configureServer(db, location(), detail);
    else
        db.setDatabaseName(location());
    if (!db.open())
        return state.SkipWithError("cannot write the journal");
    qint64 bytes = 0;
    qint64 added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, attempts, result)"
                                 " VALUES (?, ?, 1, ?, ?, ?, 1, 'written')"));
        for (int n = 0; n < 2 * stations; ++n, ++added) {
            q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            q.addBindValue(QStringLiteral("station-%1").arg(n % stations));
            q.addBindValue(eventCount() + added);
            q.addBindValue(QStringLiteral("F%1").arg(added, 23, 10, QLatin1Char('0')));
            q.addBindValue(QStringLiteral("F%1").arg(added, 23, 10, QLatin1Char('0')));
            q.exec();
        }
        db.commit();
        state.ResumeTiming();
        const QByteArray json = answer(progress);
        if (json.isEmpty())
            return state.SkipWithError(qPrintable(progress.errorText()));
        bytes = json.size();
    }
    state.counters["json_bytes"] = double(bytes);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-write"));
}
BENCHMARK(BM_Answer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

TAGMILL_QT_BENCHMARK_MAIN()
