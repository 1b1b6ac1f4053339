// Connections: serial port open/close and line speed, TCP connect/disconnect,
// each through its back end's table.
#include "ReaderLink.h"
#include "backend.h"
#include "command.h"
#include "serial_backend.h"
#include "transact.h"

extern "C" {

RL_API uint16_t RL_CALL CommOpen(int32_t *handle, const char *port)
{
    if (!handle)
        return RL_ERR_ARGUMENT;
    const OpenOutcome o = kSerialBackend.open(port, 0, handle);
    if (o == OpenOutcome::Opened)
        TransportMode.store(kTransportSerial, std::memory_order_relaxed);
    return ResultCode(o);
}

RL_API uint16_t RL_CALL CommClose(int32_t *handle)
{
    // A TCP reference is no port: closing it as one would close whatever file
    // happened to have that number.
    if (!handle || *handle == 0 || IsTcpReference(*handle))
        return RL_ERR_ARGUMENT;
    kSerialBackend.close(*handle);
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
    const ExchangeOutcome r = c.run(h);
    if (r != ExchangeOutcome::Ok)
        return ResultCode(r);
    // The request and its reply travel at the old speed; the port follows now.
    const LineOutcome line = BackendFor(h).setLineSpeed(h, selector);
    if (line != LineOutcome::Set)
        return ResultCode(line);
    return c.status();
}

RL_API uint16_t RL_CALL NetConnect(int32_t *handle, const char *address, uint32_t port)
{
    if (!handle)
        return RL_ERR_ARGUMENT;
    const OpenOutcome o = kTcpBackend.open(address, static_cast<uint16_t>(port & 0xFFFF), handle);
    if (o == OpenOutcome::Opened)
        TransportMode.store(kTransportTcp, std::memory_order_relaxed);
    return ResultCode(o);
}

RL_API uint16_t RL_CALL NetDisconnect(int32_t *handle)
{
    // A serial handle is no TCP connection; the port stays open for CommClose.
    if (!handle || !IsTcpReference(*handle))
        return RL_ERR_ARGUMENT;
    kTcpBackend.close(*handle);
    *handle = -1;
    return RL_OK;
}

}  // extern "C"
