// The EPCIS capture client against a capture interface that misbehaves, served in the test (QTcpServer): an
// answer without end, one that never finishes, a Retry-After, a redirect; and a token that must not travel in
// the clear. Each ends in a bounded time with a text that says what happened, and nothing is read past 1 MiB.
#include "epcis/epciscapture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

const QByteArray kToken = "s3cr3t-T0ken.abc~";

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A peer that answers each request's head as `serve` says; it records each request's time and head.
class Peer : public QObject
{
public:
    struct Request
    {
        QByteArray head;
        qint64 atMs;
    };
    std::function<void(QTcpSocket *, int)> serve; // the socket, the request's number from 1
    QList<Request> requests;
    QElapsedTimer clock;

    Peer()
    {
        clock.start();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    QByteArray &buffer = m_buffers[s];
                    buffer += s->readAll();
                    const int end = int(buffer.indexOf("\r\n\r\n"));
                    if (end < 0 || m_served.contains(s))
                        return;
                    m_served.insert(s);
                    requests.append({buffer.left(end), clock.elapsed()});
                    serve(s, int(requests.size()));
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QByteArray &path = "/epcis/capture") const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path)));
    }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_served;
};

void reply(QTcpSocket *s, const QByteArray &status, const QByteArray &headers, const QByteArray &body)
{
    s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + headers
             + "Connection: close\r\n\r\n" + body);
    s->disconnectFromHost();
}

// Sends 1 MiB after 1 MiB as the socket takes them, up to `total`, without a length.
void flood(QTcpSocket *s, qint64 total)
{
    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
    auto sent = std::make_shared<qint64>(0);
    auto more = [s, sent, total] {
        while (s->bytesToWrite() < (4 << 20) && *sent < total) {
            s->write(QByteArray(1 << 20, ' '));
            *sent += 1 << 20;
        }
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
    more();
}

Epcis::CaptureOptions options(const QUrl &endpoint)
{
    Epcis::CaptureOptions o;
    o.endpoint = endpoint;
    o.token = kToken;
    o.requestTimeoutMs = 5000;
    o.requestDeadlineMs = 3000;
    o.jobWaitMs = 8000;
    o.pollMs = 50;
    return o;
}

void accept(QTcpSocket *s)
{
    reply(s, "202 Accepted", "Location: /epcis/capture/1\r\n", {});
}

} // namespace

class TestEpcisHostilePeer : public QObject
{
    Q_OBJECT

private slots:
    void misbehaving_data();
    void misbehaving();
    void retryAfterIsHonoured();
    void tokenOnlyOverTls_data();
    void tokenOnlyOverTls();
};

void TestEpcisHostilePeer::misbehaving_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("answer");
    // 0: a post answered with 200 MiB; 1: a job look answered with 200 MiB; 2: a length of 2 MiB announced;
    // 3: a post whose answer trickles a byte at a time, never ending; 4: a job that trickles;
    // 5: a post redirected; 6: a job look redirected; 7: a Retry-After past the capture's time.
    QTest::newRow("endless answer to the post") << 0 << "1024 KiB" << int(Epcis::CaptureAnswer::Unreachable);
    QTest::newRow("endless answer to a job look") << 1 << "1024 KiB" << int(Epcis::CaptureAnswer::Unreachable);
    QTest::newRow("a length too large") << 2 << "1024 KiB" << int(Epcis::CaptureAnswer::Unreachable);
    QTest::newRow("a post that never ends") << 3 << "3 秒内没有回答完" << int(Epcis::CaptureAnswer::Unreachable);
    QTest::newRow("a job look that never ends") << 4 << "3 秒内没有回答完" << int(Epcis::CaptureAnswer::Unreachable);
    QTest::newRow("a redirected post") << 5 << "重定向到 https://elsewhere.invalid/capture（HTTP 307）"
                                       << int(Epcis::CaptureAnswer::Refused);
    QTest::newRow("a redirected job") << 6 << "重定向到 /moved（HTTP 302）" << int(Epcis::CaptureAnswer::Refused);
    QTest::newRow("a Retry-After too long") << 7 << "要求 60 秒后再试（HTTP 503）" << int(Epcis::CaptureAnswer::Unreachable);
}

// Each misbehaviour ends the capture within its deadline, with a text naming it; the memory taken stays small.
void TestEpcisHostilePeer::misbehaving()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, answer);
    Peer peer;
    QVERIFY(peer.listen());
    QList<QPointer<QTcpSocket>> trickling;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &trickle, [&] {
        for (QTcpSocket *s : std::as_const(trickling))
            if (s)
                s->write(" ");
    });
    trickle.start(100);
    peer.serve = [&](QTcpSocket *s, int n) {
        const bool post = n == 1;
        switch (kind) {
        case 0: return flood(s, 200LL << 20);
        case 1: return post ? accept(s) : flood(s, 200LL << 20);
        case 2:
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n{");
            return;
        case 3:
        case 4:
            if (kind == 4 && post)
                return accept(s);
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            trickling << s;
            return;
        case 5: return reply(s, "307 Temporary Redirect", "Location: https://elsewhere.invalid/capture\r\n", {});
        case 6: return post ? accept(s) : reply(s, "302 Found", "Location: /moved\r\n", {});
        case 7: return reply(s, "503 Service Unavailable", "Retry-After: 3600\r\n", {});
        }
    };
    const qint64 before = rssKb();
    QNetworkAccessManager net;
    Epcis::CaptureOptions o = options(peer.url());
    // Where the size is what is tested, the deadlines are far off, so that a loaded machine, slow to read the
    // flood, cannot reach them first.
    if (kind <= 2) {
        o.requestDeadlineMs = 60000;
        o.jobWaitMs = 60000;
    }
    o.maxRetryAfterMs = 60000;
    QElapsedTimer t;
    t.start();
    const Epcis::CaptureAnswer a = Epcis::sendDocument(net, o, "{}");
    QCOMPARE(int(a.kind), answer);
    QVERIFY2(a.text.contains(text), qPrintable(a.text));
    // Within the capture's deadline (and the request's), with room for a loaded machine: a liveness bound.
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(rssKb() - before < 48 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(rssKb() - before)));
    // Redirects are not followed: only this peer was asked, the post and at most the job look.
    QVERIFY(peer.requests.size() <= 2);
}

// A 503 with Retry-After: 1 is tried again after that second, not sooner; then the capture goes through.
void TestEpcisHostilePeer::retryAfterIsHonoured()
{
    Peer peer;
    QVERIFY(peer.listen());
    peer.serve = [&](QTcpSocket *s, int n) {
        if (n == 1)
            return reply(s, "503 Service Unavailable", "Retry-After: 1\r\n", {});
        if (n == 2)
            return reply(s, "429 Too Many Requests", "Retry-After: " + QDateTime::currentDateTimeUtc().addSecs(2).toString(Qt::RFC2822Date).toLatin1() + "\r\n", {});
        if (n == 3)
            return accept(s);
        reply(s, "200 OK", "Content-Type: application/json\r\n", R"({"running": false, "success": true})");
    };
    QNetworkAccessManager net;
    // What is tested is the pause before each retry, not the deadlines: they are far off, so that a loaded machine
    // cannot reach them first.
    Epcis::CaptureOptions o = options(peer.url());
    o.requestDeadlineMs = 30000;
    o.jobWaitMs = 60000;
    const Epcis::CaptureAnswer a = Epcis::sendDocument(net, o, "{}");
    QVERIFY2(a.kind == Epcis::CaptureAnswer::Captured, qPrintable(a.text));
    QCOMPARE(peer.requests.size(), 4);
    QVERIFY(peer.requests[0].head.startsWith("POST ") && peer.requests[1].head.startsWith("POST ")
            && peer.requests[2].head.startsWith("POST "));
    QVERIFY2(peer.requests[1].atMs - peer.requests[0].atMs >= 1000,
             qPrintable(QString::number(peer.requests[1].atMs - peer.requests[0].atMs)));
    // An HTTP date, read at whole seconds: at least one second later.
    QVERIFY2(peer.requests[2].atMs - peer.requests[1].atMs >= 1000,
             qPrintable(QString::number(peer.requests[2].atMs - peer.requests[1].atMs)));
}

void TestEpcisHostilePeer::tokenOnlyOverTls_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("sent");
    QTest::newRow("http to another host") << "http://capture.tagmill.invalid/epcis/capture" << false;
    QTest::newRow("http to a private address by name") << "http://epcis.invalid:8080/capture" << false;
    QTest::newRow("http to loopback") << "http://127.0.0.1:%1/epcis/capture" << true;
    QTest::newRow("http to localhost") << "http://localhost:%1/epcis/capture" << true;
}

// A bearer token goes over https:// or to this machine only; over http:// elsewhere nothing is sent at all.
void TestEpcisHostilePeer::tokenOnlyOverTls()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, sent);
    Peer peer;
    QVERIFY(peer.listen());
    peer.serve = [&](QTcpSocket *s, int n) {
        if (n == 1)
            return accept(s);
        reply(s, "200 OK", "Content-Type: application/json\r\n", R"({"running": false, "success": true})");
    };
    QNetworkAccessManager net;
    const QUrl url(endpoint.contains(QLatin1String("%1")) ? endpoint.arg(peer.url().port()) : endpoint);
    const Epcis::CaptureAnswer a = Epcis::sendDocument(net, options(url), "{}");
    if (sent) {
        QVERIFY2(a.kind == Epcis::CaptureAnswer::Captured, qPrintable(a.text));
        QVERIFY(peer.requests.value(0).head.contains("Authorization: Bearer " + kToken));
    } else {
        QCOMPARE(int(a.kind), int(Epcis::CaptureAnswer::Refused));
        QVERIFY2(a.text.contains(QLatin1String("https://")), qPrintable(a.text));
        QVERIFY(!a.text.contains(QLatin1String(kToken)));
    }
}

QTEST_GUILESS_MAIN(TestEpcisHostilePeer)
#include "tst_epcishostilepeer.moc"
