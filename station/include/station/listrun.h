#pragma once

#include "journal/journal.h"
#include "station/writeengine.h"

#include <QList>
#include <QString>

#include <functional>

// Writes a whole list through the journal, round after round, for a station
// that works on its own list (one round over its free rows) or shares it with
// other stations (by leases: a block at a time, until none is left).
//
// Each round settles what a crash left, then writes the round's free rows. A
// journal that fails stops the writing until it answers again: the engine
// records every intent before its write, so no EPC goes into a tag unrecorded.
// At the start and whenever the journal is back, it must hold what this station
// committed to it (its own record): a journal that lost commits is not written on.
class ListRun
{
public:
    enum class End {
        Done,    // every row of the list is settled (or, alone, the round is over)
        Stopped, // the stop flag
        Refused, // the journal's rules kept refusing rows with no tag written between
        Lost,    // the journal is no longer the one this station uses (deleted or replaced): nothing more is written
    };

    // What the run tells beside the engine's own reports.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // This station's block for the next round, with the blocks held now (its own among them).
        virtual void leaseTaken(const Lease &lease, const QList<Lease> &all) = 0;
        // The journal failed: nothing is written until it is back.
        virtual void journalLost(const QString &error) = 0;
        virtual void journalBack() = 0;
    };

    struct Params
    {
        QString location; // the journal, reopened after a failure
        QString station;
        QString identity; // of the journal this station uses (empty: any), required at every reopening
        ListIdentity list;
        int rowCount = 0;
        bool leases = false; // share the list with other stations
        int leaseRows = 100;
        bool verify = true;
        int retryMs = 2000; // between attempts to reach a failed journal
        int jobRows = 4096; // rows whose jobs are made at a time, as the run reaches them
        // This station's own record of what it committed (see JournalRecord), held against the journal at the start
        // and after every reconnect; empty: none.
        QString recordPath;
    };

    // `journal` is open with `params.list` selected; `epcOf(row)` gives the EPC to write for a row.
    ListRun(WriteEngine &engine, Journal &journal, StopFlag &stop, Observer &observer, const Params &params,
            std::function<QString(int)> epcOf);

    End run();
    // Why the run ended with Refused or Lost.
    QString errorText() const { return m_error; }

private:
    // The journal holds what this station committed to it (or got it back): std::nullopt, else how the run ends.
    std::optional<End> heldAgainstRecord();
    // Waits until the failed journal answers again: std::nullopt once it does, else how the run ends.
    std::optional<End> waitForJournal();
    int freeRows(const std::vector<quint8> &states) const;

    WriteEngine &m_engine;
    Journal &m_journal;
    StopFlag &m_stop;
    Observer &m_observer;
    Params m_params;
    std::function<QString(int)> m_epcOf;
    QString m_error;
};
