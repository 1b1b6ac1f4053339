// Connections: serial port open/close and line speed, TCP connect/disconnect.
#include "connection.h"

#include "ReaderLink.h"
#include "backend.h"
#include "command.h"
#include "posix/net_posix.h"
#include "posix/serial_posix.h"
#include "transact.h"

namespace {

struct BaudEntry {
    uint32_t selector;
    uint32_t literal;
    int rate;
    uint8_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {0, 9600, 9600, 0}, {1, 19200, 19200, 1}, {2, 38400, 38400, 2}, {3, 57600, 57600, 3}, {4, 115200, 115200, 4},
};

}  // namespace

bool LookupBaud(uint32_t selector, int *rate, uint8_t *code)
{
    for (const BaudEntry &e : kBaudTable) {
        if (selector == e.selector || selector == e.literal) {
            if (rate)
                *rate = e.rate;
            if (code)
                *code = e.code;
            return true;
        }
    }
    return false;
}

int SetPortBaud(int32_t handle, uint32_t selector)
{
    int rate = 0;
    if (!LookupBaud(selector, &rate, nullptr))
        return -1;
    int r = SerialSetSpeed(handle, rate);
    if (r == -1)
        return 0xFFFE;
    return r == 0 ? 0 : -2;
}

extern "C" {

RL_API uint16_t RL_CALL CommOpen(int32_t *handle, const char *port)
{
    TransportMode.store(kTransportSerial, std::memory_order_relaxed);
    if (!handle)
        return RL_ERR_ARGUMENT;
    int fd = SerialOpen(port);
    *handle = fd;
    if (fd < 0)
        return RL_ERR_NOT_SENT;
    // Queue sizes and the port time-outs have no settings to fail here: the
    // time-outs are kept by the serial layer itself.
    if (SerialConfigure(fd) != 0)
        return RL_ERR_NOT_SENT;  // the port stays open; CommClose closes it
    return RL_OK;
}

RL_API uint16_t RL_CALL CommClose(int32_t *handle)
{
    if (!handle || *handle == 0)
        return RL_ERR_ARGUMENT;
    // Back to 9600 without telling the reader; a closed handle (-1) just fails here.
    (void)SetPortBaud(*handle, 0);
    SerialClose(*handle);
    *handle = -1;
    return RL_OK;
}

RL_API uint16_t RL_CALL SetBaudRate(int32_t h, uint16_t selector, uint8_t addr)
{
    uint8_t code = 0;
    if (!LookupBaud(selector, nullptr, &code))
        return RL_ERR_ARGUMENT;
    Command c(0x20, addr);
    c.byte(code);
    int r = c.run(h);
    if (r != 0)
        return ResultCode(r);
    // The request and its reply travel at the old speed; the port follows now.
    if (CurrentBackend().setLineSpeed(h, selector) != 0)
        return RL_ERR_NOT_SENT;
    return c.status();
}

RL_API uint16_t RL_CALL NetConnect(int32_t *handle, const char *address, uint32_t port)
{
    TransportMode.store(kTransportTcp, std::memory_order_relaxed);
    if (!handle)
        return RL_ERR_ARGUMENT;
    int32_t conn = 0;
    if (NetOpen(&conn, address, static_cast<uint16_t>(port & 0xFFFF)) != 0) {
        *handle = -1;
        return RL_ERR_ARGUMENT;
    }
    *handle = conn;
    int w = NetWaitWritable(conn, 5000);
    if (w == 2)
        return RL_OK;
    NetClose(conn);
    *handle = -1;
    return static_cast<uint16_t>(w);
}

RL_API uint16_t RL_CALL NetDisconnect(int32_t *handle)
{
    if (!handle || *handle == 0 || *handle == -1)
        return RL_ERR_ARGUMENT;
    NetClose(*handle);
    *handle = -1;
    return RL_OK;
}

}  // extern "C"
