#include "tcp_backend.h"

#include <cstring>

#include "ReaderLink.h"
#include "backend.h"
#include "posix/net_posix.h"
#include "transact.h"

namespace {

constexpr int kOk = 0;
constexpr int kNoReply = -3;  // 0xFFFD
constexpr int kNotSent = -2;  // 0xFFFE

constexpr int kTcpPolls = 20;
constexpr int kTcpWorkArea = 1024;
constexpr int kTcpReceiveSize = 280;
constexpr int kConnectWaitMs = 5000;

int TcpOpen(const char *target, uint16_t port, int32_t *handle)
{
    int32_t conn = 0;
    if (NetOpen(&conn, target, port) != 0) {
        *handle = -1;
        return RL_ERR_ARGUMENT;
    }
    *handle = conn;
    int w = NetWaitWritable(conn, kConnectWaitMs);
    if (w == 2)
        return RL_OK;
    NetClose(conn);
    *handle = -1;
    return w;
}

void TcpClose(int32_t handle)
{
    NetClose(handle);
}

int TcpSendRequest(int32_t handle, const uint8_t *request, int length)
{
    return NetSend(handle, request, length) == length ? kOk : kNotSent;
}

int TcpReceiveReply(int32_t handle, uint8_t *reply)
{
    uint8_t work[kTcpWorkArea];
    for (int poll = 0; poll < kTcpPolls; ++poll) {
        ExchangePause();
        std::memset(work, 0, sizeof work);
        int n = NetReceive(handle, work, kTcpReceiveSize);
        if (n <= 0)
            continue;
        // Only this one receive is judged; whatever comes later stays in the
        // socket for the next exchange.
        return TakeTcpReply(work, n, reply);
    }
    return kNoReply;
}

void TcpDiscard(int32_t) {}

int TcpLineSpeed(int32_t, uint32_t)
{
    return 0xFFFE;
}

}  // namespace

const TransportBackend kTcpBackend = {"tcp",           TcpOpen,    TcpClose,    TcpSendRequest,
                                      TcpReceiveReply, TcpDiscard, TcpLineSpeed};

int TakeTcpReply(const uint8_t *received, int count, uint8_t *reply)
{
    if (!received || count < 1 || received[0] != 0x0B)
        return kNoReply;
    int announced = count >= 3 ? received[2] : 0;
    // Length bytes 128..255 are accepted, as on the serial line; the reply
    // area holds 3 + 255 bytes, so no length byte can overrun it.
    if (announced < 1)
        return kNoReply;
    int total = announced + 3;
    int have = count < total ? count : total;
    std::memcpy(reply, received, static_cast<size_t>(have));
    std::memset(reply + have, 0, static_cast<size_t>(total - have));
    return kOk;
}
