#pragma once

#include <QString>
#include <QtGlobal>

// The SendReader section of config.ini as SendReader uses it. Constructed with
// the values of a reader that has not connected yet.
struct ConnectionSettings
{
    quint8 power = 10;
    quint8 band = 1;
    quint16 baudIndex = 0;
    // baudrate=auto: the fastest speed at which the reader answers, found at connect.
    bool autoBaud = false;
    quint8 offset = 2;
    quint8 length = 6;
    quint8 offset2 = 0;
    quint8 length2 = 4;
};

class ConfigReader;

// Reads the section anew into `settings`, every value checked: one out of its range
// (a baud rate that is not one of the five speeds too) gives its default and a
// problem in `config`.
void loadConnectionSettings(ConnectionSettings &settings, ConfigReader &config);
void loadConnectionSettings(ConnectionSettings &settings);

// The device behind a port name of the window (section Ports, e.g.
// COM1=/dev/ttyUSB0); a name without a mapping comes back unchanged.
QString mappedPortName(const QString &port);
