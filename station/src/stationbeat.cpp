/*
 * Keeps the station's status in the journal up to date. A changed alarm, a voided tag or a change
 * between writing and paused is recorded at once; otherwise tick() repeats the status after
 * m_intervalMs. There is no timer here, so the owner must keep calling tick(). The journal may be
 * null, and must otherwise outlive this object, whose destructor records Idle.
 */
#include "station/stationbeat.h"

#include "journal/journal.h"
#include "journal/journalstatus.h"

StationBeat::StationBeat(Journal *journal, int intervalMs) : m_journal(journal), m_intervalMs(intervalMs)
{
    beat();
}

StationBeat::~StationBeat()
{
    if (m_journal)
        m_journal->recordStationStatus(StationState::Idle, QString(), QString(), m_lastVoid);
}

void StationBeat::waiting(const QString &text)
{
    // A new text during a wait does not restart the clock: going from one prompt to another still
    // counts as one wait towards pausedAfterMs. Only an empty text ends it.
    if (text.isEmpty())
        m_waitingFor.invalidate();
    else if (!m_waitingFor.isValid())
        m_waitingFor.start();
    tick();
}

void StationBeat::alarm(const QString &text, const QString &kind)
{
    if (text == m_alarm && kind == m_alarmKind)
        return tick();
    m_alarm = text;
    m_alarmKind = kind;
    beat();
}

void StationBeat::voided(const QString &kind, const QString &text)
{
    // Kept until the next void and sent with every later beat, the final Idle one included.
    m_lastVoid = {kind, text, QDateTime::currentDateTimeUtc()};
    beat();
}

void StationBeat::tick()
{
    const bool paused = m_waitingFor.isValid() && m_waitingFor.elapsed() >= pausedAfterMs;
    if (paused != m_paused || !m_sinceBeat.isValid() || m_sinceBeat.elapsed() >= m_intervalMs)
        beat();
}

void StationBeat::beat()
{
    m_paused = m_waitingFor.isValid() && m_waitingFor.elapsed() >= pausedAfterMs;
    m_sinceBeat.start();
    if (m_journal)
        m_journal->recordStationStatus(m_paused ? StationState::Paused : StationState::Writing, m_alarm, m_alarmKind,
                                       m_lastVoid);
}
