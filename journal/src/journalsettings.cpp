#include "journal/journalsettings.h"

#include "config/configreader.h"
#include "journal/journal.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

// The INI reader splits a value at commas into a list; these keys want the text
// as it stood in the file.
QString textValue(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

} // namespace

JournalSettings JournalSettings::load(ConfigReader &config)
{
    const QString section = QStringLiteral("Journal");
    JournalSettings values;
    // An empty value counts as no value: a journal needs a file and a station name.
    values.path = config.text(section, QStringLiteral("path"), QStringLiteral("tagmill.db"));
    values.url = config.text(section, QStringLiteral("url"), QString());
    values.station = config.shortText(section, QStringLiteral("station"), Journal::defaultStation().left(MaxStationLength),
                                      MaxStationLength);
    const qsizetype before = config.problems().size();
    values.lease = int(config.integer(section, QStringLiteral("lease"), values.lease, 1, 10000000));
    if (config.problems().size() > before)
        values.leaseError = config.problems().constLast();
    return values;
}

JournalSettings JournalSettings::load()
{
    ConfigReader config;
    return load(config);
}

KeptJournal KeptJournal::load()
{
    QSettings file(fileName(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Journal"));
    KeptJournal kept;
    // A hand-edited file is outside input: an identity is a short plain text.
    const QString identity = textValue(file, QStringLiteral("identity"));
    if (identity.size() <= 64)
        kept.identity = identity;
    kept.location = textValue(file, QStringLiteral("location")).left(1024);
    bool isNumber = false;
    const qint64 written = textValue(file, QStringLiteral("written")).toLongLong(&isNumber);
    kept.written = isNumber && written >= 0 ? written : -1;
    return kept;
}

bool KeptJournal::save() const
{
    QSettings file(fileName(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Journal"));
    file.setValue(QStringLiteral("identity"), identity);
    file.setValue(QStringLiteral("location"), location);
    file.setValue(QStringLiteral("written"), written);
    file.endGroup();
    file.sync();
    return file.status() == QSettings::NoError;
}
