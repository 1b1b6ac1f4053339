#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// config.ini as the user wrote it. Read: `[section]` lines, `key=value` lines (key and
// value trimmed, one pair of enclosing double quotes taken off the value), comments
// starting with `;` or `#`, keys before any section in [General]; nothing is unescaped,
// so a value is its text as it stands. Written: only the lines of the keys set change
// (their value part); every other byte stays, comments, order, blank lines and line
// ends included.
class IniFile
{
public:
    // The largest file read: a settings file is a few kB.
    static constexpr qint64 MaxBytes = 1 << 20;

    IniFile() = default;
    // Parses `bytes` (already read).
    explicit IniFile(const QByteArray &bytes);

    // Reads `path`. A missing file is an empty one. `error` (may be null) is set when
    // the file exists but cannot be read or is larger than MaxBytes; it stays empty
    // otherwise.
    static IniFile load(const QString &path, QString *error = nullptr);

    // The last value of `key` in `section`; nullopt when the key is not there.
    std::optional<QString> value(const QString &section, const QString &key) const;
    bool contains(const QString &section, const QString &key) const { return value(section, key).has_value(); }
    // The keys of `section` in the order they first appear, each once.
    QStringList keys(const QString &section) const;

    // Sets the value of the last `key` line of `section`, keeping the text around the
    // value; a new key goes after the section's last key, a new section at the end.
    void setValue(const QString &section, const QString &key, const QString &value);

    QByteArray bytes() const;
    // The first line that is no section, key, comment or blank line, or is not UTF-8
    // (1-based; 0 when every line is fine).
    int firstBadLine() const { return m_firstBadLine; }

    // Writes the file in one piece (the old one stays whole when anything fails). False
    // with `error` set when it cannot be written (a read-only file, a full disk).
    bool save(const QString &path, QString &error) const;

private:
    struct Line
    {
        QByteArray text; // without its line end
        QByteArray end;  // "\n", "\r\n" or empty for a last line without one
        QString section; // the section the line belongs to
        QString key;     // empty: not a key line
        // Where the value's text starts and ends in `text`, quotes included.
        qsizetype valueStart = 0;
        qsizetype valueEnd = 0;
    };

    void parse(const QByteArray &bytes);
    int lastKeyLine(const QString &section, const QString &key) const;
    QByteArray lineEnd() const;

    QList<Line> m_lines;
    int m_firstBadLine = 0;
};
