// The tag-buffer fetch and the inventories built on it, on hostile replies:
// record counts that lie about what a reply carries, readers that report 255
// tags, and endless surplus records (the last reply repeated for ever). The
// caller's arrays are exactly as large as the manual asks; every fetch must end.
#include <algorithm>
#include <cstdint>

#include "ReaderLink.h"
#include "fuzzcheck.h"
#include "fuzzlink.h"

namespace {

constexpr int32_t kHandle = 9;
constexpr uint16_t kNoReply = 0xFFFD;
constexpr size_t kRecord = sizeof(TagRecord);

// The fetch as the manual describes it, replayed from the replies: 0x40 until
// `wanted` records arrived, a reply brought none, or `capacity` records are
// stored. A reply without its count byte, or lacking a byte of a record it
// counts, is a failure and none of its records is stored.
struct Fetch {
    uint16_t result = 0;
    size_t exchanges = 0;
    std::vector<uint8_t> records;  // the records stored, back to back
};

Fetch replayFetch(const FuzzLink &link, size_t first, int64_t wanted, size_t capacity)
{
    Fetch f;
    int64_t total = 0;
    for (size_t i = first;; ++i) {
        ++f.exchanges;
        const FuzzReply reply = link.replyFor(i);
        if (reply.result != ExchangeOutcome::Ok || reply.area[3] != 0) {
            f.result = kNoReply;
            break;
        }
        const size_t announced = reply.area[2];  // status, count byte, records
        const size_t k = reply.area[4];
        if (announced < 2 || 2 + k * kRecord > announced) {
            f.result = kNoReply;
            break;
        }
        for (size_t j = 0; j < k && f.records.size() / kRecord < capacity; ++j)
            f.records.insert(f.records.end(), reply.area.begin() + 5 + kRecord * j,
                             reply.area.begin() + 5 + kRecord * (j + 1));
        total += static_cast<int64_t>(k);
        if (k == 0 || total >= wanted || f.records.size() / kRecord >= capacity)
            break;
    }
    return f;
}

void checkFetchRequests(const FuzzLink &link, size_t first, uint8_t addr)
{
    for (size_t i = first; i < link.exchanges(); ++i) {
        const std::vector<uint8_t> &req = link.request(i);
        FUZZ_CHECK(req.size() == 6 && req[1] == addr && req[3] == 0x40 && req[4] == 8, "fetch request %zu", i);
    }
}

void getTagData(uint8_t addr, FuzzInput &in)
{
    // Wanted from -128 to 1023: negatives, 0, and more than any reader holds.
    const uint16_t w = in.word();
    const int32_t wanted = (w & 0x8000) ? -static_cast<int32_t>(w & 0x7F) : static_cast<int32_t>(w % 1024);
    const size_t capacity = wanted > 0 ? static_cast<size_t>(wanted) + 6 : 0;
    OutBuffer records(capacity * kRecord);
    FuzzLink link(in);
    const uint16_t r = GetTagData(kHandle, wanted, reinterpret_cast<TagRecord *>(records.data()), addr);

    const Fetch expected = replayFetch(link, 0, wanted, capacity);
    FUZZ_CHECK(r == expected.result, "result %04x, expected %04x", r, expected.result);
    FUZZ_CHECK(link.exchanges() == expected.exchanges, "%zu fetches, expected %zu", link.exchanges(),
               expected.exchanges);
    checkFetchRequests(link, 0, addr);
    FUZZ_CHECK(records.holds(expected.records.data(), expected.records.size()), "records differ");
    FUZZ_CHECK(records.untouched(expected.records.size()), "records written beyond those fetched");
}

// kind 0: Gen2MultiTagIdentify, 1: IsoMultiTagIdentify, 2: IsoMultiTagRead.
void inventory(int kind, uint8_t addr, FuzzInput &in)
{
    const uint8_t parameter = in.byte();
    // The caller sizes its array by the tags the reader reports; the test knows
    // the report in advance from the first reply.
    FuzzInput peek(in.rest(), in.left());
    size_t reported = 0;
    {
        FuzzLink preview(peek);
        const FuzzReply first = preview.replyFor(0);
        reported = first.result == ExchangeOutcome::Ok && first.area[2] >= 2 ? first.area[4] : 0;
    }
    OutBuffer slots(reported * kRecord);
    OutBuffer count(sizeof(int32_t));
    FuzzLink link(in);
    auto *slotArray = reinterpret_cast<TagRecord *>(slots.data());
    auto *countOut = reinterpret_cast<int32_t *>(count.data());
    uint16_t r = 0;
    uint8_t code = 0;
    int length = 5;
    if (kind == 0) {
        r = Gen2MultiTagIdentify(kHandle, countOut, slotArray, parameter, addr);
        code = 0x80;
        length = 6;
    } else if (kind == 1) {
        r = IsoMultiTagIdentify(kHandle, countOut, slotArray, addr);
        code = 0x60;
    } else {
        r = IsoMultiTagRead(kHandle, parameter, countOut, slotArray, addr);
        code = 0x61;
        length = 6;
    }

    FUZZ_CHECK(link.exchanges() >= 1, "no request");
    const std::vector<uint8_t> &req = link.request(0);
    FUZZ_CHECK(static_cast<int>(req.size()) == length && req[1] == addr && req[3] == code, "inventory request");
    const FuzzReply first = link.replyFor(0);
    if (first.result == ExchangeOutcome::Ok && first.area[2] < 2) {
        // No count byte: a short reply, unless a status says why.
        const uint16_t expected = first.area[3] != 0 ? first.area[3] : kNoReply;
        FUZZ_CHECK(r == expected, "result %04x without a count, expected %04x", r, expected);
        FUZZ_CHECK(link.exchanges() == 1, "fetched without a count");
        FUZZ_CHECK(count.untouched() && slots.untouched(), "written without a count");
        return;
    }
    if (first.result != ExchangeOutcome::Ok || reported == 0) {
        const uint16_t expected = first.result != ExchangeOutcome::Ok ? kNoReply : (kind == 1 ? 0 : kNoReply);
        FUZZ_CHECK(r == expected, "result %04x, expected %04x", r, expected);
        FUZZ_CHECK(link.exchanges() == 1, "fetched after an empty report");
        FUZZ_CHECK(count.untouched() && slots.untouched(), "written without tags");
        return;
    }

    // The local array: 300 records for Gen2, 100 for ISO; no more asked for than
    // leaves room for the 6 a last reply may add.
    const size_t local = kind == 0 ? 300 : 100;
    const size_t wanted = std::min(reported, local - 6);
    const Fetch fetch = replayFetch(link, 1, static_cast<int64_t>(wanted), local);
    FUZZ_CHECK(link.exchanges() == 1 + fetch.exchanges, "%zu exchanges, expected %zu", link.exchanges(),
               1 + fetch.exchanges);
    checkFetchRequests(link, 1, addr);
    // A buffer that runs dry before the records asked for lacks records the inventory counted.
    if (fetch.result != 0 || fetch.records.size() / kRecord < wanted) {
        FUZZ_CHECK(r == kNoReply, "result %04x after a failed or short fetch", r);
        FUZZ_CHECK(count.untouched() && slots.untouched(), "written after a failed fetch");
        return;
    }
    FUZZ_CHECK(r == first.area[3], "result %04x, status %02x", r, first.area[3]);

    const uint8_t type = kind == 0 ? 4 : 1;
    const size_t bytesPerSlot = kind == 0 ? kRecord : 14;
    const size_t walk = std::min(reported, fetch.records.size() / kRecord);
    int32_t n = 0;
    for (size_t i = 0; i < walk; ++i) {
        const uint8_t *rec = fetch.records.data() + kRecord * i;
        if (rec[0] != type)
            continue;
        const uint8_t *slot = slots.data() + kRecord * static_cast<size_t>(n);
        FUZZ_CHECK(std::memcmp(slot, rec, bytesPerSlot) == 0, "slot %d differs from record %zu", n, i);
        for (size_t b = bytesPerSlot; b < kRecord; ++b)
            FUZZ_CHECK(slot[b] == OutBuffer::kPattern, "slot %d byte %zu written", n, b);
        ++n;
    }
    FUZZ_CHECK(*countOut == n, "count %d, expected %d", *countOut, n);
    FUZZ_CHECK(slots.untouched(kRecord * static_cast<size_t>(n)), "slots written beyond the count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t which = in.byte();
    const uint8_t addr = in.byte();
    if (which % 4 == 0)
        getTagData(addr, in);
    else
        inventory(which % 4 - 1, addr, in);
    return 0;
}
