#pragma once

#include <QString>
#include <QStringList>

// The station's only way to the reader. Every operation but close() reports
// failure by throwing ReaderException.
class Reader
{
public:
    virtual void open(const QString &port) = 0;
    virtual void close() = 0;
    virtual QString readTidEpc() = 0;
    virtual void writeEpc(const QString &epc) = 0;
    // Writes `epc` into the tag that holds `current` now (both 24 hex digits), and into no other: a tag laid down
    // or passing by between the look at the field and the write does not take it.
    virtual void writeEpcTo(const QString &current, const QString &epc) = 0;
    virtual QString readData(quint8 bank, quint8 address, quint8 count) = 0;
    virtual void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) = 0;
    virtual void lockTag(quint8 area, quint8 level) = 0;
    // The EPC (hex) of every Gen2 tag that answers an inventory; empty when none does.
    virtual QStringList inventory() = 0;
    // The TID (hex, TID words 0-5) of the tag in the field.
    virtual QString readTid() = 0;
    // The TID of the tag that holds `epc` (24 hex digits), asked of that tag alone.
    virtual QString readTidOf(const QString &epc) = 0;
    // `count` words (hex) of `bank` from `address`, read from the tag that holds `epc` (24 hex digits) and from no
    // other; one exchange, never a second try.
    virtual QString readDataOf(const QString &epc, quint8 bank, quint8 address, quint8 count) = 0;
    // The word `word` (4 hex digits) written at `address` of `bank` into the tag that holds `epc`, and into no other;
    // one exchange, never a second try: over a serial line its failure may be a refusal or a reply lost.
    virtual void writeWordOf(const QString &epc, quint8 bank, quint8 address, const QString &word) = 0;
    // Opens again the port of the last open(), after the reader went away: the same path as configured, so that a
    // link such as /dev/serial/by-id/... is followed anew to whatever device it names now. Throws when it cannot,
    // and when the port was closed since.
    virtual void reopen() = 0;
    virtual ~Reader() = default;
};
