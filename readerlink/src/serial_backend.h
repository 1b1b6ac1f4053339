// The serial back end: the exchange over a serial port and its reply checks,
// the baud table and the port's line speed, opening and closing a port.
#pragma once

#include <cstdint>

#include "outcome.h"

// Baud selector table shared by SetBaudRate and SetPortBaud: 0..4 or the
// literal rates 9600..115200. Returns false for anything else.
bool LookupBaud(uint32_t selector, int *rate, uint8_t *code);

// Sets the local port to the selector's speed, 8N1, without telling the
// reader.
LineOutcome SetPortBaud(int32_t handle, uint32_t selector);

// Reply checks on plain byte buffers, shared by the exchange, the tests and
// fuzzers. `stream` is what the port delivered after the request, in order;
// count may be anything from 0 on. The head is the first 3 bytes, the body the
// next reply[2] bytes (fewer if the stream ends). Valid: head 0x0B, length
// byte not 0, the whole body there, status 0. Fills `reply` (kReplyAreaSize
// bytes); Ok or NoReply.
ExchangeOutcome TakeSerialReply(const uint8_t *stream, int count, uint8_t *reply);

// The pieces TakeSerialReply is made of, used by the exchange as the head and
// the body arrive. `got` counts the bytes actually read.
ExchangeOutcome CheckSerialHead(const uint8_t *reply, int got);
ExchangeOutcome CheckSerialBody(const uint8_t *reply, int got);
