// TCP client on POSIX: non-blocking IPv4 stream sockets, kept as
// NetConnection records in a small table of the library's own. A handle is a
// 32-bit reference to a slot (never 0 or -1), so it fits the caller's int32
// handle variable on 64-bit systems; stale references are recognised.
#pragma once

#include <cstdint>

struct NetConnection {
    int socket = -1;
    int32_t open = 0;  // 1 from the start of the connect until the close
};

constexpr int kMaxNetConnections = 64;

// Allocates a record, creates the socket and starts the connect. 0 with the
// reference in *handle, or -1 with *handle untouched.
int NetOpen(int32_t *handle, const char *address, uint16_t port);
// 0, or -4 for a reference that names no record.
int NetClose(int32_t conn);
// 0 not open (or no record); 1 the wait failed or the socket is not writable
// (a socket with an error or hung up counts as not writable); 2 writable;
// 3 timed out.
int NetWaitWritable(int32_t conn, int ms);
// Bytes sent, or 0 / negative when nothing was sent (-4 no record, -6 not
// writable within 10 ms, -1 wait failed).
int NetSend(int32_t conn, const uint8_t *data, int len);
// Bytes received, or 0 / negative when nothing was received (-5 no record,
// -6 not writable within 10 ms, 0 nothing within 2 ms or the peer closed).
int NetReceive(int32_t conn, uint8_t *buffer, int size);

// Tests: number of records in use.
int NetConnectionsInUse();
