// Frame and transaction core shared by every command family.
#pragma once

#include <atomic>
#include <cstdint>

// Room for the longest reply a length byte can announce: head, address,
// length and 255 more bytes. Every reply area in the library has this size.
constexpr int kReplyAreaSize = 3 + 255;

enum : int32_t { kTransportTcp = 0, kTransportSerial = 1 };

// Process-wide transport of the latest CommOpen (serial) or NetConnect (TCP).
extern std::atomic<int32_t> TransportMode;

// Completes the request (head byte and checksum), runs one exchange on the
// current transport and leaves the reply from its head byte on in `reply`,
// which must hold kReplyAreaSize bytes. `length` is the total request length.
// Returns 0, 0xFFFC, 0xFFFD or 0xFFFE (as their negative int forms -4, -3, -2
// truncated by the exports to 16 bits).
int Transact(int32_t handle, uint8_t *request, uint8_t *reply, int length);

// Throws away input pending on a serial handle; nothing on TCP.
void DiscardInput(int32_t handle);

// Reply checks on plain byte buffers, shared by the exchanges, the tests and
// fuzzers. Both fill `reply` (kReplyAreaSize bytes) and return 0 or -3.
//
// Serial: `stream` is what the port delivered after the request, in order;
// count may be anything from 0 on. The head is the first 3 bytes, the body the
// next reply[2] bytes (fewer if the stream ends). Valid: head 0x0B, length
// byte not 0, the whole body there, status 0.
int TakeSerialReply(const uint8_t *stream, int count, uint8_t *reply);
// TCP: `received` holds the `count` bytes of the first receive that yielded
// data. Valid: head 0x0B and length byte 1..255; the status is not judged.
// Length + 3 bytes are copied, announced bytes that were not received read as 0.
int TakeTcpReply(const uint8_t *received, int count, uint8_t *reply);

// The pieces TakeSerialReply is made of, used by the serial exchange as the
// head and the body arrive. `got` counts the bytes actually read.
int CheckSerialHead(const uint8_t *reply, int got);
int CheckSerialBody(const uint8_t *reply, int got);
