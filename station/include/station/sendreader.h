#pragma once

#include "station/reader.h"

struct SendReaderPrivate;

// Reader over the ReaderLink library. One operation at a time: each holds an
// internal lock from start to end, so the GUI thread and a worker never mix
// frames on the port. The lock goes to the threads in the order they asked for it.
//
// The library reports a reply refused for want of a tag as it reports no reply at all. A failed operation of the
// workers (readTidEpc, writeEpc, inventory, readTid, readTidOf, readDataOf, writeWordOf) tells them apart in
// ReaderException::noAnswer by asking the reader something that needs no tag; a read or an inventory that finds
// nothing, the usual state while no tag lies there, and a selected read or write the tag refuses, the usual answer
// of a locked one, are asked about once a second at most. An inventory of a reader that does not answer fails
// rather than report an empty field.
class SendReader : public Reader
{
public:
    SendReader();
    ~SendReader() override;
    SendReader(const SendReader &) = delete;
    SendReader &operator=(const SendReader &) = delete;

    void open(const QString &port) override;
    void close() override;
    QString readTidEpc() override;
    void writeEpc(const QString &epc) override;
    void writeEpcTo(const QString &current, const QString &epc) override;
    QString readData(quint8 bank, quint8 address, quint8 count) override;
    void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) override;
    void lockTag(quint8 area, quint8 level) override;
    QStringList inventory() override;
    QString readTid() override;
    QString readTidOf(const QString &epc) override;
    QString readDataOf(const QString &epc, quint8 bank, quint8 address, quint8 count) override;
    void writeWordOf(const QString &epc, quint8 bank, quint8 address, const QString &word) override;
    void reopen() override;

    // True while a port is open (handle not 0).
    bool isOpen() const;
    // The line's speed in baud as open() set it: the configured one, or with baudrate=auto the fastest at which the
    // reader answered. 0 over TCP and while closed.
    int lineSpeed() const;
    // Operations waiting for the one under way to end.
    int waiting() const;

private:
    // The steps of open() on the port kept in d, under the lock.
    void openPort();
    // open() of a tcp://HOST:PORT port, under the lock.
    void openTcp(const QString &address);

    SendReaderPrivate *d;
};
