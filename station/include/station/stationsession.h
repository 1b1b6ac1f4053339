#pragma once

#include "journal/journal.h"
#include "journal/journalsettings.h"
#include "station/listrun.h"
#include "station/scanrun.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class QIODevice;

// This station working on one list with one journal: where the journal is and under what name the station
// signs, which journal it is (its identity, kept beside config.ini), the list, its leases and the parameters
// of a run. The window and tagwriter both go through it; neither talks to the journal for itself.
//
// The journal's connection belongs to the thread that opens the session (see Journal); a worker thread opens
// a connection of its own with openForRun().
class StationSession
{
public:
    explicit StationSession(const JournalSettings &settings = JournalSettings::load());

    const JournalSettings &settings() const { return m_settings; }
    QString location() const { return m_settings.location(); }
    QString shownLocation() const { return Journal::shownLocation(location()); }
    QString station() const;
    // A list shared with other stations through a server.
    bool isShared() const { return Journal::isServerUrl(location()); }

    // Opens the journal this station uses. The first time, whatever journal is there (made if missing)
    // becomes it; after that a missing journal, or another one, is refused with a message that names the
    // path, the written count last seen and what to do (Journal::Status::Lost). With `startNew` the journal
    // at the location (made if missing) becomes this station's journal from now on: the operator's
    // explicit choice.
    bool open(bool startNew = false);
    bool isOpen() const { return m_journal.isOpen(); }
    QString errorText() const { return m_error; }
    Journal::Status status() const { return m_journal.status(); }
    // Reaches the journal in the calling thread (any thread) and lets go of it: a server that is slow to
    // answer is waited for there and not where the session lives. The error, or empty.
    static QString reach(const JournalSettings &settings);

    // The list the calls below work on, with its rows.
    bool selectList(const ListIdentity &list, int rowCount);
    bool hasList() const { return m_journal.hasList(); }
    const ListIdentity &list() const { return m_list; }
    // True when the journal follows `list` (selected with its rows).
    bool follows(const ListIdentity &list) const { return hasList() && list.isValid() && list.key() == m_list.key(); }
    int rowCount() const { return m_rowCount; }

    // The list's rows as the journal holds them (see Journal::rowStates); on a shared list, the free rows of
    // blocks other stations hold read as RowElsewhere.
    bool rowStates(std::vector<quint8> &states);
    // The stations other than this one that hold a block of the list.
    QStringList otherStationsHolding();
    // See Journal::releaseLeases.
    int releaseLeases(const QString &station);
    // See Journal::exportCsv.
    bool exportCsv(QIODevice *out, qint64 *rows = nullptr, qint64 *leftOut = nullptr);
    // A write by hand through the tag dialog (see Journal::epcKnownAs, recordManualWrite, recordManualOutcome);
    // `row` counts only when the journal follows the list on screen, else -1.
    std::optional<QString> epcKnownAs(const QString &epc) { return m_journal.epcKnownAs(epc); }
    qint64 recordManualWrite(const QString &epc, const QString &epcBefore, int row)
    {
        const qint64 id = m_journal.recordManualWrite(epc, epcBefore, row);
        if (id < 0)
            m_error = m_journal.errorText();
        return id;
    }
    bool recordManualOutcome(qint64 id, bool written) { return m_journal.recordManualOutcome(id, written); }
    // Tells the journal this station is still at work (see Journal::heartbeat).
    bool heartbeat();
    // Notes the journal's written count beside config.ini, for the message about a journal gone.
    void noteSeen();

    // What a run over the selected list needs; the list is shared by leases on a server, or with `leases`.
    ListRun::Params runParams(bool verify, bool leases = false) const;
    // Opens `journal` (in the calling thread) on the journal and list of `params`, and only on the journal this
    // station uses: also every later open of it, as ListRun does after a failure.
    static bool openForRun(Journal &journal, const ListRun::Params &params);
    // The parameters of a run by scans on this station's journal, with the [Scan] settings `scan`.
    ScanRun::Params scanRunParams(const ScanSettings &scan) const;
    // Opens `journal` for a run by scans (each product's list is the run's to select).
    static bool openForScanRun(Journal &journal, const ScanRun::Params &params);

    // The journal's own connection, for what works on it in this thread: the EPCIS export and capture,
    // tagwriter's run, tests.
    Journal &journal() { return m_journal; }

private:
    bool refuse(const QString &text);

    JournalSettings m_settings;
    Journal m_journal;
    ListIdentity m_list;
    int m_rowCount = 0;
    QString m_error;
};
