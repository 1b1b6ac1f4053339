// EPC Gen2 tag commands: bank reads and writes, lock, kill, the inventory, the
// EPC-selected read and write, and the NXP EAS pair.
#include "ReaderLink.h"
#include "command.h"
#include "tagbuffer.h"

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

// The EPC-selected commands send this many bytes with no length of their own, so the caller's epc
// must always point to 12 readable bytes.
constexpr int kEpcBytes = 12;
constexpr int kFastWriteDataBytes = 2 * RL_FAST_WRITE_MAX_WORDS;

}  // namespace

extern "C" {

RL_API uint16_t RL_CALL Gen2MultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t parameter,
                                             uint8_t addr)
{
    // Whole records through a local array that always has room for 255 and the
    // 6 a last reply may add.
    constexpr InventoryShape kGen2Inventory = {4, sizeof(TagRecord), kMaxInventoryRecords, RL_ERR_NO_REPLY};
    // The command is only built here. RunInventory gets it together with addr, because the buffer
    // fetch that follows is a separate request with its own address byte.
    Command c(kCmdMultiTagIdentify, addr);
    c.byte(parameter);
    return RunInventory(h, c, kGen2Inventory, count, slots, addr);
}

RL_API uint16_t RL_CALL Gen2WriteEPC(int32_t h, uint8_t index, uint16_t word, uint8_t addr)
{
    Command c(kCmdWriteEPC, addr);
    // The word goes out high byte first: 0x1234 is sent as 0x12, 0x34.
    c.byte(index).word(word);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2LockTag(int32_t h, uint8_t area, uint8_t type, uint8_t addr)
{
    Command c(kCmdLockTag, addr);
    // Both bytes go out as given; no range is checked here.
    c.byte(area).byte(type);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2KillTag(int32_t h, uint32_t killPassword, uint8_t addr)
{
    Command c(kCmdKillTag, addr);
    // Four bytes, most significant first: 0x11223344 is sent as 0x11, 0x22, 0x33, 0x44.
    c.dword(killPassword);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2InitEPC(int32_t h, uint8_t parameter, uint8_t addr)
{
    Command c(kCmdInitEPC, addr);
    c.byte(parameter);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2Read(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, uint8_t *out,
                                 uint8_t addr)
{
    // With 126 words the reply's length byte is 254: status, leading byte and 252 data bytes. 127
    // words would need 256, which a byte cannot hold. A count of 0 passes and still expects the
    // leading byte.
    if (count > RL_READ_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    Command c(kCmdRead, addr);
    c.byte(bank).byte(pointer).byte(count);
    // One leading byte before the words, which the caller skips.
    return ExchangeCopy(c, h, {{4, out, 2 * count + 1}}, ReturnStatus);
}

RL_API uint16_t RL_CALL Gen2Write(int32_t h, uint8_t bank, uint8_t pointer, uint16_t word, uint8_t addr)
{
    Command c(kCmdWrite, addr);
    // Four data bytes give a length byte of 6, while Gen2FastWrite sends 17 under the same code.
    // Adding or dropping a byte here would blur that difference.
    c.byte(bank).byte(pointer).word(word);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2FastWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                      uint8_t addr)
{
    // This must come before the padding is worked out: the subtraction there is unsigned, so 7
    // words (12 - 14) would wrap to a huge number of zeros.
    if (count > RL_FAST_WRITE_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    // Always 20 bytes: the data field has room for 6 words, unused words stay zero.
    Command c(kCmdWrite, addr);
    // With a count of 2, four bytes come from data and eight zeros follow. The count byte still
    // says 2, so the padding is not counted as words.
    c.byte(bank).byte(pointer).byte(count).bytes(data, 2u * count).zeros(kFastWriteDataBytes - 2u * count);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2BlockWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                       uint8_t addr)
{
    // At the limit the request is 4 header bytes, 3 parameters, 24 data bytes and the checksum, 32
    // in all.
    if (count > RL_BLOCK_WRITE_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    Command c(kCmdBlockWrite, addr);
    // No padding here, so the request grows with the count: 3 words make 14 bytes.
    c.byte(bank).byte(pointer).byte(count).bytes(data, 2u * count);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL Gen2ReadSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                          uint8_t pointer, uint8_t count, uint8_t *out, uint8_t addr)
{
    // The reply has the same layout as for Gen2Read, so the same limit holds; the EPC lengthens
    // only the request.
    if (count > RL_READ_MAX_WORDS)
        return RL_ERR_ARGUMENT;
    Command c(kCmdReadSelectEPC, addr);
    c.byte(parameter).bytes(epc, kEpcBytes).byte(bank).byte(pointer).byte(count);
    // A non-zero status does not stop the copy if the reply carries all the bytes, so callers must
    // check the result before using out.
    return ExchangeCopy(c, h, {{4, out, 2 * count + 1}}, ReturnStatus);
}

RL_API uint16_t RL_CALL Gen2WriteSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                           uint8_t pointer, uint16_t word, uint8_t addr)
{
    Command c(kCmdWriteSelectEPC, addr);
    // These 17 data bytes give a length byte of 19, which sets the request apart from
    // NXP_Change_EAS.
    c.byte(parameter).bytes(epc, kEpcBytes).byte(bank).byte(pointer).word(word);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL NXP_Change_EAS(int32_t h, uint32_t accessPassword, uint8_t eas, uint8_t addr)
{
    Command c(kCmdWriteSelectEPC, addr);
    // Five data bytes, so the length byte is 7. The password goes first, high byte leading.
    c.dword(accessPassword).byte(eas);
    return ExchangeStatus(c, h);
}

RL_API uint16_t RL_CALL NXP_EAS_Alarm(int32_t h, uint8_t *out, uint8_t addr)
{
    Command c(kCmdEasAlarm, addr);
    // Needs a length byte of at least 10, the status and nine results; with status 0, anything
    // less leaves out untouched and returns RL_ERR_NO_REPLY.
    return ExchangeCopy(c, h, {{4, out, 9}}, ReturnStatus);
}

}  // extern "C"
