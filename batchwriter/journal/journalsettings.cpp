/*
 * Fills the journal's settings from the configuration, with a default for each key; the overload
 * without arguments reads through a ConfigReader of its own.
 */
#include "journalsettings.h"

#include "configreader.h"
#include "journal.h"

JournalSettings JournalSettings::load(ConfigReader &config)
{
    const QString section = QStringLiteral("Journal");
    JournalSettings values;
    // An empty value counts as no value: a journal needs a file and a station name.
    values.path = config.text(section, QStringLiteral("path"), QStringLiteral("tagmill.db"));
    values.url = config.text(section, QStringLiteral("url"), QString());
    values.station = config.shortText(section, QStringLiteral("station"), Journal::defaultStation().left(MaxStationLength),
                                      MaxStationLength);
    // The reader collects problems in one list, so only growth across the next call shows that the
    // lease was bad; an earlier complaint about the station does not count.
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
