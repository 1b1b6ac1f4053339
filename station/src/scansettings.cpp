/*
 * Reads the Scan section of the configuration into a ScanSettings. readScanSettings takes the keys
 * one after another; a value it cannot accept goes to config.refuse and clears s.usable, and
 * reading goes on, so one pass can report several problems. The products path is stored before
 * readProducts opens it, and the fields of its rows go through gtin14Of and nameField before they
 * enter s.products. Nothing here sets usable back to true, so a caller must look at it first.
 */
#include "station/scansettings.h"

#include "config/configreader.h"
#include "config/regularfile.h"
#include "gs1/epc.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString Section = QStringLiteral("Scan");
// The products file is a small table a person keeps: bounded so that a wrong path (a log, an image) cannot fill
// the station's memory.
constexpr qint64 MaxProductsBytes = 1 << 20;
constexpr int MaxProducts = 10000;
constexpr int MaxNameLength = 200;
// A file with many bad rows names the first few.
constexpr int MaxRowProblems = 5;

QString text(const char *source)
{
    return QCoreApplication::translate("ScanSettings", source);
}

// A whole number of the key from min to max; absent: fallback. A wrong one refuses writing.
qint64 number(ConfigReader &config, const QString &key, qint64 fallback, qint64 min, qint64 max, bool &usable)
{
    // The fallback is returned without a range check, so it may lie outside min to max and mark a
    // key that is not set: prefix_digits uses 0 with a range of 6 to 12.
    const std::optional<QString> given = config.text(Section, key);
    if (!given)
        return fallback;
    const std::optional<qint64> n = ConfigReader::wholeNumber(*given);
    if (n && *n >= min && *n <= max)
        return *n;
    config.refuse(Section, key, *given,
                  n ? QCoreApplication::translate("ConfigReader", "不在 %1 到 %2 之间").arg(min).arg(max)
                    : QCoreApplication::translate("ConfigReader", "不是整数"));
    usable = false;
    return fallback;
}

// The GTIN-14 of a GTIN-8, -12, -13 or -14 with its check digit right; empty otherwise.
QString gtin14Of(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const qsizetype n = text.size();
    if ((n != 8 && n != 12 && n != 13 && n != 14) || !digits.match(text).hasMatch())
        return {};
    // Zeros in front leave the check digit as it was, because its weights count from the right:
    // 96385074 becomes 00000096385074, still ending in 4. The padding also gives a product one
    // key, whichever length its GTIN was written in.
    const QString padded = QString(14 - n, QLatin1Char('0')) + text;
    const std::string ascii = padded.toStdString();
    if (gs1::gtinCheckDigit(std::string_view(ascii).substr(0, 13)) != ascii[13])
        return {};
    return padded;
}

// The name field of a row: as it stands, or in double quotes with "" for a quote. Nothing when malformed.
std::optional<QString> nameField(QString field)
{
    field = field.trimmed();
    if (field.startsWith(QLatin1Char('"'))) {
        if (field.size() < 2 || !field.endsWith(QLatin1Char('"')))
            return std::nullopt;
        // A probe only: with the doubled quotes taken out, any quote left over is a single one.
        // The field "5"" pipe" leaves 5 pipe here and yields the name 5" pipe below.
        QString inner = field.mid(1, field.size() - 2);
        if (inner.remove(QStringLiteral("\"\"")).contains(QLatin1Char('"')))
            return std::nullopt;
        field = field.mid(1, field.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\"")).trimmed();
    } else if (field.contains(QLatin1Char('"'))) {
        return std::nullopt;
    }
    return field;
}

// A problem with the file as a whole ends the reading at once; a bad row is reported and skipped,
// and good rows around it still reach s.products.
void readProducts(ConfigReader &config, ScanSettings &s)
{
    const QString key = QStringLiteral("products");
    QFile file;
    QString error;
    if (!openRegularFile(file, s.productsPath, FileReaders::Anyone, &error)) {
        config.refuse(Section, key, s.productsPath, error);
        s.usable = false;
        return;
    }
    if (file.size() > MaxProductsBytes) {
        config.refuse(Section, key, s.productsPath, text(QT_TRANSLATE_NOOP("ScanSettings", "大于 %1 字节")).arg(MaxProductsBytes));
        s.usable = false;
        return;
    }
    // One byte more than allowed is asked for, so a file that grew after the size check is
    // noticed, not cut short.
    const QByteArray bytes = file.read(MaxProductsBytes + 1);
    if (bytes.size() > MaxProductsBytes) {
        config.refuse(Section, key, s.productsPath, text(QT_TRANSLATE_NOOP("ScanSettings", "大于 %1 字节")).arg(MaxProductsBytes));
        s.usable = false;
        return;
    }
    const QString all = QString::fromUtf8(bytes);
    // fromUtf8 puts U+FFFD in place of bytes it cannot decode. The second test keeps a file that
    // really holds that character, spelt EF BF BD, from being refused for it.
    if (all.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD")) {
        config.refuse(Section, key, s.productsPath, text(QT_TRANSLATE_NOOP("ScanSettings", "不是 UTF-8 文本")));
        s.usable = false;
        return;
    }
    const QStringList lines = all.split(QLatin1Char('\n'));
    int bad = 0;
    // Bad rows beyond the fifth are counted but not named: with 12 of them, the closing message
    // speaks of 7 more.
    auto badRow = [&](const QString &what) {
        if (++bad <= MaxRowProblems)
            config.refuse(Section, key, s.productsPath, what);
        s.usable = false;
    };
    for (int i = 0; i < lines.size(); ++i) {
        QString row = lines.at(i);
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        // A byte order mark still in front would stick to the first field, and neither the header
        // nor a GTIN would be recognised.
        if (i == 0 && row.startsWith(QChar(0xFEFF)))
            row.remove(0, 1);
        if (row.trimmed().isEmpty())
            continue;
        // Only the first comma splits the row, so a name may hold further commas even without
        // quotes.
        const qsizetype comma = row.indexOf(QLatin1Char(','));
        const QString first = (comma < 0 ? row : row.left(comma)).trimmed();
        if (i == 0 && first.compare(QStringLiteral("gtin"), Qt::CaseInsensitive) == 0)
            continue;   // the header
        if (comma < 0) {
            badRow(text(QT_TRANSLATE_NOOP("ScanSettings", "第 %1 行不是“GTIN,名称”")).arg(i + 1));
            continue;
        }
        const QString gtin = gtin14Of(first);
        if (gtin.isEmpty()) {
            // The row number is filled in first and the text from the file last, so a percent sign
            // in that text is not taken for a placeholder.
            badRow(text(QT_TRANSLATE_NOOP("ScanSettings", "第 %1 行的 GTIN“%2”不是校验位正确的 8、12、13 或 14 位 GTIN"))
                       .arg(i + 1)
                       .arg(ConfigReader::shown(first)));
            continue;
        }
        const std::optional<QString> name = nameField(row.mid(comma + 1));
        bool printable = name.has_value();
        if (name)
            for (const QChar c : *name)
                printable = printable && c.isPrint();
        if (!name || name->isEmpty() || !printable || name->size() > MaxNameLength) {
            badRow(text(QT_TRANSLATE_NOOP("ScanSettings", "第 %1 行的名称不是 1 到 %2 个可显示的字符（可用双引号括起）")).arg(i + 1).arg(MaxNameLength));
            continue;
        }
        // The keys are padded, so a GTIN-13 and the same number written with 14 digits meet here.
        // A repeat with the same name is accepted.
        const auto known = s.products.constFind(gtin);
        if (known != s.products.constEnd() && *known != *name) {
            badRow(text(QT_TRANSLATE_NOOP("ScanSettings", "第 %1 行的 GTIN %2 前面已有另一个名称")).arg(i + 1).arg(gtin));
            continue;
        }
        // A known GTIN needs no new place and passes even when the table is full. The first one
        // too many ends the loop, and the rows after it are not looked at.
        if (s.products.size() >= MaxProducts && known == s.products.constEnd()) {
            badRow(text(QT_TRANSLATE_NOOP("ScanSettings", "第 %1 行超出 %2 个产品")).arg(i + 1).arg(MaxProducts));
            break;
        }
        s.products.insert(gtin, *name);
    }
    if (bad > MaxRowProblems)
        config.refuse(Section, key, s.productsPath, text(QT_TRANSLATE_NOOP("ScanSettings", "还有 %1 行有错")).arg(bad - MaxRowProblems));
}

}  // namespace

ScanSettings readScanSettings(ConfigReader &config)
{
    ScanSettings s;
    s.prefixDigits = int(number(config, QStringLiteral("prefix_digits"), 0, 6, 12, s.usable));

    // prefix_digits_<digits>: the company prefix length of the GTINs whose digits after the indicator digit start
    // with <digits>.
    static const QRegularExpression ruleKey(QStringLiteral("^prefix_digits_(.*)$"),
                                            QRegularExpression::NoPatternOption);
    static const QRegularExpression leadingDigits(QStringLiteral("^[0-9]{1,13}$"));
    for (const QString &key : config.file().keys(Section)) {
        const QRegularExpressionMatch m = ruleKey.match(key);
        if (!m.hasMatch())
            continue;
        // May be empty, since the pattern takes a bare prefix_digits_ too; the digit check below
        // then refuses the key.
        const QString leading = m.captured(1);
        if (!leadingDigits.match(leading).hasMatch()) {
            config.refuse(Section, key, config.text(Section, key).value_or(QString()),
                          text(QT_TRANSLATE_NOOP("ScanSettings", "的键名在 prefix_digits_ 后面不是 GTIN 去掉指示位后的 1 到 13 位开头数字")));
            s.usable = false;
            continue;
        }
        const int digits = int(number(config, key, 0, 6, 12, s.usable));
        // 0 is what number returns for a refused value, so such a key adds no rule.
        if (digits > 0)
            s.prefixRules.append({leading, digits});
    }

    s.filter = unsigned(number(config, QStringLiteral("filter"), 1, 0, 7, s.usable));
    s.firstSerial = quint64(number(config, QStringLiteral("first_serial"), 1, 0, 274877906943LL, s.usable));

    const QString serialKey = QStringLiteral("serial");
    const QString serial = config.text(Section, serialKey).value_or(QStringLiteral("pool"));
    if (serial.compare(QStringLiteral("pool"), Qt::CaseInsensitive) == 0) {
        s.serial = ScanSettings::SerialSource::Pool;
    } else if (serial.compare(QStringLiteral("tid"), Qt::CaseInsensitive) == 0) {
        s.serial = ScanSettings::SerialSource::Tid;
    } else {
        // s.serial keeps the value it was constructed with, and the cleared usable is what tells
        // the caller.
        config.refuse(Section, serialKey, serial,
                      QCoreApplication::translate("ConfigReader", "不是 %1 之一").arg(QStringLiteral("pool, tid")));
        s.usable = false;
    }

    s.productsPath = config.text(Section, QStringLiteral("products"), QString());
    if (!s.productsPath.isEmpty())
        readProducts(config, s);
    return s;
}
