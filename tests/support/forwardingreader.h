/*
 * Each call goes straight to the wrapped reader with its arguments unchanged, and the result or
 * exception comes back as it is. The methods do not call one another, so an override of writeEpc
 * does not see a call made through writeEpcTo.
 */
#pragma once

// A reader that passes every call on to another one; a test overrides the calls it watches or changes.
#include "station/reader.h"

class ForwardingReader : public Reader
{
public:
    explicit ForwardingReader(Reader &inner) : inner(inner) {}
    void open(const QString &port) override { inner.open(port); }
    void close() override { inner.close(); }
    QString readTidEpc() override { return inner.readTidEpc(); }
    void writeEpc(const QString &epc) override { inner.writeEpc(epc); }
    void writeEpcTo(const QString &current, const QString &epc) override { inner.writeEpcTo(current, epc); }
    QString readData(quint8 b, quint8 a, quint8 c) override { return inner.readData(b, a, c); }
    void writeData(quint8 b, quint8 a, quint8 c, const QString &d) override { inner.writeData(b, a, c, d); }
    void lockTag(quint8 a, quint8 l) override { inner.lockTag(a, l); }
    QStringList inventory() override { return inner.inventory(); }
    QString readTid() override { return inner.readTid(); }
    QString readTidOf(const QString &epc) override { return inner.readTidOf(epc); }
    QString readDataOf(const QString &e, quint8 b, quint8 a, quint8 c) override { return inner.readDataOf(e, b, a, c); }
    void writeWordOf(const QString &e, quint8 b, quint8 a, const QString &w) override { inner.writeWordOf(e, b, a, w); }
    void reopen() override { inner.reopen(); }

protected:
    // Held by reference and not owned, so the wrapped reader must outlive this one. An override
    // uses it to pass the call on after its own work.
    Reader &inner;
};
