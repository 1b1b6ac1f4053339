#pragma once

#include "station/reader.h"
#include "station/readerexception.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>

// A Reader for unit tests of the workers and the dialogs. Every call is recorded
// with its arguments, whether it came from the application's thread, and whether
// the wait cursor was up during it.
//
// writeEpc and readTidEpc take the next scripted outcome (the fallback once the
// script has run out) and can be held inside the call until released. readData
// gives the set read result; readData, writeData and lockTag throw their step's
// failure while failing is set.
class FakeReader : public Reader
{
public:
    struct Outcome
    {
        bool ok;
        QString text;        // the result of a read, or the failure step name
        bool silent = false; // a failure the reader did not answer (ReaderException::noAnswer)
    };

    struct Call
    {
        QString op;
        int a = -1, b = -1, c = -1; // bank, address, count; or area, level
        QString data;
        bool busyCursor = false;    // the wait cursor was up during the call
        bool fromGuiThread = false;
    };

    // The text a ReaderException carries for a failed step.
    static QString failureText(const QString &step);

    void scriptWrites(std::deque<Outcome> outcomes, Outcome fallback);
    void scriptReads(std::deque<Outcome> outcomes, Outcome fallback);
    void setReadResult(const QString &words);
    void setFailing(bool failing);
    // The next `count` reopen() calls fail.
    void failReopens(int count);

    // The next writeEpc/readTidEpc calls wait inside the reader until release().
    void hold();
    void release();
    // How many calls are held inside the reader now.
    int inside() const;

    QList<Call> calls() const;
    // The EPCs of the writeEpc calls, in order.
    QStringList writes() const;
    // How many readTidEpc calls there were.
    int reads() const;
    int reopens() const;
    // True when every call came from a thread other than the application's.
    bool allCallsOffGuiThread() const;

    void open(const QString &) override;
    void close() override;
    QString readTidEpc() override;
    void writeEpc(const QString &epc) override;
    // Taken as writeEpc: the field here is one tag.
    void writeEpcTo(const QString &, const QString &epc) override { writeEpc(epc); }
    QString readData(quint8 bank, quint8 address, quint8 count) override;
    void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) override;
    void lockTag(quint8 area, quint8 level) override;
    // The verified cycle is tested against the simulator; here the field is one tag that never changes.
    QStringList inventory() override { return {QStringLiteral("000000000000000000000000")}; }
    QString readTid() override { return QStringLiteral("E20000000000000000000001"); }
    QString readTidOf(const QString &) override { return readTid(); }
    // Taken as the unselected calls: the field here is one tag.
    QString readDataOf(const QString &, quint8 bank, quint8 address, quint8 count) override
    {
        return readData(bank, address, count);
    }
    void writeWordOf(const QString &, quint8 bank, quint8 address, const QString &word) override
    {
        writeData(bank, address, 1, word);
    }
    void reopen() override;

private:
    Call record(const char *op, int a = -1, int b = -1, int c = -1, const QString &data = {});
    Outcome next(std::deque<Outcome> &script, const Outcome &fallback, const char *op, const QString &epc);
    void failIfAsked(const char *step) const;

    mutable std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    int insideCount = 0;
    std::deque<Outcome> writeScript;
    Outcome writeFallback{true, {}};
    std::deque<Outcome> readScript;
    Outcome readFallback{true, {}};
    QString readResult;
    bool failing = false;
    int reopenFailures = 0;
    QList<Call> callList;
};
