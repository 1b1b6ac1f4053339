#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

// One request as the front hands it on: its head only. A body is never read.
struct HttpRequest
{
    QByteArray method;  // as sent (methods are case-sensitive)
    QByteArray target;  // as sent
    QString path;       // decoded
    QUrlQuery query;
    QByteArray host;    // the one Host header, or the authority of an absolute target
    int minorVersion = 1; // HTTP/1.x
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in the order sent
    bool hasBody = false; // a body announced (Content-Length above 0, or Transfer-Encoding)
    QHostAddress peer;

    // The first header of this name (lower case), or a null array.
    QByteArray header(const QByteArray &lowerName) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType; // none when empty
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool close = false; // the connection ends after this answer
};

// Parses a request head (up to and without the empty line). False with the status to answer (400, 501, 505)
// when the head is not one this server can take without guessing: folded or malformed lines, two Host
// headers, a framing that two readers could take apart differently.
bool parseRequestHead(const QByteArray &head, HttpRequest &request, int &status);

// The status line's reason phrase.
QByteArray reasonPhrase(int status);

// A small HTTP/1.1 server that holds every client within bounds before any request reaches the handler: a head of
// at most `headBytes`, read within `headMs` of its first byte (of the connection, for the first request); no body
// read, ever; a kept-alive connection closed after `idleMs` without a request; an answer that the client does not
// take within `writeMs` cut. At most `perPeer` connections from one address and `total` in all: a connection beyond
// either takes the place of the oldest one still without a complete head (or idle), so that a client with a request
// ready is always served. When the descriptors run out, accepting pauses for `pauseMs` and the oldest such
// connections are let go, rather than the accept being retried at once (the listening socket stays readable: a
// retry at once is a busy loop, which is what Qt's QTcpServer does on EMFILE). The listening socket is the front's
// own for that reason.
//
// Threads: one, the one it lives in; the handler runs there.
class HttpFront : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int headBytes = 8192;
        int headMs = 10000;
        int idleMs = 15000;
        int writeMs = 30000;
        int perPeer = 32;
        int total = 256;
        int pauseMs = 100;
        int lingerMs = 2000;           // after an answer that closes: the client's unread request is drained...
        int lingerBytes = 1024 * 1024; // ...up to this much, so that it gets the answer rather than a reset
    };
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    HttpFront(const Limits &limits, Handler handler, QObject *parent = nullptr);
    ~HttpFront() override;

    // The port bound, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    int connectionCount() const { return int(m_connections.size()); }
    const Limits &limits() const { return m_limits; }

private:
    struct Connection;
    enum class State { Head, Idle, Writing, Closing };

    void acceptAll();
    void accepted(int descriptor);
    void outOfDescriptors(int error);
    bool makeRoom(const QHostAddress &peer);
    Connection *oldestUnready(const QHostAddress *peer) const;
    void readable(Connection *c);
    void serveBuffered(Connection *c);
    void answer(Connection *c, const HttpResponse &response, bool head);
    void written(Connection *c);
    void closeGracefully(Connection *c);
    void drop(Connection *c);
    void arm(Connection *c, int ms);
    void expired(Connection *c);

    Limits m_limits;
    Handler m_handler;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_error;
    QTimer *m_resume = nullptr;
    QHash<QTcpSocket *, Connection *> m_connections;
    QHash<QHostAddress, int> m_perPeer;
    quint64 m_serial = 0;
    QElapsedTimer m_lastWarning;
};
