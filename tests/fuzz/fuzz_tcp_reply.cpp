// The TCP reply check on received bytes, whole and cut into pieces: a reply is
// accepted when its head is 0x0B, its length byte is 1..255 and that many bytes
// follow it; exactly length + 3 bytes are copied (the surplus is dropped),
// nothing is written past them, and where the bytes are cut changes nothing.
//
// Input: two bytes that place the cuts, then the received bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "tcp_backend.h"
#include "transact.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

// The reply area as the check leaves it for a valid reply: the reply's bytes,
// the rest untouched.
void checkArea(const uint8_t *area, const uint8_t *data, int total, const char *how)
{
    FUZZ_CHECK(std::memcmp(area, data, static_cast<size_t>(total)) == 0, "%s: reply bytes differ", how);
    for (int i = total; i < kReplyAreaSize; ++i)
        FUZZ_CHECK(area[i] == kUntouched, "%s: byte %d beyond the reply written", how, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t cutA = data[0], cutB = data[1];
    data += 2;
    const int count = size - 2 > 100000 ? 100000 : static_cast<int>(size - 2);
    const bool valid = count >= 3 && data[0] == 0x0B && data[2] != 0 && count >= data[2] + 3;
    const int total = valid ? data[2] + 3 : 0;

    // Whole.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), kUntouched, kReplyAreaSize);
    const bool ok = TakeTcpReply(data, count, reply.get()) == ExchangeOutcome::Ok;
    FUZZ_CHECK(ok == valid, "%s for a %s receive", ok ? "accepted" : "refused", valid ? "valid" : "invalid");
    if (valid)
        checkArea(reply.get(), data, total, "whole");

    // In three pieces, each from a heap copy of exactly its bytes.
    int first = count == 0 ? 0 : cutA % (count + 1), second = count == 0 ? 0 : cutB % (count + 1);
    if (first > second)
        std::swap(first, second);
    const int bounds[4] = {0, first, second, count};
    std::memset(reply.get(), kUntouched, kReplyAreaSize);
    int have = 0;
    ReplyProgress p = ReplyProgress::NeedMore;
    for (int i = 0; i < 3 && p == ReplyProgress::NeedMore; ++i) {
        const int n = bounds[i + 1] - bounds[i];
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n > 0 ? n : 1]);
        if (n > 0)
            std::memcpy(piece.get(), data + bounds[i], static_cast<size_t>(n));
        p = AddTcpBytes(reply.get(), &have, piece.get(), n);
        FUZZ_CHECK(have >= 0 && have <= kReplyAreaSize, "%d bytes in", have);
    }
    FUZZ_CHECK((p == ReplyProgress::Complete) == valid, "cut at %d and %d: %s", first, second,
               p == ReplyProgress::Complete ? "accepted" : "refused");
    if (valid)
        checkArea(reply.get(), data, total, "in pieces");
    return 0;
}
