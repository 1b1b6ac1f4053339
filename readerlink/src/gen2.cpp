// EPC Gen2 tag commands: bank reads and writes, lock, kill, the inventory, the
// EPC-selected read and write, and the NXP EAS pair.
#include <cstring>

#include "ReaderLink.h"
#include "tagbuffer.h"
#include "transact.h"

namespace {

constexpr uint8_t kCmdMultiTagIdentify = 0x80;
constexpr uint8_t kCmdWriteEPC = 0x81;
constexpr uint8_t kCmdLockTag = 0x82;
constexpr uint8_t kCmdKillTag = 0x83;
constexpr uint8_t kCmdInitEPC = 0x84;
constexpr uint8_t kCmdRead = 0x85;
constexpr uint8_t kCmdWrite = 0x86;  // also Gen2FastWrite, told apart by the length byte
constexpr uint8_t kCmdBlockWrite = 0x87;
constexpr uint8_t kCmdReadSelectEPC = 0x8C;
constexpr uint8_t kCmdWriteSelectEPC = 0x8D;  // also NXP_Change_EAS, told apart by the length byte
constexpr uint8_t kCmdEasAlarm = 0x8E;

constexpr int kEpcBytes = 12;
constexpr uint8_t kGen2RecordType = 4;
constexpr std::size_t kInventoryRecords = 300;
constexpr int kFastWriteDataBytes = 2 * RL_FAST_WRITE_MAX_WORDS;

// Frame length from the length byte the caller put into request byte 2.
int FrameLength(const uint8_t *request)
{
    return request[2] + 3;
}

// One exchange; returns the Transact failure, or the status with the reply left in `reply`.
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

// Sends and, after a successful exchange, copies `n` reply bytes from byte 4 on.
uint16_t SendAndCopy(int32_t h, uint8_t *request, uint8_t *out, int n)
{
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t rc = Exchange(h, request, reply, &ok);
    if (ok)
        std::memcpy(out, reply + 4, static_cast<std::size_t>(n));
    return rc;
}

void PutWord(uint8_t *at, uint16_t word)
{
    at[0] = static_cast<uint8_t>(word >> 8);
    at[1] = static_cast<uint8_t>(word);
}

void PutLong(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

extern "C" {

RL_API uint16_t RL_CALL Gen2MultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t parameter,
                                             uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdMultiTagIdentify, parameter, 0};
    uint8_t reply[kReplyAreaSize] = {};
    bool ok = false;
    const uint16_t status = Exchange(h, request, reply, &ok);
    if (!ok)
        return status;
    const std::size_t reported = reply[4];
    if (reported == 0)
        return RL_ERR_NO_REPLY;
    TagRecord local[kInventoryRecords];
    int32_t copied = 0;
    const uint16_t rc = CollectInventory(h, reported, local, kInventoryRecords, kGen2RecordType, sizeof(TagRecord),
                                         slots, &copied, addr);
    if (rc != 0)
        return rc;
    *count = copied;
    return status;
}

RL_API uint16_t RL_CALL Gen2WriteEPC(int32_t h, uint8_t index, uint16_t word, uint8_t addr)
{
    uint8_t request[8] = {0, addr, 5, kCmdWriteEPC, index};
    PutWord(request + 5, word);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2LockTag(int32_t h, uint8_t area, uint8_t type, uint8_t addr)
{
    uint8_t request[7] = {0, addr, 4, kCmdLockTag, area, type};
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2KillTag(int32_t h, uint32_t killPassword, uint8_t addr)
{
    uint8_t request[9] = {0, addr, 6, kCmdKillTag};
    PutLong(request + 4, killPassword);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2InitEPC(int32_t h, uint8_t parameter, uint8_t addr)
{
    uint8_t request[6] = {0, addr, 3, kCmdInitEPC, parameter};
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2Read(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, uint8_t *out,
                                 uint8_t addr)
{
    if (count > RL_READ_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    uint8_t request[8] = {0, addr, 5, kCmdRead, bank, pointer, count};
    // One leading byte before the words, which the caller skips.
    return SendAndCopy(h, request, out, 2 * count + 1);
}

RL_API uint16_t RL_CALL Gen2Write(int32_t h, uint8_t bank, uint8_t pointer, uint16_t word, uint8_t addr)
{
    uint8_t request[9] = {0, addr, 6, kCmdWrite, bank, pointer};
    PutWord(request + 6, word);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2FastWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                      uint8_t addr)
{
    if (count > RL_FAST_WRITE_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    // Always 20 bytes: the data field has room for 6 words, unused words stay zero.
    uint8_t request[7 + kFastWriteDataBytes + 1] = {0, addr, 17, kCmdWrite, bank, pointer, count};
    if (count > 0)
        std::memcpy(request + 7, data, 2u * count);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2BlockWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                       uint8_t addr)
{
    if (count > RL_BLOCK_WRITE_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    uint8_t request[32] = {0, addr, static_cast<uint8_t>(2 * count + 5), kCmdBlockWrite, bank, pointer, count};
    if (count > 0)
        std::memcpy(request + 7, data, 2u * count);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL Gen2ReadSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                          uint8_t pointer, uint8_t count, uint8_t *out, uint8_t addr)
{
    if (count > RL_READ_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    uint8_t request[21] = {0, addr, 18, kCmdReadSelectEPC, parameter};
    std::memcpy(request + 5, epc, kEpcBytes);
    request[17] = bank;
    request[18] = pointer;
    request[19] = count;
    return SendAndCopy(h, request, out, 2 * count + 1);
}

RL_API uint16_t RL_CALL Gen2WriteSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                           uint8_t pointer, uint16_t word, uint8_t addr)
{
    uint8_t request[22] = {0, addr, 19, kCmdWriteSelectEPC, parameter};
    std::memcpy(request + 5, epc, kEpcBytes);
    request[17] = bank;
    request[18] = pointer;
    PutWord(request + 19, word);
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL NXP_Change_EAS(int32_t h, uint32_t accessPassword, uint8_t eas, uint8_t addr)
{
    uint8_t request[10] = {0, addr, 7, kCmdWriteSelectEPC};
    PutLong(request + 4, accessPassword);
    request[8] = eas;
    return SendForStatus(h, request);
}

RL_API uint16_t RL_CALL NXP_EAS_Alarm(int32_t h, uint8_t *out, uint8_t addr)
{
    uint8_t request[5] = {0, addr, 2, kCmdEasAlarm};
    return SendAndCopy(h, request, out, 9);
}

}  // extern "C"
