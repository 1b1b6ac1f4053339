// The Gen2 exports against the simulated reader's tag field: write, read back,
// lock rules, inventory and kill, over a pseudo-terminal and a loopback socket.
#include <algorithm>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "readersim/simulator.h"
#include "transport.h"

namespace {

using readersim::Device;
using readersim::Gen2Tag;
using readersim::LockState;
using readersim::SimulatedReader;
using Bytes = std::vector<uint8_t>;

const Bytes kEpc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x2A};
const Bytes kOtherEpc = {0xE2, 0x00, 0x00, 0x17, 0x22, 0x0B, 0x01, 0x44, 0x17, 0x10, 0x7E, 0x55};

class Field : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        readersim::Options options;
        if (GetParam() == Transport::Pty) {
            sim_ = SimulatedReader::startPty(options);
            ASSERT_EQ(CommOpen(&h_, sim_->devicePath().c_str()), 0u);
        } else {
            sim_ = SimulatedReader::startTcp(options);
            ASSERT_EQ(NetConnect(&h_, "127.0.0.1", sim_->port()), 0u);
        }
        sim_->withDevice([](Device &d) { d.addBlankGen2Tag(); });
    }

    void TearDown() override
    {
        if (GetParam() == Transport::Pty)
            CommClose(&h_);
        else
            NetDisconnect(&h_);
        sim_.reset();
    }

    // A refusal of the tag: no valid reply on the serial line, the reader's status over TCP.
    uint16_t Refused(uint8_t status) const
    {
        return GetParam() == Transport::Pty ? RL_ERR_NO_REPLY : status;
    }

    Bytes ReadWords(uint8_t bank, uint8_t pointer, uint8_t count, uint16_t *rc)
    {
        Bytes out(2 * count + 1, 0);
        *rc = Gen2Read(h_, bank, pointer, count, out.data(), 255);
        return Bytes(out.begin() + 1, out.end());  // the leading byte is not tag data
    }

    Gen2Tag FirstTag()
    {
        Gen2Tag copy;
        sim_->withDevice([&](Device &d) { copy = d.gen2.front().tag; });
        return copy;
    }

    std::unique_ptr<SimulatedReader> sim_;
    int32_t h_ = 0;
};

TEST_P(Field, WrittenEpcReadsBack)
{
    ASSERT_EQ(Gen2FastWrite(h_, 1, 2, 6, kEpc.data(), 255), 0u);
    uint16_t rc = 0;
    EXPECT_EQ(ReadWords(1, 2, 6, &rc), kEpc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(FirstTag().epcBytes(), kEpc);
    EXPECT_EQ(sim_->writtenEpcs(), std::vector<Bytes>{kEpc});
}

TEST_P(Field, TidReadsAsTheTagHoldsIt)
{
    const Bytes tid = FirstTag().tidBytes();
    ASSERT_GE(tid.size(), 8u);
    uint16_t rc = 0;
    EXPECT_EQ(ReadWords(2, 0, static_cast<uint8_t>(tid.size() / 2), &rc), tid);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(tid[0], 0xE2);  // allocation class
}

TEST_P(Field, LockedEpcIsWritableOnlyWithoutAccessPassword)
{
    ASSERT_EQ(Gen2LockTag(h_, 1, 2, 255), 0u);
    EXPECT_EQ(FirstTag().lock[1], LockState::Locked);
    // Access password 0: the tag is secured without one, so the locked EPC still takes a write.
    ASSERT_EQ(Gen2FastWrite(h_, 1, 2, 6, kEpc.data(), 255), 0u);

    // Access password (reserved words 2 and 3) non-zero: these commands carry none.
    ASSERT_EQ(Gen2Write(h_, 0, 2, 0x1234, 255), 0u);
    ASSERT_EQ(Gen2Write(h_, 0, 3, 0x5678, 255), 0u);
    EXPECT_EQ(FirstTag().accessPassword(), 0x12345678u);
    EXPECT_EQ(Gen2FastWrite(h_, 1, 2, 6, kOtherEpc.data(), 255), Refused(readersim::status::Locked));
    EXPECT_EQ(FirstTag().epcBytes(), kEpc);
    EXPECT_EQ(sim_->writtenEpcs(), std::vector<Bytes>{kEpc});
}

TEST_P(Field, PermalockedAreaCannotBeUnlocked)
{
    ASSERT_EQ(Gen2LockTag(h_, 3, 3, 255), 0u);
    EXPECT_EQ(Gen2LockTag(h_, 3, 0, 255), Refused(readersim::status::Locked));
    EXPECT_EQ(Gen2Write(h_, 3, 0, 0xAAAA, 255), Refused(readersim::status::Locked));
    EXPECT_EQ(FirstTag().lock[3], LockState::PermaLocked);
}

TEST_P(Field, InventoryOfTwoTags)
{
    sim_->withDevice([](Device &d) {
        d.gen2.front().tag.setEpcBytes(kEpc);
        d.addBlankGen2Tag().setEpcBytes(kOtherEpc);
    });
    std::vector<TagRecord> slots(2);
    int32_t count = -1;
    ASSERT_EQ(Gen2MultiTagIdentify(h_, &count, slots.data(), 0, 255), 0u);
    ASSERT_EQ(count, 2);
    std::set<Bytes> epcs;
    for (const TagRecord &r : slots) {
        EXPECT_EQ(r.type, 4);
        ASSERT_EQ(r.second, 12);  // this reader keeps the EPC length there
        epcs.insert(Bytes(r.data, r.data + 12));
    }
    EXPECT_EQ(epcs, (std::set<Bytes>{kEpc, kOtherEpc}));
}

TEST_P(Field, KilledTagLeavesTheField)
{
    sim_->withDevice([](Device &d) { d.addBlankGen2Tag(); });
    // Kill password in reserved words 0 and 1; a tag with kill password 0 cannot be killed.
    ASSERT_EQ(Gen2Write(h_, 0, 0, 0xDEAD, 255), 0u);
    ASSERT_EQ(Gen2Write(h_, 0, 1, 0xBEEF, 255), 0u);
    EXPECT_EQ(Gen2KillTag(h_, 0xDEADBEEE, 255), Refused(readersim::status::BadPassword));
    EXPECT_FALSE(FirstTag().killed);
    ASSERT_EQ(Gen2KillTag(h_, 0xDEADBEEF, 255), 0u);
    EXPECT_TRUE(FirstTag().killed);

    std::vector<TagRecord> slots(2);
    int32_t count = -1;
    ASSERT_EQ(Gen2MultiTagIdentify(h_, &count, slots.data(), 0, 255), 0u);
    EXPECT_EQ(count, 1);
}

TEST_P(Field, EmptyFieldIsRefused)
{
    sim_->withDevice([](Device &d) { d.clearField(); });
    uint16_t rc = 0;
    ReadWords(1, 2, 6, &rc);
    EXPECT_EQ(rc, Refused(readersim::status::NoTag));
    int32_t count = -1;
    TagRecord slot;
    EXPECT_EQ(Gen2MultiTagIdentify(h_, &count, &slot, 0, 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(count, -1);
}

// A reader that says "done" and leaves its results out: nothing is taken for them.
TEST_P(Field, ReplyWithoutItsResultsIsNoValidReply)
{
    const Bytes tid = FirstTag().tidBytes();
    const auto words = static_cast<uint8_t>(tid.size() / 2);
    const Bytes untouched(tid.size() + 1, 0xEE);
    sim_->failCommand(0x85, {readersim::FaultKind::ShortResults});
    Bytes out = untouched;
    EXPECT_EQ(Gen2Read(h_, 2, 0, words, out.data(), 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(out, untouched);

    sim_->failCommand(0x40, {readersim::FaultKind::ShortResults});
    int32_t count = -1;
    TagRecord slot{};
    EXPECT_EQ(Gen2MultiTagIdentify(h_, &count, &slot, 0, 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(count, -1);

    // Whole replies again: the TID as the tag holds it.
    ASSERT_EQ(Gen2Read(h_, 2, 0, words, out.data(), 255), 0u);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), tid);
}

INSTANTIATE_TEST_SUITE_P(Transports, Field, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport> &i) {
                             return std::string(TransportName(i.param));
                         });

}  // namespace
