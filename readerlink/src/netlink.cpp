#include "netlink.h"

#include <mutex>

#include "backend.h"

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

// Dotted decimal, four numbers of 0 to 255 and nothing else. A leading zero is refused: the socket
// library's own parser reads it as octal, so "010.0.0.1" would be another host than the one written.
bool ParseIpv4(const char *text, uint32_t *out)
{
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.')
            return false;
        if (*text < '0' || *text > '9')
            return false;
        if (text[0] == '0' && text[1] >= '0' && text[1] <= '9')
            return false;
        uint32_t value = 0;
        int digits = 0;
        while (*text >= '0' && *text <= '9' && digits < 4) {
            value = value * 10 + uint32_t(*text++ - '0');
            ++digits;
        }
        if (value > 255)
            return false;
        address = address << 8 | value;
    }
    if (*text != '\0')
        return false;
    *out = address;
    return true;
}

}  // namespace

bool NetOpen(int32_t *handle, const char *address, uint16_t port)
{
    if (!handle || !address)
        return false;
    // An address that does not parse is the caller's mistake, not a peer that did not answer.
    uint32_t peer = 0;
    if (!ParseIpv4(address, &peer))
        return false;
    std::lock_guard<std::mutex> l(gTableLock);
    int index = -1;
    for (int i = 0; i < kMaxNetConnections && index < 0; ++i)
        if (!gTable[i].used)
            index = i;
    if (index < 0)
        return false;
    // In progress, normally; whether it worked shows in the writability wait.
    const SocketHandle socket = SocketConnect(peer, port);
    if (socket == kNoSocket)
        return false;
    Slot &s = gTable[index];
    s.used = true;
    s.generation = gNextGeneration++;
    if ((gNextGeneration & 0x7FFFFFu) == 0)
        gNextGeneration = 1;
    s.conn.socket = socket;
    s.conn.open = 1;
    *handle = MakeRef(index, s.generation);
    return true;
}
bool NetClose(int32_t conn)
{
    SocketHandle socket = kNoSocket;
    {
        std::lock_guard<std::mutex> l(gTableLock);
        Slot *s = FindSlot(conn);
        if (!s)
            return false;
        s->conn.open = 0;
        socket = s->conn.socket;
        s->conn.socket = kNoSocket;
        s->used = false;
    }
    SocketClose(socket);
    return true;
}

WaitOutcome NetWaitWritable(int32_t conn, int ms)
{
    NetConnection c;
    if (!Lookup(conn, &c) || c.open == 0)
        return WaitOutcome::NotOpen;
    if (ms < 0)
        ms = 0;
    switch (SocketWaitWritable(c.socket, static_cast<long long>(ms) * 1000)) {
    case SocketWait::Ready: return WaitOutcome::Writable;
    case SocketWait::TimedOut: return WaitOutcome::TimedOut;
    case SocketWait::Failed: break;
    }
    return WaitOutcome::Failed;
}

NetTransfer NetSend(int32_t conn, const uint8_t *data, int len)
{
    NetConnection c;
    if (!Lookup(conn, &c))
        return {NetOutcome::NoRecord, 0};
    if (NetWaitWritable(conn, kProbeMs) != WaitOutcome::Writable)
        return {NetOutcome::NotWritable, 0};
    const SocketWait w = SocketWaitWritable(c.socket, kSendWaitUs);
    if (w == SocketWait::Failed)
        return {NetOutcome::WaitFailed, 0};
    if (w == SocketWait::TimedOut || len <= 0)
        return {NetOutcome::Nothing, 0};
    const int sent = SocketSend(c.socket, data, len);
    if (sent < 0)
        return {NetOutcome::Failed, 0};
    return {sent > 0 ? NetOutcome::Done : NetOutcome::Nothing, sent};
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
    const SocketWait w = SocketWaitReadable(c.socket, kReceiveWaitUs);
    if (w == SocketWait::Failed)
        return {NetOutcome::WaitFailed, 0};
    if (w == SocketWait::TimedOut || size <= 0)
        return {NetOutcome::Nothing, 0};
    const int got = SocketReceive(c.socket, buffer, size);
    if (got < 0)
        return {NetOutcome::Failed, 0};
    return {got > 0 ? NetOutcome::Done : NetOutcome::Nothing, got};
}

void NetDiscardInput(int32_t conn)
{
    NetConnection c;
    if (!Lookup(conn, &c))
        return;
    uint8_t scrap[512];
    for (int i = 0; i < 128; ++i) {
        if (SocketReceive(c.socket, scrap, sizeof scrap) <= 0)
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
