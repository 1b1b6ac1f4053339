// ISO 18000-6B tag commands: the two inventories, byte reads and writes, block
// write, lock and lock query, single-tag read.
#include <cstring>

#include "ReaderLink.h"
#include "tagbuffer.h"
#include "transact.h"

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

int FrameLength(const uint8_t *request)
{
    return request[2] + 3;
}

uint16_t Exchange(int32_t h, uint8_t *request, uint8_t *reply, bool *ok)
{
    const int rc = Transact(h, request, reply, FrameLength(request));
    *ok = rc == 0;
    return *ok ? reply[3] : static_cast<uint16_t>(rc);
}

uint16_t SendForStatus(int32_t h, uint8_t *request)
{
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    return Exchange(h, request, reply, &ok);
}

// Both inventories: the reply reports the tags in the reader's buffer, which
// are then fetched and the ISO ones handed out.
uint16_t Inventory(int32_t h, uint8_t *request, uint16_t noTags, int32_t *count, TagRecord *slots, uint8_t addr)
{
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t status = Exchange(h, request, reply, &ok);
    if (!ok)
        return status;
    const std::size_t reported = reply[4];
    if (reported == 0)
        return noTags;
    TagRecord local[kInventoryRecords];
    int32_t copied = 0;
    const uint16_t rc =
        CollectInventory(h, reported, local, kInventoryRecords, kIsoRecordType, kSlotBytesWritten, slots, &copied, addr);
    if (rc != 0)
        return rc;
    *count = copied;
    return status;
}

}  // namespace

extern "C" {

RL_API uint16_t RL_CALL IsoMultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t addr)
{
    uint8_t request[5] = {0, addr, 2, kCmdMultiTagIdentify};
    // An empty field is not a failure for this one.
    return Inventory(h, request, RL_OK, count, slots, addr);
}

RL_API uint16_t RL_CALL IsoMultiTagRead(int32_t h, uint8_t start, int32_t *count, TagRecord *slots, uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdMultiTagRead, start};
    return Inventory(h, request, RL_ERR_NO_REPLY, count, slots, addr);
}

RL_API uint16_t RL_CALL IsoWriteTag(int32_t h, uint8_t address, uint8_t value, uint8_t addr)
{
    uint8_t request[7] = {0, addr, 4, kCmdWriteTag, address, value};
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL IsoReadWithID(int32_t h, const uint8_t *id, uint8_t start, uint8_t *first, uint8_t *data,
                                      uint8_t addr)
{
    uint8_t request[14] = {0, addr, 11, kCmdReadWithID};
    std::memcpy(request + 4, id, kIdBytes);
    request[12] = start;
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t rc = Exchange(h, request, reply, &ok);
    if (ok) {
        *first = reply[4];
        std::memcpy(data, reply + 5, 8);
    }
    return rc;
}

RL_API uint16_t RL_CALL IsoWriteWithID(int32_t h, const uint8_t *id, uint8_t address, uint8_t value, uint8_t addr)
{
    uint8_t request[15] = {0, addr, 12, kCmdWriteWithID};
    std::memcpy(request + 4, id, kIdBytes);
    request[12] = address;
    request[13] = value;
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL IsoLockTag(int32_t h, uint8_t address, uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdLockTag, address};
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL IsoQueryLock(int32_t h, uint8_t address, uint8_t *state, uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdQueryLock, address};
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t rc = Exchange(h, request, reply, &ok);
    if (ok)
        *state = reply[4];  // written whatever the status
    return rc;
}

RL_API uint16_t RL_CALL IsoBlockWrite(int32_t h, uint8_t start, const uint8_t *data, uint8_t addr)
{
    // Blocks of 4 bytes from byte 8 on; the first 8 bytes hold the tag's ID.
    if (start < 8 || start % 4 != 0)
        return RL_ERR_ARGUMENT;
    uint8_t request[10] = {0, addr, 7, kCmdBlockWrite, start};
    std::memcpy(request + 5, data, 4);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL IsoSigleTagRead(int32_t h, uint8_t start, uint8_t *out, uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdSingleTagRead, start};
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t status = Exchange(h, request, reply, &ok);
    if (ok && status == 0)  // unlike the others, nothing is copied with a failing status
        std::memcpy(out, reply + 4, 9);
    return status;
}

}  // extern "C"
