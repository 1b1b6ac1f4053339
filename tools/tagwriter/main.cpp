// tagwriter: writes the station's EPC list without the window, through the same
// write engine, reader and journal as BatchWriter. For lines with a trigger, for
// scripts, and for tests that kill a station in mid-run.
#include "epcgroups.h"
#include "epciscapture.h"
#include "epcisexport.h"
#include "epclistmodel.h"
#include "gs1list.h"
#include "journal.h"
#include "journalsettings.h"
#include "listrun.h"
#include "readerexception.h"
#include "sendreader.h"
#include "settings.h"
#include "writeengine.h"
#include "writingthread.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <optional>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

// Prints what the engine reports, one line per event.
class PrintSink : public WriteSink
{
public:
    int written = 0;
    int limit = 0;
    StopFlag *stop = nullptr;

    void tagWritten(const WriteJob &job) override
    {
        std::printf("written %d %s\n", job.row + 1, qPrintable(job.epc));
        std::fflush(stdout);
        if (++written == limit && stop)
            stop->stop();
    }
    void rowSettled(int row, TagResult result) override
    {
        std::printf("%s %d\n", qPrintable(tagResultText(result)), row + 1);
        std::fflush(stdout);
    }
    void failure(const QString &text) override { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }
    void waiting(const QString &text) override
    {
        if (!text.isEmpty())
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }
    void shine(int, int, int) override {}
    void readerHealth(bool, const QString &text, const QString &detail) override
    {
        std::fprintf(stderr, "%s%s%s\n", qUtf8Printable(text), detail.isEmpty() ? "" : " ", qUtf8Printable(detail));
    }
};

class PrintObserver : public ListRun::Observer
{
public:
    QString shown;

    void leaseTaken(const Lease &lease, const QList<Lease> &) override
    {
        std::printf("lease %d-%d\n", lease.firstRow + 1, lease.firstRow + lease.rowCount);
        std::fflush(stdout);
    }
    void journalLost(const QString &error) override
    {
        std::fprintf(stderr, "journal %s failed, writing stopped: %s\nwaiting for the journal...\n",
                     qUtf8Printable(shown), qUtf8Printable(error));
    }
    void journalBack() override
    {
        std::fprintf(stderr, "journal %s is back, writing goes on\n", qUtf8Printable(shown));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM are taken by a thread of their own, which stops the engine.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    CLI::App cli{"Writes the EPC list of config.ini (or a sequence file) into tags, one per tag, without the window.\n"
                 "Rows the journal holds as written or void are skipped; the run ends when every row is."};
    std::string port = "COM1";
    std::string file;
    int limit = 0;
    int blinkMs = 100;
    bool leases = false;
    int leaseRows = 0;
    std::string release;
    int retryMs = 2000;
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
    cli.add_option("--capture-batch", capture.batch, "events per capture request")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    cli.add_option("--capture-wait-ms", capture.jobWaitMs, "how long to follow a capture job before giving it up")
        ->check(CLI::Range(100, 3600000))
        ->capture_default_str();
    cli.add_option("--retry-ms", retryMs, "between attempts to reach the journal again after it failed")
        ->check(CLI::Range(10, 600000))
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);

    // The list and its identity.
    std::unique_ptr<EpcListModel> model;
    ListIdentity identity;
    if (file.empty()) {
        const InitDataValues init = loadInitData();
        if (init.scheme != ListScheme::Counter) {
            gs1::Epc first{};
            const gs1::Status status = checkGs1List(init, first);
            if (!status.ok()) {
                std::fprintf(stderr, "%s list of config.ini: %s\n", qUtf8Printable(listSchemeName(init.scheme)),
                             status.error.c_str());
                return 1;
            }
        }
        model.reset(EpcListModel::generate(init));
        // As the window knows it, so both work through the same journal rows.
        identity = EpcGroups::identityOf(init);
    } else {
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: cannot open\n", file.c_str());
            return 1;
        }
        const QByteArray content = f.readAll();
        f.seek(0);
        model.reset(EpcListModel::readLines(&f));
        identity = ListIdentity::file(QFileInfo(f).fileName(), content);
    }

    const JournalSettings settings = JournalSettings::load();
    if (!settings.leaseError.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(settings.leaseError));
    const QString location = settings.location();
    const QString shown = Journal::shownLocation(location);
    leases = leases || Journal::isServerUrl(location);
    if (leaseRows <= 0)
        leaseRows = settings.lease;
    const int rowCount = model->rowCount();

    Journal journal;
    if (!journal.open(location, settings.station) || !journal.selectList(identity)) {
        std::fprintf(stderr, "journal %s: %s\n", qUtf8Printable(shown), qUtf8Printable(journal.errorText()));
        return 1;
    }
    const EpcisSettings epcis = EpcisSettings::load();
    if (!exportEpcis.empty() || captureEpcis) {
        for (const QString &error : epcis.errors)
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
    }
    if (captureEpcis) {
        QString error;
        if (!Epcis::captureOptions(epcis, capture, error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 1;
        }
        const Epcis::CaptureReport report =
            Epcis::captureWaiting(journal, Epcis::placeOf(epcis, journal.station()), capture);
        if (!report.ok)
            std::fprintf(stderr, "%s\n", qUtf8Printable(report.error));
        std::printf("captured %lld, waiting %lld\n", report.captured, report.waiting);
        return report.ok && report.waiting == 0 ? 0 : 1;
    }
    if (!exportEpcis.empty()) {
        const QString path = QString::fromStdString(exportEpcis);
        Epcis::ExportResult result;
        QString error;
        if (!Epcis::exportListFile(journal, path, Epcis::formatForPath(path), epcis, result, error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 1;
        }
        std::printf("%s\n", qUtf8Printable(result.text()));
        return 0;
    }
    if (!release.empty()) {
        const int voided = journal.releaseLeases(QString::fromStdString(release));
        if (voided < 0) {
            std::fprintf(stderr, "journal %s: %s\n", qUtf8Printable(shown), qUtf8Printable(journal.errorText()));
            return 1;
        }
        std::printf("released the leases of %s, %d unsettled rows void\n", release.c_str(), voided);
        return 0;
    }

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
    timing.pauseMs = qMax(0, writeTimeout());
    timing.blinkMs = blinkMs;
    PrintSink sink;
    sink.limit = limit;
    sink.stop = &stop;
    const bool verify = writeVerify();
    WriteEngine engine(&reader, &journal, &sink, &stop, timing);

    PrintObserver observer;
    observer.shown = shown;
    ListRun::Params params;
    params.location = location;
    params.station = settings.station;
    params.list = identity;
    params.rowCount = rowCount;
    params.leases = leases;
    params.leaseRows = leaseRows;
    params.verify = verify;
    params.retryMs = retryMs;
    ListRun run(engine, journal, stop, observer, params, [&model](int row) { return model->epcText(row); });
    int exitCode = 0;
    if (run.run() == ListRun::End::Refused) {
        std::fprintf(stderr, "journal %s keeps refusing: %s\n", qUtf8Printable(shown), qUtf8Printable(run.errorText()));
        exitCode = 1;
    }
    reader.close();
    std::printf("%d written\n", sink.written);
    return exitCode;
}
