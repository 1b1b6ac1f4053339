// Replies that say "done" but lack result bytes: every export that returns data
// gets its reply cut short by one byte and by all of its result bytes, and must
// return 0xFFFD with its out-parameters untouched, over a pseudo-terminal and a
// loopback socket. The inventories also when the reader's buffer brings fewer
// records than counted.
#include <gtest/gtest.h>

#include "cmdtable.h"
#include "command.h"
#include "exchange.h"
#include "tagbuffer.h"

namespace {

const Bytes kEpc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x2A};
const Bytes kId = {0xE0, 0x04, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78};
const Bytes kGen2Inventory = {0x0A, 0xFF, 0x03, 0x80, 0x00, 0x74};
const Bytes kIsoIdentify = {0x0A, 0xFF, 0x02, 0x60, 0x95};
const Bytes kIsoReadFrom8 = {0x0A, 0xFF, 0x03, 0x61, 0x08, 0x8B};

using Call = std::function<uint16_t(int32_t, Outputs &)>;

// A call whose steps end in the reply that brings its data, whole.
struct DataCall {
    std::string name;
    Call call;
    std::vector<Step> steps;
};

std::vector<DataCall> DataCalls()
{
    const auto inventory = [](const Bytes &request, uint8_t type) {
        return std::vector<Step>{{request, Reply(0, {1})}, {kGetTagData, RecordsReply(Records(type, 1, 1))}};
    };
    return {
        {"GetFirmwareVersion", [](int32_t h, Outputs &o) { return GetFirmwareVersion(h, &o.out[0], &o.out[1], 255); },
         {{Frame({0xFF, 0x02, 0x22}), Reply(0, {0x03, 0x11})}}},
        {"GetRf", [](int32_t h, Outputs &o) { return GetRf(h, &o.out[0], &o.out[1], 255); },
         {{Frame({0xFF, 0x02, 0x26}), Reply(0, {0x1E, 0x02})}}},
        {"GetAnt", [](int32_t h, Outputs &o) { return GetAnt(h, &o.out[0], 255); },
         {{Frame({0xFF, 0x02, 0x28}), Reply(0, {0x04})}}},
        {"QueryIDCount", [](int32_t h, Outputs &o) { return QueryIDCount(h, &o.out[0], 255); },
         {{Frame({0xFF, 0x02, 0x43}), Reply(0, {0x2A})}}},
        {"GetTagData", [](int32_t h, Outputs &o) { return GetTagData(h, 1, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 1))}}},
        {"IsoMultiTagIdentify", [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
         inventory(kIsoIdentify, 1)},
        {"IsoMultiTagRead", [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, &o.count, o.slots(), 255); },
         inventory(kIsoReadFrom8, 1)},
        {"IsoReadWithID",
         [](int32_t h, Outputs &o) { return IsoReadWithID(h, kId.data(), 0x10, &o.out[0], &o.out[1], 255); },
         {{Frame(Concat(Concat({0xFF, 0x0B, 0x63}, kId), {0x10})), Reply(0, Count(0x40, 9))}}},
        {"IsoQueryLock", [](int32_t h, Outputs &o) { return IsoQueryLock(h, 0x12, &o.out[0], 255); },
         {{Frame({0xFF, 0x03, 0x66, 0x12}), Reply(0, {0x01})}}},
        {"IsoSigleTagRead", [](int32_t h, Outputs &o) { return IsoSigleTagRead(h, 0, o.out.data(), 255); },
         {{Frame({0xFF, 0x03, 0x68, 0x00}), Reply(0, Count(0x50, 9))}}},
        {"Gen2MultiTagIdentify",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         inventory(kGen2Inventory, 4)},
        {"Gen2Read", [](int32_t h, Outputs &o) { return Gen2Read(h, 1, 2, 6, o.out.data(), 255); },
         {{Frame({0xFF, 0x05, 0x85, 0x01, 0x02, 0x06}), Reply(0, Concat({0x01}, kEpc))}}},
        {"Gen2ReadSelectEPC",
         [](int32_t h, Outputs &o) { return Gen2ReadSelectEPC(h, kEpc.data(), 0x01, 2, 0, 4, o.out.data(), 255); },
         {{Frame(Concat(Concat({0xFF, 0x12, 0x8C, 0x01}, kEpc), {0x02, 0x00, 0x04})), Reply(0, Count(0x60, 9))}}},
        {"NXP_EAS_Alarm", [](int32_t h, Outputs &o) { return NXP_EAS_Alarm(h, o.out.data(), 255); },
         {{Frame({0xFF, 0x02, 0x8E}), Reply(0, Count(0x21, 9))}}},
    };
}

// The reply with its last `cut` result bytes gone (all of them for a larger cut).
Bytes CutShort(const Bytes &reply, size_t cut)
{
    const size_t results = reply.size() - 4;
    return Reply(reply[3], Bytes(reply.begin() + 4, reply.end() - static_cast<std::ptrdiff_t>(std::min(cut, results))));
}

// What a short reply comes to: the steps up to the cut one, 0xFFFD, nothing written.
CommandCase ShortCase(std::string name, Call call, std::vector<Step> steps)
{
    return {std::move(name), std::move(call), std::move(steps), RL_ERR_NO_REPLY};
}

std::vector<CommandCase> ShortCases()
{
    std::vector<CommandCase> cases;
    for (const DataCall &d : DataCalls()) {
        for (const size_t cut : {size_t(1), size_t(255)}) {
            std::vector<Step> steps = d.steps;
            steps.back().reply = CutShort(steps.back().reply, cut);
            cases.push_back(ShortCase(d.name + (cut == 1 ? "ShortByOneByte" : "WithoutResults"), d.call, steps));
        }
    }
    // The inventory reply without its count: the ISO inventory took it for "no tags", a success.
    cases.push_back(ShortCase("IsoMultiTagIdentifyWithoutItsCount",
                              [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); },
                              {{kIsoIdentify, Reply(0)}}));
    // A buffer reply counting three records and carrying one.
    cases.push_back(ShortCase("GetTagDataCountingMoreRecordsThanItCarries",
                              [](int32_t h, Outputs &o) { return GetTagData(h, 3, o.slots(), 255); },
                              {{kGetTagData, RecordsReply(Records(4, 1, 1), 3)}}));
    cases.push_back(ShortCase(
        "Gen2MultiTagIdentifyFetchCountingMoreRecordsThanItCarries",
        [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
        {{kGen2Inventory, Reply(0, {3})}, {kGetTagData, RecordsReply(Records(4, 1, 1), 3)}}));
    // Inventories announcing three tags whose buffer brings one record, then none.
    const std::vector<std::pair<std::string, Call>> inventories = {
        {"Gen2MultiTagIdentify",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); }},
        {"IsoMultiTagIdentify", [](int32_t h, Outputs &o) { return IsoMultiTagIdentify(h, &o.count, o.slots(), 255); }},
        {"IsoMultiTagRead", [](int32_t h, Outputs &o) { return IsoMultiTagRead(h, 8, &o.count, o.slots(), 255); }},
    };
    const Bytes requests[] = {kGen2Inventory, kIsoIdentify, kIsoReadFrom8};
    const uint8_t types[] = {4, 1, 1};
    for (size_t i = 0; i < inventories.size(); ++i)
        cases.push_back(ShortCase(inventories[i].first + "AnnouncingThreeBringingOne", inventories[i].second,
                                  {{requests[i], Reply(0, {3})},
                                   {kGetTagData, RecordsReply(Records(types[i], 1, 1))},
                                   {kGetTagData, RecordsReply({})}}));
    return cases;
}

// A refusal brings no results: over TCP an export that passes the status on
// returns it and writes nothing; the others say no valid reply.
std::vector<StatusCase> RefusalCases()
{
    return {
        {"Gen2ReadReturnsTheStatus", [](int32_t h, Outputs &o) { return Gen2Read(h, 1, 2, 6, o.out.data(), 255); },
         {{Frame({0xFF, 0x05, 0x85, 0x01, 0x02, 0x06}), Reply(3)}},
         3},
        {"GetFirmwareVersionReturnsTheStatus",
         [](int32_t h, Outputs &o) { return GetFirmwareVersion(h, &o.out[0], &o.out[1], 255); },
         {{Frame({0xFF, 0x02, 0x22}), Reply(3)}},
         3},
        {"IsoQueryLockReturnsTheStatus", [](int32_t h, Outputs &o) { return IsoQueryLock(h, 0x12, &o.out[0], 255); },
         {{Frame({0xFF, 0x03, 0x66, 0x12}), Reply(2)}},
         2},
        // GetRf does not pass a status on: without its results it has no success to report.
        {"GetRfIsNoValidReply", [](int32_t h, Outputs &o) { return GetRf(h, &o.out[0], &o.out[1], 255); },
         {{Frame({0xFF, 0x02, 0x26}), Reply(3)}},
         RL_ERR_NO_REPLY},
        {"Gen2MultiTagIdentifyReturnsTheStatus",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kGen2Inventory, Reply(5)}},
         5},
    };
}

// The check itself, on plain reply areas.
TEST(ReplyCarries, CountsOnlyBytesTheLengthByteCounts)
{
    uint8_t area[kReplyAreaSize] = {0x0B, 0xFF, 0x03, 0x00, 0x1E, 0x02};
    EXPECT_TRUE(ReplyCarries(area, 4, 2));
    EXPECT_TRUE(ReplyCarries(area, 3, 3));
    EXPECT_FALSE(ReplyCarries(area, 4, 3));
    EXPECT_FALSE(ReplyCarries(area, 2, 1));  // the length byte is no result
    EXPECT_TRUE(ReplyCarries(area, 200, 0));
    area[2] = 255;
    EXPECT_TRUE(ReplyCarries(area, 4, 254));
    EXPECT_FALSE(ReplyCarries(area, 4, 255));
    EXPECT_FALSE(ReplyCarries(nullptr, 4, 1));
}

TEST(RecordsInReply, EveryRecordCountedMustBeCarried)
{
    const Bytes whole = RecordsReply(Records(4, 1, 2));
    struct Row {
        const char *name;
        Bytes reply;
        bool ok;
        size_t records;
    };
    const Row rows[] = {
        {"two of two", whole, true, 2},
        {"surplus bytes", Concat(whole, {0x55}), true, 2},
        {"empty", RecordsReply({}), true, 0},
        {"last byte missing", Bytes(whole.begin(), whole.end() - 1), false, 0},
        {"count beyond the records", RecordsReply(Records(4, 1, 2), 3), false, 0},
        {"no count byte", Reply(0), false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t area[kReplyAreaSize] = {};
        Bytes frame = r.reply;
        frame[2] = static_cast<uint8_t>(frame.size() - 3);  // the length byte as the frame was cut
        std::copy(frame.begin(), frame.end(), area);
        size_t records = 99;
        EXPECT_EQ(RecordsInReply(area, &records), r.ok);
        EXPECT_EQ(records, r.ok ? r.records : 99u);
    }
}

}  // namespace

TABLE_TESTS(ShortReply, ShortCases(), RefusalCases())
