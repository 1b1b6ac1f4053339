// The TCP back end: the exchange over a TCP connection and its reply check,
// connecting and disconnecting.
#pragma once

#include <cstdint>

#include "outcome.h"

// How far a TCP reply has come.
enum class ReplyProgress {
    NeedMore,  // valid so far; the length byte's count plus 3 bytes are not all in
    Complete,  // head 0x0B, length byte 1..255, and that many bytes after it
    Invalid,   // a head other than 0x0B, or length byte 0
};

// Adds `count` received bytes to the reply in `reply` (kReplyAreaSize bytes),
// of which *have bytes are in so far. Bytes beyond the announced length are
// surplus and dropped. The status is not judged.
ReplyProgress AddTcpBytes(uint8_t *reply, int *have, const uint8_t *received, int count);

// The same check on bytes that arrived all at once: Ok when `received` holds a
// complete reply (surplus dropped), NoReply otherwise.
ExchangeOutcome TakeTcpReply(const uint8_t *received, int count, uint8_t *reply);
