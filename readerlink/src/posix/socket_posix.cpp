// TCP sockets on POSIX: poll() waits, which take any descriptor number.
#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

bool TcpProtocol(int *number)
{
    protoent entry{};
    protoent *found = nullptr;
    char buf[1024];
    if (getprotobyname_r("tcp", &entry, buf, sizeof buf, &found) != 0 || !found)
        return false;
    *number = found->p_proto;
    return true;
}

// ppoll() with a time-out in microseconds. Returns its result and the events seen.
int WaitFor(int fd, short events, long long us, short *revents)
{
    pollfd p{fd, events, 0};
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    int r;
    do {
        r = ::ppoll(&p, 1, &ts, nullptr);
    } while (r < 0 && errno == EINTR);
    *revents = p.revents;
    return r;
}

}  // namespace

SocketHandle SocketConnect(uint32_t address, uint16_t port)
{
    int protocol = 0;
    if (!TcpProtocol(&protocol))
        return kNoSocket;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return kNoSocket;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    (void)::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    return fd;
}

SocketWait SocketWaitWritable(SocketHandle s, long long us)
{
    short revents = 0;
    const int r = WaitFor(static_cast<int>(s), POLLOUT, us, &revents);
    if (r == 0)
        return SocketWait::TimedOut;
    // A refused or reset connection reports itself writable on Linux (with an
    // error pending): that is no usable connection.
    if (r > 0 && (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP | POLLNVAL)))
        return SocketWait::Ready;
    return SocketWait::Failed;
}

SocketWait SocketWaitReadable(SocketHandle s, long long us)
{
    short revents = 0;
    const int r = WaitFor(static_cast<int>(s), POLLIN, us, &revents);
    if (r < 0)
        return SocketWait::Failed;
    // An error or a hang-up is for the receive to report.
    return r > 0 && (revents & (POLLIN | POLLERR | POLLHUP)) ? SocketWait::Ready : SocketWait::TimedOut;
}

int SocketSend(SocketHandle s, const uint8_t *data, int len)
{
    // MSG_NOSIGNAL: a peer gone away is an error result, never SIGPIPE.
    const ssize_t sent = ::send(static_cast<int>(s), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int SocketReceive(SocketHandle s, uint8_t *buffer, int size)
{
    const ssize_t got = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    return got < 0 ? -1 : static_cast<int>(got);
}

void SocketClose(SocketHandle s)
{
    if (s != kNoSocket)
        ::close(static_cast<int>(s));
}
