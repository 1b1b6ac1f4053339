#include "epcis/epciswriter.h"

#include <QIODevice>
#include <QXmlStreamWriter>

namespace Epcis {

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
    explicit JsonLdWriter(QIODevice *out) : Writer(out) {}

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
        m_buffer += m_first ? "\n      {" : ",\n      {";
        m_first = false;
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
        m_buffer += "\n      }";
        flushIfFull();
    }

    void finish() override
    {
        m_buffer += m_first ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n";
        flush();
    }

    bool ok() const override { return m_ok; }

private:
    void field(const char *key, const QString &value, bool comma = true)
    {
        m_buffer += comma ? ",\n        \"" : "\n        \"";
        m_buffer += key;
        m_buffer += "\": ";
        string(value);
    }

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
        m_buffer += '"';
        const QByteArray utf8 = value.toUtf8();
        for (const char c : utf8) {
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
        if (m_ok && m_out->write(m_buffer) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
    }

    QByteArray m_buffer;
    bool m_first = true;
    bool m_ok = true;
};

class XmlWriter : public Writer
{
public:
    explicit XmlWriter(QIODevice *out) : Writer(out), m_xml(out) { m_xml.setAutoFormatting(true); }

    void begin(const QDateTime &creationDate) override
    {
        m_xml.writeStartDocument();
        m_xml.writeNamespace(xmlNamespace, QStringLiteral("epcis"));
        m_xml.writeNamespace(ownNamespace, ownPrefix);
        m_xml.writeStartElement(xmlNamespace, QStringLiteral("EPCISDocument"));
        m_xml.writeAttribute(QStringLiteral("schemaVersion"), QStringLiteral("2.0"));
        m_xml.writeAttribute(QStringLiteral("creationDate"), timeText(creationDate));
        // The standard's elements below the document are unqualified.
        m_xml.writeStartElement(QStringLiteral("EPCISBody"));
        m_xml.writeStartElement(QStringLiteral("EventList"));
    }

    void write(const Event &e) override
    {
        m_xml.writeStartElement(QStringLiteral("ObjectEvent"));
        m_xml.writeTextElement(QStringLiteral("eventTime"), timeText(e.eventTime));
        m_xml.writeTextElement(QStringLiteral("eventTimeZoneOffset"), offsetText(e.offsetSeconds));
        m_xml.writeTextElement(QStringLiteral("eventID"), e.eventId);
        m_xml.writeStartElement(QStringLiteral("epcList"));
        m_xml.writeTextElement(QStringLiteral("epc"), e.epc);
        m_xml.writeEndElement();
        m_xml.writeTextElement(QStringLiteral("action"), e.action);
        m_xml.writeTextElement(QStringLiteral("bizStep"), bizStepUri(e.bizStep));
        m_xml.writeTextElement(QStringLiteral("disposition"), dispositionUri(e.disposition));
        idElement(QStringLiteral("readPoint"), e.readPoint);
        if (!e.bizLocation.isEmpty())
            idElement(QStringLiteral("bizLocation"), e.bizLocation);
        if (!e.tid.isEmpty())
            m_xml.writeTextElement(ownNamespace, QStringLiteral("tid"), e.tid);
        if (!e.lock.isEmpty())
            m_xml.writeTextElement(ownNamespace, QStringLiteral("lock"), e.lock);
        if (!e.writtenBy.isEmpty())
            m_xml.writeTextElement(ownNamespace, QStringLiteral("writtenBy"), e.writtenBy);
        m_xml.writeEndElement();
    }

    void finish() override { m_xml.writeEndDocument(); }

    bool ok() const override { return !m_xml.hasError(); }

private:
    void idElement(const QString &name, const QString &id)
    {
        m_xml.writeStartElement(name);
        m_xml.writeTextElement(QStringLiteral("id"), id);
        m_xml.writeEndElement();
    }

    QXmlStreamWriter m_xml;
};

} // namespace

std::unique_ptr<Writer> makeWriter(Format format, QIODevice *out)
{
    if (format == Format::Xml)
        return std::make_unique<XmlWriter>(out);
    return std::make_unique<JsonLdWriter>(out);
}

} // namespace Epcis
