// What one answer of the dashboard costs on a journal of 1,000,000 tag events from 20 stations: the read of the
// journal behind /api/progress and the page's refresh (JournalProgress::read and the JSON), at start-up (every
// event counted once) and in steady state (the events since the last read, as 20 stations add them).
//
// The journal is made once, as the station's schema makes it, and kept at TAGMILL_BENCH_JOURNAL (default
// /tmp/tagmill-dashboard-bench.db); TAGMILL_BENCH_EVENTS changes its size (made anew when it differs).
// TAGMILL_BENCH_PG_URL (postgresql://...) runs the same on a server, on a database made there the same way.
#include "journal.h"
#include "journalprogress.h"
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
        // The series, the time of each event and its text differ by dialect; the rest is shared.
        auto series = [server](qint64 n) {
            return server ? QStringLiteral("SELECT generate_series(0, %1 - 1) AS i").arg(n)
                          : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                           "WHERE i < %1 - 1) SELECT i FROM n").arg(n);
        };
        const QString utc = server ? QStringLiteral("to_char(to_timestamp(%1 - (%2 - i) * 0.05) AT TIME ZONE 'UTC', "
                                                    "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(now).arg(events)
                                   : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', %1 - (%2 - i) * 0.05, 'unixepoch')")
                                         .arg(now).arg(events);
        const QString hex = server ? QStringLiteral("lpad(upper(to_hex(i)), 14, '0')") : QStringLiteral("printf('%014X', i)");
        made = exec(q, QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, attempts, result)"
                                      " SELECT %1, 'station-' || (i % %2), 1 + i / %3, i % %3, '3000000000' || %4,"
                                      " 'E280000000' || %4, 1,"
                                      " CASE WHEN i >= %5 - %2 THEN 'pending' WHEN i % 100 = 7 THEN 'void'"
                                      " WHEN i % 50 = 3 THEN 'failed' ELSE 'written' END FROM (%6) s")
                                   .arg(utc).arg(stations).arg(perList).arg(hex).arg(events).arg(series(events)))
               && exec(q, QStringLiteral("INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
                                         " SELECT 1 + i * 100 / %1, (i * 100) % %1, 100, 'station-' || (i % %2),"
                                         " CASE WHEN i >= %3 - %2 THEN 'held' ELSE 'done' END, '2026-01-01T00:00:00.000Z'"
                                         " FROM (%4) s")
                                  .arg(perList).arg(stations).arg(events / 100).arg(series(events / 100)));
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
    if (found != events) {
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

// Every later answer: the events since the last read counted, and the last hour's and ten minutes' figures.
void BM_Answer(benchmark::State &state)
{
    if (!ensureJournal())
        return state.SkipWithError("no journal to measure");
    JournalProgress progress;
    if (!progress.open(location()) || answer(progress).isEmpty())
        return state.SkipWithError(qPrintable(progress.errorText()));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray json = answer(progress);
        if (json.isEmpty())
            return state.SkipWithError(qPrintable(progress.errorText()));
        bytes = json.size();
    }
    state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_Answer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
