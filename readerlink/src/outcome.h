// What the library's inner steps come to, by name, and the one place where
// each outcome becomes a public result code of ReaderLink.h.
#pragma once

#include <cstdint>

#include "ReaderLink.h"

// One exchange: Transact, a back end's send and receive steps, the reply checks.
enum class ExchangeOutcome {
    Ok,
    NoConnection,  // handle 0: nothing was sent
    NoReply,       // no valid reply (serial: also a failed or short write)
    NotSent,       // TCP: the request did not go out in full
    TooLong,       // a request its length byte cannot describe: nothing was sent
};

// Setting a port's line speed.
enum class LineOutcome {
    Set,
    NotInTable,  // a baud selector outside the table
    Unreadable,  // the port's settings could not be read (also: no port)
    NotWritten,  // the settings were read but not written
    NoLine,      // the transport has no line settings (TCP)
};

// Opening a connection through a back end.
enum class OpenOutcome {
    Opened,
    PortNotOpened,      // serial: no port by that name, or it is held
    PortNotSet,         // serial: opened, but its line settings failed; the handle stays valid
    SocketNotSetUp,     // TCP: no socket, no record free, or a bad address
    ConnectWaitFailed,  // TCP: the wait for the connection failed or it was refused
    ConnectTimedOut,    // TCP: no connection within the connect wait
};

inline uint16_t ResultCode(ExchangeOutcome o)
{
    switch (o) {
    case ExchangeOutcome::Ok: return RL_OK;
    case ExchangeOutcome::NoConnection: return RL_ERR_NO_CONNECTION;
    case ExchangeOutcome::NoReply: return RL_ERR_NO_REPLY;
    case ExchangeOutcome::NotSent: return RL_ERR_NOT_SENT;
    case ExchangeOutcome::TooLong: return RL_ERR_ARGUMENT;
    }
    return RL_ERR_NO_REPLY;
}

// What SetBaudRate returns when the port could not follow the reader.
inline uint16_t ResultCode(LineOutcome o)
{
    return o == LineOutcome::Set ? RL_OK : RL_ERR_NOT_SENT;
}

// NetConnect's own codes for a connection that did not come about.
constexpr uint16_t kConnectWaitFailed = 1;
constexpr uint16_t kConnectTimedOut = 3;

inline uint16_t ResultCode(OpenOutcome o)
{
    switch (o) {
    case OpenOutcome::Opened: return RL_OK;
    case OpenOutcome::PortNotOpened:
    case OpenOutcome::PortNotSet: return RL_ERR_NOT_SENT;
    case OpenOutcome::SocketNotSetUp: return RL_ERR_ARGUMENT;
    case OpenOutcome::ConnectWaitFailed: return kConnectWaitFailed;
    case OpenOutcome::ConnectTimedOut: return kConnectTimedOut;
    }
    return RL_ERR_ARGUMENT;
}
