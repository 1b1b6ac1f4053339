// tagwriter: writes the station's EPC list without the window, through the same
// write engine, reader and journal as BatchWriter. For lines with a trigger, for
// scripts, and for tests that kill a station in mid-run.
#include "epcis/epciscapture.h"
#include "epcis/epcisexport.h"
#include "journal/journal.h"
#include "station/customfile.h"
#include "station/epclistmodel.h"
#include "station/generatedlist.h"
#include "station/generatedlist.h"
#include "station/listrun.h"
#include "station/readerexception.h"
#include "station/scanrun.h"
#include "station/scansettings.h"
#include "station/sendreader.h"
#include "station/settings.h"
#include "station/sitekey.h"
#include "station/stationsession.h"
#include "station/stationsettings.h"
#include "station/taglock.h"
#include "station/translation.h"
#include "station/writeengine.h"
#include "station/writingthread.h"

#include <CLI/CLI.hpp>

#include "config/configreader.h"

#include <QCoreApplication>
#include <QLocale>

#include <iostream>
#include <string>

#include <csignal>
#include <optional>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

// tagwriter's own lines, in the language of the engine's texts beside them.
QString text(const char *source)
{
    // A text without a translation in the installed language comes back as given, that is in
    // Chinese. Callers wrap each literal in QT_TRANSLATE_NOOP because lupdate collects texts from
    // that macro, not from calls to this function; a literal passed bare would be missing from the
    // translation files.
    return QCoreApplication::translate("tagwriter", source);
}

// A row's result as the journal has it, in the output's language.
QString resultText(TagResult result)
{
    // There is no default case, so a compiler that warns on switches can point at an enumerator
    // added to TagResult later. A value outside the four falls through to the empty string.
    switch (result) {
    case TagResult::Pending: return text(QT_TRANSLATE_NOOP("tagwriter", "待定"));
    case TagResult::Written: return text(QT_TRANSLATE_NOOP("tagwriter", "已写"));
    case TagResult::Failed: return text(QT_TRANSLATE_NOOP("tagwriter", "失败"));
    case TagResult::Void: return text(QT_TRANSLATE_NOOP("tagwriter", "作废"));
    }
    return QString();
}

// Prints what the engine reports, one line per event.
class PrintSink : public WriteSink
{
public:
    // Counts tags, not settled rows: tagWritten alone raises it. finishRun holds a reference to it
    // and prints it after the run.
    int written = 0;
    // 0 means no limit.
    int limit = 0;
    // Not owned. It may stay null, in which case the limit has no effect.
    StopFlag *stop = nullptr;

    // Names the tag for the log line. A list job with row 4 prints as 5, since rows count from 0
    // inside and from 1 in the output; a scanned job prints its SSCC, or GTIN and serial joined by
    // a dot.
    void tagWritten(const WriteJob &job) override
    {
        // A scanned tag by its product and serial; a list's by its row.
        const QString which = !job.serial ? QString::number(job.row + 1)
                              : job.serial->source == TagSerial::Source::Sscc
                                  ? job.serial->sscc
                                  : job.serial->gtin + QLatin1Char('.') + QString::number(job.serial->serial);
        // Both values go into one arg() call, which fills the places in a single pass, so a
        // percent sign inside a value is not taken for a place marker.
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "已写 %1 %2")).arg(which, job.epc)));
        // Standard output is block-buffered when it goes to a pipe or file. Without the flush, a
        // script would see the line late, and a killed process would lose it.
        std::fflush(stdout);
        // The count is raised before the comparison, so the first tag compares as 1 and a limit of
        // 0 never matches. With a limit of 3 the third tag requests the stop, after its own line
        // has been printed.
        if (++written == limit && stop)
            stop->stop();
    }
    void rowSettled(int row, TagResult result) override
    {
        // Results go to standard output and troubles to standard error, so a script can read the
        // outcome of rows without filtering messages.
        std::printf("%s %d\n", qUtf8Printable(resultText(result)), row + 1);
        std::fflush(stdout);
    }
    void failure(const QString &text) override { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }
    void tagVoided(const WriteJob &job, const QString &reason) override
    {
        std::fprintf(stderr, "%s %s\n", qUtf8Printable(job.epc), qUtf8Printable(reason));
    }
    void waiting(WaitFor, const QString &text) override
    {
        // An empty text prints nothing, which keeps blank lines out of the log. The kind of wait
        // is not shown.
        if (!text.isEmpty())
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }
    // The console has no lamp to draw, but the interface requires the method.
    void shine(int, int, int) override {}
    void readerHealth(bool, const QString &text, const QString &detail) override
    {
        // The separating space is printed only when there is a detail, so a line without one has
        // no trailing blank.
        std::fprintf(stderr, "%s%s%s\n", qUtf8Printable(text), detail.isEmpty() ? "" : " ", qUtf8Printable(detail));
    }
};

// Prints the journal and lease events of a list run. Scan mode uses the same object through
// PrintScanObserver, so both modes word the loss and return of the journal alike. Set both fields
// before the run starts.
class PrintObserver : public ListRun::Observer
{
public:
    // The journal's location as the session words it for display, put into each journal message.
    QString shown;
    // Not owned; the session that holds the journal must outlive this object. While it is null,
    // warnOfServer prints nothing.
    const Journal *journal = nullptr;

    // Every time the journal is reached: a server that would lose this station's last commits in a power cut.
    void warnOfServer() const
    {
        // The warning is asked for afresh on each call and not kept, so a call after a
        // reconnection reports what the journal says then.
        if (journal && !journal->serverWarning().isEmpty())
            std::fprintf(stderr, "%s\n",
                         qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1 警告：%2"))
                                            .arg(shown, journal->serverWarning())));
    }

    void leaseTaken(const Lease &lease, const QList<Lease> &) override
    {
        // Turns a zero-based start and a length into an inclusive range counted from 1: firstRow
        // 100 with rowCount 100 prints as 101-200.
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "租用 %1-%2"))
                                              .arg(lease.firstRow + 1)
                                              .arg(lease.firstRow + lease.rowCount)));
        std::fflush(stdout);
    }
    void journalLost(const QString &error) override
    {
        // Goes to standard error as two lines, the error and then the notice that the run is
        // waiting. The run itself does the waiting and retrying; this only reports.
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1 出错，已停止写标签：%2\n正在等待写标签记录……"))
                                        .arg(shown, error)));
    }
    void journalBack() override
    {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1 已恢复，继续写标签")).arg(shown)));
        warnOfServer();
    }
};

// Scan mode: the products and refusals, one line each.
class PrintScanObserver : public ScanRun::Observer
{
public:
    // Must be set before the run: journalLost and journalBack use it without a null check. Not
    // owned.
    PrintObserver *journalLines = nullptr;

    void scanRefused(const QString &line, const QString &reason) override
    {
        // Only the reason is printed; the scanned text itself stays out of the output.
        Q_UNUSED(line);
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "扫描被拒：%1")).arg(reason)));
    }
    void productInHand(const ScanProduct &product) override
    {
        // An empty GTIN marks a product known by its SSCC. Otherwise the GTIN, the serial and the
        // serial's source are shown.
        const QString what = product.gtin.isEmpty() ? QStringLiteral("SSCC %1").arg(product.sscc)
                                                    : QStringLiteral("%1 %2 %3").arg(product.gtin).arg(product.serial).arg(product.source);
        // There is no space between the second and third places, so a product without a name
        // leaves no trailing blank; a name brings its own. The single arg() call matters for the
        // URI: with chained calls, an escape such as %2F in it could be read as place 2.
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "商品 %1 %2%3"))
                                              .arg(what, product.epcUri,
                                                   product.name.isEmpty() ? QString() : QStringLiteral(" ") + product.name)));
        std::fflush(stdout);
    }
    void leaseTaken(const QString &gtin, const Lease &lease, const QList<Lease> &) override
    {
        // Unlike a list's lease, this one belongs to one GTIN, so the GTIN is printed before the
        // range. The range again counts from 1 and includes its last row.
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "租用 %1 %2-%3"))
                                              .arg(gtin)
                                              .arg(lease.firstRow + 1)
                                              .arg(lease.firstRow + lease.rowCount)));
        std::fflush(stdout);
    }
    void journalLost(const QString &error) override { journalLines->journalLost(error); }
    void journalBack() override { journalLines->journalBack(); }
    void waitingForScan() override
    {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "请扫描条码"))));
    }
};

// Standard input, a line a scan, into the queue; the queue is closed at its end.
void readScans(ScanQueue &queue)
{
    // Runs on a thread of its own because getline blocks; the run takes its scans from the queue
    // meanwhile.
    std::string line;
    // getline drops the newline and still delivers a last line that lacks one, so the final scan
    // of a piped file is not lost.
    while (std::getline(std::cin, line)) {
        // A line far beyond any scan is refused by the parser as too long; it is not kept whole.
        if (line.size() > 4096)
            line.resize(4096);
        // The length is passed along, so a zero byte in the input does not cut the scan short. A
        // refusal that comes without a reason is not printed.
        const ScanQueue::Pushed pushed = queue.push(QString::fromUtf8(line.data(), qsizetype(line.size())));
        if (!pushed.accepted && !pushed.reason.isEmpty())
            std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "扫描被拒：%1")).arg(pushed.reason)));
    }
    // Closing marks the end of the input, which is what lets scan mode end; leaving it out would
    // keep the queue open after the last line.
    queue.close();
}

// Runs a list or a scan run to its end, says how it ended and how many tags were written (`written` is read once
// the run is over): the exit code.
template <class Run>
int finishRun(Run &run, const QString &shown, StationSession &session, SendReader &reader, const int &written)
{
    // Stays 0 for an end that is neither Refused nor Lost. The two failures share code 1 and
    // differ in their message.
    int exitCode = 0;
    // Works for ListRun and ScanRun alike: each must offer an End type with Refused and Lost, a
    // run() and an errorText(). The call returns only when the run is over.
    const typename Run::End end = run.run();
    if (end == Run::End::Refused) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1 一直拒绝：%2")).arg(shown, run.errorText())));
        exitCode = 1;
    } else if (end == Run::End::Lost) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1：%2")).arg(shown, run.errorText())));
        exitCode = 1;
    }
    // A run that lost its journal skips this note; a refused one still makes it.
    if (end != Run::End::Lost)
        session.noteSeen();
    reader.close();
    // Printed after failures too, since tags written before the journal failed remain written. The
    // reference gives the final count here, where a copy taken at the call would have been 0.
    std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "已写 %1 个")).arg(written)));
    return exitCode;
}

// Scan mode from settings to exit code. The order is settings, journal, reader, lock, run, so a
// bad setting returns 2 before the journal or reader is touched, and a failure to open one of them
// or to load the lock returns 1. The station's own problems were checked by main beforehand.
int runScans(const StationSettings &station, const QString &port, int blinkMs, int limit, bool leases, int leaseRows,
             int retryMs, bool newJournal)
{
    ConfigReader config;
    const ScanSettings scanSettings = readScanSettings(config);
    for (const QString &problem : config.problems())
        std::fprintf(stderr, "%s\n", qUtf8Printable(problem));
    if (!config.problems().isEmpty() || !scanSettings.usable)
        return 2;
    // Every tag goes through the verified cycle: its TID read, its intent recorded, its EPC read back.
    if (!station.verify) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "扫描模式只用核对写入：请设定[Write] verify=1"))));
        return 2;
    }
    StationSession session(station.journal);
    // A bad lease setting is reported, but the run goes on.
    if (!session.settings().leaseError.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(session.settings().leaseError));
    const QString shown = session.shownLocation();
    if (!session.open(newJournal)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1：%2")).arg(shown, session.errorText())));
        return 1;
    }
    PrintObserver journalLines;
    journalLines.shown = shown;
    // The observer points into the session, so the session is declared first and destroyed last.
    journalLines.journal = &session.journal();
    journalLines.warnOfServer();
    PrintScanObserver observer;
    observer.journalLines = &journalLines;

    SendReader reader;
    try {
        reader.open(port);
    } catch (const ReaderException &e) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(e.message));
        return 1;
    }
    StopFlag stop;
    // The same two signals that main blocked. sigwait needs them blocked in all threads, or the
    // default action could end the process before the waiter takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    std::thread signalWaiter([&stop, stopSignals] {
        int sig = 0;
        // The waiter is an ordinary thread, not a signal handler, so it may call code that would
        // be forbidden inside a handler.
        sigwait(&stopSignals, &sig);
        stop.stop();
    });
    signalWaiter.detach();
    ScanQueue queue;
    // Blocks on standard input until it ends; left to the process's end.
    std::thread(readScans, std::ref(queue)).detach();

    // The pause comes from config.ini, the blink time from the command line.
    WriteTiming timing;
    timing.pauseMs = station.pause.ms;
    timing.blinkMs = blinkMs;
    PrintSink sink;
    sink.limit = limit;
    sink.stop = &stop;
    WriteEngine engine(&reader, &session.journal(), &sink, &stop, timing);
    QString lockProblem;
    // The second argument says that writes are verified. It can be a plain true here because a
    // station without verify was turned away above.
    const std::optional<LockPlan> lockPlan = LockPlan::load(station.lock, true, lockProblem);
    if (!lockPlan) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(lockProblem));
        reader.close();
        return 1;
    }
    // Has to happen before run() so that the first tag is already handled under the plan.
    engine.setLock(*lockPlan);

    // Used only as a source: the session works out location, station, identity, leases and record
    // path for a list run, and scan mode copies them.
    const ListRun::Params listParams = session.runParams(true, leases);
    ScanRun::Params params;
    params.location = listParams.location;
    params.station = listParams.station;
    params.identity = listParams.identity;
    params.leases = listParams.leases;
    // 0 means --lease was not given, which a user cannot type because the option starts at 1. So 0
    // keeps the session's value, and 250 replaces it.
    params.leaseRows = leaseRows > 0 ? leaseRows : listParams.leaseRows;
    params.retryMs = retryMs;
    params.recordPath = listParams.recordPath;
    params.scan = scanSettings;
    ScanRun run(engine, session.journal(), queue, stop, observer, params);
    return finishRun(run, shown, session, reader, sink.written);
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM are taken by a thread of their own, which stops the engine.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread starts, since a new thread inherits the mask of its creator. A
    // signal that arrives during setup stays pending, and the waiter takes it once it begins
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    CLI::App cli{"Writes the EPC list of config.ini (or a sequence file) into tags, one per tag, without the window.\n"
                 "Rows the journal holds as written or void are skipped; the run ends when every row is."};
    std::string port = "COM1";
    std::string file;
    int limit = 0;
    int blinkMs = 100;
    bool leases = false;
    // 0 stands for "not given" and leaves the configured lease size in force.
    int leaseRows = 0;
    std::string release;
    int retryMs = 2000;
    bool newJournal = false;
    cli.add_option("--port", port, "port name of config.ini's Ports section, or a device path")
        ->capture_default_str();
    cli.add_option("--file", file, "a custom sequence file instead of the InitData list");
    cli.add_option("--limit", limit, "stop after this many tags")->check(CLI::NonNegativeNumber);
    cli.add_option("--blink-ms", blinkMs, "each of the lamp's four steps")->check(CLI::Range(0, 1000))
        ->capture_default_str();
    cli.add_flag("--leases", leases,
                 "share the list with other stations: write only blocks leased to this station "
                 "(always on with [Journal] url)");
    cli.add_option("--lease", leaseRows, "rows per lease (default [Journal] lease, 100)")
        ->check(CLI::Range(1, 10000000));
    cli.add_option("--release", release,
                   "release the leases of this (dead) station: its unsettled rows become void; then exit");
    std::string exportEpcis;
    cli.add_option("--export-epcis", exportEpcis,
                   "write the list's written tags as EPCIS 2.0 commissioning events into this file "
                   "(JSON-LD, or XML when it ends in .xml); then exit");
    bool captureEpcis = false;
    Epcis::CaptureOptions capture;
    cli.add_flag("--capture-epcis", captureEpcis,
                 "send this station's written tags not yet captured to [Epcis] capture_url as EPCIS 2.0 events; "
                 "then exit (1 when some still wait)");
    // Bound straight to the field of the capture options, so the default shown in the help is the
    // one the struct starts with.
    cli.add_option("--capture-batch", capture.batch, "events per capture request")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    cli.add_option("--capture-wait-ms", capture.jobWaitMs, "how long to follow a capture job before giving it up")
        ->check(CLI::Range(100, 3600000))
        ->capture_default_str();
    cli.add_option("--retry-ms", retryMs, "between attempts to reach the journal again after it failed")
        ->check(CLI::Range(10, 600000))
        ->capture_default_str();
    cli.add_flag("--new-journal", newJournal,
                 "take the journal now at [Journal] path or url (made if missing) as this station's journal from "
                 "now on, in place of the one it used");
    bool scan = false;
    cli.add_flag("--scan", scan,
                 "scan mode: read scans from standard input, one per line (a GTIN, a GS1 element string, a count *N "
                 "after it), and write each product's next serialized EPC into the next tag; ends with the input");
    std::string passwordOf;
    cli.add_option("--access-password", passwordOf,
                   "print the access password of the tag with this TID (24 hex digits), derived with the key of "
                   "[Write] key_file, for service work on a locked tag; then exit");
    // Fills the variables bound above. On --help or a bad argument the macro prints the text and
    // returns from main, so nothing below runs.
    CLI11_PARSE(cli, argc, argv);

    // One language throughout: the locale's, English where it names none (C, POSIX), as a terminal's
    // or a service's log has it.
    installStationTranslation(QLocale(), PlainLocale::English);
    // Every setting checked before anything is opened: a bad one is told as the
    // window tells it, and nothing is written (exit 2, as for a bad argument).
    const StationSettings station = StationSettings::load(file.empty() && !scan);
    // All problems are listed before leaving, so they can be corrected in one go.
    for (const QString &problem : station.problems)
        std::fprintf(stderr, "%s\n", qUtf8Printable(problem));
    if (!station.problems.isEmpty())
        return 2;
    // Scan mode leaves main here. It therefore takes precedence over --file, --access-password,
    // --export-epcis, --capture-epcis and --release.
    if (scan)
        return runScans(station, QString::fromStdString(port), blinkMs, limit, leases, leaseRows, retryMs, newJournal);

    if (!passwordOf.empty()) {
        // The one place a password is ever shown: asked for by TID, with the site key at hand.
        QString problem;
        const std::optional<SiteKey> key = SiteKey::load(station.lock.keyFile, problem);
        if (!key) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(problem));
            return 1;
        }
        const std::optional<quint32> password = key->accessPassword(QString::fromStdString(passwordOf));
        // A malformed TID counts as a bad argument and returns 2, while a key that cannot be
        // loaded returns 1.
        if (!password) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "--access-password：不是24位十六进制数字的TID"))));
            return 2;
        }
        // The password is the only thing on standard output, so a script can take it as it is.
        std::printf("%s\n", qPrintable(passwordHex(*password)));
        return 0;
    }

    // The list and its identity.
    std::unique_ptr<EpcListModel> model;
    // A generated list needs no row of its own in memory: its rows are made as the run reaches them.
    std::unique_ptr<EpcSeries> series;
    // Filled by whichever branch builds the list, and handed to selectList to find that list's
    // rows in the journal. After the branches exactly one of model and series is set.
    ListIdentity identity;
    if (file.empty()) {
        // The window's maker and texts, so both work through the same journal rows.
        GeneratedList list = generateList(station.list, true);
        // The refusal text may be empty; the exit code is then the only sign.
        if (!list.made()) {
            if (!list.refusal.isEmpty())
                std::fprintf(stderr, "%s\n", qUtf8Printable(list.refusal));
            return 2;
        }
        series = std::move(list.series);
        identity = list.identity;
    } else {
        // The same loader and checks as the window's custom files.
        CustomFile custom = CustomFile::read(QString::fromStdString(file));
        if (!custom.list) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(custom.error));
            return 2;
        }
        // Takes the list over from the loader's result; from here main owns it, and it must live
        // until the run has ended.
        model = std::move(custom.list);
        identity = custom.identity;
    }

    StationSession session(station.journal);
    if (!session.settings().leaseError.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(session.settings().leaseError));
    const QString shown = session.shownLocation();
    const int rowCount = series ? series->rowCount() : model->rowCount();
    // selectList runs only if open succeeded. Either failure ends in the same message, with
    // errorText() telling which it was.
    if (!session.open(newJournal) || !session.selectList(identity, rowCount)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1：%2")).arg(shown, session.errorText())));
        return 1;
    }
    PrintObserver observer;
    observer.shown = shown;
    observer.journal = &session.journal();
    observer.warnOfServer();
    const EpcisSettings epcis = EpcisSettings::load();
    // EPCIS settings are loaded for each list-mode run, but their errors are shown only when an
    // export or a capture was asked for, so an ordinary writing run is not bothered by them.
    if (!exportEpcis.empty() || captureEpcis) {
        for (const QString &error : epcis.errors)
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
    }
    // Capture, export and release each return, in that order, so with several of them given only
    // the first one is carried out. They need the journal with its list selected, but no reader.
    if (captureEpcis) {
        QString error;
        if (!Epcis::captureOptions(epcis, capture, error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 1;
        }
        const Epcis::CaptureReport report =
            Epcis::captureWaiting(session.journal(), Epcis::placeOf(epcis, session.journal().station()), capture);
        if (!report.ok)
            std::fprintf(stderr, "%s\n", qUtf8Printable(report.error));
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "已上传 %1，待上传 %2")).arg(report.captured).arg(report.waiting)));
        // Success takes both conditions: a report that is ok with 3 events still waiting returns
        // 1, so a script knows to call again.
        return report.ok && report.waiting == 0 ? 0 : 1;
    }
    if (!exportEpcis.empty()) {
        const QString path = QString::fromStdString(exportEpcis);
        Epcis::ExportResult result;
        QString error;
        if (!Epcis::exportListFile(session.journal(), path, Epcis::formatForPath(path), epcis, result, error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 1;
        }
        std::printf("%s\n", qUtf8Printable(result.text()));
        return 0;
    }
    if (!release.empty()) {
        const int voided = session.releaseLeases(QString::fromStdString(release));
        // A negative count is the failure sign. 0 is a success: the leases were released and no
        // row had to become void.
        if (voided < 0) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "写标签记录 %1：%2")).arg(shown, session.errorText())));
            return 1;
        }
        std::printf("%s\n", qUtf8Printable(text(QT_TRANSLATE_NOOP("tagwriter", "已释放 %1 的租用，%2 个未定的行作废"))
                                          .arg(QString::fromStdString(release))
                                          .arg(voided)));
        return 0;
    }

    // Opened only now, so the modes above work on a machine without a reader.
    SendReader reader;
    try {
        reader.open(QString::fromStdString(port));
    } catch (const ReaderException &e) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(e.message));
        return 1;
    }

    StopFlag stop;
    std::thread signalWaiter([&stop, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stop.stop();
    });
    signalWaiter.detach();

    WriteTiming timing;
    timing.pauseMs = station.pause.ms;
    timing.blinkMs = blinkMs;
    PrintSink sink;
    sink.limit = limit;
    sink.stop = &stop;
    WriteEngine engine(&reader, &session.journal(), &sink, &stop, timing);

    // Verification follows config.ini here, while scan mode insists on it.
    ListRun::Params params = session.runParams(station.verify, leases);
    // The command line over config.ini.
    if (leaseRows > 0)
        params.leaseRows = leaseRows;
    params.retryMs = retryMs;
    // A lock that cannot be carried out (no key, or no read-back to follow) stops the run before any tag.
    QString lockProblem;
    // Given the verify setting in force, because a lock depends on the read-back; the check comes
    // before the run, so no tag is written under a plan that failed to load.
    const std::optional<LockPlan> lockPlan = LockPlan::load(station.lock, params.verify, lockProblem);
    if (!lockPlan) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(lockProblem));
        reader.close();
        return 1;
    }
    engine.setLock(*lockPlan);
    // The run asks for a row's EPC text through this function when it needs it, which spares a
    // generated list from being held in memory. The pointers are captured by reference, so model
    // and series must stay in place until finishRun returns.
    ListRun run(engine, session.journal(), stop, observer, params,
                [&model, &series](int row) { return series ? series->epcText(row) : model->epcText(row); });
    return finishRun(run, shown, session, reader, sink.written);
}
