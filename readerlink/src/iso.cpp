// ISO 18000-6B tag commands: the two inventories, byte reads and writes, block
// write, lock and lock query, single-tag read.
#include <cstring>

#include "ReaderLink.h"
#include "command.h"
#include "tagbuffer.h"

namespace {

constexpr uint8_t kCmdMultiTagIdentify = 0x60;
constexpr uint8_t kCmdMultiTagRead = 0x61;
constexpr uint8_t kCmdWriteTag = 0x62;
constexpr uint8_t kCmdReadWithID = 0x63;
constexpr uint8_t kCmdWriteWithID = 0x64;
constexpr uint8_t kCmdLockTag = 0x65;
constexpr uint8_t kCmdQueryLock = 0x66;
constexpr uint8_t kCmdBlockWrite = 0x67;
constexpr uint8_t kCmdSingleTagRead = 0x68;

constexpr int kIdBytes = 8;
constexpr uint8_t kIsoRecordType = 1;
constexpr std::size_t kInventoryRecords = 100;
// An inventory slot gets the type byte, the second byte and 12 data bytes; the
// rest of the caller's 34-byte slot is left as it was.
constexpr std::size_t kSlotBytesWritten = 14;

// Both inventories: the reply reports the tags in the reader's buffer, which
// are then fetched and the ISO ones handed out.
uint16_t Inventory(int32_t h, Command &c, uint16_t noTags, int32_t *count, TagRecord *slots, uint8_t addr)
{
    const ExchangeOutcome rc = c.run(h);
    if (rc != ExchangeOutcome::Ok)
        return ResultCode(rc);
    const std::size_t reported = c.reply()[4];
    if (reported == 0)
        return noTags;
    TagRecord local[kInventoryRecords];
    int32_t copied = 0;
    const uint16_t fetched =
        CollectInventory(h, reported, local, kInventoryRecords, kIsoRecordType, kSlotBytesWritten, slots, &copied, addr);
    if (fetched != 0)
        return fetched;
    *count = copied;
    return c.status();
}

}  // namespace

extern "C" {

RL_API uint16_t RL_CALL IsoMultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t addr)
{
    Command c(kCmdMultiTagIdentify, addr);
    // An empty field is not a failure for this one.
    return Inventory(h, c, RL_OK, count, slots, addr);
}

RL_API uint16_t RL_CALL IsoMultiTagRead(int32_t h, uint8_t start, int32_t *count, TagRecord *slots, uint8_t addr)
{
    Command c(kCmdMultiTagRead, addr);
    c.byte(start);
    return Inventory(h, c, RL_ERR_NO_REPLY, count, slots, addr);
}

RL_API uint16_t RL_CALL IsoWriteTag(int32_t h, uint8_t address, uint8_t value, uint8_t addr)
{
    Command c(kCmdWriteTag, addr);
    c.byte(address).byte(value);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL IsoReadWithID(int32_t h, const uint8_t *id, uint8_t start, uint8_t *first, uint8_t *data,
                                      uint8_t addr)
{
    Command c(kCmdReadWithID, addr);
    c.bytes(id, kIdBytes).byte(start);
    return ExchangeCopy(c, h, {{4, first, 1}, {5, data, 8}}, ReturnStatus);
}

RL_API uint16_t RL_CALL IsoWriteWithID(int32_t h, const uint8_t *id, uint8_t address, uint8_t value, uint8_t addr)
{
    Command c(kCmdWriteWithID, addr);
    c.bytes(id, kIdBytes).byte(address).byte(value);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL IsoLockTag(int32_t h, uint8_t address, uint8_t addr)
{
    Command c(kCmdLockTag, addr);
    c.byte(address);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL IsoQueryLock(int32_t h, uint8_t address, uint8_t *state, uint8_t addr)
{
    Command c(kCmdQueryLock, addr);
    c.byte(address);
    // The state is written whatever the status.
    return ExchangeCopy(c, h, {{4, state, 1}}, ReturnStatus);
}

RL_API uint16_t RL_CALL IsoBlockWrite(int32_t h, uint8_t start, const uint8_t *data, uint8_t addr)
{
    // Blocks of 4 bytes from byte 8 on; the first 8 bytes hold the tag's ID.
    if (start < 8 || start % 4 != 0)
        return RL_ERR_ARGUMENT;
    Command c(kCmdBlockWrite, addr);
    c.byte(start).bytes(data, 4);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL IsoSigleTagRead(int32_t h, uint8_t start, uint8_t *out, uint8_t addr)
{
    Command c(kCmdSingleTagRead, addr);
    c.byte(start);
    const uint16_t status = ExchangeStatus(c, h);
    if (status == 0)  // unlike the others, nothing is copied with a failing status
        c.copyOut(4, out, 9);
    return status;
}

}  // extern "C"
