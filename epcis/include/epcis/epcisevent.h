#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// One commissioning event as data, before any binding writes it. A tag's encoding is
// the moment its object gets an identity: an ObjectEvent, action ADD, business step
// commissioning, disposition active, with the EPC, when and where.
namespace Epcis {

// The standard's context of the JSON-LD binding, and the namespace of the XML binding.
inline const QString contextUrl = QStringLiteral("https://ref.gs1.org/standards/epcis/2.0.0/epcis-context.jsonld");
inline const QString xmlNamespace = QStringLiteral("urn:epcglobal:epcis:xsd:2");
// This project's extension fields (the tag's TID, its lock, its list's name) live under a namespace of its own.
inline const QString ownPrefix = QStringLiteral("tagmill");
inline const QString ownNamespace = QStringLiteral("urn:tagmill:epcis:");
// The CBV's master data attributes, where the standard puts a lot and an expiry date (the instance master data of
// a commissioning event): a prefix of the standard's JSON-LD context, a namespace of the XML binding.
inline const QString mdaPrefix = QStringLiteral("cbvmda");
inline const QString mdaNamespace = QStringLiteral("urn:epcglobal:cbv:mda");

// The CBV values as the JSON-LD binding writes them (bare words) and as the XML binding
// writes them (the CBV's URIs).
inline const QString bizStepCommissioning = QStringLiteral("commissioning");
inline const QString dispositionActive = QStringLiteral("active");
QString bizStepUri(const QString &word);
QString dispositionUri(const QString &word);
// The bare word of a CBV URI of either kind (or the text itself when it is a bare word).
QString cbvWord(const QString &value);

enum class Format { JsonLd, Xml };
// XML for a file name ending in .xml (any case), JSON-LD otherwise.
Format formatForPath(const QString &path);

struct Event
{
    QString eventId;       // urn:uuid:...
    QDateTime eventTime;   // UTC, to the millisecond
    int offsetSeconds = 0; // the station's offset from UTC at eventTime
    QString epc;           // an EPC URI
    QString tid;           // upper-case hex; empty: not known
    QString lock;          // the journal's lock state of the tag ("locked", "not_locked", ...); empty: none asked
    QString readPoint;     // a URI
    QString bizLocation;   // a URI; empty: none
    QString action = QStringLiteral("ADD");
    QString bizStep = bizStepCommissioning;
    QString disposition = dispositionActive;
    // "hand": written by hand in the tag dialog, not by the station's cycle; empty: by the cycle.
    QString writtenBy;
    // The name an operator gave the event's list, one line of plain text; empty: none.
    QString listName;
    // A tag written by scan: its GTIN-14 and serial, where the serial came from ("pool", "scan", "tid", "sscc"),
    // the text scanned (its control characters spelt out) and its other AIs ("ai=value", a space between two);
    // empty otherwise.
    QString gtin;
    QString serial;
    QString serialSource;
    QString scanText;
    QString otherAis;
    // Of those AIs, the batch or lot (10) and the expiry date (17, as YYYY-MM-DD) go in the instance master data
    // (ilmd) as the CBV names them, not among the others; empty: none.
    QString lotNumber;
    QString expiryDate;

    bool operator==(const Event &o) const;
    bool operator!=(const Event &o) const { return !(*this == o); }
};

// The EPC's URI: the pure identity URI of an SGTIN-96, SSCC-96 or GRAI-96, otherwise
// the raw form urn:epc:raw:<bits>.x<hex> (an EPC-96: urn:epc:raw:96.x<24 hex digits>).
// Empty for a text that is not whole bytes of hex.
QString epcUri(const QString &hex);

// The event's ID, a name-based UUID (version 5) from the journal's name and the
// event's row in it: the same on every export, so a repository can drop what it has.
QString eventId(const QString &journalName, qint64 rowId);
// The same for the write by hand `writeId` (numbered apart from the events).
QString handEventId(const QString &journalName, qint64 writeId);

// The read point of a station without a configured one: a URN holding its name,
// percent-encoded.
QString stationReadPoint(const QString &station);

// True for an absolute URI: a scheme, then something, no spaces or control characters.
bool isUri(const QString &text);

// 2026-12-16T09:30:05.123Z
QString timeText(const QDateTime &utc);
// +08:00, -05:30
QString offsetText(int seconds);
// Back from offsetText's form; std::nullopt-like: false when malformed.
bool parseOffset(const QString &text, int &seconds);

} // namespace Epcis
