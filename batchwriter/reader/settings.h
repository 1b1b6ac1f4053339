#pragma once

#include <QtGlobal>

// Values of the list initialisation, kept in the InitData section of config.ini.
struct InitDataValues
{
    unsigned char firstEpc[12];
    bool decimal;
    qint32 number;
};

// Pause after each written tag (section Write, key timeout, default 1000 ms).
int writeTimeout();
InitDataValues loadInitData();
// Writes only the InitData section; everything else in the file stays.
void saveInitData(const InitDataValues &values);
