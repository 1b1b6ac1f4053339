// Gen2 tag commands: the requests they send, byte for byte, and what they copy
// out of the replies, over a pseudo-terminal and a loopback socket.
#include <memory>

#include <gtest/gtest.h>

#include "cmdtable.h"
#include "exchange.h"

namespace {

// Twelve bytes, six words of two, so the calls that read or fast-write this EPC pass a count of 6.
// A change of length here has to be matched in those counts and in the length bytes of the
// requests that carry the EPC.
const Bytes kEpc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x2A};
// Eight bytes, so reads of it ask for 4 words. The replies put one more byte ahead of them, and
// the calls pass that byte on too: 4 words come out as 9 bytes.
const Bytes kTid = {0xE2, 0x80, 0x11, 0x05, 0x20, 0x00, 0x12, 0x34};

// A whole frame with its checksum worked out: 0x0A + 0xFF + 0x03 + 0x80 + 0x00 is 0x18C, and 0x74
// brings it to 0x200, whose low byte is 0. The length 3 counts the command, its parameter and the
// checksum. It fits only parameter 0 and address 255; the row with other values builds its own
// frame.
const Bytes kInventory = {0x0A, 0xFF, 0x03, 0x80, 0x00, 0x74};

// Each row gives a call, the requests it must send with the reply to each, the return value and,
// where there are results, the output bytes and the tag count. A row with no exchanges expects the
// call to end before sending. A read of n words copies 1 + 2n bytes however many arrive: one word
// takes 3 bytes of a 40-byte result. 127 words would need 255 bytes, which with status and
// checksum is more than a length byte can announce.
std::vector<CommandCase> Gen2Cases()
{
    // The inventory rows depend on the order of their exchanges: first the command that reports
    // how many tags there are, then fetches of up to seven records until that many are in. Ten
    // tags take 7 + 3. Records of another type use up the reported number but are not delivered,
    // so 3 reported with one ISO record gives a count of 2. A report of 2 answered with seven
    // records still gives 2. If a fetch fails or brings nothing too early, the count is not
    // written, even though seven of nine records had arrived.
    return {
        {"ReadEpc",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 1, 2, 6, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x05, 0x85, 0x01, 0x02, 0x06, 0x64}, Reply(0, Concat({0x01}, kEpc))}},
         0,
         Concat({0x01}, kEpc)},
        {"ReadTid",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 2, 0, 4, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x05, 0x85, 0x02, 0x00, 0x04, 0x67}, Reply(0, Concat({0x01}, kTid))}},
         0,
         Concat({0x01}, kTid)},
        {"ReadCopiesOnlyTheWordsAskedFor",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 3, 1, 1, o.out.data(), 255); },
         {{Frame({0xFF, 0x05, 0x85, 0x03, 0x01, 0x01}), Reply(0, Count(0x10, 40))}},
         0,
         Count(0x10, 3)},
        {"ReadOfTheLongestReply",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 3, 0, RL_READ_MAX_WORDS, o.out.data(), 255); },
         {{Frame({0xFF, 0x05, 0x85, 0x03, 0x00, 126}), Reply(0, Count(0x01, 254))}},
         0,
         Count(0x01, 253)},
        {"ReadAboveTheLimitIsRefused",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 3, 0, RL_READ_MAX_WORDS + 1, o.out.data(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"ReadOf255WordsIsRefused",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 3, 0, 255, o.out.data(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"ReadWithoutConnection",
         [](int32_t, Outputs &o) { return Gen2Read(0, 1, 2, 6, o.out.data(), 255); },
         {},
         RL_ERR_NO_CONNECTION},
        {"WriteOneWord",
         [](int32_t h, Outputs &) { return Gen2Write(h, 3, 4, 0xBEEF, 255); },
         {{Frame({0xFF, 0x06, 0x86, 0x03, 0x04, 0xBE, 0xEF}), Reply(0)}},
         0},
        {"FastWriteEpc",
         [](int32_t h, Outputs &) { return Gen2FastWrite(h, 1, 2, 6, kEpc.data(), 255); },
         {{Frame(Concat({0xFF, 0x11, 0x86, 0x01, 0x02, 0x06}, kEpc)), Reply(0)}},
         0},
        {"FastWriteTwoWordsStillSends20Bytes",
         [](int32_t h, Outputs &) {
             // The request has a fixed room of twelve data bytes, so the eight after these must go
             // out as zeros. Its length byte 0x11 is command, three parameters, twelve data bytes
             // and checksum, 17 in all, and the three bytes before them make 20. A longer array
             // here would hide a read past the caller's two words.
             const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};  // exactly 2 words: nothing beyond is read
             return Gen2FastWrite(h, 3, 0, 2, data, 255);
         },
         {{Frame(Concat({0xFF, 0x11, 0x86, 0x03, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44}, Repeat(0, 8))), Reply(0)}},
         0},
        {"FastWriteOfSevenWordsIsRefused",
         [](int32_t h, Outputs &) { return Gen2FastWrite(h, 1, 2, 7, Repeat(0x55, 14).data(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"BlockWriteTwoWords",
         [](int32_t h, Outputs &) {
             // Unlike the fast write, the block write sends just the words asked for: length 9 is
             // command, three parameters, these four bytes and checksum. The call also uses
             // address 7 instead of 255, which must show up in the second byte of the frame and in
             // its checksum.
             const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
             return Gen2BlockWrite(h, 3, 5, 2, data, 0x07);
         },
         {{{0x0A, 0x07, 0x09, 0x87, 0x03, 0x05, 0x02, 0x11, 0x22, 0x33, 0x44, 0xAB}, Reply(0)}},
         0},
        {"BlockWriteTwelveWordsFills32Bytes",
         [](int32_t h, Outputs &) { return Gen2BlockWrite(h, 3, 0, 12, Count(0xA0, 24).data(), 255); },
         {{Frame(Concat({0xFF, 29, 0x87, 0x03, 0x00, 12}, Count(0xA0, 24))), Reply(0)}},
         0},
        {"BlockWriteOfThirteenWordsIsRefused",
         [](int32_t h, Outputs &) { return Gen2BlockWrite(h, 3, 0, 13, Count(0xA0, 26).data(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"WriteEpcWord",
         [](int32_t h, Outputs &) { return Gen2WriteEPC(h, 2, 0x1234, 255); },
         {{Frame({0xFF, 0x05, 0x81, 0x02, 0x12, 0x34}), Reply(0)}},
         0},
        {"LockEpcPermanently",
         [](int32_t h, Outputs &) { return Gen2LockTag(h, 1, 3, 255); },
         {{{0x0A, 0xFF, 0x04, 0x82, 0x01, 0x03, 0x6D}, Reply(0)}},
         0},
        {"KillSendsThePasswordMostSignificantByteFirst",
         [](int32_t h, Outputs &) { return Gen2KillTag(h, 0x12345678, 255); },
         {{Frame({0xFF, 0x06, 0x83, 0x12, 0x34, 0x56, 0x78}), Reply(0)}},
         0},
        {"InitEpc",
         [](int32_t h, Outputs &) { return Gen2InitEPC(h, 0x5A, 255); },
         {{Frame({0xFF, 0x03, 0x84, 0x5A}), Reply(0)}},
         0},
        {"ReadSelectEpc",
         [](int32_t h, Outputs &o) { return Gen2ReadSelectEPC(h, kEpc.data(), 0x01, 2, 0, 4, o.out.data(), 255); },
         {{Frame(Concat(Concat({0xFF, 0x12, 0x8C, 0x01}, kEpc), {0x02, 0x00, 0x04})), Reply(0, Concat({0x02}, kTid))}},
         0,
         Concat({0x02}, kTid)},
        {"ReadSelectEpcAboveTheLimitIsRefused",
         [](int32_t h, Outputs &o) { return Gen2ReadSelectEPC(h, kEpc.data(), 0, 3, 0, 127, o.out.data(), 255); },
         {},
         RL_ERR_ARGUMENT},
        {"WriteSelectEpc",
         [](int32_t h, Outputs &) { return Gen2WriteSelectEPC(h, kEpc.data(), 0x00, 3, 1, 0xCAFE, 255); },
         {{Frame(Concat(Concat({0xFF, 0x13, 0x8D, 0x00}, kEpc), {0x03, 0x01, 0xCA, 0xFE})), Reply(0)}},
         0},
        {"ChangeEasSendsThePasswordMostSignificantByteFirst",
         [](int32_t h, Outputs &) { return NXP_Change_EAS(h, 0xA1B2C3D4, 0x01, 255); },
         {{Frame({0xFF, 0x07, 0x8D, 0xA1, 0xB2, 0xC3, 0xD4, 0x01}), Reply(0)}},
         0},
        {"EasAlarmCopiesNineBytes",
         [](int32_t h, Outputs &o) { return NXP_EAS_Alarm(h, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x02, 0x8E, 0x67}, Reply(0, Count(0x21, 12))}},
         0,
         Count(0x21, 9)},
        {"InventoryOfTwoTags",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {2})}, {kGetTagData, RecordsReply(Records(4, 1, 2))}},
         0,
         Slots(Records(4, 1, 2)),
         2},
        {"InventoryPassesItsParameterAndAddress",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0x11, 0x02); },
         {{Frame({0x02, 0x03, 0x80, 0x11}), Reply(0, {1})},
          {Frame({0x02, 0x03, 0x40, 0x08}), RecordsReply(Records(4, 9, 1))}},
         0,
         Slots(Records(4, 9, 1)),
         1},
        {"InventoryWithNoTagsLeavesTheCount",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {0})}},
         RL_ERR_NO_REPLY},
        {"InventorySkipsIsoRecords",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {3})},
          {kGetTagData, RecordsReply({Record(4, 1), Record(1, 2), Record(4, 3)})}},
         0,
         Slots({Record(4, 1), Record(4, 3)}),
         2},
        {"InventoryOfTenTagsFetchesTwice",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {10})},
          {kGetTagData, RecordsReply(Records(4, 1, 7))},
          {kGetTagData, RecordsReply(Records(4, 8, 3))}},
         0,
         Slots(Records(4, 1, 10)),
         10},
        {"InventoryCopiesNoMoreThanTheReportedTags",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {2})}, {kGetTagData, RecordsReply(Records(4, 1, 7))}},
         0,
         Slots(Records(4, 1, 2)),
         2},
        // The buffer ran dry before the nine reported records were in: no count at all.
        {"InventoryStopsAtAnEmptyFetch",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {9})},
          {kGetTagData, RecordsReply(Records(4, 1, 7))},
          {kGetTagData, RecordsReply({})}},
         RL_ERR_NO_REPLY},
        {"InventoryWithAFailedFetch",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(0, {2})}, {kGetTagData, Reply(0x01, {0})}},
         RL_ERR_NO_REPLY},
        // Nowhere to put the results: refused before anything is sent.
        {"InventoryWithoutACountIsRefused",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, nullptr, o.slots(), 0, 255); },
         {},
         RL_ERR_ARGUMENT},
        {"InventoryWithoutSlotsIsRefused",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, nullptr, 0, 255); },
         {},
         RL_ERR_ARGUMENT},
    };
}

// Replies with a non-zero status: returned over TCP, results copied all the same.
std::vector<StatusCase> Gen2StatusCases()
{
    // The serial reply check turns down a non-zero status, so the values and outputs in these rows
    // are what TCP gives. In the inventory row the status 5 belongs to the first reply: the fetch
    // must still follow, its record and count must still be delivered, and the call returns the 5
    // at the end. A non-zero status on the fetch itself is another matter and ends in
    // RL_ERR_NO_REPLY, as the table above has it.
    return {
        {"Read",
         [](int32_t h, Outputs &o) { return Gen2Read(h, 1, 2, 6, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x05, 0x85, 0x01, 0x02, 0x06, 0x64}, Reply(3, Concat({0x01}, kEpc))}},
         3,
         Concat({0x01}, kEpc)},
        {"FastWrite",
         [](int32_t h, Outputs &) { return Gen2FastWrite(h, 1, 2, 6, kEpc.data(), 255); },
         {{Frame(Concat({0xFF, 0x11, 0x86, 0x01, 0x02, 0x06}, kEpc)), Reply(4)}},
         4},
        {"Lock",
         [](int32_t h, Outputs &) { return Gen2LockTag(h, 1, 3, 255); },
         {{{0x0A, 0xFF, 0x04, 0x82, 0x01, 0x03, 0x6D}, Reply(4)}},
         4},
        {"EasAlarm",
         [](int32_t h, Outputs &o) { return NXP_EAS_Alarm(h, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x02, 0x8E, 0x67}, Reply(1, Count(0x21, 9))}},
         1,
         Count(0x21, 9)},
        {"Inventory",
         [](int32_t h, Outputs &o) { return Gen2MultiTagIdentify(h, &o.count, o.slots(), 0, 255); },
         {{kInventory, Reply(5, {1})}, {kGetTagData, RecordsReply(Records(4, 1, 1))}},
         5,
         Slots(Records(4, 1, 1)),
         1},
    };
}



// A reader whose inventory reports `reported` tags and whose buffer never runs
// dry: every fetch brings seven more Gen2 records, numbered on from 0.
ScriptedReader::Responder EndlessBuffer(uint8_t inventoryCode, uint8_t reported, uint8_t type)
{
    // The counter has to outlive this function and change from one request to the next. Captures
    // by value are constant inside the lambda, so it is the pointed-to integer that moves on, and
    // copies of the responder share it.
    auto next = std::make_shared<int>(0);
    return [=](const Bytes &request, size_t) -> std::optional<Bytes> {
        // Byte 3 is the command code, after head, address and length. Any other command is
        // answered as a fetch.
        if (request[3] == inventoryCode)
            return Reply(0, {reported});
        // Numbering runs on across fetches: the first brings 0 to 6, the second 7 to 13. Record i
        // therefore belongs in slot i, and a fetch that is dropped, repeated or stored at the
        // wrong place shows up as a wrong number.
        const std::vector<TagRecord> records = Records(type, *next, 7);
        *next += 7;
        return RecordsReply(records);
    };
}

// Holds no state; the parameter picks the transport, and the test builds its own readers.
class Gen2Inventory : public ::testing::TestWithParam<Transport> {};

// The caller's array holds exactly the reported tags; ASan watches both it and
// the local array the records are fetched into.
TEST_P(Gen2Inventory, NeverWritesBeyondTheReportedTags)
{
    // 1 and 3 end inside the first fetch. 200 is 28 full fetches and 4 records of a 29th, and 255,
    // the most a one-byte report can say, is 36 full fetches and 3 records of a 37th. Each time
    // the last fetch brings more than is wanted, so the surplus has to be dropped.
    for (uint8_t reported : {1, 3, 200, 255}) {
        SCOPED_TRACE(int(reported));
        // A new reader for each number, so that its records start from 0 again and the request
        // count below covers this call alone.
        ScriptedReader reader(GetParam(), EndlessBuffer(0x80, reported, 4));
        std::vector<TagRecord> slots(reported);
        // No inventory can report -1, so a count that was never written cannot pass for a result.
        int32_t count = -1;
        ASSERT_EQ(Gen2MultiTagIdentify(reader.handle(), &count, slots.data(), 0, 255), 0u);
        EXPECT_EQ(count, reported);
        // One inventory, then fetches of seven until the reported tags are in.
        EXPECT_EQ(reader.requests().size(), 1u + (reported + 6) / 7);
        for (int i = 0; i < reported; ++i)
            ASSERT_EQ(RecordBytes(slots[i]), RecordBytes(Record(4, uint8_t(i)))) << "slot " << i;
    }
}

// The name returned here becomes the end of the test's name, so a failure tells which transport it
// came from.
INSTANTIATE_TEST_SUITE_P(Transports, Gen2Inventory, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport> &i) { return TransportName(i.param); });

}  // namespace

// The table functions are in the unnamed namespace but stay visible to the end of this file. Rows
// added to them need no entry here.
TABLE_TESTS(Gen2, Gen2Cases(), Gen2StatusCases())
