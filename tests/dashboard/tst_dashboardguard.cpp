// tagmill-dashboard against hostile clients and a journal that hangs, over real sockets: the program as it runs,
// its memory read from /proc, its answers timed only as liveness (an authorised request answered meanwhile, well
// within a bound), never as a speed target (bench/ has those).
#include "journal/journal.h"
#include "pgserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

// A helper's failed check ends the test too.
#define EXPECT_STATES(...)                                                                                            \
    do {                                                                                                               \
        expectStates(__VA_ARGS__);                                                                                     \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

const QByteArray kToken = "k3Vq-9xL2_pT7wZ0aB4c";

// A blocking TCP connection from `from` (any address of 127/8) to the dashboard, or -1.
int connectFrom(quint16 port, const char *from = "127.0.0.1", int timeoutMs = 10000)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

struct Answer
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
    qint64 contentLength = -1;
};

// Reads one answer from `buffer` + the socket: its head, then as many bytes as its Content-Length says (none for
// HEAD). The bytes after it stay in `buffer`.
bool readAnswer(int fd, QByteArray &buffer, Answer &a, bool head = false)
{
    auto fill = [&] {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
        return true;
    };
    int end;
    while ((end = int(buffer.indexOf("\r\n\r\n"))) < 0)
        if (!fill())
            return false;
    a.headers = buffer.left(end);
    a.status = buffer.mid(9, 3).toInt();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(?im)^content-length:\\s*(\\d+)\\s*$")).match(QString::fromLatin1(a.headers));
    a.contentLength = m.hasMatch() ? m.captured(1).toLongLong() : -1;
    buffer.remove(0, end + 4);
    const qint64 want = head ? 0 : qMax<qint64>(0, a.contentLength);
    while (buffer.size() < want)
        if (!fill())
            return false;
    a.body = buffer.left(want);
    buffer.remove(0, want);
    return true;
}

// The server closed the connection: a read finds its end (within the socket's time-out).
bool closedByServer(int fd)
{
    char c;
    for (;;) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

// Without waiting: the peer has closed (end of stream or reset), after any answer it sent first.
bool closedNow(int fd)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

Answer get(quint16 port, const QByteArray &path, const QList<QByteArray> &headers = {}, const char *from = "127.0.0.1")
{
    Answer a;
    const int fd = connectFrom(port, from);
    if (fd < 0)
        return a;
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const QByteArray &h : headers)
        request += h + "\r\n";
    QByteArray buffer;
    if (sendAll(fd, request + "\r\n"))
        readAnswer(fd, buffer, a);
    ::close(fd);
    return a;
}

Answer authorised(quint16 port, const QByteArray &path = "/api/progress")
{
    return get(port, path, {"Authorization: Bearer " + kToken});
}

qint64 statusKb(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// CPU seconds the process has used (user and system).
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Polls `done` until it holds or `ms` pass; `step` runs between two looks.
bool waitUntil(const std::function<bool()> &done, int ms, const std::function<void()> &step = {})
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (step)
            step();
        QTest::qWait(50);
    }
    return true;
}

// A small journal with one station's events.
bool makeJournal(const QString &location)
{
    Journal journal;
    if (!journal.open(location, QStringLiteral("line-1"))
        || !journal.selectList(ListIdentity::generated(QStringLiteral("3074257BF7194E4000000001"), 40, QStringLiteral("Hex"))))
        return false;
    for (int row = 0; row < 3; ++row) {
        const qint64 id = journal.recordIntent(row, QStringLiteral("3074257BF7194E400000000%1").arg(row + 1), QString(), QString());
        if (id < 0 || !journal.recordOutcome(id, TagResult::Written, 1, QString()))
            return false;
    }
    return true;
}

QString writeToken(const QString &dir, mode_t mode)
{
    const QString path = dir + QStringLiteral("/token");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(kToken + '\n');
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// tagmill-dashboard as a program, on a port the system picks.
class Dashboard
{
public:
    bool start(const QStringList &args, std::function<void()> childSetup = {})
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setChildProcessModifier([childSetup] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (childSetup)
                childSetup();
        });
        m_process.start(QStringLiteral(DASHBOARD_EXE), args);
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(20000))
            line += m_process.readAllStandardOutput();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+)\\n")).match(QString::fromLatin1(line));
        port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
        return port != 0;
    }
    ~Dashboard()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    qint64 pid() const { return m_process.processId(); }
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    quint16 port = 0;

private:
    QProcess m_process;
    QByteArray m_errors;
};

struct Progress
{
    int status = 0;
    QString journal;
    double age = -1;
    qint64 tookMs = -1;
};

Progress progress(quint16 port)
{
    QElapsedTimer t;
    t.start();
    const Answer a = get(port, "/api/progress");
    Progress p;
    p.tookMs = t.elapsed();
    p.status = a.status;
    const QJsonObject o = QJsonDocument::fromJson(a.body).object();
    p.journal = o.value(QStringLiteral("journal")).toString();
    p.age = o.value(QStringLiteral("ageSeconds")).toDouble(-1);
    return p;
}

// Every answer comes at once however the journal does, while it goes through the states in `expected` in order.
void expectStates(quint16 port, const QStringList &expected, int ms, const std::function<void()> &between = {})
{
    QDeadlineTimer deadline(ms);
    for (const QString &state : expected) {
        Progress p;
        while ((p = progress(port)).journal != state) {
            QVERIFY2(p.status != 0, "no answer");
            // Liveness, not speed: a server waiting on the journal would take the read's whole time (its lock
            // time-out alone is 4 s), a loaded machine a second or two.
            QVERIFY2(p.tookMs < 3500, qPrintable(QStringLiteral("answered after %1 ms").arg(p.tookMs)));
            QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("still %1, waiting for %2").arg(p.journal, state)));
            if (between)
                between();
            QTest::qWait(100);
        }
        QVERIFY2(p.tookMs < 3500, qPrintable(QStringLiteral("answered after %1 ms").arg(p.tookMs)));
        if (state == QLatin1String("slow"))
            QVERIFY2(p.age >= 1.0, qPrintable(QString::number(p.age)));
    }
}

int holdLock(const QString &path);

} // namespace

class TestDashboardGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framing_data();
    void framing();
    void headHasNoBody();
    void bodiesAreNeverRead_data();
    void bodiesAreNeverRead();
    void hugeHeadIsCut();
    void slowClientsAreCapped();
    void keptAliveConnectionIdles();
    void descriptorsRunOut();
    void tokenFile_data();
    void tokenFile();
    void noPasswordOnTheCommandLine_data();
    void noPasswordOnTheCommandLine();
    void lockedSqliteJournal();
    void stoppedPostgresBackend();

private:
    QTemporaryDir m_dir;
    QString m_journal;
    QString m_tokenFile;
};

void TestDashboardGuard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_journal = m_dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(makeJournal(m_journal));
    m_tokenFile = writeToken(m_dir.path(), 0600);
    QVERIFY(!m_tokenFile.isEmpty());
    // Room for many clients in this process.
    rlimit files{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
}

void TestDashboardGuard::framing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");
    const QByteArray auth = "Authorization: Bearer " + kToken + "\r\n";
    const QByteArray get = "GET /api/texts HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("bearer in lower case") << QByteArray(get + "Authorization: bearer " + kToken + "\r\n\r\n") << 200 << false;
    QTest::newRow("BEARER in capitals") << QByteArray(get + "Authorization: BEARER  " + kToken + "\r\n\r\n") << 200 << false;
    QTest::newRow("no token") << QByteArray(get + "\r\n") << 401 << false;
    QTest::newRow("another scheme") << QByteArray(get + "Authorization: Basic " + kToken + "\r\n\r\n") << 401 << false;
    QTest::newRow("one length twice") << QByteArray(get + auth + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n") << 200 << false;
    QTest::newRow("two lengths") << QByteArray(get + auth + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400 << true;
    QTest::newRow("a list of two lengths") << QByteArray(get + auth + "Content-Length: 0, 3\r\n\r\nabc") << 400 << true;
    QTest::newRow("a length not a number") << QByteArray(get + auth + "Content-Length: +3\r\n\r\nabc") << 400 << true;
    QTest::newRow("length and chunked") << QByteArray(get + auth + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                        << 400 << true;
    QTest::newRow("chunked and length") << QByteArray(get + auth + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n")
                                        << 400 << true;
    QTest::newRow("chunked body") << QByteArray(get + auth + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n") << 413 << true;
    QTest::newRow("a body") << QByteArray(get + auth + "Content-Length: 3\r\n\r\nabc") << 413 << true;
    QTest::newRow("a body without the token") << QByteArray(get + "Content-Length: 3\r\n\r\nabc") << 401 << true;
    QTest::newRow("folded header") << QByteArray(get + auth + "X-A: 1\r\n 2\r\n\r\n") << 400 << true;
    QTest::newRow("space before the colon") << QByteArray(get + auth + "Content-Length : 3\r\n\r\nabc") << 400 << true;
    QTest::newRow("lone CR") << QByteArray(get + auth + "X-A: 1\r2\r\n\r\n") << 400 << true;
    QTest::newRow("no Host") << QByteArray("GET /api/texts HTTP/1.1\r\n" + auth + "\r\n") << 400 << true;
    QTest::newRow("two Hosts") << QByteArray(get + "Host: evil.example\r\n" + auth + "\r\n") << 400 << true;
    QTest::newRow("HTTP/2.0") << QByteArray("GET /api/texts HTTP/2.0\r\nHost: 127.0.0.1\r\n" + auth + "\r\n") << 505 << true;
    QTest::newRow("POST without a body") << QByteArray("POST /api/texts HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n") << 405 << false;
    QTest::newRow("absolute target") << QByteArray("GET http://127.0.0.1/api/texts HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n") << 200 << false;
}

// Each request on a kept-alive connection: its answer, and whether the connection goes on (a second request
// answered) or is closed.
void TestDashboardGuard::framing()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    static Dashboard dashboard;
    if (!dashboard.port)
        QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"),
                                 QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"), m_tokenFile}));
    const int fd = connectFrom(dashboard.port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, request));
    QByteArray buffer;
    Answer a;
    QVERIFY(readAnswer(fd, buffer, a));
    QCOMPARE(a.status, status);
    if (closes) {
        QVERIFY(a.headers.contains("Connection: close"));
        QVERIFY(closedByServer(fd));
    } else {
        QVERIFY(sendAll(fd, "GET /api/texts HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n"));
        Answer next;
        QVERIFY(readAnswer(fd, buffer, next));
        QCOMPARE(next.status, 200);
    }
    ::close(fd);
}

// HEAD: the GET's status and length, no body; the next answer on the connection starts right after the head.
void TestDashboardGuard::headHasNoBody()
{
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    for (const char *path : {"/", "/dashboard.js", "/api/texts", "/nothing"}) {
        const int fd = connectFrom(dashboard.port);
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, QByteArray("HEAD ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET " + path
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        QByteArray buffer;
        Answer head, body;
        QVERIFY(readAnswer(fd, buffer, head, true));
        QVERIFY2(buffer.isEmpty() || buffer.startsWith("HTTP/1.1 "), buffer.left(40).constData());
        QVERIFY(readAnswer(fd, buffer, body));
        QCOMPARE(head.status, body.status);
        QVERIFY(body.contentLength > 0);
        QCOMPARE(head.contentLength, body.contentLength);
        QCOMPARE(qint64(body.body.size()), body.contentLength);
        QVERIFY(closedByServer(fd));
        QVERIFY(buffer.isEmpty());
        ::close(fd);
    }
}

void TestDashboardGuard::bodiesAreNeverRead_data()
{
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::newRow("without the token") << false << 401;
    QTest::newRow("with the token") << true << 413;
}

// Four clients each announce 512 MiB and send as fast as they can: each gets its answer after the head, the
// server stops taking their bytes, its memory stays where it was, and an authorised request is answered meanwhile.
void TestDashboardGuard::bodiesAreNeverRead()
{
    QFETCH(bool, withToken);
    QFETCH(int, status);
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"), m_tokenFile}));
    QCOMPARE(authorised(dashboard.port).status, 200);
    const qint64 rssBefore = statusKb(dashboard.pid(), "VmRSS:");
    QVERIFY(rssBefore > 0);
    constexpr qint64 announced = 512LL << 20;
    const QByteArray chunk(1 << 20, 'x');
    int fds[4];
    for (int &fd : fds) {
        fd = connectFrom(dashboard.port);
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "POST /api/progress HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                + (withToken ? "Authorization: Bearer " + kToken + "\r\n" : QByteArray())
                                + "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n" + chunk));
    }
    for (int fd : fds) {
        QByteArray buffer;
        Answer a;
        QVERIFY(readAnswer(fd, buffer, a));
        QCOMPARE(a.status, status);
    }
    // Meanwhile, well within a bound.
    QElapsedTimer t;
    t.start();
    QCOMPARE(authorised(dashboard.port).status, 200);
    QVERIFY(t.elapsed() < 10000);
    for (int fd : fds) {
        qint64 sent = 1 << 20;
        while (sent < announced && sendAll(fd, chunk))
            sent += chunk.size();
        QVERIFY2(sent < 64LL << 20, qPrintable(QStringLiteral("%1 MiB taken").arg(sent >> 20)));
        ::close(fd);
    }
    const qint64 peak = statusKb(dashboard.pid(), "VmHWM:");
    QVERIFY2(peak - rssBefore < 32 * 1024, qPrintable(QStringLiteral("%1 kB before, %2 kB at most").arg(rssBefore).arg(peak)));
}

// A head that never ends is answered 431 after a few KiB and not read further; memory stays put.
void TestDashboardGuard::hugeHeadIsCut()
{
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    QCOMPARE(get(dashboard.port, "/api/texts").status, 200);
    const qint64 rssBefore = statusKb(dashboard.pid(), "VmRSS:");
    const int fd = connectFrom(dashboard.port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: "));
    const QByteArray chunk(1 << 20, 'a');
    qint64 sent = 0;
    while (sent < (64LL << 20) && sendAll(fd, chunk))
        sent += chunk.size();
    QVERIFY2(sent < 32LL << 20, qPrintable(QStringLiteral("%1 MiB taken").arg(sent >> 20)));
    QByteArray buffer;
    Answer a;
    // The answer may be lost to the reset once the server stops draining; when it arrives, it is 431.
    if (readAnswer(fd, buffer, a))
        QCOMPARE(a.status, 431);
    ::close(fd);
    const qint64 peak = statusKb(dashboard.pid(), "VmHWM:");
    QVERIFY2(peak - rssBefore < 16 * 1024, qPrintable(QStringLiteral("%1 kB before, %2 kB at most").arg(rssBefore).arg(peak)));
    // A head just over the bound, sent whole, is answered 431.
    const int fd2 = connectFrom(dashboard.port);
    QVERIFY(sendAll(fd2, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + QByteArray(9000, 'b') + "\r\n\r\n"));
    buffer.clear();
    QVERIFY(readAnswer(fd2, buffer, a));
    QCOMPARE(a.status, 431);
    ::close(fd2);
}

// 600 connections from 20 addresses and 40 from one, each trickling a head: the server holds at most 256 (32 from
// one address), serves an authorised client at once, and closes each slow one within its head time.
void TestDashboardGuard::slowClientsAreCapped()
{
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"), m_tokenFile,
                             QStringLiteral("--head-timeout"), QStringLiteral("3")}));
    QList<int> many, one;
    for (int i = 0; i < 600; ++i) {
        const QByteArray from = "127.0.0." + QByteArray::number(2 + i % 20);
        const int fd = connectFrom(dashboard.port, from.constData());
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "G"));
        many << fd;
    }
    for (int i = 0; i < 40; ++i) {
        const int fd = connectFrom(dashboard.port, "127.0.0.99");
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "G"));
        one << fd;
    }
    QElapsedTimer t;
    t.start();
    QCOMPARE(authorised(dashboard.port).status, 200);
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    auto held = [](const QList<int> &fds) {
        return int(std::count_if(fds.begin(), fds.end(), [](int fd) { return !closedNow(fd); }));
    };
    QVERIFY2(waitUntil([&] { return held(many) + held(one) <= 256; }, 10000),
             qPrintable(QString::number(held(many) + held(one))));
    QVERIFY2(held(one) <= 32, qPrintable(QString::number(held(one))));
    // A byte now and then does not keep a head open past its time.
    const QByteArray rest = "ET /api/progress HTTP/1.1\r\n";
    int k = 0;
    QVERIFY2(waitUntil([&] { return held(many) + held(one) == 0; }, 15000,
                       [&] {
                           const char c = rest[k++ % rest.size()];
                           for (int fd : many + one)
                               if (!closedNow(fd))
                                   ::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                       }),
             qPrintable(QString::number(held(many) + held(one))));
    for (int fd : many + one)
        ::close(fd);
    QCOMPARE(authorised(dashboard.port).status, 200);
}

// A kept-alive connection without a next request is closed after the keep-alive time.
void TestDashboardGuard::keptAliveConnectionIdles()
{
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                             QStringLiteral("--keepalive-timeout"), QStringLiteral("1")}));
    const int fd = connectFrom(dashboard.port);
    QVERIFY(sendAll(fd, "GET /api/texts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QByteArray buffer;
    Answer a;
    QVERIFY(readAnswer(fd, buffer, a));
    QCOMPARE(a.status, 200);
    QVERIFY(!a.headers.contains("Connection: close"));
    QElapsedTimer t;
    t.start();
    QVERIFY(closedByServer(fd));
    QVERIFY(t.elapsed() >= 900);
    ::close(fd);
}

// The program's descriptors nearly all taken before it starts: accepting fails, the server pauses instead of
// spinning, lets the oldest waiting connection go, and an authorised request is still answered.
void TestDashboardGuard::descriptorsRunOut()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks open descriptors (a pipe to probe memory) that this test takes away from the
    // process, and then report the objects they could not look at as broken.
    QSKIP("needs a build without sanitizers");
#endif
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"), m_tokenFile,
                             QStringLiteral("--head-timeout"), QStringLiteral("3")},
                            [] {
                                rlimit files{64, 64};
                                ::setrlimit(RLIMIT_NOFILE, &files);
                                // Inherited by the program: 44 of its 64 descriptors in use from the start.
                                for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 43; fd = ::open("/dev/null", O_RDONLY)) {
                                }
                            }));
    const double cpuBefore = cpuSeconds(dashboard.pid());
    QElapsedTimer wall;
    wall.start();
    QList<int> fds;
    for (int i = 0; i < 60; ++i) {
        const int fd = connectFrom(dashboard.port, "127.0.0.3");
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "GE"));
        fds << fd;
    }
    QVERIFY2(waitUntil([&] { return dashboard.errors().contains("accepting a connection failed"); }, 10000),
             dashboard.errors().constData());
    QElapsedTimer t;
    t.start();
    QCOMPARE(authorised(dashboard.port).status, 200);
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    // Every slow one is let go within its head time; meanwhile the process mostly waits.
    QVERIFY(waitUntil([&] { return std::all_of(fds.begin(), fds.end(), closedNow); }, 20000));
    const double cpu = cpuSeconds(dashboard.pid()) - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    QVERIFY2(cpu < 0.5 * seconds, qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));
    for (int fd : fds)
        ::close(fd);
    QCOMPARE(authorised(dashboard.port).status, 200);
}

void TestDashboardGuard::tokenFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("fifo") << "fifo" << "not a regular file";
    QTest::newRow("folder") << "folder" << "not a regular file";
    QTest::newRow("mode 0666") << "0666" << "mode 0666";
    QTest::newRow("mode 0640") << "0640" << "mode 0640";
    QTest::newRow("mode 0604") << "0604" << "mode 0604";
    QTest::newRow("mode 0600") << "0600" << QString();
    QTest::newRow("mode 0400") << "0400" << QString();
}

// The token file is taken only when it is a regular file of its owner's; a FIFO does not hold up the start.
void TestDashboardGuard::tokenFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("token"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("token")));
    else
        path = writeToken(dir.path(), mode_t(kind.toUInt(nullptr, 8)));
    QProcess p;
    p.start(QStringLiteral(DASHBOARD_EXE), {QStringLiteral("--journal"), m_journal, QStringLiteral("--listen"),
                                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"), path});
    if (message.isEmpty()) {
        QVERIFY(p.waitForReadyRead(20000));
        QVERIFY(p.readAllStandardOutput().startsWith("listening on"));
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        return;
    }
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString error = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(error.contains(path) && error.contains(message), qPrintable(error));
}

void TestDashboardGuard::noPasswordOnTheCommandLine_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("in the user info") << "postgresql://tagmill:hunter2@127.0.0.1:1/db";
    QTest::newRow("as a setting") << "postgresql:///db?host=/tmp&user=tagmill&password=hunter2";
}

// A password on the command line is refused, and not repeated.
void TestDashboardGuard::noPasswordOnTheCommandLine()
{
    QFETCH(QString, journal);
    QProcess p;
    p.start(QStringLiteral(DASHBOARD_EXE), {QStringLiteral("--journal"), journal});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QByteArray error = p.readAllStandardError();
    QVERIFY2(error.contains("~/.pgpass") && error.contains("--passfile") && !error.contains("hunter2"), error.constData());
}

// Another process holds the SQLite journal locked: every answer comes at once, "slow" while the read waits,
// "unreachable" once it gave up, the data's age growing, and "ok" again once the lock goes.
void TestDashboardGuard::lockedSqliteJournal()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(makeJournal(path));
    {
        // In rollback mode, where a writer's exclusive lock keeps readers out (in WAL mode only a checkpoint or a
        // recovery does).
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mode"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode = DELETE")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("delete"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mode"));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    EXPECT_STATES(dashboard.port, {QStringLiteral("ok")}, 10000);

    QProcess holder;
    holder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), path});
    QVERIFY(holder.waitForStarted(5000));
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(10000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("held"), holder.readAllStandardError().constData());

    EXPECT_STATES(dashboard.port, {QStringLiteral("slow"), QStringLiteral("unreachable")}, 20000);
    const Answer metrics = get(dashboard.port, "/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.body.contains("tagmill_journal_up 0\n"));
    QVERIFY(metrics.body.contains("tagmill_journal_snapshot_age_seconds "));
    const Progress gone = progress(dashboard.port);
    QCOMPARE(gone.status, 503);
    QVERIFY(gone.age >= 2);

    holder.write("release\n");
    QVERIFY(holder.waitForFinished(10000));
    EXPECT_STATES(dashboard.port, {QStringLiteral("ok")}, 15000);
    QVERIFY(progress(dashboard.port).age < gone.age);
}

// The PostgreSQL backend that serves the dashboard stops (SIGSTOP): every answer still comes at once, "slow", then
// "unreachable"; the stuck read is cut and the next one, on a new connection, brings "ok" back.
void TestDashboardGuard::stoppedPostgresBackend()
{
    PgServer server;
    if (!server.start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server: %1").arg(server.errorText())));
    QVERIFY(server.createDatabase(QStringLiteral("jdash")));
    const QString url = server.url(QStringLiteral("jdash"));
    QVERIFY(makeJournal(url));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), url, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    EXPECT_STATES(dashboard.port, {QStringLiteral("ok")}, 10000);
    const QString pids = server.psql(QStringLiteral("jdash"),
                                     QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = 'jdash' AND "
                                                    "backend_type = 'client backend' AND pid <> pg_backend_pid()"));
    const QStringList backends = pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(backends.size(), 1);
    const pid_t backend = pid_t(backends.first().trimmed().toInt());
    QVERIFY(backend > 0);
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    struct Resume
    {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{backend};
    EXPECT_STATES(dashboard.port, {QStringLiteral("slow")}, 30000);
    // Unreachable lasts only from the cut to the first read on a new connection, whose backend answers: a poll
    // may come too late to see it, so the cut is read from what the dashboard says of it.
    QTRY_VERIFY2_WITH_TIMEOUT(dashboard.errors().contains("its connection is cut"), dashboard.errors().constData(),
                              30000);
    EXPECT_STATES(dashboard.port, {QStringLiteral("ok")}, 30000);
}

namespace {

// Run as a second process: holds the journal under an exclusive lock until a line comes on stdin.
int holdLock(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(path);
    // The dashboard reads now and then: the lock is waited for.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open())
        return 1;
    QSqlQuery q(db);
    for (const char *sql : {"BEGIN EXCLUSIVE", "UPDATE journal_schema SET version = version"}) {
        if (!q.exec(QLatin1String(sql))) {
            std::fprintf(stderr, "%s: %s\n", sql, qPrintable(q.lastError().text()));
            return 1;
        }
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    q.exec(QStringLiteral("COMMIT"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0) {
        QCoreApplication app(argc, argv);
        return holdLock(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestDashboardGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboardguard.moc"
