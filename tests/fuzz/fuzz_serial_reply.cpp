// The serial reply check on arbitrary bytes: whatever the port delivers after a
// request, TakeSerialReply accepts exactly the valid frames, copies them whole
// and never writes past the reply area.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "serial_backend.h"
#include "transact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int count = size > 100000 ? 100000 : static_cast<int>(size);
    // Exactly the reply area, on the heap, so ASan sees a write past it.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0, kReplyAreaSize);

    const bool ok = TakeSerialReply(data, count, reply.get()) == ExchangeOutcome::Ok;

    // Valid: head 0x0B, a length byte above 0, the whole body there, status 0.
    const bool valid = count >= 4 && data[0] == 0x0B && data[2] != 0 && count - 3 >= data[2] && data[3] == 0;
    FUZZ_CHECK(ok == valid, "%s for a %s frame", ok ? "accepted" : "refused", valid ? "valid" : "invalid");
    if (valid)
        FUZZ_CHECK(std::memcmp(reply.get(), data, 3u + data[2]) == 0, "reply differs from the frame");

    // The head check alone, as the exchange runs it on the first 3 bytes.
    if (count >= 3)
        FUZZ_CHECK((CheckSerialHead(data, 3) == ExchangeOutcome::Ok) == (data[0] == 0x0B), "head check");
    return 0;
}
