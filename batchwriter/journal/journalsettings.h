#pragma once

#include <QString>

// Where the journal lives and how this station signs its events: keys path and
// station of the Journal section of config.ini.
struct JournalSettings
{
    QString path;    // default tagmill.db, in the working directory
    QString station; // default the host name

    static JournalSettings load();
};
