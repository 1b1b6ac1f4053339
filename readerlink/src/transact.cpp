// The frame and the transaction: request completion, checksum, and the choice
// of the back end that carries the exchange.
#include "transact.h"

#include <chrono>
#include <thread>

#include "backend.h"

// Constant-initialised, so it is right even for an open made from another
// load-time initialiser.
std::atomic<int32_t> TransportMode{kTransportTcp};

namespace {

// Set by tests and fuzzers to take the place of both transports.
std::atomic<const TransportBackend *> gTestBackend{nullptr};

constexpr int kExchangePauseMs = 10;

// The deliberate pause of both exchanges; only tests change it.
std::atomic<int> gExchangePauseMs{kExchangePauseMs};

void CompleteRequest(uint8_t *request, int length)
{
    request[0] = 0x0A;
    request[length - 1] = 0;
    uint8_t sum = 0;
    for (int i = 0; i < length - 1; ++i)
        sum = static_cast<uint8_t>(sum + request[i]);
    request[length - 1] = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

void ExchangePause()
{
    const int ms = gExchangePauseMs.load(std::memory_order_relaxed);
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetTransportBackendForTesting(const TransportBackend *backend)
{
    gTestBackend.store(backend, std::memory_order_relaxed);
}

void SetExchangePauseForTesting(int ms)
{
    gExchangePauseMs.store(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

const TransportBackend &BackendFor(int32_t handle)
{
    if (const TransportBackend *test = gTestBackend.load(std::memory_order_relaxed))
        return *test;
    if (handle == -1)
        return TransportMode.load(std::memory_order_relaxed) == kTransportSerial ? kSerialBackend : kTcpBackend;
    return IsTcpReference(handle) ? kTcpBackend : kSerialBackend;
}

ExchangeOutcome Transact(int32_t handle, uint8_t *request, uint8_t *reply, int length)
{
    if (handle == 0)
        return ExchangeOutcome::NoConnection;
    if (!request || !reply || length < 5 || length > 3 + 255)
        return ExchangeOutcome::NotSent;
    CompleteRequest(request, length);
    const TransportBackend &backend = BackendFor(handle);
    const ExchangeOutcome r = backend.sendRequest(handle, request, length);
    if (r != ExchangeOutcome::Ok)
        return r;
    return backend.receiveReply(handle, reply);
}

void DiscardInput(int32_t handle)
{
    BackendFor(handle).discardInput(handle);
}
