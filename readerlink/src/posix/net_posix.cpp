#include "net_posix.h"

#include "backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

struct Slot {
    bool used = false;
    uint32_t generation = 0;
    NetConnection conn;
};

std::mutex gTableLock;
Slot gTable[kMaxNetConnections];
uint32_t gNextGeneration = 1;

// Before a send or a receive the connection must be writable within this.
constexpr int kProbeMs = 10;
// Once the probe passed, a send waits this long for room in the socket: the
// longest a request may take to go out (1 s 200 us) before the exchange
// reports it not sent.
constexpr long long kSendWaitUs = 1000000 + 200;
// How long a receive poll waits for the first byte.
constexpr long long kReceiveWaitUs = 2000;

// Reference layout: the TCP reference bit (the sign bit), the generation (23
// bits, never 0), the slot number + 1 (8 bits, at most 64). Negative, and
// never -1 since the low byte is never 0xFF.
int32_t MakeRef(int index, uint32_t generation)
{
    return static_cast<int32_t>(kTcpReferenceBit | ((generation & 0x7FFFFFu) << 8) |
                                static_cast<uint32_t>(index + 1));
}

// Under gTableLock.
Slot *FindSlot(int32_t ref)
{
    if (!IsTcpReference(ref))
        return nullptr;
    int index = (ref & 0xFF) - 1;
    uint32_t generation = (static_cast<uint32_t>(ref) >> 8) & 0x7FFFFFu;
    if (index < 0 || index >= kMaxNetConnections)
        return nullptr;
    Slot &s = gTable[index];
    if (!s.used || (s.generation & 0x7FFFFFu) != generation)
        return nullptr;
    return &s;
}

// A copy of the record, taken under the lock; the socket is then used without
// it, so exchanges on different connections run side by side.
bool Lookup(int32_t ref, NetConnection *out)
{
    std::lock_guard<std::mutex> l(gTableLock);
    Slot *s = FindSlot(ref);
    if (!s)
        return false;
    *out = s->conn;
    return true;
}

// poll() with a time-out in microseconds; unlike select() it takes any
// descriptor number. Returns poll's result and the events seen.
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

}  // namespace

bool NetOpen(int32_t *handle, const char *address, uint16_t port)
{
    if (!handle || !address)
        return false;
    int protocol = 0;
    if (!TcpProtocol(&protocol))
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = inet_addr(address);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }

    int32_t ref = 0;
    {
        std::lock_guard<std::mutex> l(gTableLock);
        int index = -1;
        for (int i = 0; i < kMaxNetConnections && index < 0; ++i)
            if (!gTable[i].used)
                index = i;
        if (index < 0) {
            ::close(fd);
            return false;
        }
        Slot &s = gTable[index];
        s.used = true;
        s.generation = gNextGeneration++;
        if ((gNextGeneration & 0x7FFFFFu) == 0)
            gNextGeneration = 1;
        s.conn.socket = fd;
        s.conn.open = 0;
        ref = MakeRef(index, s.generation);
    }

    // In progress, normally; whether it worked shows in the writability wait.
    (void)::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    {
        std::lock_guard<std::mutex> l(gTableLock);
        if (Slot *s = FindSlot(ref))
            s->conn.open = 1;
    }
    *handle = ref;
    return true;
}

bool NetClose(int32_t conn)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> l(gTableLock);
        Slot *s = FindSlot(conn);
        if (!s)
            return false;
        s->conn.open = 0;
        fd = s->conn.socket;
        s->conn.socket = -1;
        s->used = false;
    }
    ::close(fd);
    return true;
}

WaitOutcome NetWaitWritable(int32_t conn, int ms)
{
    NetConnection c;
    if (!Lookup(conn, &c) || c.open == 0)
        return WaitOutcome::NotOpen;
    if (ms < 0)
        ms = 0;
    short revents = 0;
    int r = WaitFor(c.socket, POLLOUT, static_cast<long long>(ms) * 1000, &revents);
    if (r == 0)
        return WaitOutcome::TimedOut;
    if (r < 0)
        return WaitOutcome::Failed;
    // A refused or reset connection reports itself writable on Linux (with an
    // error pending): that is no usable connection.
    if ((revents & POLLOUT) && !(revents & (POLLERR | POLLHUP | POLLNVAL)))
        return WaitOutcome::Writable;
    return WaitOutcome::Failed;
}

NetTransfer NetSend(int32_t conn, const uint8_t *data, int len)
{
    NetConnection c;
    if (!Lookup(conn, &c))
        return {NetOutcome::NoRecord, 0};
    if (NetWaitWritable(conn, kProbeMs) != WaitOutcome::Writable)
        return {NetOutcome::NotWritable, 0};
    short revents = 0;
    int r = WaitFor(c.socket, POLLOUT, kSendWaitUs, &revents);
    if (r < 0)
        return {NetOutcome::WaitFailed, 0};
    if (r == 0 || !(revents & (POLLOUT | POLLERR | POLLHUP)))
        return {NetOutcome::Nothing, 0};
    if (len <= 0)
        return {NetOutcome::Nothing, 0};
    // MSG_NOSIGNAL: a peer gone away is an error result, never SIGPIPE.
    ssize_t sent = ::send(c.socket, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (sent < 0)
        return {NetOutcome::Failed, 0};
    return {sent > 0 ? NetOutcome::Done : NetOutcome::Nothing, static_cast<int>(sent)};
}

NetTransfer NetReceive(int32_t conn, uint8_t *buffer, int size)
{
    NetConnection c;
    if (!Lookup(conn, &c))
        return {NetOutcome::NoRecord, 0};
    // The receive first checks that the connection is still usable: one with
    // an error pending or hung up then shows as an empty poll, like silence.
    if (NetWaitWritable(conn, kProbeMs) != WaitOutcome::Writable)
        return {NetOutcome::NotWritable, 0};
    short revents = 0;
    int r = WaitFor(c.socket, POLLIN, kReceiveWaitUs, &revents);
    if (r < 0)
        return {NetOutcome::WaitFailed, 0};
    if (r == 0 || !(revents & (POLLIN | POLLERR | POLLHUP)) || size <= 0)
        return {NetOutcome::Nothing, 0};
    ssize_t got = ::recv(c.socket, buffer, static_cast<size_t>(size), 0);
    if (got < 0)
        return {NetOutcome::Failed, 0};
    return {got > 0 ? NetOutcome::Done : NetOutcome::Nothing, static_cast<int>(got)};
}

void NetDiscardInput(int32_t conn)
{
    NetConnection c;
    if (!Lookup(conn, &c))
        return;
    uint8_t scrap[512];
    for (int i = 0; i < 128; ++i) {
        ssize_t n = ::recv(c.socket, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n <= 0)
            break;
    }
}

int NetConnectionsInUse()
{
    std::lock_guard<std::mutex> l(gTableLock);
    int n = 0;
    for (const Slot &s : gTable)
        n += s.used ? 1 : 0;
    return n;
}
