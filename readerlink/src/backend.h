// The two transports behind Transact, as tables of operations: opening and
// closing a connection, the exchange and the line speed differ here and
// nowhere else.
#pragma once

#include <cstdint>

#include "outcome.h"

struct TransportBackend {
    const char *name;
    // Opens a connection to `target` (serial: the port name; TCP: a dotted
    // IPv4 address, with `port`). *handle receives the new handle, or -1
    // when there is none; a port whose settings failed keeps its handle.
    OpenOutcome (*open)(const char *target, uint16_t port, int32_t *handle);
    // Closes the connection (serial: after setting the port back to 9600).
    void (*close)(int32_t handle);
    // Sends the completed request.
    ExchangeOutcome (*sendRequest)(int32_t handle, const uint8_t *request, int length);
    // Takes one reply into the reply area (kReplyAreaSize bytes).
    ExchangeOutcome (*receiveReply)(int32_t handle, uint8_t *reply);
    // Throws away input that has arrived and not been taken.
    void (*discardInput)(int32_t handle);
    // Sets the local line speed by baud selector after SetBaudRate and
    // ResetReader. TCP has no line settings.
    LineOutcome (*setLineSpeed)(int32_t handle, uint32_t selector);
};

extern const TransportBackend kSerialBackend;
extern const TransportBackend kTcpBackend;

// TCP references carry the sign bit, which no descriptor or port handle has,
// so a reference never names a file of the process; -1 is never a reference.
constexpr uint32_t kTcpReferenceBit = 0x80000000u;

inline bool IsTcpReference(int32_t handle)
{
    return handle != -1 && (static_cast<uint32_t>(handle) & kTcpReferenceBit) != 0;
}

// The back end of a handle: TCP for a TCP reference, serial for anything else
// but -1, which names no connection and goes to the transport of the latest
// successful open; or the one set for testing.
const TransportBackend &BackendFor(int32_t handle);

// The pause both exchanges take on purpose (serial: after a reply, before the
// trailing bytes are dropped; TCP: before each receive poll).
void ExchangePause();

// Tests and fuzzers only: every exchange goes through `backend` instead of the
// transport TransportMode selects; nullptr returns to normal. Not exported from
// the shared library.
void SetTransportBackendForTesting(const TransportBackend *backend);

// Tests and fuzzers only: the length of ExchangePause in ms. 10 unless changed
// here; 0 drops it, for tests whose bytes are already waiting. Not exported
// from the shared library.
void SetExchangePauseForTesting(int ms);
