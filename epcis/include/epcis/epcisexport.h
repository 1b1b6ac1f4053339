#pragma once

#include "epcis/epcisevent.h"
#include "epcis/epcissettings.h"
#include "journal/journalepcis.h"

#include <QString>
#include <QTimeZone>

class Journal;
class QIODevice;

namespace Epcis {

// Where and in what zone the events happen: the same for every event of a station.
struct Place
{
    QString readPoint;
    QString bizLocation; // empty: none
    QTimeZone zone = QTimeZone::systemTimeZone();
    // The station this place is of: its events without a place recorded of their own take this one, another
    // station's take that station's own read point. Empty: every event without a place of its own takes this.
    QString station;
};

// Turns written rows into events: the journal's name is read once.
class EventMaker
{
public:
    EventMaker(const QString &journalName, const Place &place) : m_journalName(journalName), m_place(place) {}
    // False (and `event` not made) for a row whose EPC is not hex: the journal is read as
    // outside input.
    bool make(const JournalEpcis::Row &row, Event &event) const;

private:
    // The zone's offset at `utc`: asked of the zone only outside the span between its transitions last found.
    int offsetAt(const QDateTime &utc) const;

    QString m_journalName;
    Place m_place;
    // Events come in order of time, and a zone changes its offset twice a year at most.
    mutable qint64 m_offsetFrom = 1;
    mutable qint64 m_offsetUntil = 0;
    mutable int m_offset = 0;
};

struct ExportResult
{
    qint64 events = 0;
    JournalEpcis::LeftOut leftOut;
    qint64 malformed = 0; // written rows left out because their EPC is not hex
    // What was exported and what was left out and why, for the operator.
    QString text() const;
};

// Writes the written events of `scope` as one EPCIS 2.0 document (`format`) to `out`,
// streamed. `creationDate` invalid: now. False with `error` when the journal cannot be
// read or the device written.
bool exportEvents(Journal &journal, const JournalEpcis::Scope &scope, Format format, const Place &place,
                  QIODevice *out, ExportResult &result, QString &error, const QDateTime &creationDate = {});

// The place of this station's events by its settings.
Place placeOf(const EpcisSettings &settings, const QString &station);

// What the station's menu and tagwriter do: the journal's selected list into the file
// `path`, which is replaced only by a complete document.
bool exportListFile(Journal &journal, const QString &path, Format format, const EpcisSettings &settings,
                    ExportResult &result, QString &error);

// Writes `events` as one document into a byte array (a capture request).
QByteArray document(const QList<Event> &events, Format format, const QDateTime &creationDate = {});

} // namespace Epcis
