// Frame and transaction core shared by every command family.
#pragma once

#include <atomic>
#include <cstdint>

#include "outcome.h"

// Room for the longest reply a length byte can announce: head, address,
// length and 255 more bytes. Every reply area in the library has this size.
constexpr int kReplyAreaSize = 3 + 255;

enum : int32_t { kTransportTcp = 0, kTransportSerial = 1 };

// Transport of the latest successful CommOpen (serial) or NetConnect (TCP);
// it only decides where an exchange on handle -1 fails.
extern std::atomic<int32_t> TransportMode;

// Completes the request (head byte and checksum), runs one exchange on the
// handle's transport and leaves the reply from its head byte on in `reply`,
// which must hold kReplyAreaSize bytes. `length` is the total request length.
ExchangeOutcome Transact(int32_t handle, uint8_t *request, uint8_t *reply, int length);

// Throws away input pending on the handle's connection.
void DiscardInput(int32_t handle);
