#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What a station is doing, as it records it in the journal every few seconds while a run is on. Stored as the
// texts 'writing', 'paused' and 'idle'.
//   Writing: the run is on and tags go through.
//   Paused:  the run is on and has waited for the operator (a tag to be put down or taken away) for a while.
//   Idle:    the run is over.
enum class StationState { Writing, Paused, Idle };

QString stationStateText(StationState state);
std::optional<StationState> stationStateFromText(const QString &text);

// The last tag a station voided: why, as a short code ("taken_early") and as the station said it, and when.
struct StationVoid
{
    QString kind;
    QString text;
    QDateTime utc; // invalid: no void yet
};

// One station's row as the journal holds it.
struct StationStatus
{
    static constexpr int maxAlarm = 200;
    static constexpr int maxKind = 32;

    QString station;
    StationState state = StationState::Idle;
    QString alarm; // the reader's alarm ("... 读写器无响应"); empty: none
    QString alarmKind; // the alarm as a short code ("no_answer"), which a reader says in its own language
    StationVoid lastVoid;
    qint64 listId = -1;
    QDateTime updatedUtc;
};
