// Fetching the reader's tag buffer, shared by GetTagData and the inventories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ReaderLink.h"

class Command;

// The records a 0x40 reply area counts (its count byte, reply byte 4) into
// *records, when the reply carries the count byte and every byte of every
// record it counts (ReplyCarries); false, *records untouched, for a short reply.
bool RecordsInReply(const uint8_t *reply, std::size_t *records);

// Sends 0x40 until `wanted` records arrived, a reply brought none, or `capacity`
// records are stored. Records that do not fit `capacity` are dropped. `stored`
// receives the number of records written into `records`, also on failure; a
// short reply stores none of its records. Returns 0, or 0xFFFD for any failure
// (non-zero status and short reply included).
uint16_t FetchTagRecords(int32_t h, int64_t wanted, TagRecord *records, std::size_t capacity, uint8_t addr,
                         std::size_t *stored);

// What sets one inventory export apart from another.
struct InventoryShape {
    uint8_t recordType;        // records of this type are handed out, others skipped
    std::size_t bytesPerSlot;  // leading bytes written into each 34-byte slot
    std::size_t capacity;      // records the local fetch array holds (at most kMaxInventoryRecords)
    uint16_t noTags;           // the result when the reader reports no tags
};

constexpr std::size_t kMaxInventoryRecords = 300;

// Refuses a null count or slots with 0xFFFF before anything is sent. Runs the
// inventory command c (code and data filled in), then fetches the
// reported records into a local array of shape.capacity (asking for no more than
// it holds) and copies each record of the shape's type, among the first reported
// records, into the next slot. The count is written only when the fetch
// succeeded and brought every record asked for; no tags reported returns
// shape.noTags with the count untouched. Returns the inventory reply's status,
// an exchange failure, or 0xFFFD for a failed fetch or a short reply (an
// inventory reply without its count, fewer records than reported).
uint16_t RunInventory(int32_t h, Command &c, const InventoryShape &shape, int32_t *count, TagRecord *slots,
                      uint8_t addr);
