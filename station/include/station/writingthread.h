#pragma once

#include "journal/journal.h"
#include "station/listrun.h"
#include "station/scanrun.h"
#include "station/writeengine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>

class Reader;

// Runs the write engine over a list of EPCs, one per tag, in its own thread.
// Reports every attempt by signal; never touches the window or its list.
class WritingThread : public QThread, private WriteSink, private ListRun::Observer
{
    Q_OBJECT

public:
    // An unverified run over `epcs` at rows 0, 1, ... with nothing recorded ([Write] verify=0 behaviour).
    WritingThread(Reader *reader, const QStringList &epcs, QObject *parent = nullptr);
    // A run over `jobs` of the station's own list, recorded in the journal of `params` (StationSession::runParams):
    // verified tags with params.verify, else the plain loop with its written rows recorded.
    WritingThread(Reader *reader, const QList<WriteJob> &jobs, const ListRun::Params &params,
                  QObject *parent = nullptr);
    // A run over a list shared with other stations through the server journal of `params`: block after block
    // leased to this station, until none is left; `epcOf(row)` gives the EPC of any row and is called in the
    // thread. A journal that fails is waited for.
    WritingThread(Reader *reader, std::function<QString(int)> epcOf, const ListRun::Params &params,
                  QObject *parent = nullptr);
    // A run by scans: each tag laid on the antenna takes the head of `scans` (which the window fills while the run
    // goes on) and the next EPC of its product, verified and recorded in the journal of `params`.
    WritingThread(Reader *reader, ScanQueue &scans, const ScanRun::Params &params, QObject *parent = nullptr);
    // Stops and waits: a QThread must not be destroyed while it runs.
    ~WritingThread() override;

    // Asks the loop to end; every wait of the engine ends at once. Returns at once.
    void stop();

    // Tests only: how long the lamp stays on and off (100 ms in service), so
    // that long runs need not wait for it. Call before start().
    void setBlinkMsForTesting(int ms) { timing.blinkMs = ms; }
    // Tests only: timings of the verified cycle. Call before start().
    void setTimingForTesting(const WriteTiming &t) { timing = t; }

signals:
    // A written EPC, or a failure text (it contains "失败！").
    void onTagWrittenSignal(QString epc);
    void onWrittenDoneSignal();
    void onShiningSignal(int red, int green, int blue);
    // A row of the list reached a result in the journal (TagResult as int): written, failed or void.
    void onRowSettledSignal(int row, int result);
    // What the cycle is waiting for (`kind`: WaitFor as int); empty once it waits no more.
    void onWaitingSignal(QString text, int kind);
    // The EPC of `row` is void (never issued again) for `reason`; onRowSettledSignal tells the row too.
    void onTagVoidedSignal(int row, QString epc, QString reason);
    // The journal could not record: the run has ended without writing further.
    void onJournalFailedSignal(QString text);
    // Shared list: this station's block for the next stretch, and every lease of the list.
    void onLeaseSignal(Lease own, QList<Lease> all);
    // Shared list: the journal failed and writing waits for it (lost, with the error), or it is back.
    void onJournalWaitSignal(bool lost, QString error);
    // The reader stopped answering (with the failure, and the last reconnect attempt in `detail`), or is back.
    void onReaderHealthSignal(bool answering, QString text, QString detail);
    // A run by scans: a scan it could not use (why, in the window's language), and the EPC the tag in hand takes.
    void onScanRefusedSignal(QString line, QString reason);
    void onProductInHandSignal(ScanProduct product);
    // A run by scans: the queue is empty, the run waits for the next scan.
    void onWaitingForScanSignal();

protected:
    void run() override;

private:
    void tagWritten(const WriteJob &job) override;
    void rowSettled(int row, TagResult result) override;
    void failure(const QString &text) override;
    void tagVoided(const WriteJob &job, const QString &reason) override;
    void waiting(WaitFor kind, const QString &text) override;
    void shine(int red, int green, int blue) override;
    void leaseTaken(const Lease &lease, const QList<Lease> &all) override;
    void journalLost(const QString &error) override;
    void journalBack() override;
    void readerHealth(bool answering, const QString &text, const QString &detail) override;

    // The run by scans tells through this.
    class ScanObserver : public ScanRun::Observer
    {
    public:
        explicit ScanObserver(WritingThread &thread) : thread(thread) {}
        void scanRefused(const QString &line, const QString &reason) override;
        void productInHand(const ScanProduct &product) override;
        void leaseTaken(const QString &gtin, const Lease &lease, const QList<Lease> &all) override;
        void journalLost(const QString &error) override;
        void journalBack() override;
        void waitingForScan() override;

    private:
        WritingThread &thread;
    };
    void runScans(WriteEngine &engine, Journal &journal);

    Reader *reader;
    QList<WriteJob> jobs;
    ListRun::Params params;
    bool recorded = false;
    // Shared list.
    std::function<QString(int)> epcOf;
    // Run by scans.
    ScanQueue *scans = nullptr;
    ScanRun::Params scanParams;
    StopFlag stopFlag;
    WriteTiming timing;
    // The run's own connection, while run() works (journalBack() is called from it).
    const Journal *runJournal = nullptr;
};

Q_DECLARE_METATYPE(ScanProduct)

// [Write] verify: 1 (the default) verifies and records every tag, 0 writes as the plain loop does.
bool writeVerify();
