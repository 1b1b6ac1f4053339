// The frame and the transaction: request completion, checksum, and the two
// exchanges as backends selected by TransportMode.
#include "transact.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "backend.h"
#include "connection.h"
#include "posix/net_posix.h"
#include "posix/serial_posix.h"

std::atomic<int32_t> TransportMode{kTransportTcp};

namespace {

// Set by tests and fuzzers to take the place of both transports.
std::atomic<const TransportBackend *> gTestBackend{nullptr};

constexpr int kOk = 0;
constexpr int kNoConnection = -4;  // 0xFFFC
constexpr int kNoReply = -3;       // 0xFFFD
constexpr int kNotSent = -2;       // 0xFFFE

constexpr int kTcpPolls = 20;
constexpr int kExchangePauseMs = 10;
constexpr int kTcpWorkArea = 1024;
constexpr int kTcpReceiveSize = 280;

// The deliberate pause of both exchanges; only tests change it.
std::atomic<int> gExchangePauseMs{kExchangePauseMs};

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ExchangePause()
{
    const int ms = gExchangePauseMs.load(std::memory_order_relaxed);
    if (ms > 0)
        SleepMs(ms);
}

void CompleteRequest(uint8_t *request, int length)
{
    request[0] = 0x0A;
    request[length - 1] = 0;
    uint8_t sum = 0;
    for (int i = 0; i < length - 1; ++i)
        sum = static_cast<uint8_t>(sum + request[i]);
    request[length - 1] = static_cast<uint8_t>(0x100 - sum);
}

// ---- serial exchange ------------------------------------------------------

int SerialSendRequest(int32_t handle, const uint8_t *request, int length)
{
    int written = SerialWrite(handle, request, length);
    if (written < 0)
        return kNoReply;
    if (written < length) {
        SerialDiscardInput(handle);
        return kNoReply;
    }
    // Anything that arrived before the reply is not the reply.
    SerialDiscardInput(handle);
    return kOk;
}

int SerialReceiveReply(int32_t handle, uint8_t *reply)
{
    int got = SerialRead(handle, reply, 3);
    if (got < 0 || CheckSerialHead(reply, got) != 0)
        return kNoReply;
    int body = SerialRead(handle, reply + 3, reply[2]);  // at most 255: fits the area
    if (body < 0)
        return kNoReply;
    // Deliberate: a reader may trail bytes after its reply; wait a moment and
    // drop them so the next exchange starts clean.
    ExchangePause();
    SerialDiscardInput(handle);
    return CheckSerialBody(reply, body);
}

void SerialDiscard(int32_t handle)
{
    SerialDiscardInput(handle);
}

int SerialLineSpeed(int32_t handle, uint32_t selector)
{
    return SetPortBaud(handle, selector);
}

// ---- TCP exchange ---------------------------------------------------------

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

const TransportBackend kSerialBackend = {"serial", SerialSendRequest, SerialReceiveReply, SerialDiscard,
                                         SerialLineSpeed};
const TransportBackend kTcpBackend = {"tcp", TcpSendRequest, TcpReceiveReply, TcpDiscard, TcpLineSpeed};

void SetTransportBackendForTesting(const TransportBackend *backend)
{
    gTestBackend.store(backend, std::memory_order_relaxed);
}

void SetExchangePauseForTesting(int ms)
{
    gExchangePauseMs.store(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

const TransportBackend &CurrentBackend()
{
    if (const TransportBackend *test = gTestBackend.load(std::memory_order_relaxed))
        return *test;
    return TransportMode.load(std::memory_order_relaxed) == kTransportSerial ? kSerialBackend : kTcpBackend;
}

int CheckSerialHead(const uint8_t *reply, int got)
{
    return got >= 3 && reply[0] == 0x0B ? kOk : kNoReply;
}

int CheckSerialBody(const uint8_t *reply, int got)
{
    int announced = reply[2];
    // Over the serial line a non-zero status is a failed exchange; the status
    // value itself is not reported.
    if (got < announced || announced == 0 || reply[3] != 0)
        return kNoReply;
    return kOk;
}

int TakeSerialReply(const uint8_t *stream, int count, uint8_t *reply)
{
    if (!stream || count < 0)
        count = 0;
    int head = count < 3 ? count : 3;
    if (head > 0)
        std::memcpy(reply, stream, static_cast<size_t>(head));
    if (CheckSerialHead(reply, head) != 0)
        return kNoReply;
    int announced = reply[2];
    int body = count - 3 < announced ? count - 3 : announced;
    if (body > 0)
        std::memcpy(reply + 3, stream + 3, static_cast<size_t>(body));
    return CheckSerialBody(reply, body);
}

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

int Transact(int32_t handle, uint8_t *request, uint8_t *reply, int length)
{
    if (handle == 0)
        return kNoConnection;
    if (!request || !reply || length < 5 || length > 3 + 255)
        return kNotSent;
    CompleteRequest(request, length);
    const TransportBackend &backend = CurrentBackend();
    int r = backend.sendRequest(handle, request, length);
    if (r != kOk)
        return r;
    return backend.receiveReply(handle, reply);
}

void DiscardInput(int32_t handle)
{
    CurrentBackend().discardInput(handle);
}
