// The reader model on frames: no I/O, time passed in.
#include "readersim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace readersim;
using Bytes = std::vector<uint8_t>;

namespace {

// Address 0xFF is used throughout; makeRequest supplies the head, the length byte and the
// checksum. So rq(0x21) is 0A FF 02 21 D4.
Bytes rq(uint8_t cmd, const Bytes &data = {}) { return makeRequest(0xFF, cmd, data); }

// Runs one request and checks the reply's frame; returns status followed by the results.
Bytes run(Device &dev, const Bytes &request, Clock::time_point now = Clock::now())
{
    // The time is handed to the model, so a test can move hours ahead without sleeping. The reply
    // is optional: a frame that does not check gets none.
    auto reply = dev.handle(request, now);
    EXPECT_TRUE(reply.has_value()) << toHex(request);
    // EXPECT_TRUE records the failure but lets the function run on, and ASSERT cannot be used in a
    // function that returns a value. Returning here keeps the empty optional from being
    // dereferenced.
    if (!reply)
        return {};
    const Bytes &r = *reply;
    EXPECT_GE(r.size(), 5u);
    EXPECT_EQ(r[0], 0x0B);
    EXPECT_EQ(r[1], request[1]);
    // The length byte counts what follows it, checksum included; head, address and the length byte
    // itself are the other three. In 0B FF 02 00 F4 it is 2 and the frame has 5 bytes.
    EXPECT_EQ(size_t(r[2]) + 3, r.size());
    uint8_t sum = 0;
    for (uint8_t b : r)
        sum = uint8_t(sum + b);
    // The checksum is chosen so that the whole frame adds up to 0 modulo 256: 0B + FF + 02 + 00 +
    // F4 is 0x200, whose low byte is 0.
    EXPECT_EQ(sum, 0) << toHex(r);
    // Cuts off head, address and length in front and the checksum behind. 0B FF 02 00 F4 becomes
    // the single byte 00, so index 0 of the result is the status and the results start at index 1.
    return Bytes(r.begin() + 3, r.end() - 1);
}

// When run() got no reply its result is empty, and at(0) then throws instead of reading past the
// end.
uint8_t statusOf(Device &dev, const Bytes &request) { return run(dev, request).at(0); }

// Twelve consecutive values from the seed on: 0x30 gives 30 to 3B. Seeds at least 12 apart give
// EPCs without a common byte as long as the values do not wrap past 0xFF.
Bytes epc12(uint8_t seed)
{
    Bytes e(12);
    for (size_t i = 0; i < 12; ++i)
        e[i] = uint8_t(seed + i);
    return e;
}

// The long form of command 0x86: bank, word pointer, word count and a data area of twelve bytes.
// The count is in words, so a 12-byte EPC is sent as count 6.
Bytes fastWrite(uint8_t bank, uint8_t ptr, const Bytes &data)
{
    Bytes d{bank, ptr, uint8_t(data.size() / 2)};
    d.insert(d.end(), data.begin(), data.end());
    // The data part of this form is 15 bytes whatever the count says: 3 + 12. Shorter data is
    // filled up with zeros, while anything beyond twelve bytes would be cut off here, with the
    // count still naming the longer size.
    d.resize(15, 0);
    return rq(0x86, d);
}

// 0x8D: parameter, the 12-byte EPC of the tag meant, bank 1, word pointer, the word.
Bytes selectedEpcWrite(const Bytes &epc, uint8_t pointer, uint16_t word)
{
    Bytes data{0};
    data.insert(data.end(), epc.begin(), epc.end());
    data.insert(data.end(), {1, pointer, uint8_t(word >> 8), uint8_t(word)});
    return rq(0x8D, data);
}

// 0x8C: the TID of the tag that holds `epc`.
Bytes tidReadBy(const Bytes &epc)
{
    Bytes data{0};
    data.insert(data.end(), epc.begin(), epc.end());
    data.insert(data.end(), {2, 0, 6});
    return rq(0x8C, data);
}

}  // namespace

// Compares the frame builders with complete frames written out by hand, so the other tests can
// rely on them. In 0A FF 04 25 0A 01 C3 the length 4 covers the command, two data bytes and the
// checksum, and the sum is 0x200.
TEST(Frames, KnownRequestsCheckAndRepliesSumToZero)
{
    EXPECT_EQ(makeRequest(0xFF, 0x21, {}), fromHex("0A FF 02 21 D4"));
    EXPECT_EQ(makeRequest(0xFF, 0x25, {0x0A, 0x01}), fromHex("0A FF 04 25 0A 01 C3"));
    EXPECT_EQ(makeRequest(0xFF, 0x20, {0x04}), fromHex("0A FF 03 20 04 D0"));
    EXPECT_EQ(makeReply(0xFF, 0, {}), fromHex("0B FF 02 00 F4"));
    EXPECT_TRUE(isValidRequest(fromHex("0A FF 05 85 01 02 06 64")));
    EXPECT_EQ(toHex(fromHex("0a ff 02")), "0A FF 02");
    // Half a byte and a character that is no hex digit both throw, so a mistyped frame in a test
    // fails at once instead of becoming a different frame.
    EXPECT_THROW(fromHex("0A F"), std::invalid_argument);
    EXPECT_THROW(fromHex("0G"), std::invalid_argument);
}

TEST(Device, RefusesFramesThatDoNotCheck)
{
    // Some rows break one rule alone. The frame with head 0B adds up to 0x200, so its head is the
    // sole reason to refuse it, and 0A FF 01 F6 also has a right sum but no room for a command
    // beside the checksum.
    const Bytes bad[] = {
        fromHex("0A FF 02 21 D5"),     // checksum off by one
        fromHex("0B FF 02 21 D3"),     // reply head
        fromHex("0A FF 03 21 D4"),     // length byte says more than there is
        fromHex("0A FF 01 F6"),        // no command
        fromHex("0A FF"),
        {},
    };
    // A new device for each frame, so nothing left behind by one can affect the next. Refusing
    // means no reply at all, not a reply with an error status.
    for (const Bytes &f : bad) {
        Device dev;
        EXPECT_FALSE(dev.handle(f).has_value()) << toHex(f);
        EXPECT_EQ(dev.baudIndex, 0);
    }
}

struct SettingsCase {
    const char *name;
    Bytes request;
    Bytes expect;   // status and results
};

// The rows share one device and their order matters: the get rows expect what the set rows before
// them stored, such as 10 and 1 after the RF setting.
TEST(Device, ReaderSettingsCommands)
{
    Device dev;
    const SettingsCase cases[] = {
        {"reset", fromHex("0A FF 02 21 D4"), {0}},
        {"firmware", fromHex("0A FF 02 22 D3"), {0, 3, 1}},
        {"set rf", fromHex("0A FF 04 25 0A 01 C3"), {0}},
        {"get rf after set", fromHex("0A FF 02 26 CF"), {0, 10, 1}},
        {"set antenna", fromHex("0A FF 03 27 02 CB"), {0}},
        {"get antenna", fromHex("0A FF 02 28 CD"), {0, 2}},
        {"set output", fromHex("0A FF 03 2D 01 C6"), {0}},
        {"set rf wrong length", rq(0x25, {1}), {status::BadParameter}},
        {"baud selector out of table", rq(0x20, {5}), {status::BadParameter}},
        {"unknown command", rq(0x30), {status::UnknownCommand}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(dev, c.request), c.expect) << c.name;
    // No row reads the output back through a command, so the model's own field is checked.
    EXPECT_EQ(dev.output, 1);
}

// Data length of each command the reader knows; a request of another length is refused before it acts, and a
// code outside the command tables is unknown. (The commands at their right lengths are tested below.)
TEST(Device, EveryKnownCommandRefusesAnyOtherDataLength)
{
    // Two commands come in two lengths. 0x86 takes 4 bytes for a single word or 15 for the long
    // form, and 0x8D takes 5 bytes (password and EAS state) or 17 (a write selected by EPC). A
    // command added to the model needs an entry here, or the loop below expects UnknownCommand for
    // it.
    const std::map<uint8_t, std::vector<size_t>> lengths = {
        {0x20, {1}}, {0x21, {0}},  {0x22, {0}}, {0x25, {2}},  {0x26, {0}},     {0x27, {1}},  {0x28, {0}},
        {0x2D, {1}}, {0x40, {1}},  {0x43, {0}}, {0x44, {0}},  {0x60, {0}},     {0x61, {1}},  {0x62, {2}},
        {0x63, {9}}, {0x64, {10}}, {0x65, {1}}, {0x66, {1}},  {0x67, {5}},     {0x68, {1}},  {0x80, {1}},
        {0x81, {3}}, {0x82, {2}},  {0x83, {4}}, {0x84, {1}},  {0x85, {3}},     {0x86, {4, 15}},
        {0x8C, {16}}, {0x8D, {5, 17}}, {0x8E, {0}},
    };
    for (int code = 0; code < 256; ++code) {
        // For 0x87 the right length is 3 plus twice the word count, so a fixed list cannot
        // describe it. Gen2RangeAndParameterChecks sends one with too few data bytes.
        if (code == 0x87)
            continue;   // its length follows the word count in the data
        const auto known = lengths.find(uint8_t(code));
        // Twenty goes beyond the longest listed length, 17, so too long is tried as well as too
        // short for every code in the table.
        for (size_t n = 0; n <= 20; ++n) {
            if (known != lengths.end() &&
                std::find(known->second.begin(), known->second.end(), n) != known->second.end())
                continue;
            // Both kinds of tag are in the field, so a refusal cannot come from a missing tag. The
            // new device keeps one combination from influencing the next.
            Device dev;
            dev.addBlankGen2Tag();
            dev.addBlankIsoTag();
            // An unlisted code must answer UnknownCommand at every length, including 0. A listed
            // one must answer BadParameter, which shows that the length is judged before the
            // all-zero data is acted on.
            EXPECT_EQ(statusOf(dev, rq(uint8_t(code), Bytes(n, 0))),
                      known == lengths.end() ? status::UnknownCommand : status::BadParameter)
                << std::hex << code << " with " << std::dec << n << " bytes";
        }
    }
}

// Selector 4 stands for 115200 and 3 for 57600. Selector 9 is refused and must leave 57600 in
// force, and the reset goes to 9600 rather than to the rate used before the last change.
TEST(Device, BaudRateChangesAfterTheReplyAndResetGoesBackTo9600)
{
    Device dev;
    EXPECT_EQ(dev.baudRate(), 9600);
    EXPECT_EQ(run(dev, fromHex("0A FF 03 20 04 D0")), Bytes{0});
    EXPECT_EQ(dev.baudRate(), 115200);
    EXPECT_EQ(run(dev, rq(0x20, {3})), Bytes{0});
    EXPECT_EQ(dev.baudRate(), 57600);
    EXPECT_EQ(run(dev, rq(0x20, {9})), Bytes{status::BadParameter});
    EXPECT_EQ(dev.baudRate(), 57600);
    run(dev, rq(0x21));
    EXPECT_EQ(dev.baudRate(), 9600);
}

// Two blank tags must differ in both TID and EPC, since later tests tell tags apart by them.
TEST(Gen2Tag, BlankTagsAndEpcBytes)
{
    Gen2Tag a = Gen2Tag::blank(1), b = Gen2Tag::blank(2);
    EXPECT_EQ(a.reserved.size(), 4u);
    EXPECT_EQ(a.epcBytes().size(), 12u);
    // The second word of the EPC bank is the PC, whose top five bits give the EPC length in words.
    // Six words are the twelve bytes checked above.
    EXPECT_EQ(a.epc[1] >> 11, 6);
    EXPECT_EQ(a.tid[0] >> 8, 0xE2);
    EXPECT_NE(a.tid, b.tid);
    EXPECT_NE(a.epcBytes(), b.epcBytes());

    a.setEpcBytes(epc12(0x30));
    EXPECT_EQ(a.epcBytes(), epc12(0x30));
    // Word 0 of the bank is the stored CRC. It is kept here so that the check below can show that
    // setEpcBytes works it out anew for the shorter EPC.
    const uint16_t crc = a.epc[0];
    a.setEpcBytes(Bytes{0x12, 0x34, 0x56, 0x78});   // 32-bit EPC: the PC says 2 words
    EXPECT_EQ(a.epc[1] >> 11, 2);
    EXPECT_EQ(a.epcBytes(), (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_NE(a.epc[0], crc);
    a.setAccessPassword(0x11223344);
    a.setKillPassword(0x55667788);
    // The reserved bank holds the kill password in words 0 and 1 and the access password in words
    // 2 and 3, high word first. 0x11223344 thus ends up as 0x1122, 0x3344.
    EXPECT_EQ(a.reserved, (std::vector<uint16_t>{0x5566, 0x7788, 0x1122, 0x3344}));
}

// The requests have lengths the reader accepts, so NoTag is the answer to the empty field and not
// to a malformed request. Gen2 and ISO commands are both covered.
TEST(Device, EmptyFieldAnswersNoTagToEveryTagCommand)
{
    Device dev;
    const Bytes requests[] = {
        rq(0x85, {1, 2, 6}), fastWrite(1, 2, epc12(0)), rq(0x86, {1, 2, 0x12, 0x34}), rq(0x82, {1, 2}),
        rq(0x83, {0, 0, 0, 1}), rq(0x81, {0, 0x12, 0x34}), rq(0x84, {6}), rq(0x8E),
        rq(0x62, {8, 1}), rq(0x68, {0}), rq(0x65, {8}), rq(0x66, {8}),
    };
    for (const Bytes &r : requests)
        EXPECT_EQ(statusOf(dev, r), status::NoTag) << toHex(r);
    // An inventory finding nothing is no error: it reports zero tags.
    EXPECT_EQ(run(dev, rq(0x80, {0})), (Bytes{0, 0}));
    // The ISO inventory 0x60 follows the same rule as 0x80: status 0 and a count of 0.
    EXPECT_EQ(run(dev, rq(0x60)), (Bytes{0, 0}));
}

// Writes through four commands and reads the result back through 0x85. EPC writes start at word 2
// because words 0 and 1 of that bank hold the CRC and the PC.
TEST(Device, Gen2WriteAndReadBack)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, fastWrite(1, 2, epc12(0xA0))), 0);
    Bytes r = run(dev, fromHex("0A FF 05 85 01 02 06 64"));
    ASSERT_EQ(r.size(), 14u);   // status, leading byte, 12 EPC bytes
    EXPECT_EQ(Bytes(r.begin() + 2, r.end()), epc12(0xA0));
    // The model lists the EPC after each write to the EPC; tests use the list to see what was
    // written even when the tag has left the field.
    EXPECT_EQ(dev.writtenEpcs, std::vector<Bytes>{epc12(0xA0)});

    // TID read: six words starting with the E2 class byte.
    r = run(dev, rq(0x85, {2, 0, 6}));
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(r[2], 0xE2);

    // Word write, block write, user bank.
    EXPECT_EQ(statusOf(dev, rq(0x86, {3, 4, 0xBE, 0xEF})), 0);
    // Bank 3, first word 5, two words, four data bytes. It continues right behind the word written
    // at 4, so the read of words 4 to 6 below returns the results of both commands in one reply.
    EXPECT_EQ(statusOf(dev, rq(0x87, {3, 5, 2, 1, 2, 3, 4})), 0);
    EXPECT_EQ(run(dev, rq(0x85, {3, 4, 3})), (Bytes{0, 1, 0xBE, 0xEF, 1, 2, 3, 4}));
    // 0x81 writes EPC word index 0 = bank word 2.
    EXPECT_EQ(statusOf(dev, rq(0x81, {0, 0x55, 0x66})), 0);
    // The second byte went to the same word, so bytes 0 and 1 of the EPC are now 55 66.
    EXPECT_EQ(dev.gen2[0].tag.epcBytes()[0], 0x55);
    // The fast write and the 0x81 write each added an entry. The two writes to the user bank did
    // not.
    EXPECT_EQ(dev.writtenEpcs.size(), 2u);
}

// OutOfRange is for a valid bank whose words do not reach far enough, BadParameter for values or
// lengths that no tag could satisfy, and Locked for words that exist but may not be written.
TEST(Device, Gen2RangeAndParameterChecks)
{
    Device dev;
    dev.addBlankGen2Tag();
    // The rows can share one tag because none of them changes it: the single accepted row is a
    // read. EPC index 254 would be bank word 256, which is 0 if cut to eight bits; it has to be
    // refused and not land on the CRC.
    struct Case { Bytes request; uint8_t expect; } cases[] = {
        {rq(0x85, {1, 2, 7}), status::OutOfRange},         // EPC bank has 8 words
        {rq(0x85, {3, 31, 2}), status::OutOfRange},        // user has 32 words
        {rq(0x85, {3, 31, 1}), status::Ok},
        {rq(0x85, {4, 0, 1}), status::BadParameter},       // no bank 4
        {rq(0x85, {3, 0, 0}), status::BadParameter},       // count 0
        {rq(0x85, {3, 0}), status::BadParameter},          // short request
        {fastWrite(1, 3, epc12(1)), status::OutOfRange},   // 6 words from word 3 leave the bank
        {rq(0x86, {1, 2, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), status::BadParameter},   // count 7
        {rq(0x87, {3, 0, 2, 1, 2, 3}), status::BadParameter},   // fewer data bytes than the count says
        {rq(0x86, {1, 0, 0x12, 0x34}), status::Locked},    // the stored CRC is not writable
        {rq(0x86, {2, 0, 0x12, 0x34}), status::Locked},    // TID is permalocked
        {rq(0x81, {6, 0x12, 0x34}), status::OutOfRange},   // EPC word 6 is bank word 8
        {rq(0x81, {254, 0x12, 0x34}), status::OutOfRange},
        {rq(0x82, {4, 0}), status::BadParameter},
        {rq(0x82, {1, 4}), status::BadParameter},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusOf(dev, c.request), c.expect) << toHex(c.request);
    // A refused write must not be listed either.
    EXPECT_TRUE(dev.writtenEpcs.empty());
}

// Lock rules: (lock state of the EPC area, access password) -> may the EPC be written?
struct LockCase {
    // The name doubles as the test's name in the suite, so it has to be unique and consist of
    // letters, digits and underscores.
    const char *name;
    // State set for the EPC area before the write is tried.
    LockState state;
    // Access password of the tag. The write command has no field for one, so a value other than 0
    // leaves the tag unsecured for that command.
    uint32_t access;
    uint8_t writeStatus;
};

// Makes a failure message show the case name instead of the raw bytes of the structure.
inline void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class Gen2LockWrite : public ::testing::TestWithParam<LockCase> {};

// Checks the status and the tag itself: a refused write must leave the former EPC whole, not just
// report an error.
TEST_P(Gen2LockWrite, EpcWriteObeysTheLockState)
{
    const LockCase c = GetParam();
    Device dev;
    Gen2Tag &t = dev.addBlankGen2Tag();
    // The index is the area number used by the lock command 0x82, where 1 is the EPC area. The
    // state is set directly, so this test does not depend on that command.
    t.lock[1] = c.state;
    t.setAccessPassword(c.access);
    const Bytes before = t.epcBytes();
    EXPECT_EQ(statusOf(dev, fastWrite(1, 2, epc12(0x40))), c.writeStatus);
    EXPECT_EQ(dev.gen2[0].tag.epcBytes(), c.writeStatus == 0 ? epc12(0x40) : before);
}

// A plain lock stops the write when the access password is not 0; with password 0 the tag counts
// as secured and the write goes through. A permanent lock refuses even then, and a permanent
// unlock allows the write whatever the password.
INSTANTIATE_TEST_SUITE_P(
    Rules, Gen2LockWrite,
    ::testing::Values(LockCase{"Unlocked", LockState::Unlocked, 0, 0},
                      LockCase{"UnlockedWithPassword", LockState::Unlocked, 0x1234, 0},
                      LockCase{"PermaUnlockedWithPassword", LockState::PermaUnlocked, 0x1234, 0},
                      // secured without a password
                      LockCase{"LockedWithoutPassword", LockState::Locked, 0, 0},
                      // would need the password
                      LockCase{"LockedWithPassword", LockState::Locked, 0x1234, status::Locked},
                      LockCase{"PermaLocked", LockState::PermaLocked, 0, status::Locked}),
    [](const ::testing::TestParamInfo<LockCase> &i) { return std::string(i.param.name); });

// Lock command transitions: from state, lock type -> status and resulting state.
struct LockCmdCase {
    // The lock types, as the rows below show: 0 unlocks, 1 unlocks for good, 2 locks and 3 locks
    // for good.
    LockState from;
    uint8_t type;
    uint8_t expectStatus;
    LockState to;
};

// This suite is instantiated without a name generator, so this text is what identifies a case in
// the output, for example From0Type2 when the first state has the value 0.
inline void PrintTo(const LockCmdCase &c, std::ostream *os)
{
    *os << "From" << int(c.from) << "Type" << int(c.type);
}

class Gen2LockCommand : public ::testing::TestWithParam<LockCmdCase> {};

// Repeats each transition for all four areas, with a new tag each time, because the rules must not
// depend on the area.
TEST_P(Gen2LockCommand, PermanentStatesCannotChange)
{
    const LockCmdCase c = GetParam();
    for (uint8_t area = 0; area < 4; ++area) {
        Device dev;
        Gen2Tag &t = dev.addBlankGen2Tag();
        t.lock[area] = c.from;
        EXPECT_EQ(run(dev, makeRequest(0xFF, 0x82, {area, c.type})), Bytes{c.expectStatus}) << int(area);
        EXPECT_EQ(dev.gen2[0].tag.lock[area], c.to) << int(area);
    }
}

// Asking a permanently locked area for the permanent lock again succeeds, since nothing would
// change. Moving from one permanent state to the other is refused, and a refusal leaves the state
// as it was.
INSTANTIATE_TEST_SUITE_P(
    Transitions, Gen2LockCommand,
    ::testing::Values(LockCmdCase{LockState::Unlocked, 2, 0, LockState::Locked},
                      LockCmdCase{LockState::Locked, 0, 0, LockState::Unlocked},
                      LockCmdCase{LockState::Unlocked, 3, 0, LockState::PermaLocked},
                      LockCmdCase{LockState::Unlocked, 1, 0, LockState::PermaUnlocked},
                      LockCmdCase{LockState::PermaLocked, 0, status::Locked, LockState::PermaLocked},
                      LockCmdCase{LockState::PermaLocked, 3, 0, LockState::PermaLocked},
                      LockCmdCase{LockState::PermaUnlocked, 2, status::Locked, LockState::PermaUnlocked},
                      LockCmdCase{LockState::PermaUnlocked, 3, status::Locked, LockState::PermaUnlocked}));

// The order of steps is the point. Locking alone does not stop the writes while the access
// password is 0; giving the tag a password does. From then on the same kind of write answers
// Locked, and the command that would undo the lock answers BadPassword.
TEST(Device, LockThenAccessPasswordThenWriteFails)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, rq(0x82, {1, 2})), 0);                    // lock the EPC area
    EXPECT_EQ(statusOf(dev, fastWrite(1, 2, epc12(1))), 0);           // still secured: access password 0
    EXPECT_EQ(statusOf(dev, rq(0x87, {0, 2, 2, 0x12, 0x34, 0x56, 0x78})), 0);   // access password
    // The block write went to words 2 and 3 of bank 0, the access password half, and the four
    // bytes are read high byte first.
    EXPECT_EQ(dev.gen2[0].tag.accessPassword(), 0x12345678u);
    EXPECT_EQ(statusOf(dev, fastWrite(1, 2, epc12(2))), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x82, {1, 0})), status::BadPassword);  // lock needs the secured state too
    EXPECT_EQ(dev.gen2[0].tag.epcBytes(), epc12(1));
    // Counts the first write alone; the refused one is not listed. The password write went to
    // another bank.
    EXPECT_EQ(dev.writtenEpcs.size(), 1u);
}

// Unlike the other banks, the reserved bank is protected against reading as well, since it holds
// the passwords.
TEST(Device, LockedReservedBankRefusesReads)
{
    Device dev;
    Gen2Tag &t = dev.addBlankGen2Tag();
    t.setAccessPassword(0xCAFE);
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 0, 4})), 0);
    // The state is set in the model because the lock command would answer BadPassword now that the
    // tag has an access password.
    dev.gen2[0].tag.lock[0] = LockState::Locked;
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 0, 4})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x86, {0, 2, 0, 0})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x85, {1, 2, 6})), 0);                 // other banks stay readable
    // With the password back at 0 a plain lock would give way again. The permanent one must still
    // refuse the read.
    dev.gen2[0].tag.lock[0] = LockState::PermaLocked;
    dev.gen2[0].tag.setAccessPassword(0);
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 0, 4})), status::Locked);
}

// Every bank and password under every lock state, with the tag secured (access password 0) or not: its writes,
// and for the passwords its reads too; the EPC, TID and user banks stay readable whatever their bits.
struct FieldUnderLock {
    const char *name;
    uint8_t bank, ptr;                 // the word the test reads and writes
    LockState Gen2Tag::*bits;          // nullptr: lock[bank]
};

TEST(Device, EveryBankAndPasswordObeysEveryLockState)
{
    const FieldUnderLock fields[] = {{"kill", 0, 1, &Gen2Tag::killLock}, {"access", 0, 3, nullptr},
                                     {"epc", 1, 3, nullptr},             {"tid", 2, 5, nullptr},
                                     {"user", 3, 0, nullptr}};
    struct Rule {
        LockState state;
        bool openOk, securedOk;
    };
    const Rule rules[] = {{LockState::Unlocked, true, true},
                          {LockState::Locked, false, true},
                          {LockState::PermaUnlocked, true, true},
                          {LockState::PermaLocked, false, false}};
    for (const FieldUnderLock &f : fields)
        for (const Rule &rule : rules)
            for (bool secured : {false, true}) {
                Device dev;
                Gen2Tag &t = dev.addBlankGen2Tag();
                t.lock = {LockState::Unlocked, LockState::Unlocked, LockState::Unlocked, LockState::Unlocked};
                if (f.bits) {
                    t.*f.bits = rule.state;
                } else {
                    t.lock[f.bank] = rule.state;
                }
                // The access password's last word stays as it is so the state holds through the write.
                if (!secured)
                    t.setAccessPassword(0x00010000);
                const bool allowed = secured ? rule.securedOk : rule.openOk;
                const std::string what = std::string(f.name) + " " + lockStateName(rule.state) +
                                         (secured ? " secured" : " open");
                const uint16_t before = (*t.bank(f.bank))[f.ptr];
                const Bytes read = run(dev, rq(0x85, {f.bank, f.ptr, 1}));
                const bool readable = f.bank != 0 || allowed;
                ASSERT_FALSE(read.empty()) << what;
                EXPECT_EQ(read[0], readable ? status::Ok : status::Locked) << what;
                if (readable) {
                    EXPECT_EQ(read, (Bytes{0, dev.antenna, uint8_t(before >> 8), uint8_t(before)})) << what;
                }
                EXPECT_EQ(statusOf(dev, rq(0x86, {f.bank, f.ptr, 0x5A, 0xA5})), allowed ? status::Ok : status::Locked)
                    << what;
                EXPECT_EQ((*dev.gen2[0].tag.bank(f.bank))[f.ptr], allowed ? 0x5AA5 : before) << what;
            }
}

// The lock command on every area from every state with every type, secured or not: refused outside the secured
// state, a permanent state never changed into another; the reserved area sets both passwords' bits.
TEST(Device, LockCommandOnEveryAreaStateAndType)
{
    const LockState states[] = {LockState::Unlocked, LockState::Locked, LockState::PermaUnlocked,
                                LockState::PermaLocked};
    const LockState byType[] = {LockState::Unlocked, LockState::PermaUnlocked, LockState::Locked,
                                LockState::PermaLocked};
    for (uint8_t area = 0; area < 4; ++area)
        for (LockState from : states)
            for (uint8_t type = 0; type < 4; ++type)
                for (bool secured : {false, true}) {
                    Device dev;
                    Gen2Tag &t = dev.addBlankGen2Tag();
                    t.lock = {LockState::Unlocked, LockState::Unlocked, LockState::Unlocked, LockState::Unlocked};
                    t.lock[area] = from;
                    if (area == 0)
                        t.killLock = from;
                    if (!secured)
                        t.setAccessPassword(0x00000001);
                    const bool permanent = from == LockState::PermaLocked || from == LockState::PermaUnlocked;
                    const uint8_t want = !secured                          ? status::BadPassword
                                         : permanent && byType[type] != from ? status::Locked
                                                                             : status::Ok;
                    const LockState after = want == status::Ok ? byType[type] : from;
                    const std::string what = "area " + std::to_string(area) + " from " + lockStateName(from) +
                                             " type " + std::to_string(type) + (secured ? " secured" : " open");
                    EXPECT_EQ(statusOf(dev, rq(0x82, {area, type})), want) << what;
                    const Gen2Tag &now = dev.gen2[0].tag;
                    EXPECT_EQ(now.lock[area], after) << what;
                    EXPECT_EQ(now.killLock, area == 0 ? after : LockState::Unlocked) << what;
                    for (uint8_t other = 0; other < 4; ++other) {
                        if (other != area) {
                            EXPECT_EQ(now.lock[other], LockState::Unlocked) << what << " area " << int(other);
                        }
                    }
                }
}

// The two passwords of the reserved area: a permanent state of either one refuses the whole command.
TEST(Device, ReservedAreaLockChangesBothPasswordsOrNeither)
{
    Device dev;
    Gen2Tag &t = dev.addBlankGen2Tag();
    t.killLock = LockState::PermaUnlocked;
    EXPECT_EQ(statusOf(dev, rq(0x82, {0, 2})), status::Locked);
    EXPECT_EQ(dev.gen2[0].tag.lock[0], LockState::Unlocked);
    EXPECT_EQ(statusOf(dev, rq(0x82, {0, 1})), status::Ok);
    EXPECT_EQ(dev.gen2[0].tag.lock[0], LockState::PermaUnlocked);
    // A read or write across both passwords needs both.
    dev.gen2[0].tag.killLock = LockState::PermaLocked;
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 0, 4})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 2, 2})), status::Ok);
    EXPECT_EQ(statusOf(dev, rq(0x87, {0, 1, 2, 1, 2, 3, 4})), status::Locked);
    EXPECT_EQ(dev.gen2[0].tag.reserved, (std::vector<uint16_t>{0, 0, 0, 0}));
}

// The steps of a password lock in their order leave a tag this reader can no longer rewrite nor read the
// passwords of; written first, the password locks the station out of the next step.
TEST(Device, PasswordLockStepsInOrderAndOutOfOrder)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, rq(0x82, {1, 2})), status::Ok);
    EXPECT_EQ(statusOf(dev, rq(0x82, {0, 2})), status::Ok);
    EXPECT_EQ(statusOf(dev, rq(0x87, {0, 2, 2, 0x12, 0x34, 0x56, 0x78})), status::Ok);
    EXPECT_EQ(dev.gen2[0].tag.lockText(), "RESERVED=0000000012345678 LOCK=secured,secured,secured,never,open");
    EXPECT_EQ(statusOf(dev, rq(0x81, {0, 0xE2, 0x80})), status::Locked);   // the EPC's first word
    EXPECT_EQ(statusOf(dev, rq(0x85, {0, 2, 2})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x87, {0, 2, 2, 0, 0, 0, 0})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x82, {1, 0})), status::BadPassword);

    Device early;
    early.addBlankGen2Tag();
    EXPECT_EQ(statusOf(early, rq(0x87, {0, 2, 2, 0x12, 0x34, 0x56, 0x78})), status::Ok);
    EXPECT_EQ(statusOf(early, rq(0x82, {1, 2})), status::BadPassword);
    EXPECT_EQ(statusOf(early, fastWrite(1, 2, epc12(3))), status::Ok);   // the EPC stays open
}

// A kill password of 0 means the tag cannot be killed, so a request carrying 0 is refused although
// the values match. Later a password that differs in its last byte alone is refused too.
TEST(Device, KillNeedsTheRightNonZeroPassword)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, rq(0x83, {0, 0, 0, 0})), status::BadPassword);   // zero kill password
    dev.gen2[0].tag.setKillPassword(0x01020304);
    EXPECT_EQ(statusOf(dev, rq(0x83, {0, 0, 0, 0})), status::BadPassword);
    EXPECT_EQ(statusOf(dev, rq(0x83, {1, 2, 3, 5})), status::BadPassword);
    EXPECT_EQ(statusOf(dev, rq(0x83, {1, 2, 3, 4})), 0);
    // The killed tag stays in the model's list and is marked, but it answers neither a read nor an
    // inventory.
    EXPECT_TRUE(dev.gen2[0].tag.killed);
    EXPECT_EQ(statusOf(dev, rq(0x85, {1, 2, 6})), status::NoTag);
    EXPECT_EQ(run(dev, rq(0x80, {0})), (Bytes{0, 0}));
}

// Commands without an EPC in them act on the first tag of a fixed field; 0x8C and the long form of
// 0x8D name their tag by its EPC.
TEST(Device, SeveralTagsSingleTagCommandsActOnTheFirstAndSelectByEpc)
{
    Device dev;
    dev.addBlankGen2Tag().setEpcBytes(epc12(0x10));
    dev.addBlankGen2Tag().setEpcBytes(epc12(0x20));
    Bytes r = run(dev, rq(0x85, {1, 2, 6}));
    EXPECT_EQ(Bytes(r.begin() + 2, r.end()), epc12(0x10));

    // 0x8C: parameter, EPC, bank, pointer, count.
    Bytes sel{0};
    Bytes e = epc12(0x20);
    sel.insert(sel.end(), e.begin(), e.end());
    Bytes readSel = sel;
    readSel.insert(readSel.end(), {3, 0, 1});
    // The selected read takes 1 + 12 + 3 = 16 data bytes. The reply is the status, the leading
    // byte and one word, still 0 in the second tag.
    EXPECT_EQ(run(dev, rq(0x8C, readSel)), (Bytes{0, 1, 0, 0}));
    Bytes writeSel = sel;
    writeSel.insert(writeSel.end(), {3, 0, 0xAB, 0xCD});
    EXPECT_EQ(statusOf(dev, rq(0x8D, writeSel)), 0);
    // The write must reach the second tag and leave the first alone; checking one of them would
    // not show a write that went to both.
    EXPECT_EQ(dev.gen2[1].tag.user[0], 0xABCD);
    EXPECT_EQ(dev.gen2[0].tag.user[0], 0);
    // Byte 0 is the parameter, so index 1 is the first EPC byte. 0x20 becomes 0xDF, which neither
    // tag has.
    readSel[1] ^= 0xFF;   // no tag has this EPC
    EXPECT_EQ(statusOf(dev, rq(0x8C, readSel)), status::NoTag);
}

// A tag whose EAS is off gives no alarm, so 0x8E answers NoTag although a tag is there. The short
// form of 0x8D carries four password bytes, high byte first, and then the new state.
TEST(Device, EasChangeAndAlarm)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, rq(0x8E)), status::NoTag);
    EXPECT_EQ(statusOf(dev, rq(0x8D, {0, 0, 0, 0, 1})), 0);
    Bytes r = run(dev, fromHex("0A FF 02 8E 67"));
    ASSERT_EQ(r.size(), 10u);   // status and 9 bytes
    EXPECT_EQ(r[0], 0);
    dev.gen2[0].tag.setAccessPassword(0x10203040);
    // Password 0 was accepted while the tag had none. Now it is wrong, and the state stays on
    // until the right password comes.
    EXPECT_EQ(statusOf(dev, rq(0x8D, {0, 0, 0, 0, 0})), status::BadPassword);
    EXPECT_EQ(statusOf(dev, rq(0x8D, {0x10, 0x20, 0x30, 0x40, 0})), 0);
    EXPECT_FALSE(dev.gen2[0].tag.eas);
}

// The parameter is the EPC length in words: 4 leaves an EPC of 8 zero bytes. The length is read
// back through the PC, so this also shows that the PC was changed.
TEST(Device, InitEpcSetsLengthAndZeroes)
{
    Device dev;
    dev.addBlankGen2Tag();
    EXPECT_EQ(statusOf(dev, rq(0x84, {4})), 0);
    EXPECT_EQ(dev.gen2[0].tag.epcBytes(), Bytes(8, 0));
    EXPECT_EQ(statusOf(dev, rq(0x84, {40})), status::BadParameter);
}

// An inventory fills the tag buffer and 0x40 hands it out piece by piece; the device remembers how
// far the fetch has come. The seeds are 12 apart, so the 17 EPCs have no byte in common and a
// record out of order would be noticed.
TEST(Device, InventoryFillsBufferAndFetchHandsOutSevenRecordsAReply)
{
    Device dev;
    for (int i = 0; i < 17; ++i)
        dev.addBlankGen2Tag().setEpcBytes(epc12(uint8_t(i * 12)));
    EXPECT_EQ(run(dev, fromHex("0A FF 03 80 00 74")), (Bytes{0, 17}));
    EXPECT_EQ(run(dev, fromHex("0A FF 02 43 B2")), (Bytes{0, 17}));
    // 17 records are handed out as 7 + 7 + 3. The fourth fetch finds nothing left and still
    // answers status 0.
    const size_t expectK[] = {7, 7, 3, 0};
    int seen = 0;
    for (size_t k : expectK) {
        Bytes r = run(dev, fromHex("0A FF 03 40 08 AC"));
        // Status and count, then 34 bytes a record: 240 bytes for seven. An eighth record would
        // make it 274, more than the one-byte length of a frame can state.
        ASSERT_EQ(r.size(), 2 + 34 * k);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], k);
        for (size_t j = 0; j < k; ++j, ++seen) {
            const uint8_t *rec = r.data() + 2 + 34 * j;
            // A record is two leading bytes, the second being the EPC length in bytes, followed by
            // a fixed area of 32. A 12-byte EPC leaves 20 bytes of it at zero.
            EXPECT_EQ(rec[0], 4);
            EXPECT_EQ(rec[1], 12);
            EXPECT_EQ(Bytes(rec + 2, rec + 14), epc12(uint8_t(seen * 12)));
            EXPECT_EQ(Bytes(rec + 14, rec + 34), Bytes(20, 0));
        }
    }
    EXPECT_EQ(seen, 17);
    // A new inventory starts the fetch again from the first record.
    run(dev, rq(0x80, {0}));
    // Seven again and not zero: the inventory moved the fetch position back to the start.
    EXPECT_EQ(run(dev, rq(0x40, {8})).at(1), 7);
    // Clearing empties the buffer itself, so both the count and the next fetch report 0 records.
    EXPECT_EQ(run(dev, fromHex("0A FF 02 44 B1")), Bytes{0});
    EXPECT_EQ(run(dev, rq(0x43)), (Bytes{0, 0}));
    EXPECT_EQ(run(dev, rq(0x40, {8})), (Bytes{0, 0}));
}

// The delay is counted from the time given when the tag is added, and the end of it is inclusive:
// at 499 ms the field is empty, at 500 ms the tag answers.
TEST(Device, TagAppearsAfterItsDelay)
{
    Device dev;
    const Clock::time_point t0 = Clock::now();
    dev.addBlankGen2Tag(500, t0);
    EXPECT_EQ(run(dev, rq(0x85, {1, 2, 6}), t0 + std::chrono::milliseconds(499)).at(0), status::NoTag);
    EXPECT_EQ(run(dev, rq(0x85, {1, 2, 6}), t0 + std::chrono::milliseconds(500)).at(0), 0);
}

// An EPC write takes the tag away and a blank one comes after the swap time. The write at 10 ms
// makes the field empty until 310 ms.
TEST(Device, OperatorModeSwapsInAFreshTagAfterEachEpcWrite)
{
    Options o;
    o.operatorSwapMs = 300;
    Device dev(o);
    const Clock::time_point t0 = Clock::now();
    dev.addBlankGen2Tag(0, t0);
    const Bytes firstTid = dev.gen2[0].tag.tidBytes();
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };

    // Writing the user bank is no EPC write: the tag stays.
    EXPECT_EQ(run(dev, rq(0x86, {3, 0, 1, 2}), at(0)).at(0), 0);
    EXPECT_EQ(run(dev, rq(0x85, {3, 0, 1}), at(1)).at(0), 0);

    EXPECT_EQ(run(dev, fastWrite(1, 2, epc12(1)), at(10)).at(0), 0);
    // Gone at once, empty field until the new tag arrives.
    EXPECT_EQ(run(dev, rq(0x85, {1, 2, 6}), at(11)).at(0), status::NoTag);
    // This write falls into the gap between two tags, so it finds none. Its EPC must not turn up
    // in the list of written EPCs at the end.
    EXPECT_EQ(run(dev, fastWrite(1, 2, epc12(2)), at(200)).at(0), status::NoTag);
    Bytes r = run(dev, rq(0x85, {2, 0, 6}), at(310));
    ASSERT_EQ(r.at(0), 0);
    // A different TID shows that another tag is lying there, not the old one erased.
    EXPECT_NE(Bytes(r.begin() + 2, r.end()), firstTid);
    r = run(dev, rq(0x85, {1, 2, 6}), at(311));
    EXPECT_NE(Bytes(r.begin() + 2, r.end()), epc12(1));   // blank, not the written EPC

    EXPECT_EQ(run(dev, fastWrite(1, 2, epc12(3)), at(320)).at(0), 0);
    EXPECT_EQ(dev.writtenEpcs, (std::vector<Bytes>{epc12(1), epc12(3)}));
    // The taken tag is no longer in the list. The one entry is the next tag, which is due at 620
    // ms.
    EXPECT_EQ(dev.gen2.size(), 1u);
}

// The operator's model, in the model's own time.
namespace {

using std::chrono::milliseconds;

// The number stands in the last four bytes, high byte first, behind eight zeros: 1000001 ends in
// 00 0F 42 41. Different numbers give different EPCs.
Bytes epcOfSerial(uint32_t n)
{
    return Bytes{0, 0, 0, 0, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

// Inventory: the number of tags answering at `at`.
int inventoryCount(Device &dev, Clock::time_point at) { return run(dev, rq(0x80, {0}), at).at(1); }

// The TID of the tag answering a read at `at` (empty when none answers).
Bytes tidRead(Device &dev, Clock::time_point at)
{
    // Bank 2 from word 0, six words. The status and the leading byte are cut off, which leaves the
    // 12 TID bytes.
    const Bytes r = run(dev, rq(0x85, {2, 0, 6}), at);
    return r.at(0) == status::Ok ? Bytes(r.begin() + 2, r.end()) : Bytes{};
}

// Keeps the order of the tags, and duplicates too, so callers can compare sequences and look for
// repeats.
std::vector<Bytes> tids(const std::vector<Gen2Tag> &tags)
{
    std::vector<Bytes> out;
    for (const Gen2Tag &t : tags)
        out.push_back(t.tidBytes());
    return out;
}

// Arrival delay of the fresh tag(s) after each of `swaps` EPC writes in operator mode.
std::vector<int> swapDelays(const Options &o, int swaps)
{
    // Measures delays without waiting: the fresh tag is put into the model's list at the moment of
    // the write, with its arrival time already fixed. The delay is that time minus the time of the
    // write.
    Device dev(o);
    Clock::time_point t = Clock::now();
    dev.addBlankGen2Tag(0, t);
    std::vector<int> delays;
    for (int i = 0; i < swaps; ++i) {
        EXPECT_EQ(run(dev, fastWrite(1, 2, epcOfSerial(uint32_t(i))), t).at(0), status::Ok);
        EXPECT_EQ(dev.gen2.size(), 1u);
        const Clock::time_point arrives = dev.gen2.back().appearsAt;
        delays.push_back(int(std::chrono::duration_cast<milliseconds>(arrives - t).count()));
        // Jumps to the arrival, so the next write finds a tag. Written any earlier it would answer
        // NoTag and cause no swap.
        t = arrives;
    }
    return delays;
}

}  // namespace

// Runs 40 rounds of read, write and swap and then compares the history with what the reads saw
// along the way.
TEST(Operator, EveryTagItHandsOverHasItsOwnTidAndTheHistoryKeepsThemInOrder)
{
    Options o;
    o.operatorSwapMs = 10;
    Device dev(o);
    Clock::time_point t = Clock::now();
    dev.addBlankGen2Tag(0, t);
    std::vector<Bytes> readTids;
    for (uint32_t i = 0; i < 40; ++i) {
        // The TID has to be read before the write, because the write takes the tag out of the
        // field at once.
        readTids.push_back(tidRead(dev, t));
        ASSERT_EQ(run(dev, fastWrite(1, 2, epcOfSerial(i)), t).at(0), status::Ok);
        // Exactly the swap time, after which the next tag is there.
        t += milliseconds(10);
    }
    const std::vector<Gen2Tag> history = dev.tagHistory(t);
    // 40 written tags and the fresh one lying there now, each with its own TID, as the reads saw them.
    ASSERT_EQ(history.size(), 41u);
    std::vector<Bytes> all = tids(history);
    // The last tag in the history has not been read yet, so it is left out of the comparison.
    EXPECT_EQ(std::vector<Bytes>(all.begin(), all.end() - 1), readTids);
    std::sort(all.begin(), all.end());
    // Sorting brings equal TIDs next to each other, and std::unique returns the end when it found
    // none to drop. The order was compared before this, since sorting loses it.
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(history[i].epcBytes(), epcOfSerial(i)) << i;
    EXPECT_EQ(history.back().epcBytes(), dev.gen2.at(0).tag.epcBytes());
    // A tag still on its way is not in the history yet.
    ASSERT_EQ(run(dev, fastWrite(1, 2, epcOfSerial(99)), t).at(0), status::Ok);
    // The write took away the tag that was already counted, and its successor is due 10 ms later.
    // So the history stays at 41 at this moment and grows to 42 on the arrival.
    EXPECT_EQ(dev.tagHistory(t).size(), 41u);
    EXPECT_EQ(dev.tagHistory(t + milliseconds(10)).size(), 42u);
}

// Serials are counted up from firstSerial. Starting a million apart leaves room for far more swaps
// than the five made here before the ranges could meet.
TEST(Operator, SimulatorsWithDistinctFirstSerialsHandOutDistinctTids)
{
    // Two simulators standing for two stations: real tags never share a TID.
    std::vector<Bytes> seen;
    for (uint32_t first : {1u, 1000001u}) {
        Options o;
        o.operatorSwapMs = 10;
        o.firstSerial = first;
        Device dev(o);
        Clock::time_point t = Clock::now();
        dev.addBlankGen2Tag(0, t);
        // The first tag handed out is the one with serial firstSerial itself, not the one after
        // it.
        EXPECT_EQ(dev.gen2.at(0).tag.tid, Gen2Tag::blank(first).tid);
        for (uint32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(run(dev, fastWrite(1, 2, epcOfSerial(first + i)), t).at(0), status::Ok);
            t += milliseconds(10);
        }
        for (const Bytes &tid : tids(dev.tagHistory(t)))
            seen.push_back(tid);
    }
    // Six tags from each simulator: the first one and one for each of the five writes.
    ASSERT_EQ(seen.size(), 12u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// Without jitter each delay is exactly the swap time. With it, a random share of up to
// operatorJitterMs is added, so a swap comes later than the base time but not sooner.
TEST(Operator, JitterAddsASeededRandomDelayToEachSwap)
{
    Options o;
    o.operatorSwapMs = 100;
    const std::vector<int> steady = swapDelays(o, 50);
    EXPECT_EQ(steady, std::vector<int>(50, 100));

    o.operatorJitterMs = 60;
    o.seed = 5;
    const std::vector<int> slow = swapDelays(o, 300);
    // Both ends are meant to be reached: 100 + 0 and 100 + 60. The seed is fixed, so whether 300
    // swaps reach them does not vary from run to run.
    EXPECT_EQ(*std::min_element(slow.begin(), slow.end()), 100);
    EXPECT_EQ(*std::max_element(slow.begin(), slow.end()), 160);
    EXPECT_EQ(swapDelays(o, 300), slow);   // the seed makes the run repeatable
    o.seed = 6;
    EXPECT_NE(swapDelays(o, 300), slow);
}

// Two tags arrive at 100 ms and one of them is taken a further swap time later, at 200 ms. Which
// tag answers and which one leaves depends on the seed, so twenty seeds are tried.
TEST(Operator, TwoTagsArriveTogetherAndOneIsTakenAwayASwapLater)
{
    Options o;
    o.operatorSwapMs = 100;
    o.doubleTagRate = 1;
    // With the swap on write the write at 150 ms would take tags out of the field and upset the
    // count at 199 ms.
    o.operatorSwapOnWrite = false;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        o.seed = seed;
        Device dev(o);
        const Clock::time_point t0 = Clock::now();
        auto at = [&](int ms) { return t0 + milliseconds(ms); };
        dev.swapTag(t0);
        EXPECT_EQ(inventoryCount(dev, at(99)), 0);
        EXPECT_EQ(inventoryCount(dev, at(100)), 2);
        // A write while both lie there goes into one of them, as on a real reader.
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x70)), at(150)).at(0), status::Ok);
        auto inField = dev.gen2InField(at(150));
        ASSERT_EQ(inField.size(), 2u);
        // Two bools that differ are an exclusive or: exactly one of the tags holds the written
        // EPC, neither both nor none.
        EXPECT_NE(inField[0]->epcBytes() == epc12(0x70), inField[1]->epcBytes() == epc12(0x70)) << seed;
        EXPECT_EQ(inventoryCount(dev, at(199)), 2);
        EXPECT_EQ(inventoryCount(dev, at(200)), 1);
        EXPECT_EQ(dev.tagHistory(at(200)).size(), 2u);   // the one taken away was in the field all the same
    }
}

// While two tags lie there, chance decides which one answers. The time stays at the arrival for
// all commands, so neither tag leaves during the test.
TEST(Operator, WithTwoTagsThereCommandsGoToEitherOfThem)
{
    Options o;
    o.operatorSwapMs = 100;
    o.doubleTagRate = 1;
    o.operatorSwapOnWrite = false;
    o.seed = 11;
    Device dev(o);
    const Clock::time_point t0 = Clock::now(), both = t0 + milliseconds(100);
    dev.swapTag(t0);
    std::map<Bytes, int> answered;
    for (int i = 0; i < 40; ++i)
        ++answered[tidRead(dev, both)];
    // A read that got no answer would add the empty TID as a third key, so this size also shows
    // that every read was answered.
    ASSERT_EQ(answered.size(), 2u);   // each TID answered some of the reads
    for (const auto &[tid, count] : answered)
        EXPECT_GE(count, 5) << toHex(tid);
    // Writes spread over both tags the same way.
    for (uint8_t i = 0; i < 20; ++i)
        ASSERT_EQ(run(dev, rq(0x86, {3, i, 0, 1}), both).at(0), status::Ok);
    const auto inField = dev.gen2InField(both);
    ASSERT_EQ(inField.size(), 2u);
    // The 20 writes put a 1 into words 0 to 19 of the user bank, one word each. A tag with at
    // least one of these has taken part.
    for (Gen2Tag *t : inField)
        EXPECT_GT(std::count(t->user.begin(), t->user.begin() + 20, 1), 0);
    // A fixed field of two tags: the first answers, unless randomAnswer asks for a real reader's choice.
    for (bool random : {false, true}) {
        Options f;
        f.randomAnswer = random;
        Device dev2(f);
        dev2.addBlankGen2Tag(0, t0);
        dev2.addBlankGen2Tag(0, t0);
        std::set<Bytes> seen;
        for (int i = 0; i < 20; ++i)
            seen.insert(tidRead(dev2, t0));
        // Over 20 reads the random choice has to show both tags, the fixed choice just one.
        EXPECT_EQ(seen.size(), random ? 2u : 1u);
        if (!random) {
            // The fixed choice has to be the first tag added, not just the same one every time.
            EXPECT_EQ(*seen.begin(), dev2.gen2[0].tag.tidBytes());
        }
    }
}

// Each round swaps, waits for the arrival and counts. 300 doubles are expected in 1000 swaps, and
// the bounds leave 60 on either side; with the fixed seed the outcome is the same on every run.
TEST(Operator, DoubleTagRateIsTheShareOfSwapsWithTwoTags)
{
    Options o;
    o.operatorSwapMs = 10;
    o.doubleTagRate = 0.3;
    o.operatorSwapOnWrite = false;
    o.seed = 3;
    Device dev(o);
    Clock::time_point t = Clock::now();
    int doubles = 0;
    for (int i = 0; i < 1000; ++i) {
        dev.swapTag(t);
        t += milliseconds(10);
        // Counted at the arrival, before the second tag of a pair is due to be taken a swap time
        // later.
        const int n = inventoryCount(dev, t);
        ASSERT_TRUE(n == 1 || n == 2) << n;
        doubles += n == 2;
    }
    EXPECT_GT(doubles, 240);
    EXPECT_LT(doubles, 360);
}

// With the option off, a write leaves the tag where it is, and swapTag alone moves the field on.
// Commands keep reaching the same tag, which can be written again.
TEST(Operator, WithoutSwapOnWriteTheTagStaysUntilTheSwapIsAskedFor)
{
    Options o;
    o.operatorSwapMs = 50;
    o.operatorSwapOnWrite = false;
    Device dev(o);
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + milliseconds(ms); };
    dev.addBlankGen2Tag(0, t0);
    const Bytes firstTid = tidRead(dev, at(0));
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x11)), at(1)).at(0), status::Ok);
    // The written tag lies there long after a swap would have taken it.
    EXPECT_EQ(tidRead(dev, at(5000)), firstTid);
    Bytes r = run(dev, rq(0x85, {1, 2, 6}), at(5000));
    EXPECT_EQ(Bytes(r.begin() + 2, r.end()), epc12(0x11));
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x22)), at(5001)).at(0), status::Ok);   // written over

    dev.swapTag(at(6000));
    // The old tag is gone at the very moment of the swap, and the new one comes 50 ms later, at
    // 6050.
    EXPECT_EQ(tidRead(dev, at(6000)), Bytes{});
    const Bytes secondTid = tidRead(dev, at(6050));
    ASSERT_FALSE(secondTid.empty());
    EXPECT_NE(secondTid, firstTid);
    const std::vector<Gen2Tag> history = dev.tagHistory(at(6050));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].tidBytes(), firstTid);
    EXPECT_EQ(history[0].epcBytes(), epc12(0x22));   // as it left the field
    EXPECT_EQ(history[1].tidBytes(), secondTid);
    // Both writes to the first tag are listed, although its history entry shows the second EPC
    // alone.
    EXPECT_EQ(dev.writtenEpcs, (std::vector<Bytes>{epc12(0x11), epc12(0x22)}));

    // Swap on write can be switched on while the model runs.
    dev.operatorSwapOnWrite = true;
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x33)), at(6100)).at(0), status::Ok);
    // The tag written after the switch is gone at once; the third tag is due at 6150 and is then
    // counted in the history.
    EXPECT_EQ(tidRead(dev, at(6100)), Bytes{});
    EXPECT_EQ(dev.tagHistory(at(6150)).size(), 3u);
}

// The dwell is the time a written tag remains before the swap begins. Written at 10 ms, it leaves
// at 310 and the fresh tag arrives at 360.
TEST(Operator, AWrittenTagStaysForTheDwellAndIsSwappedOnce)
{
    Options o;
    o.operatorSwapMs = 50;
    o.operatorDwellMs = 300;
    Device dev(o);
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + milliseconds(ms); };
    dev.addBlankGen2Tag(0, t0);
    const Bytes firstTid = tidRead(dev, at(0));
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x11)), at(10)).at(0), status::Ok);
    // Still there to be read back until the dwell is over.
    EXPECT_EQ(tidRead(dev, at(309)), firstTid);
    // A second write meanwhile lands in the same tag and does not bring a second fresh tag.
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x22)), at(200)).at(0), status::Ok);
    // The dwell runs from the first write: 10 + 300. Counted from the second write at 200 ms, the
    // tag would still be there until 500.
    EXPECT_EQ(inventoryCount(dev, at(310)), 0);
    EXPECT_EQ(inventoryCount(dev, at(359)), 0);
    EXPECT_EQ(inventoryCount(dev, at(360)), 1);
    EXPECT_NE(tidRead(dev, at(360)), firstTid);
    // Much later there is still one tag and the history below has two, so the second write did not
    // start a swap of its own.
    EXPECT_EQ(inventoryCount(dev, at(2000)), 1);
    const std::vector<Gen2Tag> history = dev.tagHistory(at(2000));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].epcBytes(), epc12(0x22));
}

// Clearing at 100 ms also drops the tag due at 500 ms. It was not in the field at any time, so the
// history at 1000 ms has two entries, in the order the tags were added.
TEST(Operator, ClearingTheFieldKeepsItsTagsInTheHistory)
{
    Device dev;
    const Clock::time_point t0 = Clock::now();
    dev.addBlankGen2Tag(0, t0).setEpcBytes(epc12(1));
    dev.addBlankGen2Tag(0, t0).setEpcBytes(epc12(2));
    dev.addBlankGen2Tag(500, t0);   // never arrives
    dev.clearField(t0 + milliseconds(100));
    const std::vector<Gen2Tag> history = dev.tagHistory(t0 + milliseconds(1000));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].epcBytes(), epc12(1));
    EXPECT_EQ(history[1].epcBytes(), epc12(2));
}

// A stray tag is one the operator does not see: it takes the EPC write in place of the tag on the
// antenna. The host gets status 0 although its own tag is unchanged.
TEST(ShopFloor, AStrayTagTakesAnUnselectedEpcWriteAndLeaves)
{
    Options o;
    o.operatorSwapMs = 50;
    o.strayTagRate = 1;
    Device dev(o);
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + milliseconds(ms); };
    dev.addBlankGen2Tag(0, t0);
    // A copy, not a reference, so the later comparisons are made with the tag as it was before the
    // writes.
    const Gen2Tag lying = dev.gen2[0].tag;
    // Other banks are not EPC writes a stray tag could take.
    EXPECT_EQ(run(dev, rq(0x86, {3, 0, 1, 2}), at(0)).at(0), status::Ok);
    EXPECT_EQ(dev.strayTags(), 0);

    // Confirmed to the host, but the tag on the antenna is untouched and stays: the operator saw no write.
    ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x40)), at(1)).at(0), status::Ok);
    EXPECT_EQ(dev.strayTags(), 1);
    EXPECT_EQ(inventoryCount(dev, at(2)), 1);
    EXPECT_EQ(tidRead(dev, at(2)), lying.tidBytes());
    EXPECT_EQ(dev.gen2InField(at(2)).front()->epcBytes(), lying.epcBytes());
    // Ten swap times later the tag is still there: a write that went to a stray tag starts no
    // swap.
    EXPECT_EQ(inventoryCount(dev, at(500)), 1);
    // The stray tag holds the EPC, in the history and in the written EPCs.
    const std::vector<Gen2Tag> history = dev.tagHistory(at(500));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].epcBytes(), epc12(0x40));
    EXPECT_NE(history[1].tidBytes(), lying.tidBytes());
    EXPECT_EQ(dev.writtenEpcs, (std::vector<Bytes>{epc12(0x40)}));

    // One EPC word (0x81) and a block write to the EPC bank are taken the same way.
    ASSERT_EQ(run(dev, rq(0x81, {0, 0x12, 0x34}), at(600)).at(0), status::Ok);
    ASSERT_EQ(run(dev, rq(0x87, {1, 2, 1, 0x56, 0x78}), at(601)).at(0), status::Ok);
    // Each of the three kinds of EPC write has added one stray tag, while the tag lying there
    // still has its first EPC.
    EXPECT_EQ(dev.strayTags(), 3);
    EXPECT_EQ(dev.gen2InField(at(602)).front()->epcBytes(), lying.epcBytes());
}

TEST(ShopFloor, AStrayTagMeetsAWriteSelectedByEpcButDoesNotTakeIt)
{
    Options o;
    o.strayTagRate = 1;
    o.operatorSwapMs = 50;
    Device dev(o);
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + milliseconds(ms); };
    dev.addBlankGen2Tag(0, t0).setEpcBytes(epc12(1));
    // The last word first: not yet an EPC written, for the history or the operator.
    ASSERT_EQ(run(dev, selectedEpcWrite(epc12(1), 7, 0x1234), at(1)).at(0), status::Ok);
    EXPECT_EQ(dev.strayTags(), 1);
    Bytes expected = epc12(1);
    expected[10] = 0x12;
    expected[11] = 0x34;
    EXPECT_TRUE(dev.writtenEpcs.empty());
    // The first word last: the EPC is written.
    ASSERT_EQ(dev.gen2InField(at(1)).size(), 1u);
    const Bytes tid = dev.gen2InField(at(1)).front()->tidBytes();
    ASSERT_EQ(run(dev, selectedEpcWrite(expected, 2, 0xABCD), at(1)).at(0), status::Ok);
    EXPECT_EQ(dev.strayTags(), 2);
    expected[0] = 0xAB;
    expected[1] = 0xCD;
    EXPECT_EQ(dev.writtenEpcs, (std::vector<Bytes>{expected}));
    // The tag meant holds the EPC; the passing tags kept their own.
    // (The history also holds the fresh tag the operator laid down after the write.)
    const std::vector<Gen2Tag> history = dev.tagHistory(at(500));
    EXPECT_EQ(history.size(), 4u);
    int holding = 0;
    for (const Gen2Tag &t : history) {
        if (t.epcBytes() == expected) {
            ++holding;
            EXPECT_EQ(t.tidBytes(), tid);
        }
    }
    EXPECT_EQ(holding, 1);
    // The operator saw the tag written and took it away.
    ASSERT_EQ(dev.gen2InField(at(500)).size(), 1u);
    EXPECT_NE(dev.gen2InField(at(500)).front()->tidBytes(), tid);
    // Selected by an EPC no tag holds: refused, and nothing is written.
    EXPECT_NE(run(dev, selectedEpcWrite(epc12(9), 2, 0x1111), at(600)).at(0), status::Ok);
    EXPECT_EQ(dev.writtenEpcs.size(), 1u);
}

// A host writes word by word from the last word and stops before the first one (the reply to the word before it seemed
// to refuse it). When the first word was the tag's already, the tag holds the whole EPC: the host's read of its TID
// afterwards (selected by the EPC, or of the one tag there) is what the lamp follows, and the operator takes the tag.
TEST(Operator, AnEpcWholeWithoutItsFirstWordIsTakenAtItsReadBack)
{
    for (const bool byEpc : {true, false}) {
        SCOPED_TRACE(byEpc ? "read selected by the EPC" : "read of the one tag there");
        Options o;
        o.operatorSwapMs = 50;
        o.operatorDwellMs = 300;
        Device dev(o);
        const Clock::time_point t0 = Clock::now();
        auto at = [&](int ms) { return t0 + milliseconds(ms); };
        dev.addBlankGen2Tag(0, t0).setEpcBytes(epc12(1));
        auto readBack = [&](const Bytes &epc, int ms) {
            return byEpc ? run(dev, tidReadBy(epc), at(ms)).at(0) : run(dev, rq(0x85, {2, 0, 6}), at(ms)).at(0);
        };
        // A read before any write is no read-back.
        ASSERT_EQ(readBack(epc12(1), 1), status::Ok);
        Bytes whole = epc12(1);
        whole[11] = 0x99;
        ASSERT_EQ(run(dev, selectedEpcWrite(epc12(1), 7, uint16_t(whole[10] << 8 | whole[11])), at(2)).at(0), status::Ok);
        EXPECT_TRUE(dev.writtenEpcs.empty());
        ASSERT_EQ(dev.gen2InField(at(3)).size(), 1u);
        EXPECT_EQ(dev.gen2InField(at(3)).front()->epcBytes(), whole);
        if (byEpc) {
            // Read by an EPC it no longer holds: nothing.
            EXPECT_NE(readBack(epc12(1), 4), status::Ok);
            EXPECT_TRUE(dev.writtenEpcs.empty());
        }
        // The read-back: written once, and the operator swaps the tag.
        ASSERT_EQ(readBack(whole, 5), status::Ok);
        ASSERT_EQ(readBack(whole, 6), status::Ok);
        EXPECT_EQ(dev.writtenEpcs, (std::vector<Bytes>{whole}));
        const std::vector<Gen2Tag *> later = dev.gen2InField(at(500));
        ASSERT_EQ(later.size(), 1u);
        EXPECT_NE(later.front()->epcBytes(), whole);
    }
}

// At a rate of 0.2, 200 of 1000 writes are expected, with 50 allowed either way. The list keeps
// which writes were taken, so two runs are compared write by write and not just by their totals.
TEST(ShopFloor, StrayTagRateIsTheShareOfEpcWritesAndFollowsTheSeed)
{
    auto strays = [](uint64_t seed) {
        Options o;
        o.strayTagRate = 0.2;
        o.seed = seed;
        Device dev(o);
        const Clock::time_point t = Clock::now();
        dev.addBlankGen2Tag(0, t);
        std::vector<bool> taken;
        for (int i = 0; i < 1000; ++i) {
            // The reply does not tell whether a stray tag took the write, so the counter is
            // compared before and after it.
            const int before = dev.strayTags();
            EXPECT_EQ(run(dev, fastWrite(1, 2, epcOfSerial(uint32_t(i))), t).at(0), status::Ok);
            taken.push_back(dev.strayTags() > before);
        }
        return taken;
    };
    const std::vector<bool> a = strays(7);
    const long n = std::count(a.begin(), a.end(), true);
    EXPECT_GT(n, 150);
    EXPECT_LT(n, 250);
    EXPECT_EQ(strays(7), a);
    EXPECT_NE(strays(8), a);
}

namespace {

// The TIDs answering an inventory and a TID read, millisecond by millisecond from `from` to `to`: each distinct
// stretch once, as (TID or empty, count of tags).
std::vector<std::pair<Bytes, int>> stretches(Device &dev, Clock::time_point t0, int from, int to)
{
    // The end `to` is not included. A new entry is added when the TID or the count changes, so a
    // tag present for 20 ms and then nothing for 50 ms give two entries and not seventy.
    std::vector<std::pair<Bytes, int>> out;
    for (int ms = from; ms < to; ++ms) {
        const Clock::time_point at = t0 + milliseconds(ms);
        // Both questions are asked for the same instant, so an entry cannot mix two states of the
        // field.
        const std::pair<Bytes, int> now{tidRead(dev, at), inventoryCount(dev, at)};
        if (out.empty() || out.back() != now)
            out.push_back(now);
    }
    return out;
}

}  // namespace

// Follows a put-back from the write to the end. The order of the seven stretches is checked, not
// the length of each, and five seeds are tried.
TEST(ShopFloor, AWrittenTagIsLaidBackAloneBeforeTheFreshTag)
{
    Options o;
    o.operatorSwapMs = 50;
    o.operatorDwellMs = 20;
    o.putBackRate = 1;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        o.seed = seed;
        Device dev(o);
        const Clock::time_point t0 = Clock::now();
        dev.addBlankGen2Tag(0, t0);
        const Bytes written = dev.gen2[0].tag.tidBytes();
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x50)), t0).at(0), status::Ok);
        // Written, taken after the dwell, the fresh tag; the hand takes it off and lays the written one down
        // alone; nothing; the fresh one again.
        const auto seen = stretches(dev, t0, 0, 1000);
        // The states are written, empty, fresh, empty, written, empty, fresh. The empty one
        // between two tags shows that they do not lie there together.
        ASSERT_EQ(seen.size(), 7u) << seed;
        EXPECT_EQ(seen[0], std::make_pair(written, 1));
        EXPECT_EQ(seen[1], std::make_pair(Bytes{}, 0));
        const Bytes fresh = seen[2].first;
        EXPECT_FALSE(fresh.empty());
        EXPECT_NE(fresh, written);
        EXPECT_EQ(seen[3], std::make_pair(Bytes{}, 0));
        EXPECT_EQ(seen[4], std::make_pair(written, 1));
        EXPECT_EQ(seen[5], std::make_pair(Bytes{}, 0));
        EXPECT_EQ(seen[6], std::make_pair(fresh, 1));
        // The rate is 1, but one write brings one put-back; the tag's return does not cause
        // another.
        EXPECT_EQ(dev.putBacks(), 1);
        // Laid back, the written tag still holds its EPC; the history has each tag once.
        const std::vector<Gen2Tag> history = dev.tagHistory(t0 + milliseconds(1000));
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].tidBytes(), written);
        EXPECT_EQ(history[0].epcBytes(), epc12(0x50));
        EXPECT_EQ(history[1].tidBytes(), fresh);
    }
}

// A put-back is still to come when a new write changes the situation. The two blocks write to the
// fresh tag before the put-back and to the old tag after it.
TEST(ShopFloor, APutBackGivesWayToWrites)
{
    Options o;
    o.operatorSwapMs = 50;
    o.putBackRate = 1;
    o.seed = 3;
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + milliseconds(ms); };
    {
        // The fresh tag written at once: the operator takes it, as any written tag; no put-back.
        Device dev(o);
        dev.addBlankGen2Tag(0, t0);
        const Bytes first = dev.gen2[0].tag.tidBytes();
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x60)), at(0)).at(0), status::Ok);
        const Bytes fresh = tidRead(dev, at(50));
        ASSERT_FALSE(fresh.empty());
        ASSERT_NE(fresh, first);
        // Without a dwell the fresh tag is there at 50 ms. Writing it 1 ms later, before the first
        // tag is laid back, must call the planned put-back off.
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x61)), at(51)).at(0), status::Ok);
        for (int ms = 52; ms < 1000; ++ms)
            ASSERT_NE(tidRead(dev, at(ms)), first) << ms;   // the first tag is not laid back any more
    }
    {
        // The tag laid back is written over: it is taken away, and the fresh tag comes back after it.
        Device dev(o);
        dev.addBlankGen2Tag(0, t0);
        const Bytes first = dev.gen2[0].tag.tidBytes();
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x60)), at(0)).at(0), status::Ok);
        // Stays at -1 if the first tag does not come back within the search, which the ASSERT_GE
        // after the loop turns into a failure.
        int back = -1;
        Bytes fresh;
        // The moment of the put-back is not assumed but looked for, millisecond by millisecond.
        // Any other tag seen on the way is remembered as the fresh one.
        for (int ms = 50; ms < 500 && back < 0; ++ms) {
            const Bytes tid = tidRead(dev, at(ms));
            if (tid == first)
                back = ms;
            else if (!tid.empty())
                fresh = tid;
        }
        ASSERT_GE(back, 50);
        // Keeps the write below from bringing a put-back of its own, which would add stretches to
        // the two expected.
        dev.putBackRate = 0;
        ASSERT_EQ(run(dev, fastWrite(1, 2, epc12(0x62)), at(back)).at(0), status::Ok);
        // Taken away at once (no dwell here), then the fresh tag, alone.
        const auto seen = stretches(dev, t0, back, back + 1000);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], std::make_pair(Bytes{}, 0));
        EXPECT_EQ(seen[1].second, 1);
        // The comparison is made only if the search saw the fresh tag before the first one
        // returned.
        if (!fresh.empty()) {
            EXPECT_EQ(seen[1].first, fresh);
        }
        // Keyed by TID, so a tag listed twice would count once here; what matters is which EPC
        // each tag ends up with. The first tag has to hold the second write, 0x62.
        std::map<Bytes, Bytes> history;
        for (const Gen2Tag &t : dev.tagHistory(at(back + 1000)))
            history[t.tidBytes()] = t.epcBytes();
        EXPECT_EQ(history.size(), 2u);
        EXPECT_EQ(history[first], epc12(0x62));
    }
}

// One long sequence on two ISO tags. Later steps rely on earlier ones, above all on byte 0x12,
// which is written, then overwritten and finally locked.
TEST(Device, IsoTagCommands)
{
    Device dev;
    IsoTag &t = dev.addBlankIsoTag();
    // A copy of the ID, so that the rest of the test does not need the reference `t` after a
    // second tag has been added.
    const std::array<uint8_t, 8> id = t.id;
    dev.addBlankIsoTag();
    EXPECT_EQ(run(dev, fromHex("0A FF 02 60 95")), (Bytes{0, 2}));
    Bytes r = run(dev, rq(0x40, {8}));
    // Status and count, then two records of 34 bytes. The ID follows the two leading bytes of its
    // record, so the first one is at index 4.
    ASSERT_EQ(r.size(), 2u + 68);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 12), Bytes(id.begin(), id.end()));

    EXPECT_EQ(run(dev, fromHex("0A FF 04 62 12 34 4B")), Bytes{0});
    r = run(dev, fromHex("0A FF 03 68 10 7C"));   // single-tag read from 0x10
    // Status, one antenna byte and eight bytes of memory from the start address on.
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[4], 0x34);   // status, antenna, then bytes 0x10, 0x11, 0x12

    // The eight ID bytes and one address are the 9 data bytes of 0x63. Adding a value below makes
    // the 10 bytes that 0x64 needs.
    Bytes withId(id.begin(), id.end());
    withId.push_back(0x12);
    r = run(dev, rq(0x63, withId));
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[2], 0x34);
    withId.push_back(0x77);
    EXPECT_EQ(statusOf(dev, rq(0x64, withId)), 0);
    EXPECT_EQ(dev.iso[0].tag.memory[0x12], 0x77);

    // 0x66 asks whether a byte is locked and 0x65 locks it: the answer is 0 before and 1 after.
    // Locking the same byte a second time answers Locked.
    EXPECT_EQ(run(dev, fromHex("0A FF 03 66 12 7C")), (Bytes{0, 0}));
    EXPECT_EQ(run(dev, fromHex("0A FF 03 65 12 7D")), Bytes{0});
    EXPECT_EQ(run(dev, rq(0x66, {0x12})), (Bytes{0, 1}));
    EXPECT_EQ(statusOf(dev, rq(0x65, {0x12})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x62, {0x12, 0})), status::Locked);
    EXPECT_EQ(statusOf(dev, rq(0x62, {0x02, 0})), status::Locked);   // ID bytes
    EXPECT_EQ(statusOf(dev, rq(0x67, {0x10, 1, 2, 3, 4})), status::Locked);   // covers 0x12
    EXPECT_EQ(statusOf(dev, fromHex("0A FF 07 67 08 11 22 33 44 D7")), 0);
    // The four-byte write needs a start address that is a multiple of four: 0x08 was accepted just
    // above, 0x09 is not.
    EXPECT_EQ(statusOf(dev, rq(0x67, {0x09, 1, 2, 3, 4})), status::BadParameter);
    // Eight bytes from 220 would run up to 227. The limit applies to the end of the read, not just
    // to its start.
    EXPECT_EQ(statusOf(dev, rq(0x68, {220})), status::OutOfRange);
    EXPECT_EQ(statusOf(dev, rq(0x65, {224})), status::OutOfRange);

    // 0x61 reads eight bytes from the start address of each tag.
    EXPECT_EQ(run(dev, fromHex("0A FF 03 61 08 8B")), (Bytes{0, 2}));
    // Like the Gen2 inventory, 0x61 answers with a count and leaves the data in the buffer. The
    // eight bytes begin behind the two leading bytes of each record, and the first four are those
    // written at 0x08.
    r = run(dev, rq(0x40, {8}));
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0x11, 0x22, 0x33, 0x44}));

    withId[0] ^= 0xFF;
    EXPECT_EQ(statusOf(dev, rq(0x64, withId)), status::NoTag);
}

// A receiver has to find frames again after bytes that belong to none. Every byte given up is
// counted as bad, and the good frame that follows must still come out whole.
TEST(FrameReader, ResynchronisesOnGarbage)
{
    FrameReader fr;
    const Bytes a = fromHex("0A FF 02 21 D4"), b = fromHex("0A FF 05 85 01 02 06 64");
    // The false head announces 0x40 bytes, a frame of 67. Waiting for all of them would hold back
    // the good frame behind it; instead its 3 bytes are dropped. A wrong checksum costs all 5
    // bytes of its frame.
    struct Case { const char *name; Bytes stream; int frames; int bad; } cases[] = {
        {"two frames", [&] { Bytes s = a; s.insert(s.end(), b.begin(), b.end()); return s; }(), 2, 0},
        {"garbage first", [&] { Bytes s{0x55, 0x0B, 0x00}; s.insert(s.end(), a.begin(), a.end()); return s; }(),
         1, 3},
        {"false head with big length", [&] { Bytes s{0x0A, 0x01, 0x40}; s.insert(s.end(), a.begin(), a.end());
                                             return s; }(), 1, 3},
        {"bad checksum then good", [&] { Bytes s = fromHex("0A FF 02 21 D5"); s.insert(s.end(), a.begin(), a.end());
                                         return s; }(), 1, 5},
    };
    for (const auto &c : cases) {
        FrameReader r;
        std::vector<Bytes> frames;
        for (uint8_t byte : c.stream)   // byte by byte, as a slow line delivers them
            for (auto &f : r.feed(&byte, 1))
                frames.push_back(f);
        EXPECT_EQ(int(frames.size()), c.frames) << c.name;
        EXPECT_EQ(r.badBytes(), c.bad) << c.name;
        for (auto &f : frames)
            EXPECT_TRUE(isValidRequest(f)) << c.name;
    }
    // A partial frame left alone is given up.
    Bytes part{0x0A, 0xFF, 0x05, 0x85};
    const Clock::time_point t0 = Clock::now();
    fr.feed(part.data(), part.size(), t0);
    // After 10 ms the rest may still be on its way, so the four bytes are kept. After 5 seconds
    // they are dropped and counted as bad.
    EXPECT_TRUE(fr.expire(t0 + std::chrono::milliseconds(10)).empty());
    EXPECT_EQ(fr.pending(), 4u);
    fr.expire(t0 + std::chrono::seconds(5));
    EXPECT_EQ(fr.pending(), 0u);
    EXPECT_EQ(fr.badBytes(), 4);
    // The partial frame announced 8 bytes in all. Had it been kept, the first 4 bytes of this
    // request would have been taken as its missing end.
    auto frames = fr.feed(a.data(), a.size(), t0 + std::chrono::seconds(6));
    EXPECT_EQ(frames.size(), 1u);
}

// apply() turns a reply into pieces, each with its bytes and a sending time in milliseconds. No
// piece at all means that the reader stays silent.
TEST(FaultInjector, EachKindShapesTheReply)
{
    const Bytes reply = makeReply(0xFF, 0, {0x1E, 0x02});   // 0B FF 04 00 1E 02 D2
    FaultInjector fi(7);
    auto one = [&](FaultKind k, int p = 0) { return fi.apply(Fault{k, p}, reply); };

    EXPECT_EQ(fi.apply(std::nullopt, reply).at(0).bytes, reply);
    EXPECT_TRUE(one(FaultKind::NoReply).empty());
    EXPECT_EQ(one(FaultKind::WrongHead).at(0).bytes.at(0), 0x0A);
    // The checksum is worked out again for the new status, so the frame is valid and the host sees
    // an error status rather than a damaged frame.
    Bytes bs = one(FaultKind::BadStatus, 9).at(0).bytes;
    EXPECT_EQ(bs[3], 9);
    uint8_t sum = 0;
    for (uint8_t x : bs)
        sum = uint8_t(sum + x);
    EXPECT_EQ(sum, 0);
    // Parameter 0 leaves the cut open, so only a shorter reply is required; 1 drops exactly the
    // last byte.
    EXPECT_LT(one(FaultKind::ShortReply).at(0).bytes.size(), reply.size());
    EXPECT_EQ(one(FaultKind::ShortReply, 1).at(0).bytes, Bytes(reply.begin(), reply.end() - 1));
    // A whole frame that says "done" without (all of) its results; a reply without results goes as it is.
    EXPECT_EQ(one(FaultKind::ShortResults).at(0).bytes, (Bytes{0x0B, 0xFF, 0x02, 0x00, 0xF4}));
    // The parameter is the number of result bytes kept, and length and checksum are made to fit:
    // 0B + FF + 03 + 00 + 1E + D5 is 0x200. Asking for 9 when there are 2 keeps none.
    EXPECT_EQ(one(FaultKind::ShortResults, 1).at(0).bytes, (Bytes{0x0B, 0xFF, 0x03, 0x00, 0x1E, 0xD5}));
    EXPECT_EQ(one(FaultKind::ShortResults, 9).at(0).bytes, (Bytes{0x0B, 0xFF, 0x02, 0x00, 0xF4}));
    EXPECT_EQ(fi.apply(Fault{FaultKind::ShortResults}, makeReply(0xFF, 4, {})).at(0).bytes, makeReply(0xFF, 4, {}));
    // Whether this fault costs the host its reply depends on the reply: one without results passes
    // unchanged and is not lost.
    EXPECT_TRUE(faultLosesReply(Fault{FaultKind::ShortResults}, reply));
    EXPECT_FALSE(faultLosesReply(Fault{FaultKind::ShortResults}, makeReply(0xFF, 0, {})));
    EXPECT_EQ(one(FaultKind::ZeroLength).at(0).bytes, (Bytes{0x0B, 0xFF, 0x00}));
    EXPECT_EQ(one(FaultKind::Delay, 250).at(0).atMs, 250);
    EXPECT_EQ(one(FaultKind::Late, 4000).at(0).atMs, 4000);
    auto split = one(FaultKind::Split, 40);
    ASSERT_GE(split.size(), 2u);
    Bytes joined;
    for (size_t i = 0; i < split.size(); ++i) {
        // The parameter is the pause between pieces: they leave at 0, 40, 80 ms and so on. Joined
        // in order they must give the reply unchanged.
        EXPECT_EQ(split[i].atMs, int(i) * 40);
        joined.insert(joined.end(), split[i].bytes.begin(), split[i].bytes.end());
    }
    EXPECT_EQ(joined, reply);
    Bytes g = one(FaultKind::Garbage, 6).at(0).bytes;
    ASSERT_EQ(g.size(), reply.size() + 6);
    EXPECT_EQ(Bytes(g.begin() + 6, g.end()), reply);
    // The garbage contains neither head byte, so it cannot be mistaken for the beginning of a
    // frame.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(g[i] != 0x0A && g[i] != 0x0B);
}

// A fault set for a command comes before one set for the next request, and random faults come
// last. Each pick uses up one of the count.
TEST(FaultInjector, PicksByCommandThenNextThenAtRandom)
{
    FaultInjector fi(1);
    fi.failCommand(0x85, {FaultKind::NoReply}, 2);
    fi.failNext({FaultKind::Delay, 10}, 1);
    // The command's own fault is taken here, so the one set by failNext is still waiting and goes
    // to the 0x21 request that follows.
    EXPECT_EQ(fi.pick(0x85)->kind, FaultKind::NoReply);
    EXPECT_EQ(fi.pick(0x21)->kind, FaultKind::Delay);
    EXPECT_FALSE(fi.pick(0x21));
    EXPECT_EQ(fi.pick(0x85)->kind, FaultKind::NoReply);
    EXPECT_FALSE(fi.pick(0x85));
    // A count of -1 does not run out; the fault stays until clear().
    fi.failCommand(0x86, {FaultKind::Garbage}, -1);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(fi.pick(0x86));
    fi.clear();
    EXPECT_FALSE(fi.pick(0x86));

    // Seeded random faults: same seed, same sequence; the rate is roughly kept.
    FaultInjector a(42, 0.3, {FaultKind::NoReply, FaultKind::Late}), b(42, 0.3, {FaultKind::NoReply, FaultKind::Late});
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
        auto fa = a.pick(0x21), fb = b.pick(0x21);
        // Both injectors are asked in step, so their random sequences have to agree at every
        // request, including those without a fault.
        ASSERT_EQ(fa.has_value(), fb.has_value());
        if (fa) {
            ++hits;
            EXPECT_EQ(fa->kind, fb->kind);
            EXPECT_TRUE(fa->kind == FaultKind::NoReply || fa->kind == FaultKind::Late);
        }
    }
    // 300 faults are expected at a rate of 0.3, with 100 allowed either way.
    EXPECT_GT(hits, 200);
    EXPECT_LT(hits, 400);
}

// The last argument gives parameters by kind. Split has no entry there, so its faults carry 0.
TEST(FaultInjector, RandomFaultsCarryTheParameterGivenForTheirKind)
{
    // The rate of 1.0 makes every pick return a fault, which the ASSERT in the loop relies on.
    FaultInjector fi(9, 1.0, {FaultKind::Late, FaultKind::Split}, {{FaultKind::Late, 530}});
    std::map<FaultKind, int> seen;
    for (int i = 0; i < 200; ++i) {
        auto f = fi.pick(0x86);
        ASSERT_TRUE(f);
        seen[f->kind] = f->param;
    }
    // Comparing the whole map also requires that both kinds came up within the 200 picks.
    EXPECT_EQ(seen, (std::map<FaultKind, int>{{FaultKind::Late, 530}, {FaultKind::Split, 0}}));
}

// Goes through the complete list of kinds, so a kind added later is checked too and is expected to
// lose the reply. Judged by kind alone, ShortResults counts as a loss.
TEST(FaultInjector, OnlyDelayAndSplitDeliverTheReply)
{
    for (FaultKind k : allFaultKinds())
        EXPECT_EQ(faultLosesReply(k), k != FaultKind::Delay && k != FaultKind::Split) << faultKindName(k);
}

// The two functions must be inverses for every kind; an unknown name gives an empty result and not
// some default kind.
TEST(FaultInjector, KindNamesRoundTrip)
{
    for (FaultKind k : allFaultKinds())
        EXPECT_EQ(faultKindFromName(faultKindName(k)), k);
    EXPECT_FALSE(faultKindFromName("bogus"));
}

// The limit comes from the one-byte length of the frame: status, antenna byte, 252 data bytes and
// the checksum make 255. One word more would need 257.
TEST(Device, LongestReadFillsTheWholeReplyFrame)
{
    Device dev;
    // A blank tag has 32 user words, so a read of 126 would be out of range before the frame limit
    // came into play.
    dev.addBlankGen2Tag().user.assign(200, 0xA55A);
    // Status, antenna byte and 126 words make a reply whose length byte is 255.
    Bytes r = run(dev, rq(0x85, {3, 0, 126}));
    ASSERT_EQ(r.size(), 2u + 2 * 126);
    EXPECT_EQ(r[0], status::Ok);
    EXPECT_EQ(r[2], 0xA5);
    EXPECT_EQ(r.back(), 0x5A);
    // The bank has 200 words, so 127 is refused because of the reply's size and not because of the
    // tag.
    EXPECT_EQ(statusOf(dev, rq(0x85, {3, 0, 127})), status::BadParameter);
    // The same limit for requests: 253 data bytes, command and checksum make a length of 255, and
    // with the three bytes in front the frame has 258.
    EXPECT_EQ(makeRequest(0xFF, 0x87, Bytes(253, 0)).size(), 258u);
}
