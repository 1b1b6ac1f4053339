#pragma once

#include "journal/journal.h"
#include "station/scansettings.h"
#include "station/writeengine.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace gs1 {
struct Scan;
}

// The scans an operator made, in order: each names the product of the next tag (or of the next N tags, a count
// `*N` after the scan). Thread safe: a scanner, a window or standard input pushes from any thread while the
// writing thread takes from it. A scan is parsed when pushed (a refusal is known at once, and nothing is queued);
// one that comes while a tag is in its cycle waits for the next tag, never lost, never applied twice.
class ScanQueue
{
public:
    // One accepted scan as the queue holds it.
    struct Entry
    {
        QString line;                        // as scanned (control characters kept, the line end taken off)
        std::shared_ptr<const gs1::Scan> scan;
        quint32 left = 1;                    // tags still to take it
        quint64 number = 0;                  // in the order pushed, from 1
    };
    // What push() made of a line.
    struct Pushed
    {
        bool accepted = false;
        QString reason; // refused: what was read and why, in the window's language
        quint64 number = 0; // accepted: the entry's number
    };

    ScanQueue();
    ~ScanQueue();
    ScanQueue(const ScanQueue &) = delete;
    ScanQueue &operator=(const ScanQueue &) = delete;

    // Parses one line (its CR/LF taken off) and queues it when accepted. An empty line is ignored (a scanner's
    // spare line end): not accepted, empty reason.
    Pushed push(const QString &line);
    // No more scans will come (standard input ended): the run ends once the queue is empty.
    void close();
    bool closed() const;
    // Drops every queued scan (the operator's "clear"); the tag in hand keeps its product.
    void clear();

    // The head, for the next tag; waits up to `ms` for one (stop-aware through `stop`). std::nullopt when none came
    // (or the queue is closed and empty, or a stop came).
    std::optional<Entry> head(StopFlag &stop, int ms);
    // The head was used for a tag that now holds its EPC (or whose EPC is void): one tag less for it; it leaves the
    // queue at 0. `number` names the entry, so that a clear() meanwhile takes nothing from another one.
    void taken(quint64 number);
    // Drops the entry `number` whatever its count (its serial refused, its product not known).
    void drop(quint64 number);
    // What is queued, head first.
    QList<Entry> entries() const;
    int size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_entries;
    quint64 m_next = 1;
    bool m_closed = false;
};

// The product of the tag in hand, as the run made its EPC.
struct ScanProduct
{
    QString line;   // the scan it came from
    QString gtin;   // GTIN-14 (empty for an SSCC)
    QString sscc;   // the 18 digits of an SSCC (empty for a GTIN)
    QString name;   // from the products CSV (empty: not named)
    quint64 serial = 0;
    QString source; // "pool", "scan", "tid"; "sscc" for an SSCC
    QString epc;    // 24 hex digits
    QString epcUri; // the pure-identity URI
    quint32 left = 0; // tags the scan still names after this one
};

// Writes tags by scans, one at a time, through the verified cycle and the journal: the tag laid on the antenna
// takes the queue's head. Each GTIN is a list of the journal whose rows are its serials from the GTIN's first
// serial; a station takes blocks of it as it takes blocks of a list (leases), so stations sharing a journal never
// give one serial twice. A serial scanned (AI 21) or read from the TID is claimed in the same journal: one already
// given for the GTIN is refused, its tag set aside, nothing written. What a crash left is settled at the start.
class ScanRun
{
public:
    enum class End {
        Done,    // the queue was closed and every scan taken
        Stopped, // the stop flag
        Refused, // the journal's rules kept refusing with no tag written between
        Lost,    // the journal is no longer the one this station uses: nothing more is written
    };

    class Observer
    {
    public:
        virtual ~Observer() = default;
        // A scan the run could not use (its product's prefix length not known, its serial range used up, its
        // serial already given): `reason` in the window's language; the scan is dropped.
        virtual void scanRefused(const QString &line, const QString &reason) = 0;
        // The EPC the tag in hand is to take.
        virtual void productInHand(const ScanProduct &product) = 0;
        // This station's block of serials of `gtin`, with the blocks held now (its own among them).
        virtual void leaseTaken(const QString &gtin, const Lease &lease, const QList<Lease> &all) = 0;
        // The journal failed: nothing is written until it is back.
        virtual void journalLost(const QString &error) = 0;
        virtual void journalBack() = 0;
        // The queue is empty: the run waits for a scan.
        virtual void waitingForScan() {}
    };

    struct Params
    {
        QString location; // the journal, reopened after a failure
        QString station;
        QString identity; // of the journal this station uses (empty: any), required at every reopening
        ScanSettings scan;
        bool leases = false; // share each GTIN's serials with other stations by blocks (a server always does)
        int leaseRows = 100;
        int retryMs = 2000; // between attempts to reach a failed journal (an empty queue is looked at every
                            // WriteTiming::pollMs)
        // The station's own record of what it committed (see JournalRecord), held against the journal at the start
        // and at every reconnection; empty: none.
        QString recordPath;
    };

    // `journal` is open; the run selects each GTIN's list itself.
    ScanRun(WriteEngine &engine, Journal &journal, ScanQueue &queue, StopFlag &stop, Observer &observer,
            const Params &params);
    ~ScanRun();

    End run();
    // Why the run ended with Refused or Lost.
    QString errorText() const { return m_error; }

private:
    struct Impl;
    // Waits until the failed journal answers again: std::nullopt once it does, else how the run ends.
    std::optional<End> waitForJournal();
    // Keeps the record and holds the journal against it: std::nullopt when it holds, else how the run ends.
    std::optional<End> heldAgainstRecord();
    // Settles what this station left pending in the lists of serials: std::nullopt when done, End::Done to look
    // again (the journal failed and is back), else how the run ends.
    std::optional<End> settleLeftOver();
    WriteEngine &m_engine;
    Journal &m_journal;
    ScanQueue &m_queue;
    StopFlag &m_stop;
    Observer &m_observer;
    Params m_params;
    QString m_error;
    std::unique_ptr<Impl> m_impl;
};
