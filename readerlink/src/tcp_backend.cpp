#include "tcp_backend.h"

#include <cstring>

#include "ReaderLink.h"
#include "backend.h"
#include "posix/net_posix.h"
#include "transact.h"

namespace {

constexpr int kTcpPolls = 20;
constexpr int kTcpWorkArea = 1024;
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
    const NetTransfer t = NetSend(handle, request, length);
    return t.outcome == NetOutcome::Done && t.bytes == length ? ExchangeOutcome::Ok : ExchangeOutcome::NotSent;
}

ExchangeOutcome TcpReceiveReply(int32_t handle, uint8_t *reply)
{
    uint8_t work[kTcpWorkArea];
    for (int poll = 0; poll < kTcpPolls; ++poll) {
        ExchangePause();
        std::memset(work, 0, sizeof work);
        const NetTransfer t = NetReceive(handle, work, kTcpReceiveSize);
        if (t.outcome != NetOutcome::Done)
            continue;
        // Only this one receive is judged; whatever comes later stays in the
        // socket for the next exchange.
        return TakeTcpReply(work, t.bytes, reply);
    }
    return ExchangeOutcome::NoReply;
}

void TcpDiscard(int32_t) {}

LineOutcome TcpLineSpeed(int32_t, uint32_t)
{
    return LineOutcome::NoLine;
}

}  // namespace

const TransportBackend kTcpBackend = {"tcp",           TcpOpen,    TcpClose,    TcpSendRequest,
                                      TcpReceiveReply, TcpDiscard, TcpLineSpeed};

ExchangeOutcome TakeTcpReply(const uint8_t *received, int count, uint8_t *reply)
{
    if (!received || count < 1 || received[0] != 0x0B)
        return ExchangeOutcome::NoReply;
    int announced = count >= 3 ? received[2] : 0;
    // Length bytes 128..255 are accepted, as on the serial line; the reply
    // area holds 3 + 255 bytes, so no length byte can overrun it.
    if (announced < 1)
        return ExchangeOutcome::NoReply;
    int total = announced + 3;
    int have = count < total ? count : total;
    std::memcpy(reply, received, static_cast<size_t>(have));
    std::memset(reply + have, 0, static_cast<size_t>(total - have));
    return ExchangeOutcome::Ok;
}
