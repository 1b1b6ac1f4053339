// TCP sockets on Windows: Winsock (started when the DLL is loaded), a
// non-blocking connect and select() waits.
#include "socket.h"

#include <winsock2.h>

namespace {

// Wraps the Winsock calls a TCP connection needs, turning their results into a SocketHandle, a
// SocketWait or a byte count with -1 for failure. SocketConnect only starts the connection; the
// caller waits with SocketWaitWritable to learn whether it was established, and only then sends.
// The socket stays non-blocking, so SocketWaitReadable is what gives a receive time for data to
// arrive. The caller owns the handle until SocketClose.
SOCKET ToSocket(SocketHandle s)
{
    return static_cast<SOCKET>(s);
}

timeval Timeout(long long us)
{
    // select takes whole seconds and the remaining microseconds apart: 2500000 becomes 2 s and
    // 500000 us.
    timeval tv{};
    tv.tv_sec = static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    return tv;
}

}  // namespace

SocketHandle SocketConnect(uint32_t address, uint16_t port)
{
    const protoent *tcp = getprotobyname("tcp");
    if (!tcp)
        return kNoSocket;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, tcp->p_proto);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    (void)::connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    // The result of connect is dropped because a non-blocking connect normally reports
    // WSAEWOULDBLOCK at this point.
    return static_cast<SocketHandle>(s);
}

SocketWait SocketWaitWritable(SocketHandle s, long long us)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(ToSocket(s), &writable);
    FD_SET(ToSocket(s), &failed);
    timeval tv = Timeout(us);
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == 0)
        return SocketWait::TimedOut;
    // A connect that failed shows in the exception set.
    if (r > 0 && FD_ISSET(ToSocket(s), &writable) && !FD_ISSET(ToSocket(s), &failed))
        return SocketWait::Ready;
    return SocketWait::Failed;
}

SocketWait SocketWaitReadable(SocketHandle s, long long us)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToSocket(s), &readable);
    timeval tv = Timeout(us);
    const int r = select(0, &readable, nullptr, nullptr, &tv);
    if (r < 0)
        return SocketWait::Failed;
    // A connection closed by the peer also counts as readable; the receive that follows then
    // returns 0.
    return r > 0 && FD_ISSET(ToSocket(s), &readable) ? SocketWait::Ready : SocketWait::TimedOut;
}

int SocketSend(SocketHandle s, const uint8_t *data, int len)
{
    const int sent = ::send(ToSocket(s), reinterpret_cast<const char *>(data), len, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int SocketReceive(SocketHandle s, uint8_t *buffer, int size)
{
    const int got = ::recv(ToSocket(s), reinterpret_cast<char *>(buffer), size, 0);
    // -1 also covers WSAEWOULDBLOCK, when nothing was waiting.
    return got == SOCKET_ERROR ? -1 : got;
}

void SocketClose(SocketHandle s)
{
    if (s != kNoSocket)
        closesocket(ToSocket(s));
}
