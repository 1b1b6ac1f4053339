#include "station/initdata.h"

#include "config/configreader.h"
#include "journal/journal.h"
#include "station/gs1list.h"

namespace {

const char defaultFirstEpc[] = "3012D89B7009DFC000002711";
constexpr int EpcDigits = 24;

QString section()
{
    return QStringLiteral("InitData");
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A number of a GS1 list. Strict where it makes the EPCs: a bad one would make other
// EPCs, so it refuses the list. Else (kept for the dialog only) a bad one gives `fallback`.
template<typename T>
T gs1Number(ConfigReader &config, InitDataValues &values, bool strict, const char *key, T fallback, qint64 min,
            qint64 max)
{
    const QString name = QLatin1String(key);
    const QString text = config.text(section(), name, QString());
    if (text.isEmpty())
        return fallback;
    const std::optional<qint64> number = ConfigReader::wholeNumber(text);
    if (number && *number >= min && *number <= max)
        return T(*number);
    if (strict) {
        const QString what = number ? QCoreApplication::translate("ConfigReader", "不在 %1 到 %2 之间").arg(min).arg(max)
                                    : QCoreApplication::translate("ConfigReader", "不是整数");
        const QString problem = config.refuse(section(), name, text, what);
        if (values.refusal.isEmpty())
            values.refusal = problem;
    }
    return fallback;
}

} // namespace

bool parseEpcDigits(const char *text, qsizetype size, unsigned char out[12])
{
    if (size != EpcDigits)
        return false;
    unsigned char bytes[12];
    for (int i = 0; i < 12; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    std::copy(bytes, bytes + 12, out);
    return true;
}

bool parseEpcDigits(QStringView text, unsigned char out[12])
{
    if (text.size() != EpcDigits)
        return false;
    char ascii[EpcDigits];
    for (int i = 0; i < EpcDigits; ++i) {
        const char16_t c = text.at(i).unicode();
        ascii[i] = c < 128 ? char(c) : '?';
    }
    return parseEpcDigits(ascii, EpcDigits, out);
}

InitDataValues loadInitData(ConfigReader &config)
{
    InitDataValues values{};
    auto refuse = [&](const char *key, const QString &text, const QString &what) {
        const QString problem = config.refuse(section(), QLatin1String(key), text, what);
        if (values.refusal.isEmpty())
            values.refusal = problem;
    };

    const QString first = config.text(section(), QStringLiteral("first_epc"), QLatin1String(defaultFirstEpc));
    if (!parseEpcDigits(first, values.firstEpc)) {
        refuse("first_epc", first, QCoreApplication::translate("ConfigReader", "不是24位十六进制数字的EPC"));
        parseEpcDigits(defaultFirstEpc, EpcDigits, values.firstEpc);
    }
    const QString scale = config.text(section(), QStringLiteral("scale"), QStringLiteral("Hex"));
    values.decimal = scale.compare(QLatin1String("Dec"), Qt::CaseInsensitive) == 0;
    if (!values.decimal && scale.compare(QLatin1String("Hex"), Qt::CaseInsensitive) != 0)
        refuse("scale", scale, QCoreApplication::translate("ConfigReader", "不是 Hex 或 Dec"));
    // 0 is an empty list, as asked; what writes nothing is no wrong EPC.
    values.number = qint32(config.integer(section(), QStringLiteral("number"), 10000, 0, MaxListRows));

    const QString scheme = config.text(section(), QStringLiteral("scheme"), QString());
    if (scheme.isEmpty() || scheme.compare(listSchemeName(ListScheme::Counter), Qt::CaseInsensitive) == 0)
        values.scheme = ListScheme::Counter;
    else if (scheme.compare(listSchemeName(ListScheme::Sgtin96), Qt::CaseInsensitive) == 0)
        values.scheme = ListScheme::Sgtin96;
    else if (scheme.compare(listSchemeName(ListScheme::Grai96), Qt::CaseInsensitive) == 0)
        values.scheme = ListScheme::Grai96;
    else
        refuse("scheme", scheme, QCoreApplication::translate("ConfigReader", "不是 Counter、SGTIN-96 或 GRAI-96"));

    values.gtin = config.text(section(), QStringLiteral("gtin"), QString());
    values.companyPrefix = config.text(section(), QStringLiteral("company_prefix"), QString());
    values.assetType = config.text(section(), QStringLiteral("asset_type"), QString());
    // The GS1 numbers are checked where they make the EPCs; a counting list keeps
    // them for the dialog only, where a bad one gives the dialog's default.
    const bool sgtin = values.scheme == ListScheme::Sgtin96;
    const bool gs1 = values.scheme != ListScheme::Counter;
    values.prefixDigits = gs1Number(config, values, sgtin, "prefix_digits", 7, 6, 12);
    values.filter = gs1Number(config, values, sgtin, "filter", 0u, 0, 7);
    values.firstSerial = gs1Number(config, values, gs1, "first_serial", quint64(0), 0, Q_INT64_C(999999999999999999));
    // One line of plain text: spaces run together, controls of any kind are none of a name.
    QString name;
    for (const QChar c : config.text(section(), QStringLiteral("name"), QString()))
        name += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QLatin1Char(' ') : c;
    values.name = name.simplified().left(ListIdentity::maxListName);
    return values;
}

InitDataValues loadInitData()
{
    ConfigReader config;
    return loadInitData(config);
}

bool saveInitData(const InitDataValues &values, QString *error)
{
    const QString path = ConfigReader::defaultPath();
    QString why;
    IniFile file = IniFile::load(path, &why);
    auto set = [&](const char *key, const QString &value) { file.setValue(section(), QLatin1String(key), value); };
    if (why.isEmpty()) {
        set("first_epc", QString::fromLatin1(
                             QByteArray(reinterpret_cast<const char *>(values.firstEpc), 12).toHex().toUpper()));
        set("scale", values.decimal ? QStringLiteral("Dec") : QStringLiteral("Hex"));
        set("number", QString::number(values.number));
        // A counting list leaves the GS1 keys as they are, so the dialog offers the
        // last GS1 input again; a file that never had a GS1 list gets no new keys.
        if (values.scheme != ListScheme::Counter || file.contains(section(), QStringLiteral("scheme")))
            set("scheme", listSchemeName(values.scheme));
        if (values.scheme == ListScheme::Sgtin96) {
            set("gtin", values.gtin);
            set("prefix_digits", QString::number(values.prefixDigits));
            set("filter", QString::number(values.filter));
        } else if (values.scheme == ListScheme::Grai96) {
            set("company_prefix", values.companyPrefix);
            set("asset_type", values.assetType);
        }
        if (values.scheme != ListScheme::Counter)
            set("first_serial", QString::number(values.firstSerial));
        if (file.save(path, why))
            return true;
    }
    if (error)
        *error = QCoreApplication::translate("ConfigReader", "序列表设置未能保存到 %1：%2").arg(path, why);
    return false;
}
