/*
 * Logs each reader call with its arguments and calling thread, then answers as the test has
 * arranged. readTidEpc and writeEpc get their outcome from next(), which can also hold the caller
 * until release(). The data calls and lockTag share one failing flag, while reopen counts down
 * failures of its own. One mutex guards scripts, flags and log, because the test and the thread
 * under test use them at the same time.
 */
#include "fakereader.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

QString FakeReader::failureText(const QString &step)
{
    return QStringLiteral("%1:失败！").arg(step);
}

// Replaces what is left of an earlier script. Each write takes one outcome from the front, and the
// fallback answers once the script is empty.
void FakeReader::scriptWrites(std::deque<Outcome> outcomes, Outcome fallback)
{
    std::lock_guard<std::mutex> lock(m);
    writeScript = std::move(outcomes);
    writeFallback = std::move(fallback);
}

void FakeReader::scriptReads(std::deque<Outcome> outcomes, Outcome fallback)
{
    std::lock_guard<std::mutex> lock(m);
    readScript = std::move(outcomes);
    readFallback = std::move(fallback);
}

void FakeReader::setReadResult(const QString &words)
{
    std::lock_guard<std::mutex> lock(m);
    readResult = words;
}

void FakeReader::setFailing(bool on)
{
    std::lock_guard<std::mutex> lock(m);
    failing = on;
}

void FakeReader::failReopens(int count)
{
    std::lock_guard<std::mutex> lock(m);
    reopenFailures = count;
}

void FakeReader::hold()
{
    std::lock_guard<std::mutex> lock(m);
    holding = true;
}

void FakeReader::release()
{
    {
        std::lock_guard<std::mutex> lock(m);
        holding = false;
    }
    // Notified after the lock is released, so that a woken thread need not wait for it again.
    cv.notify_all();
}

// Number of callers now within next(). A test can watch it to learn that a thread has arrived
// while calls are held.
int FakeReader::inside() const
{
    std::lock_guard<std::mutex> lock(m);
    return insideCount;
}

QList<FakeReader::Call> FakeReader::calls() const
{
    std::lock_guard<std::mutex> lock(m);
    return callList;
}

// Failed attempts are included, since a write is logged whatever its outcome.
QStringList FakeReader::writes() const
{
    std::lock_guard<std::mutex> lock(m);
    QStringList out;
    for (const Call &c : callList) {
        if (c.op == QLatin1String("writeEpc"))
            out << c.data;
    }
    return out;
}

int FakeReader::reads() const
{
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const Call &c : callList)
        n += c.op == QLatin1String("readTidEpc");
    return n;
}

int FakeReader::reopens() const
{
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const Call &c : callList)
        n += c.op == QLatin1String("reopen");
    return n;
}

// Also true when nothing has been called yet.
bool FakeReader::allCallsOffGuiThread() const
{
    std::lock_guard<std::mutex> lock(m);
    for (const Call &c : callList) {
        if (c.fromGuiThread)
            return false;
    }
    return true;
}

void FakeReader::open(const QString &)
{
    std::lock_guard<std::mutex> lock(m);
    callList << record("open");
}

void FakeReader::close()
{
    std::lock_guard<std::mutex> lock(m);
    callList << record("close");
}

void FakeReader::reopen()
{
    std::lock_guard<std::mutex> lock(m);
    // Logged before a possible throw, so reopens() counts the failed ones too.
    callList << record("reopen");
    if (reopenFailures > 0) {
        --reopenFailures;
        throw ReaderException{failureText(QStringLiteral("连接读写器")), true};
    }
}

QString FakeReader::readTidEpc()
{
    // next() has given up the lock by the time it returns. The outcome's text is the result on
    // success and the name of the failed step otherwise.
    const Outcome o = next(readScript, readFallback, "readTidEpc", QString());
    if (!o.ok)
        throw ReaderException{failureText(o.text), o.silent};
    return o.text;
}

void FakeReader::writeEpc(const QString &epc)
{
    const Outcome o = next(writeScript, writeFallback, "writeEpc", epc);
    if (!o.ok)
        throw ReaderException{failureText(o.text), o.silent};
}

QString FakeReader::readData(quint8 bank, quint8 address, quint8 count)
{
    std::lock_guard<std::mutex> lock(m);
    callList << record("readData", bank, address, count);
    failIfAsked("读标签");
    return readResult;
}

void FakeReader::writeData(quint8 bank, quint8 address, quint8 count, const QString &data)
{
    std::lock_guard<std::mutex> lock(m);
    callList << record("writeData", bank, address, count, data);
    failIfAsked("写标签");
}

void FakeReader::lockTag(quint8 area, quint8 level)
{
    std::lock_guard<std::mutex> lock(m);
    callList << record("lockTag", area, level);
    failIfAsked("锁标签");
}

FakeReader::Call FakeReader::record(const char *op, int a, int b, int c, const QString &data)
{
    Call call{QString::fromLatin1(op), a, b, c, data, false, false};
    const QCoreApplication *app = QCoreApplication::instance();
    call.fromGuiThread = app && QThread::currentThread() == app->thread();
    // The cursor belongs to the application's thread; elsewhere it is not looked at.
    if (call.fromGuiThread && qobject_cast<const QGuiApplication *>(app)) {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        call.busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
    }
    return call;
}

FakeReader::Outcome FakeReader::next(std::deque<Outcome> &script, const Outcome &fallback, const char *op,
                                     const QString &epc)
{
    std::unique_lock<std::mutex> lock(m);
    // Taken on arrival, so that it shows the cursor as it was when the call was made, not after a
    // hold.
    Call call = record(op, -1, -1, -1, epc);
    ++insideCount;
    // The wait frees the mutex, so the test can call inside() or release() meanwhile. The
    // predicate lets calls straight through when nothing is held.
    cv.wait(lock, [this] { return !holding; });
    --insideCount;
    // Logged only after the hold, so a waiting call shows in inside() but not yet in calls() or
    // writes().
    callList << call;
    if (script.empty())
        return fallback;
    Outcome o = script.front();
    script.pop_front();
    return o;
}

// Reads failing without locking: the callers already hold m, and locking a std::mutex twice in one
// thread is undefined.
void FakeReader::failIfAsked(const char *step) const
{
    if (failing)
        throw ReaderException{failureText(QString::fromUtf8(step))};
}
