/*
 * Turns the text settings of an INI file into checked values and gathers in m_problems a message
 * about each value it turns down. The constructor loads the file once, and later lookups work on
 * that copy. The typed getters start from text(), test what they find and, when a test fails, call
 * useDefault() and return the caller's fallback, so a bad setting is reported without stopping the
 * reading.
 */
#include "config/configreader.h"

namespace {

// What a message shows of a value: enough to recognise it.
constexpr int ShownLength = 48;

} // namespace

ConfigReader::ConfigReader(const QString &path)
    : m_path(path)
{
    // A missing file leaves both the error and the settings empty, so it adds no problem and
    // lookups simply find nothing. Of several bad lines only the first is reported.
    QString error;
    m_file = IniFile::load(path, &error);
    if (!error.isEmpty())
        m_problems << tr("无法读取 %1（%2），全部使用默认设置。").arg(path, error);
    else if (m_file.firstBadLine() > 0)
        m_problems << tr("%1 第 %2 行不是设置（[节]、键=值 或 ; 注释），已忽略。").arg(path).arg(m_file.firstBadLine());
}

std::optional<QString> ConfigReader::text(const QString &section, const QString &key) const
{
    return m_file.value(section, key);
}

// An empty value counts as absent here, unlike in the overload above, where "key=" yields an empty
// string.
QString ConfigReader::text(const QString &section, const QString &key, const QString &fallback) const
{
    const QString value = m_file.value(section, key).value_or(QString());
    return value.isEmpty() ? fallback : value;
}

QString ConfigReader::shortText(const QString &section, const QString &key, const QString &fallback,
                                int maxLength)
{
    const QString value = text(section, key, fallback);
    // A value that is too long is replaced whole, not cut. The fallback passes through the same
    // test, so it has to fit in maxLength itself.
    if (value.size() <= maxLength)
        return value;
    useDefault(section, key, value, tr("超过 %1 个字符").arg(maxLength), fallback);
    return fallback;
}

std::optional<qint64> ConfigReader::wholeNumber(const QString &text)
{
    // "+12" gives digitsFrom 1 and two digits; a lone "-" gives no digits and is refused.
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    const qsizetype digits = text.size() - digitsFrom;
    // 18 digits always fit in 64 bits.
    if (digits < 1 || digits > 18)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toLongLong();
}

qint64 ConfigReader::integer(const QString &section, const QString &key, qint64 fallback, qint64 min, qint64 max)
{
    // A key written without a value is a mistake too: "timeout=" meant some pause.
    const std::optional<QString> given = text(section, key);
    if (!given)
        return fallback;
    const QString &value = *given;
    const std::optional<qint64> number = wholeNumber(value);
    if (!number)
        useDefault(section, key, value, tr("不是整数"), QString::number(fallback));
    else if (*number < min || *number > max)
        useDefault(section, key, value, tr("不在 %1 到 %2 之间").arg(min).arg(max), QString::number(fallback));
    else
        return *number;
    return fallback;
}

int ConfigReader::choice(const QString &section, const QString &key, const QStringList &choices, int fallback)
{
    const std::optional<QString> given = text(section, key);
    if (!given)
        return fallback;
    const QString &value = *given;
    for (int i = 0; i < choices.size(); ++i) {
        if (value.compare(choices.at(i), Qt::CaseInsensitive) == 0)
            return i;
    }
    useDefault(section, key, value, tr("不是 %1 之一").arg(choices.join(QStringLiteral(", "))), choices.value(fallback));
    return fallback;
}

void ConfigReader::useDefault(const QString &section, const QString &key, const QString &value, const QString &what,
                              const QString &used)
{
    // One arg() call fills all the places in a single pass, so a "%1" inside the user's value
    // stays as it was written.
    m_problems << tr("%1 中 [%2] %3=%4 %5，使用默认值 %6。")
                      .arg(m_path, section, key, shown(value), what, used);
}

QString ConfigReader::refuse(const QString &section, const QString &key, const QString &value, const QString &what)
{
    const QString problem = tr("%1 中 [%2] %3=%4 %5，改正之前不生成序列表、不写标签。")
                                .arg(m_path, section, key, shown(value), what);
    m_problems << problem;
    return problem;
}

QString ConfigReader::shown(const QString &value)
{
    QString out;
    // Line breaks and control characters are replaced, which keeps the message on one line. A
    // value of 60 printable characters comes out as 48 and an ellipsis.
    for (const QChar c : value) {
        if (out.size() == ShownLength) {
            out += QChar(0x2026);
            break;
        }
        out += c.isPrint() ? c : QChar(QChar::ReplacementCharacter);
    }
    return out;
}
