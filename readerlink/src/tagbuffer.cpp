// Tag buffer: the records an inventory left in the reader, fetched up to seven
// a reply, and the two housekeeping commands.
#include <algorithm>
#include <cstring>

#include "ReaderLink.h"
#include "command.h"
#include "tagbuffer.h"

namespace {

constexpr uint8_t kCmdGetTagData = 0x40;
constexpr uint8_t kCmdQueryIDCount = 0x43;
constexpr uint8_t kCmdClearIDBuffer = 0x44;
constexpr uint8_t kRecordsPerFetch = 8;  // the data byte the reader expects with 0x40
constexpr std::size_t kRecordSize = sizeof(TagRecord);
static_assert(kRecordSize == 34, "TagRecord must be the reader's 34-byte record");

}  // namespace

bool RecordsInReply(const uint8_t *reply, std::size_t *records)
{
    // Status, count byte, then the records it counts (at most 7 fit a length byte).
    if (!ReplyCarries(reply, 4, 1))
        return false;
    const std::size_t counted = reply[4];
    if (!ReplyCarries(reply, 5, static_cast<int>(counted * kRecordSize)))
        return false;
    *records = counted;
    return true;
}

uint16_t FetchTagRecords(int32_t h, int64_t wanted, TagRecord *records, std::size_t capacity, uint8_t addr,
                         std::size_t *stored)
{
    std::size_t total = 0;  // records the replies brought
    std::size_t kept = 0;   // of those, the ones that fitted
    uint16_t result = 0;
    for (;;) {
        Command c(kCmdGetTagData, addr);
        c.byte(kRecordsPerFetch);
        std::size_t k = 0;
        if (c.run(h) != ExchangeOutcome::Ok || c.status() != 0 || !RecordsInReply(c.reply(), &k)) {
            result = RL_ERR_NO_REPLY;
            break;
        }
        const uint8_t *reply = c.reply();
        for (std::size_t j = 0; j < k && kept < capacity; ++j, ++kept)
            std::memcpy(&records[kept], reply + 5 + kRecordSize * j, kRecordSize);
        total += k;
        if (k == 0 || static_cast<int64_t>(total) >= wanted || kept >= capacity)
            break;
    }
    // A late or surplus byte must not be taken for the next command's reply. No
    // connection means no port: descriptor 0 would be the process's stdin.
    if (h != 0 && h != -1)
        DiscardInput(h);
    *stored = kept;
    return result;
}

uint16_t RunInventory(int32_t h, Command &c, const InventoryShape &shape, int32_t *count, TagRecord *slots,
                      uint8_t addr)
{
    if (!count || !slots)
        return RL_ERR_ARGUMENT;
    const ExchangeOutcome rc = c.run(h);
    if (rc != ExchangeOutcome::Ok)
        return ResultCode(rc);
    if (!c.carries(4, 1))
        return ShortReplyResult(c.status(), ReturnStatus);
    const std::size_t reported = c.reply()[4];
    if (reported == 0)
        return shape.noTags;

    TagRecord local[kMaxInventoryRecords];
    const std::size_t capacity = std::min(shape.capacity, kMaxInventoryRecords);
    // The last fetch may bring up to 6 records beyond those asked for: ask for no
    // more than leaves room for them.
    const std::size_t surplus = 6;
    const std::size_t wanted = std::min(reported, capacity > surplus ? capacity - surplus : 0);
    std::size_t stored = 0;
    const uint16_t fetched = FetchTagRecords(h, static_cast<int64_t>(wanted), local, capacity, addr, &stored);
    // A buffer that ran dry before the reported records were in lacks records
    // the inventory counted.
    if (fetched != 0 || stored < wanted)
        return RL_ERR_NO_REPLY;
    const std::size_t walk = std::min(reported, stored);
    int32_t n = 0;
    for (std::size_t i = 0; i < walk; ++i) {
        if (local[i].type != shape.recordType)
            continue;
        std::memcpy(&slots[n], &local[i], shape.bytesPerSlot);
        ++n;
    }
    *count = n;
    return c.status();
}

extern "C" {

RL_API uint16_t RL_CALL GetTagData(int32_t h, int32_t wanted, TagRecord *records, uint8_t addr)
{
    if (!records)
        return RL_ERR_ARGUMENT;
    // The caller's array holds the records wanted and up to 6 more from the last
    // reply; a count below 1 leaves no room at all.
    const std::size_t capacity = wanted > 0 ? static_cast<std::size_t>(wanted) + 6 : 0;
    std::size_t stored = 0;
    return FetchTagRecords(h, wanted, records, capacity, addr, &stored);
}

RL_API uint16_t RL_CALL QueryIDCount(int32_t h, uint8_t *count, uint8_t addr)
{
    Command c(kCmdQueryIDCount, addr);
    return ExchangeCopy(c, h, {{4, count, 1}}, ReturnStatus);
}

RL_API uint16_t RL_CALL ClearIDBuffer(int32_t h, uint8_t addr)
{
    Command c(kCmdClearIDBuffer, addr);
    return ExchangeStatus(c, h);
}

}  // extern "C"
