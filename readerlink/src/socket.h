// The platform's TCP sockets (posix/ or win32/), as the connection table uses
// them: non-blocking IPv4 stream sockets with waits in microseconds.
#pragma once

#include <cstdint>

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

enum class SocketWait {
    Ready,     // writable (with no error pending) or readable (data, an error or the peer gone)
    TimedOut,
    Failed,    // the wait failed, or the socket has an error while waiting to write
};

// Creates a non-blocking stream socket for the protocol named "tcp" and starts
// a connect to the dotted IPv4 address; whether it works shows in the first
// writability wait. kNoSocket when the socket cannot be set up.
SocketHandle SocketConnect(uint32_t address, uint16_t port);
SocketWait SocketWaitWritable(SocketHandle s, long long us);
SocketWait SocketWaitReadable(SocketHandle s, long long us);
// One send or one receive without waiting: bytes moved, 0 when the peer has
// closed (receive), -1 on an error or when nothing can move right now.
int SocketSend(SocketHandle s, const uint8_t *data, int len);
int SocketReceive(SocketHandle s, uint8_t *buffer, int size);
void SocketClose(SocketHandle s);
