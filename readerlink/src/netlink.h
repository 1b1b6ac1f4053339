// TCP connections: the platform's non-blocking IPv4 stream sockets, kept as
// NetConnection records in a small table of the library's own. A handle is a
// 32-bit reference to a slot, negative and never -1 (see IsTcpReference), so it
// fits the caller's int32 handle variable on 64-bit systems and is never a
// descriptor; stale references are recognised.
#pragma once

#include <cstdint>

#include "socket.h"

struct NetConnection {
    SocketHandle socket = kNoSocket;
    int32_t open = 0;  // 1 from the start of the connect until the close
};

constexpr int kMaxNetConnections = 64;
static_assert(kMaxNetConnections < 0xFF, "the low byte of a reference is never 0xFF");

// A wait for a connection to become writable.
enum class WaitOutcome {
    NotOpen,      // no record, or its connect was never started
    Failed,       // the wait failed, or the socket has an error or hung up
    Writable,
    TimedOut,
};

// A send or a receive on a connection.
enum class NetOutcome {
    Done,         // bytes moved (a receive: at least one)
    NoRecord,     // the reference names no open record
    NotWritable,  // the connection is not writable within 10 ms
    WaitFailed,   // the wait for the socket failed
    Nothing,      // nothing moved within the wait, or the peer has closed
    Failed,       // the socket call failed
};

struct NetTransfer {
    NetOutcome outcome;
    int bytes;  // moved; 0 unless the outcome is Done
};

// Allocates a record, creates the socket and starts the connect. True with the
// reference in *handle, or false with *handle untouched.
bool NetOpen(int32_t *handle, const char *address, uint16_t port);
// False for a reference that names no record.
bool NetClose(int32_t conn);
WaitOutcome NetWaitWritable(int32_t conn, int ms);
// Sends up to len bytes in one call once the socket is writable.
NetTransfer NetSend(int32_t conn, const uint8_t *data, int len);
// Receives up to size bytes in one call if any arrive within 2 ms.
NetTransfer NetReceive(int32_t conn, uint8_t *buffer, int size);

// Throws away the bytes that have arrived and not been received, without
// waiting for more (at most 64 KiB, so a peer that never stops cannot hold the
// caller).
void NetDiscardInput(int32_t conn);

// Tests: number of records in use.
int NetConnectionsInUse();
