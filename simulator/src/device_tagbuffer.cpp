// The tag buffer: the inventories fill it, these commands hand it out, count and clear it.
#include "commands.h"

#include <algorithm>

namespace readersim::detail {

namespace {

constexpr size_t kRecordsPerFetch = 7;  // 1 + 1 + 7 x 34 + 1 <= 255

// Each fetch hands out the next records; an inventory or a clear starts again at the first.
Result fetch(const Request &r)
{
    Device &dev = r.dev;
    std::vector<uint8_t> data{0};
    size_t k = 0;
    while (k < kRecordsPerFetch && dev.readCursor < dev.tagBuffer.size()) {
        data.insert(data.end(), dev.tagBuffer[dev.readCursor].begin(), dev.tagBuffer[dev.readCursor].end());
        ++dev.readCursor;
        ++k;
    }
    data[0] = static_cast<uint8_t>(k);
    return ok(std::move(data));
}

Result count(const Request &r)
{
    return ok({static_cast<uint8_t>(std::min(r.dev.tagBuffer.size(), Device::kMaxBufferRecords))});
}

Result clear(const Request &r)
{
    r.dev.clearTagBuffer();
    return ok();
}

const Command kCommands[] = {
    {0x40, 1, fetch},
    {0x43, 0, count},
    {0x44, 0, clear},
};

}  // namespace

CommandTable tagBufferCommands() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace readersim::detail
