#pragma once

#include "reader.h"
#include "readerexception.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

// A Reader for the worker tests: each writeEpc/readTidEpc takes the next
// scripted outcome (the fallback when the script has run out), records the
// call and the calling thread, and can be held inside the call until released.
class FakeReader : public Reader
{
public:
    struct Outcome
    {
        bool ok;
        QString text; // the result of a read, or the failure step name
    };

    static QString failureText(const QString &step)
    {
        return QStringLiteral("%1:失败！").arg(step);
    }

    void scriptWrites(std::deque<Outcome> outcomes, Outcome fallback)
    {
        std::lock_guard<std::mutex> lock(m);
        writeScript = std::move(outcomes);
        writeFallback = std::move(fallback);
    }
    void scriptReads(std::deque<Outcome> outcomes, Outcome fallback)
    {
        std::lock_guard<std::mutex> lock(m);
        readScript = std::move(outcomes);
        readFallback = std::move(fallback);
    }

    // The next operations wait inside the reader until release().
    void hold()
    {
        std::lock_guard<std::mutex> lock(m);
        holding = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            holding = false;
        }
        cv.notify_all();
    }
    int inside() const
    {
        std::lock_guard<std::mutex> lock(m);
        return insideCount;
    }

    QStringList writes() const
    {
        std::lock_guard<std::mutex> lock(m);
        return writeCalls;
    }
    int reads() const
    {
        std::lock_guard<std::mutex> lock(m);
        return readCalls;
    }
    // True when every call came from a thread other than the application's.
    bool allCallsOffGuiThread() const
    {
        std::lock_guard<std::mutex> lock(m);
        return !calledFromGui;
    }

    void open(const QString &) override {}
    void close() override {}
    QString readTidEpc() override
    {
        const Outcome o = next(readScript, readFallback, nullptr);
        if (!o.ok)
            throw ReaderException{failureText(o.text)};
        return o.text;
    }
    void writeEpc(const QString &epc) override
    {
        const Outcome o = next(writeScript, writeFallback, &epc);
        if (!o.ok)
            throw ReaderException{failureText(o.text)};
    }
    QString readData(quint8, quint8, quint8) override { return {}; }
    void writeData(quint8, quint8, quint8, const QString &) override {}
    void lockTag(quint8, quint8) override {}
    // The cycle of verified writes is tested against the simulator; here the field is one tag.
    QStringList inventory() override { return {QStringLiteral("000000000000000000000000")}; }
    QString readTid() override { return QStringLiteral("E20000000000000000000001"); }
    QString readTidOf(const QString &) override { return readTid(); }

private:
    Outcome next(std::deque<Outcome> &script, const Outcome &fallback, const QString *epc)
    {
        std::unique_lock<std::mutex> lock(m);
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            calledFromGui = true;
        ++insideCount;
        cv.wait(lock, [this] { return !holding; });
        --insideCount;
        if (epc)
            writeCalls << *epc;
        else
            ++readCalls;
        if (script.empty())
            return fallback;
        Outcome o = script.front();
        script.pop_front();
        return o;
    }

    mutable std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    int insideCount = 0;
    bool calledFromGui = false;
    std::deque<Outcome> writeScript;
    Outcome writeFallback{true, {}};
    std::deque<Outcome> readScript;
    Outcome readFallback{true, {}};
    QStringList writeCalls;
    int readCalls = 0;
};
