#pragma once

#include "config/inifile.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

// The one reader of config.ini for the station and tagwriter. Every checked value that
// is not what its key takes gives a problem: a sentence in the window's language that
// names the key and the value and says what is used instead. The callers show the
// problems (the window in a box, tagwriter on stderr before it exits 2).
class ConfigReader
{
    Q_DECLARE_TR_FUNCTIONS(ConfigReader)

public:
    // Always relative: the file lives in the working directory of the station.
    static QString defaultPath() { return QStringLiteral("config.ini"); }

    explicit ConfigReader(const QString &path = defaultPath());

    const IniFile &file() const { return m_file; }
    const QString &path() const { return m_path; }

    // The text of a key as it stands (nullopt: not there).
    std::optional<QString> text(const QString &section, const QString &key) const;
    // Missing or empty: `fallback`.
    QString text(const QString &section, const QString &key, const QString &fallback) const;
    // A text of at most `maxLength` characters; a longer one gives a problem and `fallback`.
    QString shortText(const QString &section, const QString &key, const QString &fallback, int maxLength);
    // A whole number (digits, an optional sign) from `min` to `max`. Missing: `fallback`;
    // anything else (empty too): `fallback` and a problem.
    qint64 integer(const QString &section, const QString &key, qint64 fallback, qint64 min, qint64 max);
    // The index of the value among `choices` (letter case ignored). Missing: `fallback`;
    // anything else (empty too): `fallback` and a problem.
    int choice(const QString &section, const QString &key, const QStringList &choices, int fallback);

    // A problem of a value that is used in place of the key's: "[section] key=value in
    // config.ini <what>; the default <used> is used."
    void useDefault(const QString &section, const QString &key, const QString &value, const QString &what,
                    const QString &used);
    // A problem of a value without which nothing may be written: "... <what>; no list is
    // made and no tag written until it is corrected." Returns that sentence.
    QString refuse(const QString &section, const QString &key, const QString &value, const QString &what);

    const QStringList &problems() const { return m_problems; }
    // Whole numbers as a key takes them: digits with an optional sign, nothing else.
    static std::optional<qint64> wholeNumber(const QString &text);
    // A value as a message shows it: control characters replaced, long ones cut.
    static QString shown(const QString &value);

private:
    QString m_path;
    IniFile m_file;
    QStringList m_problems;
};
