/*
 * Serves HTTP/1 on a listening socket within fixed bounds on connections, head size and time.
 * acceptAll() takes connections in, readable() gathers a head, serveBuffered() parses it and calls
 * the handler, and written() decides whether the connection waits for another request or closes.
 * Each Connection moves between Head, Writing, Idle and Closing with one timer, restarted when it
 * enters a state. drop() is where a connection is freed, so code that may have called it must not
 * touch the connection again.
 */
#include "httpfront.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace {

constexpr int maxHeaders = 100;

bool isTokenChar(char c)
{
    // The test for zero is needed because strchr() also finds the string's own terminator.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c));
}

bool isToken(const QByteArray &s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

QByteArray trimmedOws(const QByteArray &s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.mid(from, to - from);
}

bool hasToken(const QByteArray &list, const char *token)
{
    for (const QByteArray &item : list.split(','))
        if (trimmedOws(item).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The end of the head in `buffer`: the index after its empty line, with the head's length; -1 when not there yet.
qsizetype headEnd(const QByteArray &buffer, qsizetype &headLength)
{
    // In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the line feed at 24 is followed by an empty line:
    // headLength becomes 24 and the next request starts at 27. The head keeps the carriage return
    // at 23, which parseRequestHead() removes. Bare line feeds are accepted as line ends too.
    for (qsizetype i = buffer.indexOf('\n'); i >= 0; i = buffer.indexOf('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            headLength = i;
            return i + 2;
        }
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            headLength = i;
            return i + 3;
        }
    }
    return -1;
}

QHostAddress plainAddress(const QHostAddress &address)
{
    // An IPv4 client seen through an IPv6 socket has a mapped address. Turning it back to IPv4
    // makes both forms count as one peer.
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : address;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &lowerName) const
{
    // Names are stored in lower case, so `lowerName` has to be as well. The first of several equal
    // headers is returned, and an absent one looks like an empty one.
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return QByteArray();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

bool parseRequestHead(const QByteArray &head, HttpRequest &request, int &status)
{
    // A plain `return false` below means 400; the two cases with another status set it just before
    // returning. On failure `request` may be partly filled and is not to be used.
    status = 400;
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A lone CR is read as a line end by some and not by others.
        if (line.contains('\r'))
            return false;
    }
    const QList<QByteArray> start = lines.first().split(' ');
    if (start.size() != 3 || !isToken(start[0]) || start[1].isEmpty())
        return false;
    request.method = start[0];
    request.target = start[1];
    for (char c : request.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    const QByteArray &version = start[2];
    // The version has exactly eight characters, such as "HTTP/1.1", with its digits at 5 and 7. A
    // minor version above 1 is treated as 1.
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' || !std::isdigit(uchar(version[5]))
        || !std::isdigit(uchar(version[7])))
        return false;
    if (version[5] != '1') {
        status = 505;
        return false;
    }
    request.minorVersion = version[7] == '0' ? 0 : 1;

    if (lines.size() - 1 > maxHeaders) {
        status = 431;
        return false;
    }
    QList<QByteArray> lengths;
    int hosts = 0;
    bool chunkedOrOther = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // Folded lines (obsolete) and a space before the colon are refused, as RFC 9112 asks of a server.
        if (line.isEmpty() || line[0] == ' ' || line[0] == '\t')
            return false;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return false;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = trimmedOws(line.mid(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return false;
        if (name == "content-length")
            lengths << value;
        else if (name == "transfer-encoding")
            chunkedOrOther = true;
        else if (name == "host")
            ++hosts;
        request.headers.append(qMakePair(name, value));
    }

    // The framing must be the same to every reader: one length, or none; never a length and a coding.
    qint64 length = -1;
    for (const QByteArray &field : std::as_const(lengths)) {
        for (const QByteArray &item : field.split(',')) {
            const QByteArray n = trimmedOws(item);
            // At most 18 digits fit in 64 bits, so the conversion cannot overflow. Repeated equal
            // lengths are accepted: "5, 5" gives 5, while "5, 6" is refused.
            if (n.isEmpty() || n.size() > 18 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            const qint64 v = n.toLongLong();
            if (length >= 0 && v != length)
                return false;
            length = v;
        }
    }
    if (chunkedOrOther && (length >= 0 || request.minorVersion == 0))
        return false;
    // A declared length of 0 means no body, so such a request can still keep its connection.
    request.hasBody = chunkedOrOther || length > 0;

    // HTTP/1.1 needs exactly one Host header; a 1.0 request may come without one.
    if (hosts > 1 || (hosts == 0 && request.minorVersion == 1))
        return false;
    request.host = request.header("host");
    QUrl url;
    if (request.target.startsWith('/')) {
        url = QUrl::fromEncoded(request.target, QUrl::StrictMode);
    } else if (request.target.toLower().startsWith("http://") || request.target.toLower().startsWith("https://")) {
        url = QUrl::fromEncoded(request.target, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
            return false;
        // The target's authority stands for the Host header (RFC 9112, 3.2.2).
        request.host = url.authority(QUrl::FullyEncoded).toLatin1();
        // Only the path and query are kept, so the handler sees "/x?y=1" whether the client sent
        // that or a full URL.
        url = QUrl::fromEncoded(url.path(QUrl::FullyEncoded).toLatin1()
                                + (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray()));
    } else if (request.method == "OPTIONS" && request.target == "*") {
        request.path = QStringLiteral("*");
        return true;
    } else {
        return false;
    }
    if (!url.isValid())
        return false;
    // These characters cannot be part of a host and port, and would let later readers of the value
    // split it in different ways.
    for (char c : request.host)
        if (c == ' ' || c == '\t' || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return false;
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    return true;
}

// What is known of one client. The map of connections owns it under its socket; the timer is the
// socket's child and goes with it. `serial` grows with each accepted connection and so gives their
// age, and `drained` counts the bytes thrown away while closing.
struct HttpFront::Connection
{
    QTcpSocket *socket = nullptr;
    QTimer *timer = nullptr;
    QHostAddress peer;
    QByteArray buffer; // what is read of the next request's head
    State state = State::Head;
    quint64 serial = 0;
    bool closeAfter = false;
    qint64 drained = 0;
};

HttpFront::HttpFront(const Limits &limits, Handler handler, QObject *parent)
    : QObject(parent), m_limits(limits), m_handler(std::move(handler))
{
    // Room for the journal, the program's own descriptors and an answer: the cap stays below the process' limit.
    rlimit files{};
    // At most half of the descriptors go to connections: a limit of 1024 caps them at 512, while a
    // very low limit still allows 8. One peer's share is then held to the total.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_limits.total = int(std::min<rlim_t>(rlim_t(m_limits.total), std::max<rlim_t>(8, files.rlim_cur / 2)));
    m_limits.perPeer = std::min(m_limits.perPeer, m_limits.total);
    m_resume = new QTimer(this);
    m_resume->setSingleShot(true);
    connect(m_resume, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

HttpFront::~HttpFront()
{
    // drop() removes entries from the map, so the loop runs over a copy of its values.
    const auto connections = m_connections.values();
    for (Connection *c : connections)
        drop(c);
    if (m_listener >= 0)
        ::close(m_listener);
}

quint16 HttpFront::listen(const QHostAddress &address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &ip, sizeof ip);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
    } else {
        m_error = QStringLiteral("not an IP address");
        return 0;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The calls run in order and stop at the first failure, so errno belongs to the one that
    // failed; it is turned into text before close() can change it. SO_REUSEADDR lets a restarted
    // program bind while old connections on the port are still expiring. getsockname() comes last
    // and reports the port the system chose when 0 was asked for.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0
        || ::listen(fd, std::max(64, m_limits.total)) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptAll(); });
    return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&storage)->sin_port
                                              : reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

QString HttpFront::errorString() const
{
    return m_error;
}

void HttpFront::acceptAll()
{
    // A bounded batch per wake-up, so that the connections already in hand are served between batches.
    for (int i = 0; i < 64; ++i) {
        // The descriptor is non-blocking, so an empty backlog ends the batch with EAGAIN.
        // Connections left after 64 keep the listening socket readable, and the notifier fires
        // again.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accepted(fd);
            continue;
        }
        // These errors concern the interrupted call or that one connection, so the next is tried
        // at once.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            outOfDescriptors(errno);
        return;
    }
}

void HttpFront::outOfDescriptors(int error)
{
    // The connection stays in the backlog and the listening socket readable: retried at once, accept would fail
    // again and again. Accepting pauses instead, and the oldest connections without a request make room.
    m_notifier->setEnabled(false);
    // Only a shortage of descriptors or memory is helped by dropping connections, up to eight at a
    // time; after other errors accepting just pauses.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        for (int i = 0; i < 8; ++i) {
            Connection *old = oldestUnready(nullptr);
            if (!old)
                break;
            drop(old);
        }
    }
    if (!m_lastWarning.isValid() || m_lastWarning.elapsed() > 5000) {
        qWarning("accepting a connection failed (%s): accepting paused for %d ms", std::strerror(error), m_limits.pauseMs);
        m_lastWarning.start();
    }
    m_resume->start(m_limits.pauseMs);
}

HttpFront::Connection *HttpFront::oldestUnready(const QHostAddress *peer) const
{
    // A connection closing goes first, then one idle between requests, then the one waiting longest for its head.
    auto rank = [](State s) { return s == State::Closing ? 0 : s == State::Idle ? 1 : s == State::Head ? 2 : 3; };
    Connection *best = nullptr;
    for (Connection *c : m_connections) {
        // A connection whose answer is being sent is never chosen. Among equals the lowest serial,
        // the one accepted first, is taken.
        if (c->state == State::Writing || (peer && c->peer != *peer))
            continue;
        if (!best || rank(c->state) < rank(best->state) || (rank(c->state) == rank(best->state) && c->serial < best->serial))
            best = c;
    }
    return best;
}

bool HttpFront::makeRoom(const QHostAddress &peer)
{
    // The peer's own share is tested first, so a client at its limit replaces one of its own
    // connections. With both limits reached, that drop also brings the total below its limit, and
    // no other client loses one. False means that the candidates are all being answered.
    if (m_perPeer.value(peer) >= m_limits.perPeer) {
        Connection *old = oldestUnready(&peer);
        if (!old)
            return false;
        drop(old);
    }
    if (m_connections.size() >= m_limits.total) {
        Connection *old = oldestUnready(nullptr);
        if (!old)
            return false;
        drop(old);
    }
    return true;
}

void HttpFront::accepted(int descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    const QHostAddress peer = plainAddress(socket->peerAddress());
    // Room is made before the new connection enters the map, so it cannot be chosen for dropping
    // itself.
    if (!makeRoom(peer)) {
        socket->abort();
        delete socket;
        return;
    }
    // Qt reads no more than this ahead of the parser: a client that sends without end fills the kernel's buffer.
    socket->setReadBufferSize(m_limits.headBytes + 1);
    auto *c = new Connection;
    c->socket = socket;
    c->peer = peer;
    c->serial = ++m_serial;
    c->timer = new QTimer(socket);
    c->timer->setSingleShot(true);
    m_connections.insert(socket, c);
    ++m_perPeer[peer];
    connect(c->timer, &QTimer::timeout, this, [this, c] { expired(c); });
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readable(c); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { written(c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    // An error while an answer is being sent does not end a connection that is still up; the write
    // timer then limits how long it may take.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c] {
        if (c->state != State::Writing || c->socket->state() != QAbstractSocket::ConnectedState)
            drop(c);
    });
    arm(c, m_limits.headMs);
}

void HttpFront::arm(Connection *c, int ms)
{
    c->timer->start(ms);
}

void HttpFront::expired(Connection *c)
{
    // A connection that has sent nothing is dropped without a word, as is one whose time runs out
    // in another state. The 408 puts the connection in Writing, so a second expiry ends it.
    if (c->state == State::Head && !c->buffer.isEmpty()) {
        // Part of a head and no more within the time: said so, and closed.
        answer(c, HttpResponse{408, "text/plain; charset=utf-8", {}, "408 Request Timeout\n", true}, false);
        arm(c, m_limits.lingerMs);
        return;
    }
    drop(c);
}

void HttpFront::readable(Connection *c)
{
    QTcpSocket *s = c->socket;
    if (c->state == State::Closing) {
        // Drained, not kept: the answer is sent, the rest of the request is of no use.
        char sink[16384];
        qint64 n;
        while ((n = s->read(sink, sizeof sink)) > 0)
            c->drained += n;
        // The client may send only so much after the answer; beyond lingerBytes, or on a read
        // error, the connection is cut instead of being drained until the timer runs out.
        if (c->drained > m_limits.lingerBytes || n < 0)
            drop(c);
        return;
    }
    if (c->state == State::Writing)
        return; // the next request waits in the socket until this answer is out
    // The time for a head starts with its first bytes and is not renewed by later ones, so sending
    // a byte now and then does not hold the connection open.
    if (c->state == State::Idle) {
        c->state = State::Head;
        arm(c, m_limits.headMs);
    }
    // The three bytes above the limit leave room for the line feed and the empty line that end a
    // head.
    const qint64 room = m_limits.headBytes + 3 - c->buffer.size();
    if (room > 0)
        c->buffer += s->read(room);
    serveBuffered(c);
}

void HttpFront::serveBuffered(Connection *c)
{
    // Empty lines before a request are skipped (RFC 9112, 2.2).
    while (c->buffer.startsWith("\r\n") || c->buffer.startsWith('\n'))
        c->buffer.remove(0, c->buffer[0] == '\r' ? 2 : 1);
    if (c->buffer.isEmpty())
        return;
    qsizetype headLength = 0;
    const qsizetype end = headEnd(c->buffer, headLength);
    // An incomplete head is left in the buffer for the next readable(), unless it is already over
    // the limit; then it is refused without waiting for its end.
    if (end < 0 || headLength > m_limits.headBytes) {
        if (c->buffer.size() > m_limits.headBytes || headLength > m_limits.headBytes)
            answer(c, HttpResponse{431, "text/plain; charset=utf-8", {}, "431 Request Header Fields Too Large\n", true},
                   false);
        return;
    }
    const QByteArray head = c->buffer.left(headLength);
    // What follows the head stays in the buffer: it may be the next request, sent before this
    // answer, and written() takes it up.
    c->buffer.remove(0, end);
    HttpRequest request;
    int status = 400;
    if (!parseRequestHead(head, request, status)) {
        // After a head that could not be parsed the start of the next request is unknown, so the
        // answer always closes the connection.
        answer(c, HttpResponse{status, "text/plain; charset=utf-8", {}, QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n', true},
               false);
        return;
    }
    request.peer = c->peer;
    HttpResponse response = m_handler(request);
    // No body is ever read: after a request that has one, nothing on the connection can be told apart.
    const QByteArray connection = request.header("connection");
    // HTTP/1.1 keeps the connection unless the client says "close"; 1.0 closes it unless the
    // client says "keep-alive", which is then confirmed in the answer.
    if (request.hasBody || (request.minorVersion == 1 ? hasToken(connection, "close") : !hasToken(connection, "keep-alive")))
        response.close = true;
    if (!response.close && request.minorVersion == 0)
        response.headers.append(qMakePair(QByteArray("Connection"), QByteArray("keep-alive")));
    answer(c, response, request.method == "HEAD");
}

void HttpFront::answer(Connection *c, const HttpResponse &response, bool head)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // HEAD: the GET's headers, its length included, without the body (RFC 9110, 9.3.2).
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (response.close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!head)
        out += response.body;
    // The state and the timer are set before the write, so that written() finds the connection in
    // Writing. That state also holds back further requests, which keeps answers in the order of
    // the requests.
    c->state = State::Writing;
    c->closeAfter = response.close;
    arm(c, m_limits.writeMs);
    c->socket->write(out);
}

void HttpFront::written(Connection *c)
{
    // bytesWritten comes for each part of a long answer; nothing is decided until the last of it
    // has left Qt's buffer.
    if (c->state != State::Writing || c->socket->bytesToWrite() > 0)
        return;
    if (c->closeAfter) {
        closeGracefully(c);
        return;
    }
    c->state = State::Idle;
    arm(c, m_limits.idleMs);
    // readable() ignored what arrived during the answer, and no new signal is certain for bytes
    // already received, so they are taken up here. Without this a second request sent early could
    // wait until the idle timer drops it.
    if (!c->buffer.isEmpty() || c->socket->bytesAvailable() > 0) {
        c->state = State::Head;
        arm(c, m_limits.headMs);
        const qint64 room = m_limits.headBytes + 3 - c->buffer.size();
        if (room > 0)
            c->buffer += c->socket->read(room);
        serveBuffered(c);
    }
}

void HttpFront::closeGracefully(Connection *c)
{
    c->state = State::Closing;
    c->buffer.clear();
    // Our side is done; what the client still sends is read and thrown away for a moment, so that closing with
    // unread data does not reset the connection before the client has read the answer.
    ::shutdown(int(c->socket->socketDescriptor()), SHUT_WR);
    arm(c, m_limits.lingerMs);
    // Bytes already received are drained at once. This may drop the connection, so nothing can
    // follow the call.
    readable(c);
}

void HttpFront::drop(Connection *c)
{
    // Several signals can end the same connection; the removal from the map succeeds once and
    // makes the rest of the function run once.
    if (!m_connections.remove(c->socket))
        return;
    if (--m_perPeer[c->peer] <= 0)
        m_perPeer.remove(c->peer);
    c->timer->stop();
    // The lambdas hold a plain pointer to the connection, so they are disconnected before abort(),
    // whose own signals would otherwise come back here. The socket is deleted later because this
    // may be running inside one of its signals.
    c->socket->disconnect(this);
    c->timer->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
}
