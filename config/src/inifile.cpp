/*
 * Keeps an INI file as a list of lines, each with its original bytes, its line end and, for a
 * setting, the byte range of the value. Reading looks a key up in that list, and setValue()
 * replaces only the value's range or inserts a line, so bytes() gives back comments, spacing and
 * line ends as they were. load() fills the list through parse(), and save() writes the joined
 * lines to disk.
 */
#include "config/inifile.h"

#include "config/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

IniFile::IniFile(const QByteArray &bytes)
{
    parse(bytes);
}

IniFile IniFile::load(const QString &path, QString *error)
{
    QFile file;
    // A file that does not exist is not an error: the result is empty and `error` stays untouched,
    // unlike for a file that exists but cannot be read.
    if (!QFile::exists(path))
        return IniFile();
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return IniFile();
    };
    QString why;
    if (!openRegularFile(file, path, FileReaders::Anyone, &why))
        return refuse(why);
    // One byte past the limit tells a file that is too long from one that fits.
    const QByteArray bytes = file.read(MaxBytes + 1);
    if (bytes.size() > MaxBytes)
        return refuse(QCoreApplication::translate("ConfigReader", "大于 %1 字节").arg(MaxBytes));
    return IniFile(bytes);
}

void IniFile::parse(const QByteArray &bytes)
{
    // Settings above the first header belong to this section, together with those under a written
    // [General].
    QString section = QStringLiteral("General");
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype lf = bytes.indexOf('\n', start);
        Line line;
        if (lf < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            line.text = bytes.mid(start, lf - start);
            line.end = QByteArrayLiteral("\n");
            start = lf + 1;
            if (line.text.endsWith('\r')) {
                line.text.chop(1);
                line.end = QByteArrayLiteral("\r\n");
            }
        }
        const int number = int(m_lines.size()) + 1;
        // A new decoder for each line keeps a broken byte sequence from affecting the lines after
        // it. Such a line is marked bad, but a key found in it is still taken.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(line.text);
        const QString trimmed = text.trimmed();
        bool bad = utf8.hasError();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'))) {
            // a blank line or a comment
        } else if (trimmed.startsWith(QLatin1Char('['))) {
            if (trimmed.endsWith(QLatin1Char(']')))
                section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            else
                bad = true;
        } else {
            // Offsets are counted in the raw bytes, not in the decoded text, because setValue()
            // edits those bytes. In "name = a=b" the first '=' is at 5, the value runs from 7 to
            // 10 and reads "a=b".
            const qsizetype eq = line.text.indexOf('=');
            const QString key = eq < 0 ? QString() : QString::fromUtf8(line.text.left(eq)).trimmed();
            if (key.isEmpty()) {
                bad = true;
            } else {
                line.key = key;
                qsizetype from = eq + 1;
                qsizetype to = line.text.size();
                while (from < to && isBlank(line.text.at(from)))
                    ++from;
                while (to > from && isBlank(line.text.at(to - 1)))
                    --to;
                line.valueStart = from;
                line.valueEnd = to;
            }
        }
        // Comments, blank lines and headers get a section too; a header already carries the one it
        // opens, which setValue() needs to find it.
        line.section = section;
        if (bad && m_firstBadLine == 0)
            m_firstBadLine = number;
        m_lines.append(line);
    }
}

int IniFile::lastKeyLine(const QString &section, const QString &key) const
{
    // Searching from the end makes the last of several equal keys count, also when its section is
    // opened more than once. Names are compared with case.
    for (int i = int(m_lines.size()) - 1; i >= 0; --i) {
        const Line &line = m_lines.at(i);
        if (line.key == key && line.section == section)
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const int i = lastKeyLine(section, key);
    if (i < 0)
        return std::nullopt;
    const Line &line = m_lines.at(i);
    QByteArray raw = line.text.mid(line.valueStart, line.valueEnd - line.valueStart);
    // One pair of quotes is removed, so spaces inside it survive. The size test keeps a single
    // quote character from being taken for both ends.
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.mid(1, raw.size() - 2);
    return QString::fromUtf8(raw);
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList out;
    for (const Line &line : m_lines)
        if (!line.key.isEmpty() && line.section == section && !out.contains(line.key))
            out << line.key;
    return out;
}

QByteArray IniFile::lineEnd() const
{
    for (const Line &line : m_lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QByteArrayLiteral("\n");
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // Quoted where reading would change it: spaces at an end, or quotes around it.
    QByteArray text = value.toUtf8();
    // A value that is itself "x" in quotes would lose them on reading; with a second pair around
    // it, reading removes only the outer one.
    const bool quoted = text.size() >= 2 && text.startsWith('"') && text.endsWith('"');
    if (quoted || (!text.isEmpty() && (isBlank(text.front()) || isBlank(text.back()))))
        text = '"' + text + '"';
    const int existing = lastKeyLine(section, key);
    if (existing >= 0) {
        Line &line = m_lines[existing];
        // Changes the line that value() reads. The spacing around the old value stays, and
        // valueEnd moves with the new length so that the next lookup or change finds the right
        // range.
        line.text.replace(line.valueStart, line.valueEnd - line.valueStart, text);
        line.valueEnd = line.valueStart + text.size();
        return;
    }
    const QByteArray end = lineEnd();
    Line added;
    added.section = section;
    added.key = key;
    added.text = key.toUtf8() + '=';
    added.valueStart = added.text.size();
    added.text += text;
    added.valueEnd = added.text.size();
    added.end = end;

    // After the section's last key, else after its header.
    int after = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        if (line.section != section)
            continue;
        const QByteArray trimmed = line.text.trimmed();
        if (!line.key.isEmpty() || trimmed.startsWith('['))
            after = i;
    }
    // The section does not exist yet: the last line is ended if it was not, an empty line
    // separates the new section unless one is there, then the header and the key follow.
    if (after < 0) {
        if (!m_lines.isEmpty()) {
            if (m_lines.last().end.isEmpty())
                m_lines.last().end = end;
            if (!m_lines.last().text.trimmed().isEmpty())
                m_lines.append(Line{QByteArray(), end, m_lines.last().section, QString(), 0, 0});
        }
        m_lines.append(Line{'[' + section.toUtf8() + ']', end, section, QString(), 0, 0});
        m_lines.append(added);
        return;
    }
    // The file ended without a line break. The old last line gets one and the added line goes
    // without, so the file still ends the same way.
    if (m_lines.at(after).end.isEmpty()) {
        m_lines[after].end = end;
        added.end.clear();
    }
    m_lines.insert(after + 1, added);
}

QByteArray IniFile::bytes() const
{
    QByteArray out;
    for (const Line &line : m_lines)
        out += line.text + line.end;
    return out;
}

bool IniFile::save(const QString &path, QString &error) const
{
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
    // that leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes()) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
