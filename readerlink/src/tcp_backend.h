// The TCP back end: the exchange over a TCP connection and its reply check,
// connecting and disconnecting.
#pragma once

#include <cstdint>

#include "outcome.h"

// `received` holds the `count` bytes of the first receive that yielded data.
// Valid: head 0x0B and length byte 1..255; the status is not judged. Length +
// 3 bytes are copied into `reply` (kReplyAreaSize bytes), announced bytes that
// were not received read as 0. Ok or NoReply.
ExchangeOutcome TakeTcpReply(const uint8_t *received, int count, uint8_t *reply);
