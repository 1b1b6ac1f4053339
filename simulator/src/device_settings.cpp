// Reader settings: line speed, reset, firmware, RF power and band, antenna, output.
#include "commands.h"

namespace readersim::detail {

namespace {

Result setBaudRate(const Request &r)
{
    // Device::handle switches the speed after the reply has gone at the old one.
    return r.data[0] <= 4 && r.data[0] <= r.dev.fastestBaudIndex ? ok() : fail(status::BadParameter);
}

Result reset(const Request &r)
{
    r.dev.clearTagBuffer();
    return ok();
}

Result firmware(const Request &r) { return ok({r.dev.firmware[0], r.dev.firmware[1]}); }

Result setRf(const Request &r)
{
    r.dev.power = r.data[0];
    r.dev.band = r.data[1];
    return ok();
}

Result getRf(const Request &r) { return ok({r.dev.power, r.dev.band}); }

Result setAntenna(const Request &r)
{
    r.dev.antenna = r.data[0];
    return ok();
}

Result getAntenna(const Request &r) { return ok({r.dev.antenna}); }

Result setOutput(const Request &r)
{
    r.dev.output = r.data[0];
    return ok();
}

const Command kCommands[] = {
    {0x20, 1, setBaudRate}, {0x21, 0, reset},      {0x22, 0, firmware},   {0x25, 2, setRf},
    {0x26, 0, getRf},       {0x27, 1, setAntenna}, {0x28, 0, getAntenna}, {0x2D, 1, setOutput},
};

}  // namespace

CommandTable readerSettingCommands() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace readersim::detail
