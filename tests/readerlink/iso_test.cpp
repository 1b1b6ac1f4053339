// ISO 18000-6B tag commands: the requests they send, byte for byte, and what
// they copy out of the replies, over a pseudo-terminal and a loopback socket.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cmdtable.h"
#include "exchange.h"

namespace {

// Eight bytes, which the two commands that address a tag by ID send straight after the command
// code. With the address, the read has length 0x0B: command, ID, address and checksum. The write
// has one data byte more, hence 0x0C.
const Bytes kId = {0xE0, 0x04, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78};
// Identify has no parameter, so the length is 2, command and checksum. The first four bytes add up
// to 0x16B, and 0x95 completes 0x200.
const Bytes kIdentify = {0x0A, 0xFF, 0x02, 0x60, 0x95};
// The parameter 8 is the start address passed to the call, and it counts in both the length 3 and
// the checksum. Reads from another start or at another reader address need a frame of their own.
const Bytes kReadFrom8 = {0x0A, 0xFF, 0x03, 0x61, 0x08, 0x8B};
// The ISO inventories fill only this many leading bytes of each caller slot and leave the rest of
// the record as it was. The array tests below check both halves.
constexpr size_t kIsoSlotBytes = 14;

// The two inventories differ when no tags are reported: identify returns 0, the multi-tag read
// returns RL_ERR_NO_REPLY, and neither writes the count. That is not the same as tags being
// reported but none of them being ISO: then records are fetched, all are skipped, and a count of 0
// is written. A caller of identify that wants to tell the cases apart has to preset its count.
std::vector<CommandCase> IsoCases()
{
    // Only records of type 1 are delivered, packed without gaps: of four records with types 4, 1,
    // 4, 1 the second and fourth land in slots 0 and 1. The other reads take a fixed size from a
    // reply that may be longer: nine of twelve bytes for the read by ID and the single-tag read,
    // one of two for the lock query. The read by ID has two output pointers; they are set next to
    // each other here, so that the results can be compared as one run of bytes.
    return {
        {"IdentifyTwoTags",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(0, {2})}, {kGetTagData, RecordsReply(Records(1, 1, 2))}},
         0,
         Slots(Records(1, 1, 2), kIsoSlotBytes),
         2},
        {"IdentifyWithNoTagsReturns0AndLeavesTheCount",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(0, {0})}},
         0},
        {"IdentifySkipsGen2Records",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(0, {4})},
          {kGetTagData, RecordsReply({Record(4, 1), Record(1, 2), Record(4, 3), Record(1, 4)})}},
         0,
         Slots({Record(1, 2), Record(1, 4)}, kIsoSlotBytes),
         2},
        {"IdentifyOfOnlyGen2RecordsCountsZero",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(0, {2})}, {kGetTagData, RecordsReply(Records(4, 1, 2))}},
         0,
         {},
         0},
        {"IdentifyWithAFailedFetch",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(0, {1})}, {kGetTagData, Reply(0x01, {0})}},
         RL_ERR_NO_REPLY},
        {"ReadFrom8",
         [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, &o.count, o.slots(), 255); },
         {{kReadFrom8, Reply(0, {9})},
          {kGetTagData, RecordsReply(Records(1, 1, 7))},
          {kGetTagData, RecordsReply(Records(1, 8, 2))}},
         0,
         Slots(Records(1, 1, 9), kIsoSlotBytes),
         9},
        {"ReadWithNoTagsIsNoReply",
         [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, &o.count, o.slots(), 255); },
         {{kReadFrom8, Reply(0, {0})}},
         RL_ERR_NO_REPLY},
        {"ReadCopiesNoMoreThanTheReportedTags",
         [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 0x20, &o.count, o.slots(), 0x03); },
         {{Frame({0x03, 0x03, 0x61, 0x20}), Reply(0, {3})},
          {Frame({0x03, 0x03, 0x40, 0x08}), RecordsReply(Records(1, 1, 7))}},
         0,
         Slots(Records(1, 1, 3), kIsoSlotBytes),
         3},
        {"WriteTag",
         [](int32_t h, Outputs &) { return IsoWriteTag(h, 0x12, 0x34, 255); },
         {{{0x0A, 0xFF, 0x04, 0x62, 0x12, 0x34, 0x4B}, Reply(0)}},
         0},
        {"ReadWithId",
         [](int32_t h, Outputs &o) { return IsoReadWithID(h, kId.data(), 0x10, o.out.data(), o.out.data() + 1, 255); },
         {{Frame(Concat(Concat({0xFF, 0x0B, 0x63}, kId), {0x10})), Reply(0, Count(0x40, 12))}},
         0,
         Count(0x40, 9)},
        {"WriteWithId",
         [](int32_t h, Outputs &) { return IsoWriteWithID(h, kId.data(), 0x21, 0x5A, 255); },
         {{Frame(Concat(Concat({0xFF, 0x0C, 0x64}, kId), {0x21, 0x5A})), Reply(0)}},
         0},
        {"LockTag",
         [](int32_t h, Outputs &) { return IsoLockTag(h, 0x12, 255); },
         {{{0x0A, 0xFF, 0x03, 0x65, 0x12, 0x7D}, Reply(0)}},
         0},
        {"QueryLock",
         [](int32_t h, Outputs &o) { return IsoQueryLock(h, 0x12, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x03, 0x66, 0x12, 0x7C}, Reply(0, {0x01, 0x77})}},
         0,
         {0x01}},
        {"BlockWriteFrom8",
         [](int32_t h, Outputs &) {
             // The call has no count: a block is four bytes, giving length 7 with command, start
             // address and checksum. 8 is the lowest start that is accepted.
             const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
             return IsoBlockWrite(h, 8, data, 255);
         },
         {{{0x0A, 0xFF, 0x07, 0x67, 0x08, 0x11, 0x22, 0x33, 0x44, 0xD7}, Reply(0)}},
         0},
        {"BlockWriteFrom252",
         [](int32_t h, Outputs &) {
             // 252 is the highest multiple of 4 that fits in a byte, and its four bytes end
             // exactly at 255. Together with the row above it marks both ends of the accepted
             // range.
             const uint8_t data[4] = {1, 2, 3, 4};
             return IsoBlockWrite(h, 252, data, 255);
         },
         {{Frame({0xFF, 0x07, 0x67, 252, 1, 2, 3, 4}), Reply(0)}},
         0},
        {"SingleTagRead",
         [](int32_t h, Outputs &o) { return IsoSigleTagRead(h, 0, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x03, 0x68, 0x00, 0x8C}, Reply(0, Count(0x50, 12))}},
         0,
         Count(0x50, 9)},
        {"WithoutConnection",
         [](int32_t, Outputs &o) { return IsoSigleTagRead(0, 0, o.out.data(), 255); },
         {},
         RL_ERR_NO_CONNECTION},
    };
}

// Start addresses IsoBlockWrite refuses before sending: below 8 or not a multiple of 4.
std::vector<CommandCase> BlockWriteRefusals()
{
    std::vector<CommandCase> cases;
    // 0 and 4 are multiples of 4 and fail only for being below 8, while 9, 10 and 11 are high
    // enough and fail with each of the three possible remainders. 254 and 255 lie past the last
    // accepted start, where a four-byte block would run beyond 255.
    for (uint8_t start : {0, 4, 6, 7, 9, 10, 11, 13, 254, 255}) {
        // The start address goes into the name to keep the cases distinct, and into the lambda by
        // value, because the call is made long after this loop has ended.
        cases.push_back({"BlockWriteRefuses" + std::to_string(start),
                         [start](int32_t h, Outputs &) {
                             const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
                             return IsoBlockWrite(h, start, data, 255);
                         },
                         {},
                         RL_ERR_ARGUMENT});
    }
    return cases;
}

// Inventories with nowhere to put their results: refused before anything is sent.
std::vector<CommandCase> NullRefusals()
{
    // Each row leaves out one pointer and passes the other, for both inventories, so every check
    // has to work by itself. A single row with both missing would pass with only one of the checks
    // in place.
    return {
        {"IdentifyWithoutACountIsRefused",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, nullptr, o.slots(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"IdentifyWithoutSlotsIsRefused",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, nullptr, 255); },
         {},
         RL_ERR_ARGUMENT},
        {"ReadWithoutACountIsRefused",
         [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, nullptr, o.slots(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"ReadWithoutSlotsIsRefused",
         [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, &o.count, nullptr, 255); },
         {},
         RL_ERR_ARGUMENT},
    };
}

std::vector<CommandCase> AllIsoCases()
{
    std::vector<CommandCase> all = IsoCases();
    // The returned vector lives until the loop ends and nobody else uses it, so its rows can be
    // moved out rather than copied.
    for (CommandCase &c : BlockWriteRefusals())
        all.push_back(std::move(c));
    for (CommandCase &c : NullRefusals())
        all.push_back(std::move(c));
    return all;
}

std::vector<StatusCase> IsoStatusCases()
{
    // A row without output bytes expects none to be written, which is what sets the single-tag
    // read apart from the lock query and the read by ID. In the identify row the status 6 comes
    // with the first reply; the record is still fetched and counted before the 6 is returned.
    return {
        // Unlike every other export, the single-tag read copies nothing with a failing status.
        {"SingleTagReadLeavesOutUntouched",
         [](int32_t h, Outputs &o) { return IsoSigleTagRead(h, 0, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x03, 0x68, 0x00, 0x8C}, Reply(2, Count(0x50, 9))}},
         2},
        {"QueryLockWritesTheState",
         [](int32_t h, Outputs &o) { return IsoQueryLock(h, 0x12, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x03, 0x66, 0x12, 0x7C}, Reply(2, {0x01})}},
         2,
         {0x01}},
        {"ReadWithIdCopiesAllTheSame",
         [](int32_t h, Outputs &o) { return IsoReadWithID(h, kId.data(), 0x10, o.out.data(), o.out.data() + 1, 255); },
         {{Frame(Concat(Concat({0xFF, 0x0B, 0x63}, kId), {0x10})), Reply(1, Count(0x40, 9))}},
         1,
         Count(0x40, 9)},
        {"WriteTag",
         [](int32_t h, Outputs &) { return IsoWriteTag(h, 0x12, 0x34, 255); },
         {{{0x0A, 0xFF, 0x04, 0x62, 0x12, 0x34, 0x4B}, Reply(4)}},
         4},
        {"Identify",
         [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         {{kIdentify, Reply(6, {1})}, {kGetTagData, RecordsReply(Records(1, 1, 1))}},
         6,
         Slots(Records(1, 1, 1), kIsoSlotBytes),
         1},
    };
}

// A reader whose inventory reports `reported` tags and whose buffer never runs
// dry: every fetch brings seven more ISO records.
ScriptedReader::Responder EndlessBuffer(uint8_t inventoryCode, uint8_t reported)
{
    // Held by pointer because the lambda's own captures are constant, and because the number must
    // carry on from one fetch to the next.
    auto next = std::make_shared<int>(0);
    return [=](const Bytes &request, size_t) -> std::optional<Bytes> {
        // The code is passed in, so the same responder serves identify (0x60) and the multi-tag
        // read (0x61). Whatever else is asked counts as a fetch.
        if (request[3] == inventoryCode)
            return Reply(0, {reported});
        const std::vector<TagRecord> records = Records(1, *next, 7);
        *next += 7;
        return RecordsReply(records);
    };
}

// Stateless; the parameter only selects the transport on which each test starts its readers.
class IsoInventory : public ::testing::TestWithParam<Transport> {};

// The caller's array holds exactly the reported tags. The local array holds 100
// records, so no more than 94 are asked for (the last reply may add 6): a
// report of 255 yields the 98 records of 14 fetches, the rest stays in the reader.
TEST_P(IsoInventory, NeverWritesBeyondItsArrays)
{
    // The count is what the caller should get, which may be less than was reported. The fetches
    // leave out the inventory command that comes before them.
    struct Expectation {
        uint8_t reported;
        int count;
        size_t fetches;
    };
    // With 94 reported, 13 fetches bring 91 records and a 14th makes 98, of which the report
    // allows 94. With 100 the fetching also aims at 94 and stops at 98, but now all 98 are within
    // the report and are kept. For 3, one fetch brings seven and four are dropped.
    for (const Expectation e : {Expectation{3, 3, 1}, Expectation{94, 94, 14}, Expectation{100, 98, 14},
                                Expectation{255, 98, 14}}) {
        for (const uint8_t code : {0x60, 0x61}) {
            SCOPED_TRACE(std::to_string(e.reported) + " tags, command " + std::to_string(code));
            ScriptedReader reader(GetParam(), EndlessBuffer(code, e.reported));
            // The fill gives every byte a known value beforehand, so that any write outside the
            // expected ones can be seen afterwards.
            std::vector<TagRecord> slots(e.reported, Record(0xEE, 0xEE));
            int32_t count = -1;
            const uint16_t rc = code == 0x60 ? IsoMultiTagIdentify(reader.handle(), &count, slots.data(), 255)
                                             : IsoMultiTagRead(reader.handle(), 0, &count, slots.data(), 255);
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(count, e.count);
            EXPECT_EQ(reader.requests().size(), 1 + e.fetches);
            // Goes over all the reported slots, not just the counted ones: with 100 reported,
            // slots 98 and 99 must still hold the fill.
            for (int i = 0; i < e.reported; ++i) {
                Bytes expected = RecordBytes(Record(0xEE, 0xEE));
                if (i < e.count) {
                    const Bytes record = RecordBytes(Record(1, uint8_t(i)));
                    // Lays the first 14 bytes of the record over the fill. The comparison then
                    // also fails if the call writes into the rest of a used slot.
                    std::copy(record.begin(), record.begin() + kIsoSlotBytes, expected.begin());
                }
                ASSERT_EQ(RecordBytes(slots[i]), expected) << "slot " << i;
            }
        }
    }
}

// Replies of one record bring the local array to its last slot: a report of 255
// fills 100 slots at most, never more.
TEST_P(IsoInventory, AtMostAHundredSlots)
{
    // Counted on the peer's thread, read here: atomic, so the check is race-free.
    auto fetches = std::make_shared<std::atomic<int>>(0);
    ScriptedReader reader(GetParam(), [fetches](const Bytes &request, size_t) -> std::optional<Bytes> {
        if (request[3] == 0x60)
            return Reply(0, {255});
        // The old value is compared, so fetches 1 to 93 bring one record each. 93 is still short
        // of the 94 aimed at, so one more fetch goes out, and its seven records end exactly at
        // 100, the worst case for the local array.
        const int n = (*fetches)++ < 93 ? 1 : 7;
        return RecordsReply(Records(1, *fetches, n));
    });
    std::vector<TagRecord> slots(255, Record(0xEE, 0xEE));
    int32_t count = -1;
    ASSERT_EQ(IsoMultiTagIdentify(reader.handle(), &count, slots.data(), 255), 0u);
    EXPECT_EQ(count, 100);
    // 93 single fetches and the one of seven. The inventory request returns before the counter is
    // touched and is not among them.
    EXPECT_EQ(fetches->load(), 94);
    // The caller offered 255 slots, and those from 100 on must be as they were.
    for (size_t i = 100; i < slots.size(); ++i)
        ASSERT_EQ(RecordBytes(slots[i]), RecordBytes(Record(0xEE, 0xEE))) << "slot " << i;
}

// Runs both array tests once per transport, with the transport's name at the end of the test name.
INSTANTIATE_TEST_SUITE_P(Transports, IsoInventory, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport> &i) { return TransportName(i.param); });

}  // namespace

// Takes the joined list, so the refusal rows run along with the ordinary ones.
TABLE_TESTS(Iso, AllIsoCases(), IsoStatusCases())
