/*
 * Parses an EPCIS document, JSON-LD through readJson() or XML through readXml(), into the same
 * Document of Epcis::Event values, so a test can compare either binding with the events it started
 * from. Both readers append a message to the caller's fault list for each deviation they notice
 * and mostly carry on, giving up early only when the outer frame cannot be read. The result is
 * therefore meaningful only together with the list, which should be empty for a good document.
 * Small helpers for times, dates, ids and the project's own scan fields serve the two readers.
 */
#pragma once

// EPCIS 2.0 documents read back for the tests, each binding by its own reader, checked
// against the structure of the standard's examples: every field where the standard
// puts it, nothing else. What does not fit goes into `faults`.
#include "epcis/epcisevent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

namespace epcisdoc {

// The creation date stays as the text found, while the events are decoded and keep their order in
// the document.
struct Document
{
    QString creationDate;
    QList<Epcis::Event> events;
};

// Comparing keys as sets ignores their order, which has no meaning in a JSON object.
inline QSet<QString> keySet(const QJsonObject &o)
{
    const QStringList keys = o.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Accepts 2024-05-01T08:30:00.123Z but faults the same time without milliseconds or with +00:00 in
// place of Z. The text is parsed even after a fault, and the result is an invalid QDateTime when
// Qt cannot read it.
inline QDateTime utcTime(const QString &text, QStringList &faults)
{
    // The standard's form with milliseconds, in UTC.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    if (!form.match(text).hasMatch())
        faults << QStringLiteral("time %1 is not UTC with milliseconds").arg(text);
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Demands an object with the single key "id" holding a string. A missing or plain string value
// becomes an empty object in toObject(), so it is faulted as well and gives an empty id.
inline QString idOf(const QJsonValue &v, const QString &what, QStringList &faults)
{
    const QJsonObject o = v.toObject();
    if (o.keys() != QStringList{QStringLiteral("id")} || !o.value(QLatin1String("id")).isString())
        faults << what + QStringLiteral(" is not {\"id\": URI}");
    return o.value(QLatin1String("id")).toString();
}

// The fields of a tag written by scan, in the project's namespace, in the order both bindings write them.
inline const QStringList &scanNames()
{
    // The positions count: both readers pair this list by index with an array of pointers to
    // Epcis::Event fields. A new name needs a new pointer at the same place in both arrays and an
    // entry in the order list of readXmlEvent().
    static const QStringList names{QStringLiteral("gtin"), QStringLiteral("serial"), QStringLiteral("serialSource"),
                                   QStringLiteral("scanText"), QStringLiteral("otherAis")};
    return names;
}

inline const QStringList &scanKeys()
{
    // Builds the prefixed JSON keys once, in the order of scanNames(), so an index into one list
    // is valid for the other.
    static const QStringList keys = [] {
        QStringList out;
        for (const QString &name : scanNames())
            out << Epcis::ownPrefix + QLatin1Char(':') + name;
        return out;
    }();
    return keys;
}

// An expiry date as xsd:date writes it without a zone.
inline void checkDate(const QString &text, QStringList &faults)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    // Empty text passes, since an ilmd may hold a lot number alone. The pattern fixes the shape
    // and isValid() the calendar: 2025-02-30 fits the first and fails the second.
    if (!text.isEmpty() && (!form.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()))
        faults << QStringLiteral("date %1 is not YYYY-MM-DD").arg(text);
}

inline Document readJson(const QByteArray &data, QStringList &faults)
{
    Document doc;
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(data, &error).object();
    // Unparsable data leaves root empty, so going on would only add a fault for each missing key;
    // the parse error alone is returned. JSON that is valid but not an object does go on and
    // collects those faults.
    if (error.error != QJsonParseError::NoError) {
        faults << QStringLiteral("not JSON: ") + error.errorString();
        return doc;
    }
    const QSet<QString> rootKeys{QStringLiteral("@context"), QStringLiteral("type"), QStringLiteral("schemaVersion"),
                                 QStringLiteral("creationDate"), QStringLiteral("epcisBody")};
    // Set equality faults a missing key and an unknown key alike.
    if (keySet(root) != rootKeys)
        faults << QStringLiteral("document keys: ") + root.keys().join(QLatin1Char(','));
    const QJsonArray context = root.value(QLatin1String("@context")).toArray();
    // The size is tested first, so the two index accesses are reached only when both elements
    // exist.
    if (context.size() != 2 || context[0].toString() != Epcis::contextUrl
        || context[1].toObject().value(Epcis::ownPrefix).toString() != Epcis::ownNamespace)
        faults << QStringLiteral("@context is not the standard's and the project's namespace");
    if (root.value(QLatin1String("type")).toString() != QLatin1String("EPCISDocument"))
        faults << QStringLiteral("type is not EPCISDocument");
    // The version must be a JSON string; the number 2.0 yields an empty text here and is faulted.
    if (root.value(QLatin1String("schemaVersion")).toString() != QLatin1String("2.0"))
        faults << QStringLiteral("schemaVersion is not \"2.0\"");
    doc.creationDate = root.value(QLatin1String("creationDate")).toString();
    utcTime(doc.creationDate, faults);
    const QJsonObject body = root.value(QLatin1String("epcisBody")).toObject();
    if (body.keys() != QStringList{QStringLiteral("eventList")} || !body.value(QLatin1String("eventList")).isArray())
        faults << QStringLiteral("epcisBody is not {\"eventList\": [...]}");
    const QString tidKey = Epcis::ownPrefix + QStringLiteral(":tid");
    const QString byKey = Epcis::ownPrefix + QStringLiteral(":writtenBy");
    const QString lockKey = Epcis::ownPrefix + QStringLiteral(":lock");
    const QString listNameKey = Epcis::ownPrefix + QStringLiteral(":listName");
    const QString lotKey = Epcis::mdaPrefix + QStringLiteral(":lotNumber");
    const QString expiryKey = Epcis::mdaPrefix + QStringLiteral(":itemExpirationDate");
    for (const QJsonValue &v : body.value(QLatin1String("eventList")).toArray()) {
        const QJsonObject o = v.toObject();
        // Begins with the nine required keys; the lines below add an optional key only if the
        // event has it. The comparison afterwards then fails for just two reasons: a required key
        // is absent or an unknown one is present.
        QSet<QString> expected{QStringLiteral("type"),      QStringLiteral("eventID"),  QStringLiteral("eventTime"),
                               QStringLiteral("eventTimeZoneOffset"), QStringLiteral("epcList"),
                               QStringLiteral("action"),    QStringLiteral("bizStep"),
                               QStringLiteral("disposition"), QStringLiteral("readPoint")};
        if (o.contains(QLatin1String("bizLocation")))
            expected << QStringLiteral("bizLocation");
        if (o.contains(tidKey))
            expected << tidKey;
        if (o.contains(byKey))
            expected << byKey;
        if (o.contains(lockKey))
            expected << lockKey;
        if (o.contains(listNameKey))
            expected << listNameKey;
        if (o.contains(QLatin1String("ilmd")))
            expected << QStringLiteral("ilmd");
        for (const QString &key : scanKeys())
            if (o.contains(key))
                expected << key;
        if (keySet(o) != expected)
            faults << QStringLiteral("event keys: ") + o.keys().join(QLatin1Char(','));
        if (o.value(QLatin1String("type")).toString() != QLatin1String("ObjectEvent"))
            faults << QStringLiteral("event type is not ObjectEvent");
        Epcis::Event e;
        e.eventId = o.value(QLatin1String("eventID")).toString();
        e.eventTime = utcTime(o.value(QLatin1String("eventTime")).toString(), faults);
        // parseOffset() returns false for text it cannot read and delivers the offset through its
        // second argument.
        if (!Epcis::parseOffset(o.value(QLatin1String("eventTimeZoneOffset")).toString(), e.offsetSeconds))
            faults << QStringLiteral("eventTimeZoneOffset is not +hh:mm");
        const QJsonArray epcs = o.value(QLatin1String("epcList")).toArray();
        if (epcs.size() != 1 || !epcs[0].isString())
            faults << QStringLiteral("epcList does not hold one EPC");
        // With several EPCs the first is kept next to the fault; with none the field stays empty.
        e.epc = epcs.isEmpty() ? QString() : epcs[0].toString();
        e.action = o.value(QLatin1String("action")).toString();
        // The JSON-LD binding writes the CBV's bare words, as the standard's examples do.
        e.bizStep = o.value(QLatin1String("bizStep")).toString();
        e.disposition = o.value(QLatin1String("disposition")).toString();
        e.readPoint = idOf(o.value(QLatin1String("readPoint")), QStringLiteral("readPoint"), faults);
        // Asked for only when present, because idOf() would fault an absent value. The read point
        // is required, so it goes through idOf() without such a test.
        if (o.contains(QLatin1String("bizLocation")))
            e.bizLocation = idOf(o.value(QLatin1String("bizLocation")), QStringLiteral("bizLocation"), faults);
        // An absent key gives an empty string, which is how an optional field that was not written
        // appears in the event.
        e.tid = o.value(tidKey).toString();
        e.writtenBy = o.value(byKey).toString();
        e.lock = o.value(lockKey).toString();
        e.listName = o.value(listNameKey).toString();
        // Same order as scanNames(), since the loop below stores the value of key i through
        // pointer i.
        QString *const scanned[] = {&e.gtin, &e.serial, &e.serialSource, &e.scanText, &e.otherAis};
        for (int i = 0; i < scanKeys().size(); ++i) {
            const QJsonValue value = o.value(scanKeys()[i]);
            // Absent is allowed, but a key that is present must hold a non-empty string: an
            // unknown field has to be left out, not written as "".
            if (!value.isUndefined() && (!value.isString() || value.toString().isEmpty()))
                faults << scanKeys()[i] + QStringLiteral(" is not a text");
            *scanned[i] = value.toString();
        }
        if (o.contains(QLatin1String("ilmd"))) {
            // The CBV's master data by the prefix the standard's context defines, each a text.
            const QJsonObject ilmd = o.value(QLatin1String("ilmd")).toObject();
            // One or both of the two master data keys may appear. Subtracting them from the keys
            // found leaves just the unknown ones, and an empty ilmd is faulted because it should
            // have been omitted.
            if (ilmd.isEmpty() || !(keySet(ilmd) - QSet<QString>{lotKey, expiryKey}).isEmpty())
                faults << QStringLiteral("ilmd keys: ") + ilmd.keys().join(QLatin1Char(','));
            for (const QString &key : ilmd.keys())
                if (!ilmd.value(key).isString() || ilmd.value(key).toString().isEmpty())
                    faults << key + QStringLiteral(" is not a text");
            e.lotNumber = ilmd.value(lotKey).toString();
            e.expiryDate = ilmd.value(expiryKey).toString();
            checkDate(e.expiryDate, faults);
        }
        // The event is kept even if it caused faults, so the number of events still matches the
        // document.
        doc.events << e;
    }
    return doc;
}

// The text of the element the reader stands on, which must hold nothing but text.
inline QString elementText(QXmlStreamReader &xml)
{
    // Leaves the reader on the element's end tag, as the readNextStartElement() loops expect. A
    // child element puts the reader into an error state, which ends those loops and is reported by
    // readXml() at the end.
    return xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

// Expects exactly one child, an <id> in no namespace with text in it. Each child must be read or
// skipped to its end tag, or the loop would descend into it instead of stopping at the end of the
// parent.
inline QString xmlId(QXmlStreamReader &xml, const QString &what, QStringList &faults)
{
    QString id;
    int children = 0;
    while (xml.readNextStartElement()) {
        ++children;
        if (xml.name() == QLatin1String("id") && xml.namespaceUri().isEmpty())
            id = elementText(xml);
        else
            xml.skipCurrentElement();
    }
    if (children != 1 || id.isEmpty())
        faults << what + QStringLiteral(" is not <id>URI</id>");
    return id;
}

inline Epcis::Event readXmlEvent(QXmlStreamReader &xml, QStringList &faults)
{
    // The order of the standard's schema: the common part, then the object event's own.
    static const QStringList order{
        QStringLiteral("eventTime"), QStringLiteral("eventTimeZoneOffset"), QStringLiteral("eventID"),
        QStringLiteral("epcList"),   QStringLiteral("action"),              QStringLiteral("bizStep"),
        QStringLiteral("disposition"), QStringLiteral("readPoint"),         QStringLiteral("bizLocation"),
        QStringLiteral("ilmd"),
        QStringLiteral("tid"),       QStringLiteral("lock"),                QStringLiteral("writtenBy"),
        QStringLiteral("listName"),  QStringLiteral("gtin"),                QStringLiteral("serial"),
        QStringLiteral("serialSource"), QStringLiteral("scanText"),         QStringLiteral("otherAis")};
    Epcis::Event e;
    // Position in the order list of the last element accepted; -1 means none so far.
    int last = -1;
    while (xml.readNextStartElement()) {
        // Copied into a QString because the reader's own view of the name does not outlast the
        // next read, and the name is still used after elementText().
        const QString name = xml.name().toString();
        const bool own = xml.namespaceUri() == Epcis::ownNamespace;
        const int at = order.indexOf(name);
        // The project's own names must come in its namespace and the standard's names in none; the
        // test below compares this flag with the namespace actually found.
        const bool ownName = name == QLatin1String("tid") || name == QLatin1String("lock")
                             || name == QLatin1String("writtenBy") || name == QLatin1String("listName")
                             || scanNames().contains(name);
        // Positions must strictly rise, which catches both repeats and wrong order: bizStep (5)
        // after disposition (6) is faulted, and so is a second bizStep. A rejected element is
        // skipped unread and leaves last as it was, so the elements after it are judged as if it
        // were not there.
        if (at < 0 || at <= last || ownName != own || (!own && !xml.namespaceUri().isEmpty())) {
            faults << QStringLiteral("element %1 {%2} out of place").arg(name, xml.namespaceUri().toString());
            xml.skipCurrentElement();
            continue;
        }
        // From here on the name is known to be in the order list. The chain below names all of
        // them but the lock, which is why its final else can store the lock without a test; a name
        // added to the list needs its own branch.
        last = at;
        if (name == QLatin1String("eventTime"))
            e.eventTime = utcTime(elementText(xml), faults);
        else if (name == QLatin1String("eventTimeZoneOffset")) {
            if (!Epcis::parseOffset(elementText(xml), e.offsetSeconds))
                faults << QStringLiteral("eventTimeZoneOffset is not +hh:mm");
        } else if (name == QLatin1String("eventID"))
            e.eventId = elementText(xml);
        else if (name == QLatin1String("epcList")) {
            QStringList epcs;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("epc"))
                    epcs << elementText(xml);
                else
                    xml.skipCurrentElement();
            }
            if (epcs.size() != 1)
                faults << QStringLiteral("epcList does not hold one EPC");
            // value(0) gives an empty string for an empty list, where an index access would be out
            // of range.
            e.epc = epcs.value(0);
        } else if (name == QLatin1String("action"))
            e.action = elementText(xml);
        else if (name == QLatin1String("bizStep") || name == QLatin1String("disposition")) {
            // The XML binding writes the CBV's URIs, as the standard's examples do.
            const QString uri = elementText(xml);
            const bool step = name == QLatin1String("bizStep");
            const QString word = Epcis::cbvWord(uri);
            // Takes the word out of the URI and builds the URI again from it. Only a URI in
            // exactly the expected form survives the round trip, and a disposition URI inside
            // bizStep is measured against the bizStep form.
            if (uri != (step ? Epcis::bizStepUri(word) : Epcis::dispositionUri(word)))
                faults << QStringLiteral("%1 %2 is not a CBV URI").arg(name, uri);
            (step ? e.bizStep : e.disposition) = word;
        } else if (name == QLatin1String("readPoint"))
            e.readPoint = xmlId(xml, name, faults);
        else if (name == QLatin1String("bizLocation"))
            e.bizLocation = xmlId(xml, name, faults);
        else if (name == QLatin1String("writtenBy"))
            e.writtenBy = elementText(xml);
        else if (name == QLatin1String("tid"))
            e.tid = elementText(xml);
        else if (name == QLatin1String("listName"))
            e.listName = elementText(xml);
        else if (name == QLatin1String("ilmd")) {
            // The CBV's master data in its namespace: the lot, then the expiry date.
            int lastMda = -1;
            static const QStringList mdaOrder{QStringLiteral("lotNumber"), QStringLiteral("itemExpirationDate")};
            while (xml.readNextStartElement()) {
                const int mda = mdaOrder.indexOf(xml.name().toString());
                if (mda <= lastMda || xml.namespaceUri() != Epcis::mdaNamespace) {
                    faults << QStringLiteral("ilmd element %1 {%2} out of place")
                                  .arg(xml.name().toString(), xml.namespaceUri().toString());
                    xml.skipCurrentElement();
                    continue;
                }
                lastMda = mda;
                (mda == 0 ? e.lotNumber : e.expiryDate) = elementText(xml);
            }
            // Still -1 when no child was accepted, so an ilmd holding nothing but misplaced
            // elements is reported here too.
            if (lastMda < 0)
                faults << QStringLiteral("an empty ilmd");
            checkDate(e.expiryDate, faults);
        } else if (scanNames().contains(name)) {
            // Paired by index with scanNames(), like the array in readJson().
            QString *const scanned[] = {&e.gtin, &e.serial, &e.serialSource, &e.scanText, &e.otherAis};
            *scanned[scanNames().indexOf(name)] = elementText(xml);
        } else
            e.lock = elementText(xml);
    }
    // Since last only grows, a value below the position of readPoint (7) means that neither the
    // read point nor anything after it was accepted.
    if (last < order.indexOf(QStringLiteral("readPoint")))
        faults << QStringLiteral("event %1 lacks fields").arg(e.eventId);
    return e;
}

inline Document readXml(const QByteArray &data, QStringList &faults)
{
    Document doc;
    QXmlStreamReader xml(data);
    // The first readNextStartElement() enters the root. Without the right root nothing below it
    // can be judged, so reading stops with this one fault.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EPCISDocument")
        || xml.namespaceUri() != Epcis::xmlNamespace) {
        faults << QStringLiteral("the root is not {urn:epcglobal:epcis:xsd:2}EPCISDocument");
        return doc;
    }
    if (xml.attributes().value(QLatin1String("schemaVersion")) != QLatin1String("2.0"))
        faults << QStringLiteral("schemaVersion is not 2.0");
    doc.creationDate = xml.attributes().value(QLatin1String("creationDate")).toString();
    utcTime(doc.creationDate, faults);
    // Each readNextStartElement() in the condition also moves the reader one level down, so the
    // order of the tests is the path through the document. After it the reader stands on
    // EventList, ready for the loop over its children.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EPCISBody") || !xml.namespaceUri().isEmpty()
        || !xml.readNextStartElement() || xml.name() != QLatin1String("EventList")) {
        faults << QStringLiteral("no EPCISBody/EventList");
        return doc;
    }
    // Ends at the closing tag of EventList, or at once if the reader is in an error state.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("ObjectEvent")) {
            faults << QStringLiteral("%1 in the event list").arg(xml.name().toString());
            xml.skipCurrentElement();
            continue;
        }
        doc.events << readXmlEvent(xml, faults);
    }
    // Reads on to the end so that malformed XML after the event list is noticed too. An error also
    // makes atEnd() true, so the loop ends on a broken or truncated document, and the check below
    // reports it together with any error raised inside an event.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        faults << QStringLiteral("XML: ") + xml.errorString();
    return doc;
}

} // namespace epcisdoc
