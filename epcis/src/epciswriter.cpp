/*
 * Turns events into an EPCIS 2.0 document, as JSON-LD or XML, with makeWriter() choosing which. A
 * caller runs begin() once, write() for each event and finish() once; finish() closes the open
 * brackets or tags and sends what is still buffered. Both writers collect text in m_buffer and
 * pass it to the device when it reaches 64 KiB. None of these calls returns a result: a failure is
 * remembered in m_ok, so ok() gives the final answer only after finish(). The two forms carry the
 * same event fields, so a field added to one needs its counterpart in the other.
 */
#include "epcis/epciswriter.h"

#include <QIODevice>

namespace Epcis {

// Gives the device's own message. A failure found by the writer itself, such as a character XML
// cannot carry, is visible through ok() but sets no text on the device.
QString Writer::errorText() const
{
    return m_out ? m_out->errorString() : QString();
}

namespace {

// JSON-LD, written by hand so the keys keep the order of the standard's examples
// (@context first, as JSON-LD readers expect) and nothing is held but a buffer.
class JsonLdWriter : public Writer
{
public:
    explicit JsonLdWriter(QIODevice *out) : Writer(out) { m_buffer.reserve(80 * 1024); }

    // Leaves the eventList array open for write() to fill and finish() to close. The second
    // context entry binds the prefix that the extension keys in write() use.
    void begin(const QDateTime &creationDate) override
    {
        m_buffer += "{\n  \"@context\": [\n    ";
        string(contextUrl);
        m_buffer += ",\n    {";
        string(ownPrefix);
        m_buffer += ": ";
        string(ownNamespace);
        m_buffer += "}\n  ],\n  \"type\": \"EPCISDocument\",\n  \"schemaVersion\": \"2.0\",\n  \"creationDate\": ";
        string(timeText(creationDate));
        m_buffer += ",\n  \"epcisBody\": {\n    \"eventList\": [";
    }

    void write(const Event &e) override
    {
        // The separator goes before an event and not after it, because write() cannot know whether
        // another one follows.
        m_buffer += m_first ? "\n      {" : ",\n      {";
        m_first = false;
        // The brace has just been opened, so this first member goes without the leading comma; the
        // other members bring their own.
        field("type", QStringLiteral("ObjectEvent"), false);
        field("eventID", e.eventId);
        field("eventTime", timeText(e.eventTime));
        field("eventTimeZoneOffset", offsetText(e.offsetSeconds));
        m_buffer += ",\n        \"epcList\": [";
        string(e.epc);
        m_buffer += ']';
        field("action", e.action);
        field("bizStep", e.bizStep);
        field("disposition", e.disposition);
        idObject("readPoint", e.readPoint);
        if (!e.bizLocation.isEmpty())
            idObject("bizLocation", e.bizLocation);
        if (!e.lotNumber.isEmpty() || !e.expiryDate.isEmpty()) {
            // The standard's context names the CBV's master data prefix: no context of our own needed.
            m_buffer += ",\n        \"ilmd\": {";
            const std::pair<const char *, const QString *> attributes[] = {{"lotNumber", &e.lotNumber},
                                                                           {"itemExpirationDate", &e.expiryDate}};
            // Tracks whether a comma is due inside ilmd. With only an expiry date the lot number
            // is skipped, and the date must then come without one.
            bool first = true;
            for (const auto &[name, value] : attributes) {
                if (value->isEmpty())
                    continue;
                m_buffer += first ? "" : ", ";
                first = false;
                string(mdaPrefix + QLatin1Char(':') + QLatin1String(name));
                m_buffer += ": ";
                string(*value);
            }
            m_buffer += '}';
        }
        // Extension members are left out when empty, so a reader sees no key instead of an empty
        // string.
        if (!e.tid.isEmpty()) {
            m_buffer += ",\n        ";
            string(ownPrefix + QStringLiteral(":tid"));
            m_buffer += ": ";
            string(e.tid);
        }
        if (!e.lock.isEmpty()) {
            m_buffer += ",\n        ";
            string(ownPrefix + QStringLiteral(":lock"));
            m_buffer += ": ";
            string(e.lock);
        }
        if (!e.writtenBy.isEmpty()) {
            m_buffer += ",\n        ";
            string(ownPrefix + QStringLiteral(":writtenBy"));
            m_buffer += ": ";
            string(e.writtenBy);
        }
        if (!e.listName.isEmpty()) {
            m_buffer += ",\n        ";
            string(ownPrefix + QStringLiteral(":listName"));
            m_buffer += ": ";
            string(e.listName);
        }
        const std::pair<const char *, const QString *> scanned[] = {{"gtin", &e.gtin}, {"serial", &e.serial},
                                                                    {"serialSource", &e.serialSource},
                                                                    {"scanText", &e.scanText}, {"otherAis", &e.otherAis}};
        for (const auto &[name, value] : scanned) {
            if (value->isEmpty())
                continue;
            m_buffer += ",\n        ";
            string(ownPrefix + QLatin1Char(':') + QLatin1String(name));
            m_buffer += ": ";
            string(*value);
        }
        m_buffer += "\n      }";
        // Checked between events only, so the buffer can pass 64 KiB by the length of one event.
        flushIfFull();
    }

    void finish() override
    {
        // With no event written the bracket closes at once, giving "eventList": [] on one line.
        m_buffer += m_first ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n";
        flush();
    }

    bool ok() const override { return m_ok; }

private:
    // The key is copied without escaping, so it must be a literal that needs none; only the value
    // goes through string().
    void field(const char *key, const QString &value, bool comma = true)
    {
        m_buffer += comma ? ",\n        \"" : "\n        \"";
        m_buffer += key;
        m_buffer += "\": ";
        string(value);
    }

    // Starts with a comma in every case, so it cannot write the first member of an object.
    void idObject(const char *key, const QString &id)
    {
        m_buffer += ",\n        \"";
        m_buffer += key;
        m_buffer += "\": {\"id\": ";
        string(id);
        m_buffer += '}';
    }

    // A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
    void string(const QString &value)
    {
        // The usual value is plain ASCII with nothing to escape: copied over in one piece.
        const qsizetype size = value.size();
        const QChar *units = value.constData();
        qsizetype plain = 0;
        while (plain < size) {
            // One UTF-16 unit equals one output byte only below 0x80; a single other unit sends
            // the whole value down the slower path.
            const char16_t u = units[plain].unicode();
            if (u >= 0x80 || u < 0x20 || u == '"' || u == '\\')
                break;
            ++plain;
        }
        if (plain == size) {
            const qsizetype at = m_buffer.size();
            // Room for the text and its two quotes: abc takes 5 bytes. The pointer is fetched
            // after the resize, which may move the data.
            m_buffer.resize(at + size + 2);
            char *out = m_buffer.data() + at;
            *out++ = '"';
            for (qsizetype i = 0; i < size; ++i)
                *out++ = char(units[i].unicode());
            *out = '"';
            return;
        }
        m_buffer += '"';
        // In UTF-8 the bytes of a non-ASCII character are all 0x80 or above, so the byte-wise
        // tests below cannot mistake one for a quote, a backslash or a control character.
        const QByteArray utf8 = value.toUtf8();
        for (const char c : utf8) {
            // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
            // pass for a control character.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_buffer += '\\';
                m_buffer += c;
            } else if (u < 0x20) {
                static const char digits[] = "0123456789abcdef";
                m_buffer += "\\u00";
                m_buffer += digits[u >> 4];
                m_buffer += digits[u & 15];
            } else {
                m_buffer += c;
            }
        }
        m_buffer += '"';
    }

    void flushIfFull()
    {
        if (m_buffer.size() >= 64 * 1024)
            flush();
    }

    void flush()
    {
        // A short write counts as failure just like -1. After a failure nothing more is sent, yet
        // the buffer is still emptied, so it does not grow for the rest of the document.
        if (m_ok && m_out->write(m_buffer) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
    }

    QByteArray m_buffer;
    // True until the first write(); it picks the separator there and the closing text in finish().
    bool m_first = true;
    bool m_ok = true;
};

// XML, written by hand in the layout QXmlStreamWriter gives with auto-formatting (four spaces a level), into a
// buffer handed to the device in pieces.
class XmlWriter : public Writer
{
public:
    explicit XmlWriter(QIODevice *out) : Writer(out) { m_buffer.reserve(80 * 1024); }

    // Stops inside the EventList start tag, without its '>'. The first write() supplies that
    // character, or finish() turns the tag into an empty element.
    void begin(const QDateTime &creationDate) override
    {
        m_buffer += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<epcis:EPCISDocument xmlns:epcis=\"";
        escaped(xmlNamespace, true);
        m_buffer += "\" xmlns:";
        escaped(ownPrefix, true);
        m_buffer += "=\"";
        escaped(ownNamespace, true);
        m_buffer += "\" schemaVersion=\"2.0\" creationDate=\"";
        escaped(timeText(creationDate), true);
        m_buffer += "\">\n    <EPCISBody>\n        <EventList";
    }

    void write(const Event &e) override
    {
        // The leading '>' completes the start tag that begin() left open, so it must appear
        // exactly once.
        m_buffer += m_first ? ">\n            <ObjectEvent>" : "\n            <ObjectEvent>";
        m_first = false;
        element("eventTime", timeText(e.eventTime));
        element("eventTimeZoneOffset", offsetText(e.offsetSeconds));
        element("eventID", e.eventId);
        m_buffer += "\n                <epcList>\n                    <epc>";
        escaped(e.epc, false);
        m_buffer += "</epc>\n                </epcList>";
        element("action", e.action);
        // The CBV's URI: its prefix, then the word.
        static const QString bizStepPrefix = bizStepUri(QString());
        // Static, so each prefix is built once and not again for every event.
        static const QString dispositionPrefix = dispositionUri(QString());
        // Prefix and word are escaped one after the other into the buffer, which saves joining
        // them into a new string. The JSON-LD form writes the bare word instead.
        element("bizStep", bizStepPrefix, e.bizStep);
        element("disposition", dispositionPrefix, e.disposition);
        idElement("readPoint", e.readPoint);
        if (!e.bizLocation.isEmpty())
            idElement("bizLocation", e.bizLocation);
        if (!e.lotNumber.isEmpty() || !e.expiryDate.isEmpty()) {
            // Declared where it is used, as the stream writer does: a document without instance master data is
            // the same as before.
            m_buffer += "\n                <ilmd xmlns:";
            escaped(mdaPrefix, true);
            m_buffer += "=\"";
            escaped(mdaNamespace, true);
            m_buffer += "\">";
            // The outer condition guarantees at least one of the two, so ilmd is never written
            // empty.
            if (!e.lotNumber.isEmpty())
                mdaElement("lotNumber", e.lotNumber);
            if (!e.expiryDate.isEmpty())
                mdaElement("itemExpirationDate", e.expiryDate);
            m_buffer += "\n                </ilmd>";
        }
        if (!e.tid.isEmpty())
            ownElement("tid", e.tid);
        if (!e.lock.isEmpty())
            ownElement("lock", e.lock);
        if (!e.writtenBy.isEmpty())
            ownElement("writtenBy", e.writtenBy);
        if (!e.listName.isEmpty())
            ownElement("listName", e.listName);
        const std::pair<const char *, const QString *> scanned[] = {{"gtin", &e.gtin}, {"serial", &e.serial},
                                                                    {"serialSource", &e.serialSource},
                                                                    {"scanText", &e.scanText}, {"otherAis", &e.otherAis}};
        for (const auto &[name, value] : scanned)
            if (!value->isEmpty())
                ownElement(name, *value);
        m_buffer += "\n            </ObjectEvent>";
        flushIfFull();
    }

    void finish() override
    {
        // Without events the open tag becomes <EventList/>; otherwise the list gets its own end
        // tag.
        m_buffer += m_first ? "/>\n    </EPCISBody>\n</epcis:EPCISDocument>\n"
                            : "\n        </EventList>\n    </EPCISBody>\n</epcis:EPCISDocument>\n";
        flush();
    }

    bool ok() const override { return m_ok; }

private:
    // Writes `text` and then `more` as one run of content. The name is copied unescaped into both
    // tags, so it must already be a valid XML name.
    void element(const char *name, const QString &text, const QString &more = QString())
    {
        m_buffer += "\n                <";
        m_buffer += name;
        m_buffer += '>';
        escaped(text, false);
        if (!more.isEmpty())
            escaped(more, false);
        m_buffer += "</";
        m_buffer += name;
        m_buffer += '>';
    }

    // Relies on the prefix that begin() binds on the root element, so it works anywhere in the
    // document.
    void ownElement(const char *name, const QString &text)
    {
        m_buffer += "\n                <";
        escaped(ownPrefix, false);
        m_buffer += ':';
        m_buffer += name;
        m_buffer += '>';
        escaped(text, false);
        m_buffer += "</";
        escaped(ownPrefix, false);
        m_buffer += ':';
        m_buffer += name;
        m_buffer += '>';
    }

    // Valid only inside ilmd, the element that declares this prefix, and therefore indented one
    // level deeper than ownElement().
    void mdaElement(const char *name, const QString &text)
    {
        m_buffer += "\n                    <";
        escaped(mdaPrefix, false);
        m_buffer += ':';
        m_buffer += name;
        m_buffer += '>';
        escaped(text, false);
        m_buffer += "</";
        escaped(mdaPrefix, false);
        m_buffer += ':';
        m_buffer += name;
        m_buffer += '>';
    }

    void idElement(const char *name, const QString &id)
    {
        m_buffer += "\n                <";
        m_buffer += name;
        m_buffer += ">\n                    <id>";
        escaped(id, false);
        m_buffer += "</id>\n                </";
        m_buffer += name;
        m_buffer += '>';
    }

    // Text or an attribute's value as QXmlStreamWriter escapes it; a character XML cannot carry fails the
    // document, as it fails there.
    void escaped(const QString &value, bool attribute)
    {
        const qsizetype size = value.size();
        const QChar *units = value.constData();
        qsizetype plain = 0;
        while (plain < size) {
            const char16_t u = units[plain].unicode();
            // Tab, line feed and carriage return fall below 0x20 too, so they take the slower
            // path, where text and attributes differ. An apostrophe needs no escape, since the
            // attributes here are written in double quotes.
            if (u >= 0x80 || u < 0x20 || u == '<' || u == '>' || u == '&' || u == '"')
                break;
            ++plain;
        }
        if (plain == size) {
            const qsizetype at = m_buffer.size();
            // No quotes are added here, unlike in string(): the caller writes whatever surrounds
            // the value.
            m_buffer.resize(at + size);
            char *out = m_buffer.data() + at;
            for (qsizetype i = 0; i < size; ++i)
                out[i] = char(units[i].unicode());
            return;
        }
        QString text;
        text.reserve(size + 16);
        for (qsizetype i = 0; i < size; ++i) {
            const QChar c = units[i];
            switch (c.unicode()) {
            case '<': text += QLatin1String("&lt;"); break;
            case '>': text += QLatin1String("&gt;"); break;
            case '&': text += QLatin1String("&amp;"); break;
            case '"': text += QLatin1String("&quot;"); break;
            // An XML parser turns a raw tab or line break in an attribute into a space; a
            // character reference keeps it. In element text the character is written as it is.
            case '\t': text += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
            case '\n': text += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
            case '\r': text += attribute ? QLatin1String("&#13;") : QLatin1String("\r"); break;
            default:
                // The character is dropped and the document marked as failed, so flush() sends
                // nothing further, though pieces already handed over stay on the device. A group
                // separator (0x1D) in scanText fails an XML document this way, while the JSON-LD
                // writer escapes it.
                if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
                    m_ok = false;
                else
                    text += c;
            }
        }
        m_buffer += text.toUtf8();
    }

    void flushIfFull()
    {
        if (m_buffer.size() >= 64 * 1024)
            flush();
    }

    void flush()
    {
        // m_ok is tested first, so text buffered before or after a refused character does not
        // reach the device.
        if (m_ok && m_out->write(m_buffer) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
    }

    QByteArray m_buffer;
    bool m_first = true;
    bool m_ok = true;
};

} // namespace

// A format other than Xml gives JSON-LD. The device must stay usable until finish() has returned,
// because the last piece is written there.
std::unique_ptr<Writer> makeWriter(Format format, QIODevice *out)
{
    if (format == Format::Xml)
        return std::make_unique<XmlWriter>(out);
    return std::make_unique<JsonLdWriter>(out);
}

} // namespace Epcis
