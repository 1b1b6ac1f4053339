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
    quint8 offset = 2;
    quint8 length = 6;
    quint8 offset2 = 0;
    quint8 length2 = 4;
};

// Reads the section anew into `settings`. A baud rate that is not one of the
// five speeds leaves `baudIndex` as it was.
void loadConnectionSettings(ConnectionSettings &settings);

// The device behind a port name of the window (section Ports, e.g.
// COM1=/dev/ttyUSB0); a name without a mapping comes back unchanged.
QString mappedPortName(const QString &port);
