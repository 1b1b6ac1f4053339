/*
 * Stores what a station is doing, with its alarm and last void, as a single database row, and maps
 * states to the words kept there. The shorter recordStationStatus fills in a default StationVoid
 * and hands over to the longer one, which runs the upsert and then touches the station.
 */
#include "journal/journalstatus.h"

#include "journal/journal.h"
#include "journal_p.h"

#include <QSqlQuery>
#include <QThread>

using namespace JournalDetail;

namespace {

// One row per station, replaced at every beat.
const char upsertStatus[] =
    "INSERT INTO station_status (station, list_id, state, alarm, updated_utc, alarm_kind, void_kind, void_reason,"
    " void_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (station) DO UPDATE SET list_id = excluded.list_id, state = excluded.state,"
    " alarm = excluded.alarm, updated_utc = excluded.updated_utc, alarm_kind = excluded.alarm_kind,"
    " void_kind = excluded.void_kind, void_reason = excluded.void_reason, void_utc = excluded.void_utc";

} // namespace

QString stationStateText(StationState state)
{
    switch (state) {
    case StationState::Writing:
        return QStringLiteral("writing");
    case StationState::Paused:
        return QStringLiteral("paused");
    case StationState::Idle:
        break;
    }
    // Idle lands here, and so would a value outside the enum, so the result is never empty.
    return QStringLiteral("idle");
}

std::optional<StationState> stationStateFromText(const QString &text)
{
    // The match is exact: "Paused" gives nullopt. A new state must join this list as well as the
    // switch, or its text could not be read back.
    for (StationState state : {StationState::Writing, StationState::Paused, StationState::Idle})
        if (text == stationStateText(state))
            return state;
    return std::nullopt;
}

bool Journal::recordStationStatus(StationState state, const QString &alarm, const QString &alarmKind)
{
    // The upsert overwrites the void columns too, so this default replaces any void an earlier
    // beat stored.
    return recordStationStatus(state, alarm, alarmKind, StationVoid());
}

bool Journal::recordStationStatus(StationState state, const QString &alarm, const QString &alarmKind,
                                  const StationVoid &lastVoid)
{
    // A Qt SQL connection may be used only from the thread that created it.
    if (!isOpen() || QThread::currentThread() != m_thread)
        return false;
    QSqlError error;
    // The values follow the column order of the upsert.
    QSqlQuery *q = runKept(QLatin1String(upsertStatus),
                           {m_station, m_listId >= 0 ? QVariant(m_listId) : nullNumber(), stationStateText(state),
                            text(alarm.left(StationStatus::maxAlarm)), nowUtc(),
                            text(alarmKind.left(StationStatus::maxKind)), text(lastVoid.kind.left(StationStatus::maxKind)),
                            text(lastVoid.text.left(StationStatus::maxAlarm)),
                            lastVoid.utc.isValid() ? QVariant(lastVoid.utc.toUTC().toString(Qt::ISODateWithMs))
                                                   : nullText()},
                           error);
    if (!q)
        return false;
    q->finish();
    // The beat also says the process behind the station name is at work, also while it waits for a tag.
    touchStation(error);
    // True means the status row was written; the outcome of touchStation does not change it.
    return true;
}
