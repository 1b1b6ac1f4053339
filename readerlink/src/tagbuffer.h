// Fetching the reader's tag buffer, shared by GetTagData and the inventories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ReaderLink.h"

// Records a 0x40 reply carries: the count byte of reply byte 4, but never more
// than the bytes the reply announces hold (and so never more than 7).
std::size_t RecordsInReply(const uint8_t *reply);

// Sends 0x40 until `wanted` records arrived, a reply brought none, or `capacity`
// records are stored. Records that do not fit `capacity` are dropped. `stored`
// receives the number of records written into `records`, also on failure.
// Returns 0, or 0xFFFD for any failure (non-zero status included).
uint16_t FetchTagRecords(int32_t h, int64_t wanted, TagRecord *records, std::size_t capacity, uint8_t addr,
                         std::size_t *stored);

// The second half of an inventory whose reply reported `reported` tags: fetches
// the buffer into `local` (asking for no more than it holds) and copies the first
// `bytesPerSlot` bytes of each record of `type`, among the first `reported`
// records, into the next slot of `slots`. `copied` receives the number of slots
// filled, which never exceeds `reported`. Returns 0 or 0xFFFD.
uint16_t CollectInventory(int32_t h, std::size_t reported, TagRecord *local, std::size_t localCapacity, uint8_t type,
                          std::size_t bytesPerSlot, TagRecord *slots, int32_t *copied, uint8_t addr);
