/*
 * Reads the journal in a thread of its own and hands the latest result to a serving thread that
 * does not wait for the read. Worker::tick runs one read at a time and puts the outcome into
 * Shared, where view() copies it out and derives a health from the read's outcome and duration.
 * Each view() also renews the wish for data, without which the worker idles. A timer on the
 * owner's side runs watch(), which shuts down the socket of an overlong libpq read so that the
 * blocked call returns. Worker and reader each hold Shared by shared_ptr, so it outlives whichever
 * goes first.
 */
#include "snapshotreader.h"

#include "journal/journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWaitCondition>

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

struct SnapshotReader::Shared
{
    // Monotonic and started before the thread is; the two times below are milliseconds on it, so a
    // changed wall clock does not disturb them.
    QElapsedTimer clock;
    std::atomic<qint64> askedMs{0};
    std::atomic<qint64> startedMs{-1}; // the read in flight began; -1: none
    std::atomic<bool> stopping{false};

    // Guards the snapshot, haveRead, lastOk and error, which change together at the end of a read.
    QMutex mutex;
    QWaitCondition firstRead;
    std::shared_ptr<const ProgressSnapshot> snapshot;
    bool haveRead = false;
    bool lastOk = false;
    QString error;

    // A duplicate of the read's socket, so that another thread may cut it without racing its close.
    QMutex socketMutex;
    // -1 except during a read over libpq, between publishSocket and withdrawSocket.
    int socket = -1;
    bool cut = false;

    // A shutdown acts on the connection itself, so it reaches the descriptor libpq waits on
    // although this one is a duplicate. The flag keeps it to one shutdown per read.
    void cutSocket()
    {
        QMutexLocker lock(&socketMutex);
        if (socket >= 0 && !cut) {
            ::shutdown(socket, SHUT_RDWR);
            cut = true;
        }
    }
};

namespace {

// Lives in the reader's thread, with the journal's connection.
class Worker : public QObject
{
public:
    // The timer is a child of the worker so that moveToThread takes it along. The journal is not
    // opened here but in tick(), in the reader's thread.
    Worker(const SnapshotReader::Options &options, std::shared_ptr<SnapshotReader::Shared> shared)
        : m_options(options), m_shared(std::move(shared)), m_timer(this)
    {
        m_progress.setIdleSeconds(options.idleSeconds);
        m_progress.setSettleSeconds(options.settleSeconds);
        m_progress.setTimeouts(options.statementMs, options.lockMs);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Worker::tick);
    }

    void tick()
    {
        Shared &s = *m_shared;
        const qint64 started = s.clock.elapsed();
        if (s.stopping)
            return;
        // askedMs starts at 0, so the first lingerMs after the start count as asked for. Until one
        // read has ended, a read is wanted regardless.
        bool wanted = started - s.askedMs < m_options.lingerMs;
        {
            QMutexLocker lock(&s.mutex);
            wanted = wanted || !s.haveRead;
        }
        if (!wanted) {
            m_timer.start(m_options.intervalMs);
            return;
        }
        // Set before open(), so time spent connecting also counts towards slow and unreachable in
        // view().
        s.startedMs = started;
        auto snapshot = std::make_shared<ProgressSnapshot>();
        bool ok = m_progress.isOpen() || m_progress.open(m_options.journal);
        if (ok) {
            publishSocket();
            ok = m_progress.read(QDateTime::currentDateTimeUtc(), *snapshot);
            withdrawSocket();
        }
        s.startedMs = -1;
        {
            QMutexLocker lock(&s.mutex);
            s.haveRead = true;
            s.lastOk = ok;
            s.error = ok ? QString() : m_progress.errorText();
            // A failed read leaves the previous snapshot in place, so view() can still give old
            // figures along with their age.
            if (ok)
                s.snapshot = std::move(snapshot);
            s.firstRead.wakeAll();
        }
        if (!ok)
            qWarning("%s", qUtf8Printable(m_progress.errorText()));
        // Keeps the interval from start to start: with 1000 ms, a read of 300 ms is followed by a
        // wait of 700 ms, one of 1500 ms by none. The timer is single-shot and armed only here,
        // after the read, so reads do not overlap.
        m_timer.start(int(qMax<qint64>(0, m_options.intervalMs - (s.clock.elapsed() - started))));
    }

    void begin() { m_timer.start(0); }

private:
    using Shared = SnapshotReader::Shared;

    void publishSocket()
    {
        const QVariant handle = m_progress.driverHandle();
        // PGconn is libpq's name for struct pg_conn, which is the name Qt's driver registers.
        if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
            return; // SQLite: its busy time-out bounds a read
        PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
        const int fd = connection ? PQsocket(connection) : -1;
        QMutexLocker lock(&m_shared->socketMutex);
        // The duplicate has a number of its own, which stays valid if libpq closes its descriptor
        // during the read.
        m_shared->socket = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        m_shared->cut = false;
    }

    void withdrawSocket()
    {
        QMutexLocker lock(&m_shared->socketMutex);
        if (m_shared->socket >= 0)
            ::close(m_shared->socket);
        m_shared->socket = -1;
        // A connection that was cut is of no further use, even if the read came back.
        if (m_shared->cut)
            m_progress.close();
    }

    SnapshotReader::Options m_options;
    std::shared_ptr<Shared> m_shared;
    JournalProgress m_progress;
    QTimer m_timer;
};

} // namespace

SnapshotReader::SnapshotReader(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_shared(std::make_shared<Shared>())
{
    if (Journal::isServerUrl(m_options.journal))
        m_options.journal = withNetworkTimeouts(m_options.journal);
    m_shared->clock.start();
    m_shared->askedMs = 0;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("journal reader"));
    auto *worker = new Worker(m_options, m_shared);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, worker, &Worker::begin);
    // The worker is deleted as its thread ends, so the journal's connection goes in the thread
    // that used it.
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start();
    m_watchdog = new QTimer(this);
    connect(m_watchdog, &QTimer::timeout, this, &SnapshotReader::watch);
    // An eighth of the deadline: 8000 ms gives a look each second, so a cut comes up to about a
    // second late.
    m_watchdog->start(qMax(50, m_options.deadlineMs / 8));
}

SnapshotReader::~SnapshotReader()
{
    // The flag comes before the cut: a read ended by the cut re-arms the timer, and the next tick
    // must return at once.
    m_shared->stopping = true;
    m_shared->cutSocket();
    m_thread->quit();
    if (!m_thread->wait(15000)) {
        // A read that neither its time-outs nor the cut ended: left to the process' exit.
        qWarning("the journal's reader did not stop");
        // Without this the destructor would delete the thread as a child, and Qt aborts when a
        // running QThread is destroyed.
        m_thread->setParent(nullptr);
        m_thread = nullptr;
    }
}

QString SnapshotReader::withNetworkTimeouts(const QString &location)
{
    // A location ending in "?keepalives_idle=9" keeps its 9 and gets the other four appended after
    // "&"; one without a query gets all five after "?".
    const int query = location.indexOf(QLatin1Char('?'));
    const QUrlQuery given(query < 0 ? QString() : location.mid(query + 1));
    QStringList added;
    const std::pair<const char *, const char *> defaults[] = {
        {"keepalives", "1"}, {"keepalives_idle", "5"}, {"keepalives_interval", "2"}, {"keepalives_count", "3"},
        {"tcp_user_timeout", "10000"}};
    for (const auto &d : defaults)
        if (!given.hasQueryItem(QLatin1String(d.first)))
            added << QLatin1String(d.first) + QLatin1Char('=') + QLatin1String(d.second);
    if (added.isEmpty())
        return location;
    return location + (query < 0 ? QLatin1Char('?') : QLatin1Char('&')) + added.join(QLatin1Char('&'));
}

bool SnapshotReader::waitForFirstRead(int ms)
{
    QMutexLocker lock(&m_shared->mutex);
    QDeadlineTimer deadline(ms);
    // Loops because a wait may wake early; the absolute deadline keeps repeated waits within `ms`.
    // A first read that failed also counts as ended.
    while (!m_shared->haveRead)
        if (!m_shared->firstRead.wait(&m_shared->mutex, deadline))
            return m_shared->haveRead;
    return true;
}

SnapshotReader::View SnapshotReader::view()
{
    Shared &s = *m_shared;
    const qint64 now = s.clock.elapsed();
    s.askedMs = now;
    View v;
    bool haveRead = false;
    bool lastOk = false;
    {
        QMutexLocker lock(&s.mutex);
        v.snapshot = s.snapshot;
        v.error = s.error;
        haveRead = s.haveRead;
        lastOk = s.lastOk;
    }
    const qint64 started = s.startedMs;
    const qint64 inFlight = started >= 0 ? now - started : -1;
    // The order matters: a failed last read stays Unreachable with its own error while the next
    // attempt runs, until one succeeds.
    if (haveRead && !lastOk) {
        v.health = Health::Unreachable;
    } else if (inFlight > m_options.deadlineMs) {
        v.health = Health::Unreachable;
        v.error = QCoreApplication::translate("Journal", "The journal has not answered for %1 s").arg(inFlight / 1000);
    } else if (inFlight > m_options.slowMs || !haveRead) {
        v.health = Health::Slow;
    } else {
        v.health = Health::Ok;
    }
    // Measured by the wall clock, as atUtc is; the clamp covers a clock set back since the read.
    if (v.snapshot)
        v.ageSeconds = qMax<qint64>(0, v.snapshot->atUtc.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    return v;
}

void SnapshotReader::watch()
{
    const qint64 started = m_shared->startedMs;
    if (started < 0 || m_shared->clock.elapsed() - started <= m_options.deadlineMs)
        return;
    // Held through the shutdown, so withdrawSocket cannot close the duplicate and free its number
    // in between.
    QMutexLocker lock(&m_shared->socketMutex);
    if (m_shared->socket >= 0 && !m_shared->cut) {
        qWarning("a read of the journal took longer than %d s: its connection is cut, the next read connects anew",
                 m_options.deadlineMs / 1000);
        ::shutdown(m_shared->socket, SHUT_RDWR);
        m_shared->cut = true;
    }
}
