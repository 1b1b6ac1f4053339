// ISO 18000-6B tag commands: the two inventories, byte reads and writes, block
// write, lock and lock query, single-tag read.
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

// An ISO slot gets the type byte, the second byte and 12 data bytes; the rest
// of the caller's 34-byte slot is left as it was. The records go through a
// local array of 100. An empty field is not a failure for the plain
// inventory, it is for the one with a read.
constexpr InventoryShape kIsoIdentify = {1, 14, 100, RL_OK};
constexpr InventoryShape kIsoRead = {1, 14, 100, RL_ERR_NO_REPLY};

}  // namespace

extern "C" {

RL_API uint16_t RL_CALL IsoMultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t addr)
{
    Command c(kCmdMultiTagIdentify, addr);
    return RunInventory(h, c, kIsoIdentify, count, slots, addr);
}

RL_API uint16_t RL_CALL IsoMultiTagRead(int32_t h, uint8_t start, int32_t *count, TagRecord *slots, uint8_t addr)
{
    Command c(kCmdMultiTagRead, addr);
    c.byte(start);
    return RunInventory(h, c, kIsoRead, count, slots, addr);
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
    // Unlike the others, nothing is copied with a failing status.
    return ExchangeCopy(c, h, {{4, out, 9}}, ReturnStatusCopyIfOk);
}

}  // extern "C"
