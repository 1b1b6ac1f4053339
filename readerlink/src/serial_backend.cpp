#include "serial_backend.h"

#include <cstring>

#include "ReaderLink.h"
#include "backend.h"
#include "serialport.h"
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

OpenOutcome SerialOpenPort(const char *target, uint16_t, int32_t *handle)
{
    int fd = SerialOpen(target);
    *handle = fd;
    if (fd < 0)
        return OpenOutcome::PortNotOpened;
    // Queue sizes and the port time-outs have no settings to fail here: the
    // time-outs are kept by the serial layer itself.
    if (SerialConfigure(fd) != LineOutcome::Set)
        return OpenOutcome::PortNotSet;  // the port stays open; CommClose closes it
    return OpenOutcome::Opened;
}

void SerialClosePort(int32_t handle)
{
    // Back to 9600 without telling the reader; a closed handle (-1) just fails here.
    (void)SetPortBaud(handle, 0);
    SerialClose(handle);
}

ExchangeOutcome SerialSendRequest(int32_t handle, const uint8_t *request, int length)
{
    int written = SerialWrite(handle, request, length);
    if (written < 0)
        return ExchangeOutcome::NoReply;
    if (written < length) {
        SerialDiscardInput(handle);
        return ExchangeOutcome::NoReply;
    }
    // Anything that arrived before the reply is not the reply.
    SerialDiscardInput(handle);
    return ExchangeOutcome::Ok;
}

ExchangeOutcome SerialReceiveReply(int32_t handle, uint8_t *reply)
{
    int got = SerialRead(handle, reply, 3);
    if (got < 0 || CheckSerialHead(reply, got) != ExchangeOutcome::Ok)
        return ExchangeOutcome::NoReply;
    int body = SerialRead(handle, reply + 3, reply[2]);  // at most 255: fits the area
    if (body < 0)
        return ExchangeOutcome::NoReply;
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

}  // namespace

const TransportBackend kSerialBackend = {"serial",           SerialOpenPort, SerialClosePort, SerialSendRequest,
                                         SerialReceiveReply, SerialDiscard,  SetPortBaud};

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

LineOutcome SetPortBaud(int32_t handle, uint32_t selector)
{
    int rate = 0;
    if (!LookupBaud(selector, &rate, nullptr))
        return LineOutcome::NotInTable;
    return SerialSetSpeed(handle, rate);
}

ExchangeOutcome CheckSerialHead(const uint8_t *reply, int got)
{
    return got >= 3 && reply[0] == 0x0B ? ExchangeOutcome::Ok : ExchangeOutcome::NoReply;
}

ExchangeOutcome CheckSerialBody(const uint8_t *reply, int got)
{
    int announced = reply[2];
    // Over the serial line a non-zero status is a failed exchange; the status
    // value itself is not reported.
    if (got < announced || announced == 0 || reply[3] != 0)
        return ExchangeOutcome::NoReply;
    return ExchangeOutcome::Ok;
}

ExchangeOutcome TakeSerialReply(const uint8_t *stream, int count, uint8_t *reply)
{
    if (!stream || count < 0)
        count = 0;
    int head = count < 3 ? count : 3;
    if (head > 0)
        std::memcpy(reply, stream, static_cast<size_t>(head));
    if (CheckSerialHead(reply, head) != ExchangeOutcome::Ok)
        return ExchangeOutcome::NoReply;
    int announced = reply[2];
    int body = count - 3 < announced ? count - 3 : announced;
    if (body > 0)
        std::memcpy(reply + 3, stream + 3, static_cast<size_t>(body));
    return CheckSerialBody(reply, body);
}
