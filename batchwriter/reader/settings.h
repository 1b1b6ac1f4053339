#pragma once

#include <QString>
#include <QtGlobal>

// Values of the list initialisation, kept in the InitData section of config.ini.
struct InitDataValues
{
    unsigned char firstEpc[12];
    bool decimal;
    qint32 number;
};

constexpr int DefaultWriteTimeout = 1000;

// The pause after each written tag, section Write, key timeout, in ms.
struct WriteTimeout
{
    int ms;       // the pause to use
    bool valid;   // false: the key holds no whole number, and `ms` is the default
    QString text; // the key's text as it stands in the file
};
WriteTimeout readWriteTimeout();
// readWriteTimeout().ms: missing or not a whole number gives DefaultWriteTimeout.
int writeTimeout();
InitDataValues loadInitData();
// Writes only the InitData section; everything else in the file stays.
void saveInitData(const InitDataValues &values);
