#pragma once

#include "journal/journalstatus.h"

#include <QElapsedTimer>
#include <QString>

class Journal;

// Records what this station is doing in the journal while a run is on, every `intervalMs` and at once when it
// changes, so that the dashboard shows a reader's alarm before it becomes a tag event, and a station that stops
// beating (killed, cut off) as idle. The write engine drives it from its own thread, through its own journal.
class StationBeat
{
public:
    // How long the cycle waits for the operator before the station counts as paused.
    static constexpr int pausedAfterMs = 10000;

    // `journal` may be null (a run that records nothing): then nothing is written.
    StationBeat(Journal *journal, int intervalMs);
    // The run is over: the station is idle.
    ~StationBeat();
    StationBeat(const StationBeat &) = delete;
    StationBeat &operator=(const StationBeat &) = delete;

    // What the cycle waits for (empty: it waits no more).
    void waiting(const QString &text);
    // The reader's alarm (empty: it answers), with its kind, a short code a reader of the journal says in its own
    // language.
    void alarm(const QString &text, const QString &kind = QString());
    // A tag's EPC was voided: why, as a kind and as the operator was told.
    void voided(const QString &kind, const QString &text);
    // Writes when due. Cheap between beats: called from the engine's waits.
    void tick();

private:
    void beat();

    Journal *m_journal;
    int m_intervalMs;
    QElapsedTimer m_sinceBeat;
    QElapsedTimer m_waitingFor; // invalid: not waiting
    QString m_alarm;
    QString m_alarmKind;
    StationVoid m_lastVoid;
    bool m_paused = false;
};
