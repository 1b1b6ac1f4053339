#include "tcp_backend.h"

#include "ReaderLink.h"
#include "backend.h"
#include "netlink.h"
#include "transact.h"

namespace {

constexpr int kTcpPolls = 20;
constexpr int kTcpReceiveSize = 280;
constexpr int kConnectWaitMs = 5000;

OpenOutcome TcpOpen(const char *target, uint16_t port, int32_t *handle)
{
    int32_t conn = 0;
    if (!NetOpen(&conn, target, port)) {
        *handle = -1;
        return OpenOutcome::SocketNotSetUp;
    }
    *handle = conn;
    const WaitOutcome w = NetWaitWritable(conn, kConnectWaitMs);
    if (w == WaitOutcome::Writable)
        return OpenOutcome::Opened;
    NetClose(conn);
    *handle = -1;
    return w == WaitOutcome::TimedOut ? OpenOutcome::ConnectTimedOut : OpenOutcome::ConnectWaitFailed;
}

void TcpClose(int32_t handle)
{
    NetClose(handle);
}

ExchangeOutcome TcpSendRequest(int32_t handle, const uint8_t *request, int length)
{
    // Whatever arrived before the request (the late rest of an earlier reply)
    // is not its reply.
    NetDiscardInput(handle);
    const NetTransfer t = NetSend(handle, request, length);
    return t.outcome == NetOutcome::Done && t.bytes == length ? ExchangeOutcome::Ok : ExchangeOutcome::NotSent;
}

// A reader's reply may come in several pieces (a serial-to-Ethernet converter
// forwards bytes as the reader's line delivers them): receive until it is
// whole, within the poll budget.
ExchangeOutcome TcpReceiveReply(int32_t handle, uint8_t *reply)
{
    uint8_t work[kTcpReceiveSize];
    int have = 0;
    for (int poll = 0; poll < kTcpPolls; ++poll) {
        ExchangePause();
        const NetTransfer t = NetReceive(handle, work, kTcpReceiveSize);
        if (t.outcome != NetOutcome::Done)
            continue;
        const ReplyProgress p = AddTcpBytes(reply, &have, work, t.bytes);
        if (p == ReplyProgress::NeedMore)
            continue;
        // Trailing bytes already here are dropped with the surplus.
        NetDiscardInput(handle);
        return p == ReplyProgress::Complete ? ExchangeOutcome::Ok : ExchangeOutcome::NoReply;
    }
    return ExchangeOutcome::NoReply;
}

void TcpDiscard(int32_t handle)
{
    NetDiscardInput(handle);
}

LineOutcome TcpLineSpeed(int32_t, uint32_t)
{
    return LineOutcome::NoLine;
}

}  // namespace

const TransportBackend kTcpBackend = {"tcp",           TcpOpen,    TcpClose,    TcpSendRequest,
                                      TcpReceiveReply, TcpDiscard, TcpLineSpeed};

ReplyProgress AddTcpBytes(uint8_t *reply, int *have, const uint8_t *received, int count)
{
    for (int i = 0; i < count; ++i) {
        // Length bytes 128..255 are accepted, as on the serial line; the reply
        // area holds 3 + 255 bytes, so no length byte can overrun it.
        if (*have >= 3 && *have >= reply[2] + 3)
            break;  // surplus
        reply[(*have)++] = received[i];
        if (*have == 1 && reply[0] != 0x0B)
            return ReplyProgress::Invalid;
        if (*have == 3 && reply[2] == 0)
            return ReplyProgress::Invalid;
    }
    return *have >= 3 && *have == reply[2] + 3 ? ReplyProgress::Complete : ReplyProgress::NeedMore;
}

ExchangeOutcome TakeTcpReply(const uint8_t *received, int count, uint8_t *reply)
{
    int have = 0;
    if (!received || count < 0)
        count = 0;
    return AddTcpBytes(reply, &have, received, count) == ReplyProgress::Complete ? ExchangeOutcome::Ok
                                                                                 : ExchangeOutcome::NoReply;
}
