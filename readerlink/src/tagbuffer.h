// Fetching the reader's tag buffer, shared by GetTagData and the inventories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ReaderLink.h"

class Command;

// Records a 0x40 reply carries: the count byte of reply byte 4, but never more
// than the bytes the reply announces hold (and so never more than 7).
std::size_t RecordsInReply(const uint8_t *reply);

// Sends 0x40 until `wanted` records arrived, a reply brought none, or `capacity`
// records are stored. Records that do not fit `capacity` are dropped. `stored`
// receives the number of records written into `records`, also on failure.
// Returns 0, or 0xFFFD for any failure (non-zero status included).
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
// succeeded; no tags reported returns shape.noTags with the count untouched.
// Returns the inventory reply's status, an exchange failure, or 0xFFFD for a
// failed fetch.
uint16_t RunInventory(int32_t h, Command &c, const InventoryShape &shape, int32_t *count, TagRecord *slots,
                      uint8_t addr);
