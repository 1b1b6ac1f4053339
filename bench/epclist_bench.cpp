// The EPC list at scale: generating and installing a list, and loading a sequence
// file, with the compact list model and with one QStandardItem per cell.
//
// Time is measured here; peak memory of each case is measured once in a child
// process (this program started again with --measure), as the growth of VmHWM over
// the resident size just before the case runs, so that cases do not share a peak.
#include "journal/journal.h"
#include "mainwindow/mainwindow.h"
#include "procstatus.h"
#include "station/epclistmodel.h"
#include "station/hex.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Builds a scratch directory with a sequence file, a config and a half-written journal, then
// drives a real main window through generate, load and resume cases. The timed loop in benchList()
// uses one shared window through g_station. For the memory figure it starts a child process, which
// works in the same directory through g_workDir and sends its result back as one number on
// standard output. RatioReporter stores the finished runs by benchmark name, so the registered
// names are also the keys that pair cases and find the resume figures. The directory has to be
// ready before a window is made, and the window has to go before the application object.
const int kFileLines = 1000000;
// The path is relative: prepareWorkDir() writes the file and loadItems() reads it against the
// current directory, so both the parent and the child must have changed into the work directory
// first.
const QString kFolder = QStringLiteral("自定义序列");
const QString kFileName = QStringLiteral("list.txt");

// Resume: a generated list whose journal already holds every other row of the 1,000,000 as written, so
// installing it also marks those rows and places the boxes.
enum class Work { Generate, Load, GenerateSgtin, Resume };
// prepareJournal() and the resume case both start from this EPC and the Hex scale. Changing one
// side alone would leave the journal describing another list than the one installed.
const QString kResumeFirst = QStringLiteral("3012D89B7009DFC0A0000000");
const int kResumeListRows = 1000000;
enum class Kind { Compact, Items };

InitDataValues listValues(int rows, const QString &first = QStringLiteral("3012D89B7009DFC000002711"))
{
    InitDataValues v;
    hexToBytes(first, v.firstEpc, 12);
    v.decimal = false;
    v.number = rows;
    return v;
}

// An SGTIN-96 list counted by serial (GTIN of the GS1 EPC Tag Data Standard, Appendix E).
InitDataValues sgtinValues(int rows)
{
    InitDataValues v = listValues(rows);
    v.scheme = ListScheme::Sgtin96;
    // Read with a prefix of 7 digits, the 14 digits split into indicator 8, company prefix
    // 0614141, item 12345 and check digit 8. A different GTIN may therefore need a different
    // prefixDigits.
    v.gtin = QStringLiteral("80614141123458");
    v.prefixDigits = 7;
    v.filter = 1;
    v.firstSerial = 6789;
    return v;
}

// What the window did with an item model: one item per cell, each centred, rows
// inserted one by one, the whole model built before the view gets it.
QStandardItemModel *newItemModel(QObject *parent)
{
    auto *model = new QStandardItemModel(parent);
    model->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("标签epc")});
    return model;
}

// Rows count from 0 and the shown number from 1, so row 0 reads "1". The model takes ownership of
// both items on insertion.
void insertItemRow(QStandardItemModel *model, int row, const QString &epc)
{
    auto *number = new QStandardItem(QString::number(row + 1));
    auto *text = new QStandardItem(epc);
    number->setTextAlignment(Qt::AlignCenter);
    text->setTextAlignment(Qt::AlignCenter);
    model->insertRow(row, {number, text});
}

QStandardItemModel *generateItems(int rows, QObject *parent)
{
    QStandardItemModel *model = newItemModel(parent);
    // The local copy doubles as the counter: each row takes the current bytes as text before they
    // advance, so row 0 holds the first EPC itself.
    InitDataValues v = listValues(rows);
    for (int i = 0; i < rows; ++i) {
        insertItemRow(model, i, bytesToHex(v.firstEpc, 0, 12));
        advanceEpcCounter(v.firstEpc, false);
    }
    return model;
}

QStandardItemModel *loadItems(const QString &path, QObject *parent)
{
    QStandardItemModel *model = newItemModel(parent);
    QFile file(path);
    // An unreadable file gives a model with headers and no rows, not a null pointer, so the caller
    // can still install it and ask for its row count.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return model;
    QTextStream in(&file);
    for (int i = 0; !in.atEnd(); ++i)
        insertItemRow(model, i, in.readLine());
    return model;
}

// Holds the window under test and the two widgets the cases need. Members are initialised in the
// order of declaration, so window must stay first: the lookups below it search its children.
// findChild() gives null when no child has that name, and run() uses load without a check.
struct Station
{
    MainWindow window;
    QTableView *view = window.findChild<QTableView *>(QStringLiteral("tableViewEpcList"));
    QPushButton *load = window.findChild<QPushButton *>(QStringLiteral("pushButtonLoadCustomSn"));

    Station()
    {
        window.show();
        clear();
    }
    // A one-row list in place of whatever was shown (frees the previous list).
    void clear() { window.initTable(listValues(1)); }

    // Runs one case up to the painted list. Resume and GenerateSgtin ignore kind, and the load
    // cases ignore rows, since the file decides the length; their argument only labels the result.
    // The item models get the view as parent.
    void run(Work work, Kind kind, int rows)
    {
        if (work == Work::Resume) {
            window.initTable(listValues(rows, kResumeFirst));
        } else if (work == Work::GenerateSgtin) {
            window.initTable(sgtinValues(rows)); // the compact model only
        } else if (work == Work::Generate && kind == Kind::Compact) {
            window.initTable(listValues(rows));
        } else if (work == Work::Generate) {
            window.installEpcList(generateItems(rows, view), rows);
        } else if (kind == Kind::Compact) {
            load->click();
        } else {
            QStandardItemModel *model = loadItems(kFolder + QLatin1Char('/') + kFileName, view);
            window.installEpcList(model, model->rowCount());
        }
        // Shown: the window paints the new list.
        window.repaint();
    }
};

Station *g_station = nullptr;
QString g_workDir;

// Child process: run one case once and print how far the resident size peaked above
// where it stood before.
int measure(Work work, Kind kind, int rows)
{
    // Built before the peak is reset, so the window and its one-row list belong to the baseline
    // and not to the case. Resetting first would count the start-up as growth.
    Station station;
    resetPeak();
    const long before = statusKb("VmRSS");
    station.run(work, kind, rows);
    const long peak = statusKb("VmHWM");
    std::printf("%ld\n", peak - before);
    return 0;
}

// These words travel to the child as arguments and main() turns them back into a Work value. A
// word it does not know becomes Generate, so a new case needs an entry in both places.
const char *workName(Work work)
{
    return work == Work::Generate ? "generate"
           : work == Work::Load   ? "load"
           : work == Work::Resume ? "resume"
                                  : "generate_sgtin";
}
const char *kindName(Kind kind) { return kind == Kind::Compact ? "compact" : "items"; }

// Google Benchmark may call a benchmark function several times while it looks for an iteration
// count, so results are kept under keys such as "generatecompact10000" and the child runs once for
// each. A failure is kept too, as -1, and is not tried again.
double peakMegabytes(Work work, Kind kind, int rows)
{
    static std::map<std::string, double> measured;
    const std::string key = std::string(workName(work)) + kindName(kind) + std::to_string(rows);
    auto it = measured.find(key);
    if (it != measured.end())
        return it->second;

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), QLatin1String(workName(work)), QLatin1String(kindName(kind)),
                 QString::number(rows), g_workDir});
    double mb = -1;
    // Waits up to ten minutes. The child prints kilobytes, so an output of 51200 becomes 50.0 MB.
    if (child.waitForFinished(600000) && child.exitCode() == 0)
        mb = child.readAllStandardOutput().trimmed().toDouble() / 1024.0;
    measured[key] = mb;
    return mb;
}

void benchList(benchmark::State &state, Work work, Kind kind)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        g_station->run(work, kind, rows);
        state.PauseTiming();
        // Also puts the window back to one row, so the next iteration starts from the same state
        // as this one.
        g_station->clear(); // freeing the list is not part of the case
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    // Asked for after the timing loop, so the child's run is not part of the measured time.
    state.counters["peak_MB"] = peakMegabytes(work, kind, rows);
}

// Prints the ratios of each pair (item model / compact model) after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto peak = run.counters.find("peak_MB");
            // The times are in each benchmark's own unit, which is milliseconds because every case
            // is registered with kMillisecond. A run without the memory counter is stored with 0.
            m_runs[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
                                            peak == run.counters.end() ? 0.0 : double(peak->second)};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\nitems / compact, real and CPU time, peak memory\n");
        std::printf("%-28s %11s %11s %8s %11s %11s %8s %10s %10s %7s\n", "case", "compact ms", "items ms", "real x",
                    "compact cpu", "items cpu", "cpu x", "compact MB", "items MB", "mem x");
        for (const auto &[name, compact] : m_runs) {
            // Pairs by name: "generate_compact/10000/real_time" looks for
            // "generate_items/10000/real_time" and is printed as "generate/10000/real_time". The 8
            // is the length of "_compact". Cases without a partner, such as resume_compact, are
            // passed over.
            const std::string::size_type at = name.find("_compact");
            if (at == std::string::npos)
                continue;
            std::string other = name;
            other.replace(at, 8, "_items");
            const auto items = m_runs.find(other);
            if (items == m_runs.end())
                continue;
            std::string label = name;
            label.erase(at, 8);
            const Figures &items_ = items->second;
            std::printf("%-28s %11.2f %11.2f %8.1f %11.2f %11.2f %8.1f %10.1f %10.1f %7.1f\n", label.c_str(),
                        compact.ms, items_.ms, items_.ms / compact.ms, compact.cpu, items_.cpu,
                        items_.cpu / compact.cpu, compact.mb, items_.mb,
                        compact.mb > 0 ? items_.mb / compact.mb : 0.0);
        }
    }

    // A list of a million rows, half of them written in the journal, against a list of a hundred.
    void printResume() const
    {
        // The keys repeat the registered name, its argument and the suffix that UseRealTime()
        // adds. Changing kResumeListRows or the small case's argument without changing them here
        // makes this summary vanish silently, as it also does when a filter leaves out either
        // case.
        const auto big = m_runs.find("resume_compact/1000000/real_time");
        const auto small = m_runs.find("resume_compact/100/real_time");
        if (big == m_runs.end() || small == m_runs.end())
            return;
        // Subtracting the small list's peak removes the costs both runs share: 130 MB against 60
        // MB would count as 70 MB and meet the target.
        const double ms = big->second.ms, extra = big->second.mb - small->second.mb;
        std::printf("\nresume, 1,000,000 rows with 500,000 written: %.0f ms (target <= 1500 %s), %.1f MB more than 100 "
                    "rows (target <= 100 %s)\n",
                    ms, ms <= 1500 ? "met" : "MISSED", extra, extra <= 100 ? "met" : "MISSED");
    }

private:
    struct Figures
    {
        double ms;
        double cpu;
        double mb;
    };
    std::map<std::string, Figures> m_runs;
};

// The journal of the resume case, filled in one transaction (the station commits each tag on its own).
bool prepareJournal()
{
    const ListIdentity list = ListIdentity::generated(kResumeFirst, kResumeListRows, QStringLiteral("Hex"));
    {
        // Opening the journal and selecting the list comes first because the fill below looks up
        // that list's row by its key. The block closes this Journal before the second connection
        // starts writing.
        Journal journal;
        if (!journal.open(QStringLiteral("tagmill.db"), QStringLiteral("bench")) || !journal.selectList(list))
            return false;
    }
    // Stays false until the list's id is found, so a database that does not open or a missing row
    // is reported as a failure.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(QStringLiteral("tagmill.db"));
        if (db.open()) {
            QSqlQuery id(db);
            id.prepare(QStringLiteral("SELECT id FROM lists WHERE list_key = ?"));
            id.addBindValue(list.key());
            if (id.exec() && id.next()) {
                const qint64 listId = id.value(0).toLongLong();
                db.transaction();
                QSqlQuery insert(db);
                // Five placeholders, bound in order: list id, row, EPC, TID and the EPC read back,
                // which repeats the written one.
                insert.prepare(QStringLiteral(
                    "INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, epc_before, attempts, result,"
                    " epc_read_back) VALUES ('2026-12-16T00:00:00.000Z', 'bench', ?, ?, ?, ?, '', 1, 'written', ?)"));
                unsigned char epc[12];
                hexToBytes(kResumeFirst, epc, 12);
                ok = true;
                for (int row = 0; ok && row < kResumeListRows; ++row) {
                    // Rows 0, 2, 4 up to 999,998 are recorded, which makes 500,000.
                    if (row % 2 == 0) {
                        const QString text = bytesToHex(epc, 0, 12);
                        insert.addBindValue(listId);
                        insert.addBindValue(row);
                        insert.addBindValue(text);
                        // Pads the row number to 22 hex digits after E2, giving a 24-digit TID
                        // that differs in every row: row 26 ends in 1a.
                        insert.addBindValue(QStringLiteral("E2%1").arg(row, 22, 16, QLatin1Char('0')));
                        insert.addBindValue(text);
                        ok = insert.exec();
                    }
                    // Advances for skipped rows as well, otherwise the recorded EPCs would fall
                    // out of step with their row numbers.
                    advanceEpcCounter(epc, false);
                }
                // After a failed insert the commit is skipped, and closing the connection drops
                // the unfinished transaction.
                ok = ok && db.commit();
            }
            db.close();
        }
    }
    // Must follow the block above: Qt wants no QSqlDatabase or QSqlQuery still using a connection
    // when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

bool prepareWorkDir(const QString &dir)
{
    // Comes first because the config, the list folder and the journal are all opened by relative
    // path.
    if (!QDir::setCurrent(dir))
        return false;
    // A tiny start-up list; the cases make their own.
    QFile config(QStringLiteral("config.ini"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("[InitData]\nfirst_epc=3012D89B7009DFC000002711\nscale=Hex\nnumber=1\n");
    config.close();

    QDir().mkpath(kFolder);
    QFile list(kFolder + QLatin1Char('/') + kFileName);
    if (!list.open(QIODevice::WriteOnly))
        return false;
    unsigned char epc[12];
    hexToBytes(QStringLiteral("E28011606000020000000000"), epc, 12);
    QByteArray block;
    for (int i = 0; i < kFileLines; ++i) {
        block += bytesToHex(epc, 0, 12).toLatin1();
        block += "\r\n";
        advanceEpcCounter(epc, false);
        // Collects about 1 MiB before writing. At 24 digits plus CR LF a line takes 26 bytes, so a
        // block goes out after 40,330 lines; the write after the loop saves the remainder.
        if (block.size() > (1 << 20)) {
            list.write(block);
            block.clear();
        }
    }
    list.write(block);
    list.close();
    return prepareJournal();
}

} // namespace

int main(int argc, char **argv)
{
    // Has to happen before a QApplication exists, as that is when Qt picks its platform. A value
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The child's six arguments are the program, the flag, work, kind, rows and directory. It
    // reuses the files the parent prepared and returns before any benchmark set-up.
    if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
        QApplication app(argc, argv);
        if (!QDir::setCurrent(QString::fromLocal8Bit(argv[5])))
            return 1;
        const Work work = std::strcmp(argv[2], "load") == 0             ? Work::Load
                          : std::strcmp(argv[2], "resume") == 0           ? Work::Resume
                          : std::strcmp(argv[2], "generate_sgtin") == 0 ? Work::GenerateSgtin
                                                                       : Work::Generate;
        const Kind kind = std::strcmp(argv[3], "items") == 0 ? Kind::Items : Kind::Compact;
        return measure(work, kind, std::atoi(argv[4]));
    }

    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !prepareWorkDir(dir.path())) {
        std::fprintf(stderr, "cannot prepare a working directory\n");
        return 1;
    }
    g_workDir = dir.path();
    auto station = std::make_unique<Station>();
    g_station = station.get();

    // The suffix is what printRatios() searches for. The lambdas capture kind by value because
    // they run long after this loop has ended.
    for (Kind kind : {Kind::Compact, Kind::Items}) {
        const std::string suffix = kind == Kind::Compact ? "_compact" : "_items";
        benchmark::RegisterBenchmark(("generate" + suffix).c_str(),
                                     [kind](benchmark::State &s) { benchList(s, Work::Generate, kind); })
            ->Arg(10000)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("load" + suffix).c_str(),
                                     [kind](benchmark::State &s) { benchList(s, Work::Load, kind); })
            ->Arg(kFileLines)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    benchmark::RegisterBenchmark("resume_compact", [](benchmark::State &s) { benchList(s, Work::Resume, Kind::Compact); })
        ->Arg(100)
        ->Arg(kResumeListRows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The same list made by serial, in the compact model.
    benchmark::RegisterBenchmark("generate_sgtin",
                                 [](benchmark::State &s) { benchList(s, Work::GenerateSgtin, Kind::Compact); })
        ->Arg(10000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reporter.printResume();
    // The window is destroyed while the application still lives, and the process leaves the
    // temporary directory before dir removes it on return.
    g_station = nullptr;
    station.reset();
    QDir::setCurrent(QDir::tempPath());
    benchmark::Shutdown();
    return 0;
}
