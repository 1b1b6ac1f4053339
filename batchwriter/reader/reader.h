#pragma once

#include <QString>

// The station's only way to the reader. Every operation but close() reports
// failure by throwing ReaderException.
class Reader
{
public:
    virtual void open(const QString &port) = 0;
    virtual void close() = 0;
    virtual QString readTidEpc() = 0;
    virtual void writeEpc(const QString &epc) = 0;
    virtual QString readData(quint8 bank, quint8 address, quint8 count) = 0;
    virtual void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) = 0;
    virtual void lockTag(quint8 area, quint8 level) = 0;
    virtual ~Reader() = default;
};
