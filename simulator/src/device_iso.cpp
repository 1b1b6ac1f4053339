// ISO 18000-6B: inventories by ID or by memory, byte reads and writes, byte locks.
#include "commands.h"

#include <algorithm>
#include <cstring>

namespace readersim::detail {

namespace {

// Unlike isoTag, which gives the first tag in the field, this searches them all; if two share an
// ID, the one added first wins.
IsoTag *byId(const Request &r, const uint8_t *id8)
{
    for (IsoTag *t : r.dev.isoInField(r.now))
        if (std::memcmp(t->id.data(), id8, 8) == 0)
            return t;
    return nullptr;
}

Result readBytes(const Request &r, IsoTag *t, uint8_t addr)
{
    if (!t)
        return fail(status::NoTag);
    // The last start that fits is the memory size minus 8: with 64 bytes, 56 passes and 57 fails.
    if (size_t(addr) + 8 > t->memory.size())
        return fail(status::OutOfRange);
    std::vector<uint8_t> data{r.dev.antenna};
    data.insert(data.end(), t->memory.begin() + addr, t->memory.begin() + addr + 8);
    return ok(std::move(data));
}

Result writeBytes(IsoTag *t, uint8_t addr, const std::vector<uint8_t> &bytes)
{
    if (!t)
        return fail(status::NoTag);
    if (size_t(addr) + bytes.size() > t->memory.size())
        return fail(status::OutOfRange);
    // The lock flags may be fewer than the memory bytes, and a missing flag counts as unlocked.
    // Growing them first keeps the index below in range.
    if (t->locked.size() < t->memory.size())
        t->locked.resize(t->memory.size(), false);
    // Every flag is checked before the copy, so one locked byte refuses the whole write and leaves
    // the memory unchanged.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (t->locked[addr + i])
            return fail(status::Locked);
    std::copy(bytes.begin(), bytes.end(), t->memory.begin() + addr);
    return ok();
}

// 0x60 records the IDs, 0x61 the eight memory bytes from the start address.
Result inventory(const Request &r)
{
    Device &dev = r.dev;
    const bool byMemory = r.cmd == 0x61;
    const size_t start = byMemory ? r.data[0] : 0;
    // Emptied first, so the count in the reply covers this inventory alone.
    dev.clearTagBuffer();
    for (IsoTag *t : dev.isoInField(r.now)) {
        if (dev.tagBuffer.size() >= Device::kMaxBufferRecords)
            break;
        Device::Record rec{};
        rec[0] = 1;
        rec[1] = 8;
        if (!byMemory) {
            std::copy(t->id.begin(), t->id.end(), rec.begin() + 2);
        } else {
            // Checked tag by tag, so one tag with too little memory fails the whole command. With
            // an empty field no start address is refused and the count is 0.
            if (start + 8 > t->memory.size())
                return fail(status::OutOfRange);
            std::copy(t->memory.begin() + start, t->memory.begin() + start + 8, rec.begin() + 2);
        }
        dev.tagBuffer.push_back(rec);
    }
    return ok({static_cast<uint8_t>(dev.tagBuffer.size())});
}

Result writeByte(const Request &r) { return writeBytes(r.isoTag(), r.data[0], {r.data[1]}); }

Result readById(const Request &r) { return readBytes(r, byId(r, r.data), r.data[8]); }

Result writeById(const Request &r) { return writeBytes(byId(r, r.data), r.data[8], {r.data[9]}); }

Result lockByte(const Request &r)
{
    IsoTag *t = r.isoTag();
    const uint8_t addr = r.data[0];
    if (!t)
        return fail(status::NoTag);
    if (addr >= t->memory.size())
        return fail(status::OutOfRange);
    if (t->locked.size() < t->memory.size())
        t->locked.resize(t->memory.size(), false);
    // Locking a locked byte again is an error, and no command in this table clears a flag.
    if (t->locked[addr])
        return fail(status::Locked);
    t->locked[addr] = true;
    return ok();
}

Result queryLock(const Request &r)
{
    IsoTag *t = r.isoTag();
    const uint8_t addr = r.data[0];
    if (!t)
        return fail(status::NoTag);
    if (addr >= t->memory.size())
        return fail(status::OutOfRange);
    // A query leaves the flags as they are: an address past their end reads as unlocked, and the
    // size test must come before the index.
    const bool locked = addr < t->locked.size() && t->locked[addr];
    return ok({static_cast<uint8_t>(locked ? 1 : 0)});
}

Result writeBlock(const Request &r)
{
    // Tested before the tag is looked up, so address 10 is a bad parameter even with an empty
    // field, while 8 goes on to the write.
    if (r.data[0] % 4 != 0)   // four-byte blocks on four-byte boundaries
        return fail(status::BadParameter);
    return writeBytes(r.isoTag(), r.data[0], {r.data[1], r.data[2], r.data[3], r.data[4]});
}

Result read(const Request &r) { return readBytes(r, r.isoTag(), r.data[0]); }

// The lengths here are what keep the handlers' indexes in range: 0x64 takes 10 bytes, an ID in 0
// to 7, the address in 8 and the value in 9.
const Command kCommands[] = {
    {0x60, 0, inventory}, {0x61, 1, inventory}, {0x62, 2, writeByte}, {0x63, 9, readById}, {0x64, 10, writeById},
    {0x65, 1, lockByte},  {0x66, 1, queryLock}, {0x67, 5, writeBlock}, {0x68, 1, read},
};

}  // namespace

CommandTable isoCommands() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace readersim::detail
