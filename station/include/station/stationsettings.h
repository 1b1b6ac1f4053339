#pragma once

#include "journal/journalsettings.h"
#include "station/connectionsettings.h"
#include "station/initdata.h"
#include "station/settings.h"

#include <QStringList>

// Every key of config.ini the station reads, read once through one ConfigReader so
// that all its problems are known together: the window shows them at start-up,
// tagwriter prints them and exits 2.
struct StationSettings
{
    InitDataValues list{};
    WriteTimeout pause{};
    bool verify = true;
    LockSettings lock;
    ConnectionSettings connection;
    JournalSettings journal;
    QStringList problems;

    // `withList`: the InitData section too (not when the list comes from a file).
    static StationSettings load(bool withList);
};
