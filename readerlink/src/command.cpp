/*
 * Builds one request in a buffer of its own, has Transact exchange it, and passes reply bytes to
 * the caller. The append calls chain and must come before run(), which derives the length byte
 * from them. The functions at the end merge exchange outcome and reply status into one 16-bit
 * result.
 */
#include "command.h"

#include <cstring>

Command::Command(uint8_t code, uint8_t addr) : used_(4)
{
    std::memset(request_, 0, sizeof request_);
    std::memset(reply_, 0, sizeof reply_);
    request_[1] = addr;
    request_[3] = code;
}

Command &Command::byte(uint8_t v)
{
    // One byte stays free for the checksum.
    if (used_ + 1 >= kRequestAreaSize) {
        // The last byte accepted lands at index 256, which keeps the length byte within 255. The
        // mark is never cleared.
        tooLong_ = true;
        return *this;
    }
    request_[used_++] = v;
    return *this;
}

Command &Command::word(uint16_t v)
{
    byte(static_cast<uint8_t>(v >> 8));
    return byte(static_cast<uint8_t>(v));
}

Command &Command::dword(uint32_t v)
{
    word(static_cast<uint16_t>(v >> 16));
    return word(static_cast<uint16_t>(v));
}

Command &Command::bytes(const uint8_t *data, size_t n)
{
    // A null pointer still takes up n bytes, as zeros, so later fields keep their places.
    for (size_t i = 0; i < n; ++i)
        byte(data ? data[i] : 0);
    return *this;
}

Command &Command::zeros(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        byte(0);
    return *this;
}

ExchangeOutcome Command::run(int32_t h)
{
    if (tooLong_)
        return ExchangeOutcome::TooLong;
    // Counts command, data and checksum: four data bytes make 9 bytes in all and a length byte of
    // 6.
    request_[2] = static_cast<uint8_t>(length() - 3);
    return Transact(h, request_, reply_, length());
}

void Command::copyOut(int from, uint8_t *out, int n) const
{
    if (!out || from < 0 || n <= 0 || from >= kReplyAreaSize)
        return;
    if (n > kReplyAreaSize - from)
        n = kReplyAreaSize - from;
    std::memcpy(out, reply_ + from, static_cast<size_t>(n));
}

bool Command::carries(int from, int n) const
{
    return ReplyCarries(reply_, from, n);
}

bool ReplyCarries(const uint8_t *reply, int from, int n)
{
    // Reply bytes 4 and 5 (from 4, n 2) need a length byte of at least 3.
    if (n <= 0)
        return true;
    // Byte 2 counts the bytes after it: status and results.
    return reply && from >= 3 && from + n <= 3 + reply[2];
}

uint16_t ShortReplyResult(uint8_t status, ExchangeReturn ret)
{
    return status != 0 && ret != ReturnZero ? status : RL_ERR_NO_REPLY;
}

uint16_t ExchangeStatus(Command &c, int32_t h)
{
    const ExchangeOutcome r = c.run(h);
    return r != ExchangeOutcome::Ok ? ResultCode(r) : c.status();
}

uint16_t ExchangeResult(Command &c, int32_t h)
{
    return ResultCode(c.run(h));
}

uint16_t ExchangeCopy(Command &c, int32_t h, std::initializer_list<CopyOut> outs, ExchangeReturn ret)
{
    const ExchangeOutcome r = c.run(h);
    if (r != ExchangeOutcome::Ok)
        return ResultCode(r);
    // Must precede the length check, since a refusal may bring no results.
    if (ret == ReturnStatusCopyIfOk && c.status() != 0)
        return c.status();
    // All or nothing: no out-parameter is written from a reply that lacks a byte of any.
    for (const CopyOut &o : outs)
        if (o.dst && !c.carries(o.from, o.n))
            return ShortReplyResult(c.status(), ret);
    for (const CopyOut &o : outs)
        c.copyOut(o.from, o.dst, o.n);
    return ret == ReturnZero ? 0 : c.status();
}
