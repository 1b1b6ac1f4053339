// The EPCIS export at scale: a journal of 1,000,000 written tags (TAGMILL_EPCIS_ROWS to
// change it) exported as JSON-LD and as XML into a file. Time per export, events per
// second, and how far the resident size peaked above where it stood before the export
// (VmHWM, reset for each case): streamed, it must not grow with the rows.
//
// Beside each export, its floor in the same run: the export's query alone (every row the journal gives, taken and
// dropped) plus writing as many bytes to a file the same way; times_floor is the export's CPU time over the floor's.
//
// TAGMILL_EPCIS_DIR=<folder> keeps the journal and a config.ini for its list there, so that
// `tagwriter --export-epcis` can be measured on the same journal.
#include "epcis/epcisexport.h"
#include "journal/journal.h"
#include "procstatus.h"
#include "qtbenchmain.h"

#include "journal/journalepcis.h"

#include <gs1/epc.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int rows()
{
    const char *v = std::getenv("TAGMILL_EPCIS_ROWS");
    return v && *v ? std::atoi(v) : 1000000;
}

QString folder()
{
    static QTemporaryDir temporary;
    const QByteArray kept = qgetenv("TAGMILL_EPCIS_DIR");
    return kept.isEmpty() ? temporary.path() : QString::fromLocal8Bit(kept);
}

// SGTIN-96 0614141.812345.<serial from 1>: the first EPC of the list.
QString firstEpc(gs1::Epc &epc)
{
    gs1::encode({gs1::Scheme::Sgtin96, 3, "0614141", "812345", 1}, epc);
    return QString::fromStdString(gs1::toHex(epc));
}

// Every row written but one in a hundred void, filled in one transaction (the station commits each tag on its own).
bool fill(const QString &path, int count)
{
    gs1::Epc epc{};
    const QString first = firstEpc(epc);
    const ListIdentity list = ListIdentity::generated(first, count, QStringLiteral("Hex"));
    {
        Journal journal;
        if (!journal.open(path, QStringLiteral("bench")) || !journal.selectList(list))
            return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("epcis-fill"));
        db.setDatabaseName(path);
        QSqlQuery id(db);
        if (db.open() && id.exec(QStringLiteral("SELECT id FROM lists")) && id.next()) {
            const qint64 listId = id.value(0).toLongLong();
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, epc_before, attempts, result,"
                " epc_read_back) VALUES (?, 'bench', ?, ?, ?, ?, '', 1, ?, ?)"));
            const QDateTime start(QDate(2026, 12, 16), QTime(0, 0), Qt::UTC);
            ok = true;
            for (int row = 0; ok && row < count; ++row) {
                const QString text = QString::fromStdString(gs1::toHex(epc));
                insert.addBindValue(start.addMSecs(qint64(row) * 250).toString(Qt::ISODateWithMs));
                insert.addBindValue(listId);
                insert.addBindValue(row);
                insert.addBindValue(text);
                insert.addBindValue(QStringLiteral("E2801160%1").arg(row, 16, 16, QLatin1Char('0')).toUpper());
                insert.addBindValue(row % 100 == 99 ? QStringLiteral("void") : QStringLiteral("written"));
                insert.addBindValue(text);
                ok = insert.exec() && gs1::nextSerial(epc.data());
            }
            ok = ok && db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("epcis-fill"));
    QSettings config(QDir(folder()).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    config.setValue(QStringLiteral("InitData/first_epc"), first);
    config.setValue(QStringLiteral("InitData/scale"), QStringLiteral("Hex"));
    config.setValue(QStringLiteral("InitData/number"), count);
    config.setValue(QStringLiteral("Journal/station"), QStringLiteral("bench"));
    config.setValue(QStringLiteral("Epcis/read_point"), QStringLiteral("urn:epc:id:sgln:0614141.00777.0"));
    return ok;
}

QString journalPath()
{
    static const QString path = [] {
        const QString p = QDir(folder()).filePath(QStringLiteral("tagmill.db"));
        if (!QFile::exists(p) && !fill(p, rows()))
            std::fprintf(stderr, "cannot fill the journal %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The floor of an export of `bytes` bytes: its query alone, as the export runs it (every row the journal gives,
// taken and dropped), and the bytes written in 64 KiB pieces into a file saved as the export saves its own.
// Returns the CPU seconds, or -1.
double floorSeconds(const QString &path, const ListIdentity &list, qint64 bytes, const QString &out)
{
    Journal journal;
    if (!journal.open(path, QStringLiteral("bench")) || !journal.selectList(list))
        return -1;
    const double start = cpuSeconds();
    JournalEpcis query(journal);
    JournalEpcis::Scope scope;
    scope.selectedList = true;
    qint64 rows = 0;
    if (!query.forEachWritten(scope, [&rows](const JournalEpcis::Row &row) {
            rows += row.id;
            return true;
        }))
        return -1;
    benchmark::DoNotOptimize(rows);
    QSaveFile file(out + QStringLiteral(".floor"));
    const QByteArray piece(64 * 1024, 'x');
    bool ok = file.open(QIODevice::WriteOnly);
    for (qint64 left = bytes; ok && left > 0; left -= piece.size())
        ok = file.write(piece.constData(), qMin<qint64>(left, piece.size())) > 0;
    ok = ok && file.commit();
    const double spent = ok ? cpuSeconds() - start : -1;
    QFile::remove(out + QStringLiteral(".floor"));
    return spent;
}

void BM_ExportEpcis(benchmark::State &state)
{
    const auto format = Epcis::Format(state.range(0));
    const QString path = journalPath();
    gs1::Epc epc{};
    const ListIdentity list = ListIdentity::generated(firstEpc(epc), rows(), QStringLiteral("Hex"));
    const QString out = QDir(folder()).filePath(format == Epcis::Format::Xml ? QStringLiteral("out.xml")
                                                                              : QStringLiteral("out.jsonld"));
    Epcis::ExportResult result;
    double peakMb = 0;
    double exportCpu = 0;
    double floorCpu = 0;
    for (auto _ : state) {
        Journal journal;
        if (!journal.open(path, QStringLiteral("bench")) || !journal.selectList(list)) {
            state.SkipWithError("cannot open the journal");
            return;
        }
        EpcisSettings settings;
        settings.readPoint = QStringLiteral("urn:epc:id:sgln:0614141.00777.0");
        resetPeak();
        const long before = statusKb("VmRSS");
        QString error;
        const double start = cpuSeconds();
        if (!Epcis::exportListFile(journal, out, format, settings, result, error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        exportCpu = cpuSeconds() - start;
        peakMb = double(statusKb("VmHWM") - before) / 1024.0;
        state.PauseTiming();
        floorCpu = floorSeconds(path, list, QFile(out).size(), out);
        state.ResumeTiming();
        if (floorCpu <= 0) {
            state.SkipWithError("cannot measure the floor");
            return;
        }
    }
    state.counters["events"] = double(result.events);
    state.counters["left_out"] = double(result.leftOut.total());
    state.counters["events_per_s"] = benchmark::Counter(double(result.events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB_over_start"] = peakMb;
    state.counters["file_MB"] = double(QFile(out).size()) / (1024.0 * 1024.0);
    state.counters["cpu_us_per_event"] = exportCpu * 1e6 / double(std::max<qint64>(1, result.events));
    state.counters["floor_us_per_event"] = floorCpu * 1e6 / double(std::max<qint64>(1, result.events));
    state.counters["times_floor"] = exportCpu / floorCpu;
}
BENCHMARK(BM_ExportEpcis)->Arg(int(Epcis::Format::JsonLd))->Arg(int(Epcis::Format::Xml))
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

TAGMILL_QT_BENCHMARK_MAIN()
