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

// What a station keeps of the journal it uses, beside config.ini in the file journal-identity.ini, so that a
// journal deleted or replaced is not taken for it: the journal's identity, where it was, and how many tags it
// held as written when last seen.
struct KeptJournal
{
    QString identity; // empty: the station has used no journal yet
    QString location; // as it may be shown (no password)
    qint64 written = -1;

    static QString fileName() { return QStringLiteral("journal-identity.ini"); }
    static KeptJournal load();
    // False when the file cannot be written.
    bool save() const;
};
