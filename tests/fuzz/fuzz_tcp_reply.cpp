// The TCP reply check on the bytes of one receive: only the head byte and the
// length byte are judged, length + 3 bytes are copied, announced bytes that were
// not received read as 0, and nothing is written past the reply area.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "tcp_backend.h"
#include "transact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int count = size > 100000 ? 100000 : static_cast<int>(size);
    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0xA5, kReplyAreaSize);

    const bool ok = TakeTcpReply(data, count, reply.get()) == ExchangeOutcome::Ok;

    // The length byte of a receive shorter than 3 bytes is the zero-filled work area.
    const bool valid = count >= 3 && data[0] == 0x0B && data[2] != 0;
    FUZZ_CHECK(ok == valid, "%s for a %s receive", ok ? "accepted" : "refused", valid ? "valid" : "invalid");
    if (!valid) {
        for (int i = 0; i < kReplyAreaSize; ++i)
            FUZZ_CHECK(reply[i] == 0xA5, "reply byte %d written on failure", i);
        return 0;
    }
    const int total = 3 + data[2];
    const int have = count < total ? count : total;
    FUZZ_CHECK(std::memcmp(reply.get(), data, static_cast<size_t>(have)) == 0, "received bytes differ");
    for (int i = have; i < total; ++i)
        FUZZ_CHECK(reply[i] == 0, "announced byte %d not received but %u", i, reply[i]);
    for (int i = total; i < kReplyAreaSize; ++i)
        FUZZ_CHECK(reply[i] == 0xA5, "byte %d beyond the announced length written", i);
    return 0;
}
