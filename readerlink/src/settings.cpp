// Reader settings: reset, RF power and band, antenna, firmware version, output.
//
// What they return after a successful exchange differs on purpose (it shows
// over TCP, where the status is not judged): GetFirmwareVersion passes the
// status on, the Set* exports return the exchange result, ResetReader, GetRf
// and GetAnt return 0.
#include "ReaderLink.h"
#include "backend.h"
#include "command.h"

extern "C" {

RL_API uint16_t RL_CALL ResetReader(int32_t h, uint8_t addr)
{
    Command c(0x21, addr);
    const ExchangeOutcome r = c.run(h);
    if (r != ExchangeOutcome::Ok)
        return ResultCode(r);
    // The reader is back at 9600 now, so is the port; a failure here is not reported.
    (void)BackendFor(h).setLineSpeed(h, 0);
    return RL_OK;
}

RL_API uint16_t RL_CALL GetFirmwareVersion(int32_t h, uint8_t *first, uint8_t *second, uint8_t addr)
{
    Command c(0x22, addr);
    return ExchangeCopy(c, h, {{4, first, 1}, {5, second, 1}}, ReturnStatus);
}

RL_API uint16_t RL_CALL SetRf(int32_t h, uint8_t power, uint8_t band, uint8_t addr)
{
    Command c(0x25, addr);
    c.byte(power).byte(band);
    return ExchangeResult(c, h);
}

RL_API uint16_t RL_CALL GetRf(int32_t h, uint8_t *power, uint8_t *band, uint8_t addr)
{
    Command c(0x26, addr);
    return ExchangeCopy(c, h, {{4, power, 1}, {5, band, 1}}, ReturnZero);
}

RL_API uint16_t RL_CALL SetAnt(int32_t h, uint8_t antenna, uint8_t addr)
{
    Command c(0x27, addr);
    c.byte(antenna);
    return ExchangeResult(c, h);
}

RL_API uint16_t RL_CALL GetAnt(int32_t h, uint8_t *antenna, uint8_t addr)
{
    Command c(0x28, addr);
    return ExchangeCopy(c, h, {{4, antenna, 1}}, ReturnZero);
}

RL_API uint16_t RL_CALL SetOutput(int32_t h, uint8_t output, uint8_t addr)
{
    Command c(0x2D, addr);
    c.byte(output);
    return ExchangeResult(c, h);
}

}  // extern "C"
