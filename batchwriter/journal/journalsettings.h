#pragma once

#include <QString>

class ConfigReader;

// Where the journal lives and how this station signs its events: keys path, url,
// station and lease of the Journal section of config.ini.
struct JournalSettings
{
    // The longest station name: it goes into every row of the journal.
    static constexpr int MaxStationLength = 64;

    QString path;    // default tagmill.db, in the working directory
    QString url;     // a libpq URI of a shared PostgreSQL database; when set, used instead of path
    QString station; // default the host name
    int lease = 100; // rows a station takes at a time from a shared list
    QString leaseError; // set when the lease value was not a whole number from 1 up

    // The url when set, else the path: what Journal::open takes.
    QString location() const { return url.isEmpty() ? path : url; }

    // Through the settings reader: a bad lease or a station name longer than
    // MaxStationLength gives the default and a problem in `config`.
    static JournalSettings load(ConfigReader &config);
    static JournalSettings load();
};
