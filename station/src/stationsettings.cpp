/*
 * Reads all of a station's settings through one ConfigReader, with the list's data only on
 * request.
 */
#include "station/stationsettings.h"

#include "config/configreader.h"

StationSettings StationSettings::load(bool withList)
{
    ConfigReader config;
    StationSettings s;
    if (withList)
        s.list = loadInitData(config);
    s.pause = readWriteTimeout(config);
    s.verify = writeVerify(config);
    s.lock = readLockSettings(config);
    loadConnectionSettings(s.connection, config);
    s.journal = JournalSettings::load(config);
    // Taken last, so that it holds the problems of every loader above.
    s.problems = config.problems();
    return s;
}
