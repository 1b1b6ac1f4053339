// Small shared shapes of the command exports: build a request, run one
// exchange, return the status or the exchange result, copy reply bytes out.
//
//   Command c(0x26, addr);                       // command code and address
//   return ExchangeCopy(c, h, {{4, power, 1}, {5, band, 1}}, ReturnZero);
//
// The request and the reply area live in the Command object (one per call), so
// exports keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "outcome.h"
#include "transact.h"

// Longest request a length byte can describe: head, address, length and 255.
constexpr int kRequestAreaSize = 3 + 255;

class Command {
public:
    Command(uint8_t code, uint8_t addr);

    // Appends data bytes after the command code. Numbers wider than a byte go
    // most significant byte first. Appending past the request area marks the
    // command as too long; run() then refuses it.
    Command &byte(uint8_t v);
    Command &word(uint16_t v);
    Command &dword(uint32_t v);
    Command &bytes(const uint8_t *data, size_t n);
    Command &zeros(size_t n);

    // Fills in the length byte and runs Transact on h. A request too long to
    // frame is not sent (TooLong).
    ExchangeOutcome run(int32_t h);

    // Total request length, head and checksum included.
    int length() const { return used_ + 1; }
    const uint8_t *request() const { return request_; }
    // The reply area (kReplyAreaSize bytes); meaningful after run() returned Ok.
    const uint8_t *reply() const { return reply_; }
    uint8_t status() const { return reply_[3]; }

    // Copies n reply bytes starting at reply byte `from` into out. The copy is
    // bounded by the reply area: bytes beyond it are not read (out keeps them).
    void copyOut(int from, uint8_t *out, int n) const;
    // Whether the reply brings reply bytes from .. from + n - 1 (ReplyCarries).
    bool carries(int from, int n) const;

private:
    uint8_t request_[kRequestAreaSize];
    uint8_t reply_[kReplyAreaSize];
    int used_;  // bytes filled so far: head, address, length, command, data
    bool tooLong_ = false;
};

// The reply check every export shares, on a plain reply area (head byte on):
// true when the reply's length byte counts reply bytes from .. from + n - 1, so
// none of them is a byte the reader never sent. n <= 0 asks for nothing.
bool ReplyCarries(const uint8_t *reply, int from, int n);

// One out-parameter: n reply bytes from reply byte `from` into dst.
struct CopyOut {
    int from;
    uint8_t *dst;
    int n;
};

// What ExchangeCopy returns after a successful exchange.
enum ExchangeReturn {
    ReturnStatus,          // the reply's status byte (non-zero only over TCP)
    ReturnZero,            // 0: the status is not passed on (GetRf and GetAnt)
    ReturnStatusCopyIfOk   // the status; the results are taken only with status 0
};

// What a reply that lacks result bytes the export takes comes to: 0xFFFD, but
// a non-zero status an export passes on is returned as it is (a refusal need
// bring no results).
uint16_t ShortReplyResult(uint8_t status, ExchangeReturn ret);

// Runs c on h. A failed exchange returns its code and touches nothing;
// otherwise returns the status byte.
uint16_t ExchangeStatus(Command &c, int32_t h);
// Runs c on h and returns the exchange's own code: 0 on success, whatever the
// status (the Set* exports).
uint16_t ExchangeResult(Command &c, int32_t h);
// Runs c on h; after a successful exchange copies every CopyOut and returns as
// `ret` says. A failed exchange, or a reply that does not carry every byte of
// every CopyOut (ShortReplyResult), writes no out-parameter.
uint16_t ExchangeCopy(Command &c, int32_t h, std::initializer_list<CopyOut> outs, ExchangeReturn ret);
