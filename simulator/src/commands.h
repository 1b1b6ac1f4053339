// The reader's commands as tables of {code, data length, handler}, one table per command family, as the
// library splits them: reader settings, tag buffer, ISO 18000-6B, EPC Gen2. Device::handle looks the
// command up, checks the data length and calls the handler; a handler sees only well-sized data.
#pragma once

#include "readersim/simulator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace readersim::detail {

struct Result {
    uint8_t status;
    std::vector<uint8_t> data;
};

// One request as a handler sees it: the data bytes between command and checksum, and the model.
struct Request {
    Device &dev;
    uint8_t cmd;
    const uint8_t *data;
    size_t size;
    Clock::time_point now;

    uint16_t word(size_t i) const { return static_cast<uint16_t>(data[i] << 8 | data[i + 1]); }
    // A 32-bit password, most significant byte first.
    uint32_t password(size_t i) const
    {
        return uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3];
    }
    // The tag that answers a command without a selection, or nullptr when there is none.
    Gen2Tag *gen2Tag() const { return dev.answeringGen2Tag(now); }
    IsoTag *isoTag() const { return dev.answeringIsoTag(now); }
    // A successful write changed the EPC of t (the operator may take it away now).
    void epcWritten(Gen2Tag &t) const { dev.epcWritten(t); }
    // A write landed in the EPC of t without completing it.
    void epcTouched(Gen2Tag &t) const { dev.epcTouched(t); }
    // The host read the TID of t.
    void readBack(Gen2Tag &t) const { dev.readBack(t); }
};

using Handler = Result (*)(const Request &);

// Length of a command whose handler checks the data length itself (it depends on a count in the data).
constexpr size_t kAnyLength = static_cast<size_t>(-1);

// A code may have several entries of different lengths (two commands sharing a code); a known code
// whose length matches none of them is a bad parameter.
struct Command {
    uint8_t code;
    size_t length;
    Handler handler;
};

struct CommandTable {
    const Command *begin;
    const Command *end;
};

CommandTable readerSettingCommands();
CommandTable tagBufferCommands();
CommandTable isoCommands();
CommandTable gen2Commands();

inline Result ok(std::vector<uint8_t> data = {}) { return {status::Ok, std::move(data)}; }
inline Result fail(uint8_t statusByte) { return {statusByte, {}}; }

}  // namespace readersim::detail
