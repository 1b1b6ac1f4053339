#include "epcis/epcisevent.h"

#include <gs1/epc.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace Epcis {

namespace {

const QString bizStepPrefix = QStringLiteral("urn:epcglobal:cbv:bizstep:");
const QString dispositionPrefix = QStringLiteral("urn:epcglobal:cbv:disp:");
// The web forms the JSON-LD context expands the bare words to.
const QString bizStepWebPrefix = QStringLiteral("https://ref.gs1.org/cbv/BizStep-");
const QString dispositionWebPrefix = QStringLiteral("https://ref.gs1.org/cbv/Disp-");

// The namespace of this project's event IDs.
const QUuid eventIdNamespace(QStringLiteral("19f1016e-c06c-4c5a-a051-400470f85730"));

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString bizStepUri(const QString &word)
{
    return bizStepPrefix + word;
}

QString dispositionUri(const QString &word)
{
    return dispositionPrefix + word;
}

QString cbvWord(const QString &value)
{
    for (const QString &prefix : {bizStepPrefix, dispositionPrefix, bizStepWebPrefix, dispositionWebPrefix}) {
        if (value.startsWith(prefix))
            return value.mid(prefix.size());
    }
    return value;
}

Format formatForPath(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? Format::Xml : Format::JsonLd;
}

bool Event::operator==(const Event &o) const
{
    return eventId == o.eventId && eventTime == o.eventTime && offsetSeconds == o.offsetSeconds && epc == o.epc
           && tid == o.tid && lock == o.lock && readPoint == o.readPoint && bizLocation == o.bizLocation && action == o.action
           && bizStep == o.bizStep && disposition == o.disposition && writtenBy == o.writtenBy;
}

QString epcUri(const QString &hex)
{
    // Longer than any EPC a Gen2 tag holds (496 bits): refused.
    if (hex.isEmpty() || hex.size() % 2 != 0 || hex.size() > 124)
        return QString();
    uint8_t bytes[62];
    const int size = int(hex.size() / 2);
    for (int i = 0; i < size; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return QString();
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    char uri[gs1::MaxUriLength];
    const size_t length = gs1::writePureIdentityUri(bytes, size_t(size), uri, sizeof uri);
    if (length > 0)
        return QString::fromLatin1(uri, qsizetype(length));
    return QStringLiteral("urn:epc:raw:%1.x%2").arg(size * 8).arg(hex.toUpper());
}

QString eventId(const QString &journalName, qint64 rowId)
{
    const QString name = journalName + QLatin1Char('/') + QString::number(rowId);
    return QStringLiteral("urn:uuid:") + QUuid::createUuidV5(eventIdNamespace, name).toString(QUuid::WithoutBraces);
}

QString handEventId(const QString &journalName, qint64 writeId)
{
    const QString name = journalName + QStringLiteral("/hand/") + QString::number(writeId);
    return QStringLiteral("urn:uuid:") + QUuid::createUuidV5(eventIdNamespace, name).toString(QUuid::WithoutBraces);
}

QString stationReadPoint(const QString &station)
{
    return QStringLiteral("urn:tagmill:station:") + QString::fromLatin1(QUrl::toPercentEncoding(station));
}

bool isUri(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:[^\\s\\x00-\\x1f\\x7f]+$"));
    return text.size() <= 2048 && form.match(text).hasMatch() && QUrl(text, QUrl::StrictMode).isValid();
}

QString timeText(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString offsetText(int seconds)
{
    const int minutes = qAbs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

bool parseOffset(const QString &text, int &seconds)
{
    static const QRegularExpression form(QStringLiteral("^([+-])(\\d\\d):(\\d\\d)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch() || m.captured(2).toInt() > 14 || m.captured(3).toInt() > 59)
        return false;
    seconds = (m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60) * (m.captured(1) == QLatin1String("-") ? -1 : 1);
    return true;
}

} // namespace Epcis
