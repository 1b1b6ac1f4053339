#include "settings.h"

#include "connectionsettings.h"
#include "hex.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

const char defaultFirstEpc[] = "3012D89B7009DFC000002711";

// Always relative: the file lives in the working directory of the station.
QSettings openConfig()
{
    return QSettings(QStringLiteral("config.ini"), QSettings::IniFormat);
}

// The INI reader splits a value at commas into a list; text keys want the
// text as it stood in the file.
QString textValue(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QVariant value = settings.value(key, fallback);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// A value from the file is text; one set by this process earlier may still be
// the number it was set as (QSettings shares its cache). A list is no number.
QString numberText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return QString();
    return value.toString().trimmed();
}

// Not a number gives 0, as does a negative one.
quint32 unsignedValue(const QSettings &settings, const QString &key, quint32 fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const uint number = numberText(value).toUInt(&ok);
    return ok ? number : 0;
}

qint32 integerValue(const QSettings &settings, const QString &key, qint32 fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int number = numberText(value).toInt(&ok);
    return ok ? number : 0;
}

} // namespace

WriteTimeout readWriteTimeout()
{
    QSettings settings = openConfig();
    const QString key = QStringLiteral("Write/timeout");
    if (!settings.contains(key))
        return {DefaultWriteTimeout, true, QString()};
    // Unlike the other integer keys, text that is no number is not taken as 0:
    // "1000ms" meant a pause, and 0 would be none at all.
    const QString text = textValue(settings, key, QString());
    bool ok = false;
    const int ms = numberText(settings.value(key)).toInt(&ok);
    if (!ok)
        return {DefaultWriteTimeout, false, text};
    return {ms, true, text};
}

int writeTimeout()
{
    return readWriteTimeout().ms;
}

void loadConnectionSettings(ConnectionSettings &s)
{
    QSettings settings = openConfig();
    settings.beginGroup(QStringLiteral("SendReader"));
    s.power = static_cast<quint8>(unsignedValue(settings, QStringLiteral("power"), 10));
    s.band = textValue(settings, QStringLiteral("freq"), QStringLiteral("US")) == QLatin1String("CN") ? 0 : 1;
    switch (integerValue(settings, QStringLiteral("baudrate"), 9600)) {
    case 9600: s.baudIndex = 0; break;
    case 19200: s.baudIndex = 1; break;
    case 38400: s.baudIndex = 2; break;
    case 57600: s.baudIndex = 3; break;
    case 115200: s.baudIndex = 4; break;
    default: break; // an unknown speed keeps the code of the latest valid load
    }
    s.offset = static_cast<quint8>(unsignedValue(settings, QStringLiteral("offset"), 2));
    const quint8 length = static_cast<quint8>(unsignedValue(settings, QStringLiteral("length"), 6));
    s.length = length > 12 ? 12 : length;
    s.offset2 = static_cast<quint8>(unsignedValue(settings, QStringLiteral("offset2"), 0));
    s.length2 = static_cast<quint8>(unsignedValue(settings, QStringLiteral("length2"), 4));
    settings.endGroup();
}

QString mappedPortName(const QString &port)
{
    // Only plain names can be keys; a path given directly is used as it is.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!plainName.match(port).hasMatch())
        return port;
    QSettings settings = openConfig();
    const QString device = textValue(settings, QStringLiteral("Ports/") + port, QString()).trimmed();
    return device.isEmpty() ? port : device;
}

namespace {

const char *schemeName(ListScheme scheme)
{
    switch (scheme) {
    case ListScheme::Sgtin96: return "SGTIN-96";
    case ListScheme::Grai96: return "GRAI-96";
    case ListScheme::Counter: break;
    }
    return "Counter";
}

// Anything but a GS1 scheme's name counts, as a file from before the schemes does.
ListScheme schemeOf(const QString &name)
{
    const QString n = name.trimmed();
    if (n.compare(QLatin1String("SGTIN-96"), Qt::CaseInsensitive) == 0)
        return ListScheme::Sgtin96;
    if (n.compare(QLatin1String("GRAI-96"), Qt::CaseInsensitive) == 0)
        return ListScheme::Grai96;
    return ListScheme::Counter;
}

// A serial that is not a whole number gives 0; the list checks its range.
quint64 serialValue(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const quint64 number = numberText(settings.value(key)).toULongLong(&ok);
    return ok ? number : 0;
}

} // namespace

InitDataValues loadInitData()
{
    QSettings settings = openConfig();
    settings.beginGroup(QStringLiteral("InitData"));
    InitDataValues values{};
    hexToBytes(textValue(settings, QStringLiteral("first_epc"), QLatin1String(defaultFirstEpc)), values.firstEpc,
               int(sizeof values.firstEpc));
    values.decimal = textValue(settings, QStringLiteral("scale"), QStringLiteral("Hex")) != QLatin1String("Hex");
    values.number = integerValue(settings, QStringLiteral("number"), 10000);
    values.scheme = schemeOf(textValue(settings, QStringLiteral("scheme"), QString()));
    values.gtin = textValue(settings, QStringLiteral("gtin"), QString()).trimmed();
    values.prefixDigits = integerValue(settings, QStringLiteral("prefix_digits"), 7);
    values.filter = unsignedValue(settings, QStringLiteral("filter"), 0);
    values.companyPrefix = textValue(settings, QStringLiteral("company_prefix"), QString()).trimmed();
    values.assetType = textValue(settings, QStringLiteral("asset_type"), QString()).trimmed();
    values.firstSerial = serialValue(settings, QStringLiteral("first_serial"));
    settings.endGroup();
    return values;
}

void saveInitData(const InitDataValues &values)
{
    QSettings settings = openConfig();
    settings.beginGroup(QStringLiteral("InitData"));
    settings.setValue(QStringLiteral("first_epc"), bytesToHex(values.firstEpc, 0, int(sizeof values.firstEpc)));
    settings.setValue(QStringLiteral("scale"), values.decimal ? QStringLiteral("Dec") : QStringLiteral("Hex"));
    settings.setValue(QStringLiteral("number"), QString::number(values.number));
    // A counting list leaves the GS1 keys as they are, so the dialog offers the
    // last GS1 input again; a file that never had a GS1 list gets no new keys.
    const QString scheme = QStringLiteral("scheme");
    if (values.scheme != ListScheme::Counter || settings.contains(scheme))
        settings.setValue(scheme, QLatin1String(schemeName(values.scheme)));
    if (values.scheme == ListScheme::Sgtin96) {
        settings.setValue(QStringLiteral("gtin"), values.gtin);
        settings.setValue(QStringLiteral("prefix_digits"), QString::number(values.prefixDigits));
        settings.setValue(QStringLiteral("filter"), QString::number(values.filter));
    } else if (values.scheme == ListScheme::Grai96) {
        settings.setValue(QStringLiteral("company_prefix"), values.companyPrefix);
        settings.setValue(QStringLiteral("asset_type"), values.assetType);
    }
    if (values.scheme != ListScheme::Counter)
        settings.setValue(QStringLiteral("first_serial"), QString::number(values.firstSerial));
    settings.endGroup();
    settings.sync();
}
