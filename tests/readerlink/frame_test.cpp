// The frame core: request completion and checksum, the request builder of the
// command exports, and the reply checks of both transports on plain buffers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ReaderLink.h"
#include "command.h"
#include "ptypeer.h"
#include "serial_backend.h"
#include "tcp_backend.h"
#include "transact.h"

namespace {

unsigned Sum(const Bytes &b)
{
    unsigned s = 0;
    for (uint8_t x : b)
        s += x;
    return s % 256;
}

// Bytes 0 and last are the library's: whatever the caller left there is replaced.
TEST(Transact, CompletesHeadAndChecksumWhateverTheCallerLeft)
{
    struct Case {
        Bytes callerBuffer;  // as handed to Transact
        Bytes sent;
    };
    const std::vector<Case> cases = {
        {{0x00, 0xFF, 0x02, 0x21, 0x00}, {0x0A, 0xFF, 0x02, 0x21, 0xD4}},
        {{0x55, 0xFF, 0x02, 0x21, 0x77}, {0x0A, 0xFF, 0x02, 0x21, 0xD4}},
        {{0xFF, 0xFF, 0x04, 0x25, 0x0A, 0x01, 0xFF}, {0x0A, 0xFF, 0x04, 0x25, 0x0A, 0x01, 0xC3}},
        {{0x0B, 0xFF, 0x03, 0x20, 0x04, 0x13}, {0x0A, 0xFF, 0x03, 0x20, 0x04, 0xD0}},
        {{0x0A, 0x00, 0x02, 0x00, 0x00}, {0x0A, 0x00, 0x02, 0x00, 0xF4}},
    };
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    for (const Case &c : cases) {
        peer.push(PeerAction::reply(ReplyFrame(0)));
        Bytes request = c.callerBuffer;
        std::vector<uint8_t> reply(kReplyAreaSize);
        EXPECT_EQ(Transact(h, request.data(), reply.data(), int(request.size())), ExchangeOutcome::Ok);
        EXPECT_EQ(request, c.sent);
        EXPECT_EQ(Sum(request), 0u);
    }
    ASSERT_TRUE(peer.waitForRequests(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(peer.requests()[i], cases[i].sent);
    CommClose(&h);
}

TEST(Transact, HandleZeroIsNoConnectionOnBothTransports)
{
    for (int32_t mode : {int32_t(kTransportSerial), int32_t(kTransportTcp)}) {
        TransportMode = mode;
        Bytes request = {0, 0xFF, 0x02, 0x21, 0};
        std::vector<uint8_t> reply(kReplyAreaSize, 0x5A);
        EXPECT_EQ(Transact(0, request.data(), reply.data(), 5), ExchangeOutcome::NoConnection);
        EXPECT_EQ(reply, std::vector<uint8_t>(kReplyAreaSize, 0x5A));
    }
}

TEST(Command, BuildsTheFrameMostSignificantByteFirst)
{
    Command c(0x83, 0x07);
    c.dword(0x11223344).word(0xA1B2).byte(0x5C).bytes(Bytes{1, 2}.data(), 2).zeros(3);
    Bytes got(c.request(), c.request() + 4 + 4 + 2 + 1 + 2 + 3);
    // The length byte is filled in when the command runs; a run on handle 0
    // sends nothing but frames the request.
    EXPECT_EQ(c.run(0), ExchangeOutcome::NoConnection);
    got = Bytes(c.request(), c.request() + c.length());
    EXPECT_EQ(c.length(), 17);
    EXPECT_EQ(got, (Bytes{0x00, 0x07, 14, 0x83, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0x5C, 1, 2, 0, 0, 0, 0}));
}

TEST(Command, ARequestTooLongForItsLengthByteIsRefused)
{
    Command fits(0x87, 0xFF);
    fits.zeros(253);  // length byte 255
    EXPECT_EQ(fits.length(), 258);
    EXPECT_EQ(fits.run(0), ExchangeOutcome::NoConnection);

    Command tooLong(0x87, 0xFF);
    tooLong.zeros(254);
    EXPECT_EQ(tooLong.run(1), ExchangeOutcome::TooLong);  // 0xFFFF before anything is sent
}

TEST(Command, CopyOutStaysInsideTheReplyArea)
{
    Command c(0x22, 0xFF);
    std::vector<uint8_t> out(300, 0xEE);
    c.copyOut(kReplyAreaSize - 2, out.data(), 10);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xEE);
    c.copyOut(kReplyAreaSize, out.data() + 100, 5);
    c.copyOut(-1, out.data() + 100, 5);
    EXPECT_EQ(out[100], 0xEE);
}

// A frame head followed by n zero bytes.
Bytes Concat0(Bytes head, size_t n)
{
    head.resize(head.size() + n, 0);
    return head;
}

struct ReplyCase {
    const char *name;
    Bytes stream;            // what arrived
    ExchangeOutcome serial;  // expected serial result
    ExchangeOutcome tcp;     // expected TCP result
};

// Test names and failure messages show the case, not its bytes.
inline void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

constexpr ExchangeOutcome kOk = ExchangeOutcome::Ok, kNo = ExchangeOutcome::NoReply;

const std::vector<ReplyCase> kReplyCases = {
    {"Success", {0x0B, 0xFF, 0x02, 0x00, 0xF4}, kOk, kOk},
    {"StatusFive", {0x0B, 0xFF, 0x02, 0x05, 0xEF}, kNo, kOk},
    {"HeadOfARequest", {0x0A, 0xFF, 0x02, 0x00, 0xF5}, kNo, kNo},
    {"LengthZero", {0x0B, 0xFF, 0x00}, kNo, kNo},
    {"LengthZeroWithTrailingBytes", {0x0B, 0xFF, 0x00, 0x00, 0x00}, kNo, kNo},
    {"ShortBody", {0x0B, 0xFF, 0x05, 0x00, 0x01}, kNo, kNo},
    {"OnlyTheHead", {0x0B}, kNo, kNo},
    {"TwoBytes", {0x0B, 0xFF}, kNo, kNo},
    {"Nothing", {}, kNo, kNo},
    {"Garbage", {0x00, 0x0B, 0xFF, 0x02, 0x00, 0xF4}, kNo, kNo},
    {"Length128", Concat0(Bytes{0x0B, 0xFF, 128, 0x00}, 127), kOk, kOk},
    {"Length255", Concat0(Bytes{0x0B, 0xFF, 255, 0x00}, 254), kOk, kOk},
};

class ReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCheck, Serial)
{
    const ReplyCase &c = GetParam();
    std::vector<uint8_t> reply(kReplyAreaSize, 0);  // exactly the area: ASan sees any overrun
    EXPECT_EQ(TakeSerialReply(c.stream.data(), int(c.stream.size()), reply.data()), c.serial);
    if (c.serial == ExchangeOutcome::Ok) {
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + c.stream[2] + 3), c.stream);
    }
}

TEST_P(ReplyCheck, Tcp)
{
    const ReplyCase &c = GetParam();
    std::vector<uint8_t> reply(kReplyAreaSize, 0xEE);
    EXPECT_EQ(TakeTcpReply(c.stream.data(), int(c.stream.size()), reply.data()), c.tcp);
    if (c.tcp == ExchangeOutcome::Ok) {
        // Length + 3 bytes, all of them received.
        size_t total = size_t(c.stream[2]) + 3;
        ASSERT_GE(c.stream.size(), total);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + long(total)), Bytes(c.stream.begin(), c.stream.begin() + long(total)));
        for (size_t i = total; i < reply.size(); ++i)
            ASSERT_EQ(reply[i], 0xEE) << i;
    }
}

// The same bytes in two pieces, cut anywhere, come to the same outcome and the
// same reply as in one.
TEST_P(ReplyCheck, TcpInPieces)
{
    const ReplyCase &c = GetParam();
    std::vector<uint8_t> whole(kReplyAreaSize, 0xEE);
    const bool wholeOk = TakeTcpReply(c.stream.data(), int(c.stream.size()), whole.data()) == kOk;
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> reply(kReplyAreaSize, 0xEE);
        int have = 0;
        ReplyProgress p = AddTcpBytes(reply.data(), &have, c.stream.data(), int(cut));
        if (p == ReplyProgress::NeedMore)
            p = AddTcpBytes(reply.data(), &have, c.stream.data() + cut, int(c.stream.size() - cut));
        EXPECT_EQ(p == ReplyProgress::Complete, wholeOk);
        if (wholeOk) {
            EXPECT_EQ(reply, whole);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyCheck, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase> &i) { return std::string(i.param.name); });

// A length byte of 255 with more bytes behind it than the area holds: the
// copy stops at 3 + 255 bytes.
TEST(ReplyCheck, AnnouncedLengthNeverOverrunsTheArea)
{
    Bytes received(280, 0x33);
    received[0] = 0x0B;
    received[2] = 0xFF;
    received[3] = 0x00;
    std::vector<uint8_t> reply(kReplyAreaSize);
    EXPECT_EQ(TakeTcpReply(received.data(), int(received.size()), reply.data()), ExchangeOutcome::Ok);
    EXPECT_EQ(reply.back(), 0x33);
    EXPECT_EQ(TakeSerialReply(received.data(), int(received.size()), reply.data()), ExchangeOutcome::Ok);
}

// Random replies of every length: no check may read or write past its buffers
// (ASan) and an accepted reply always has the right head.
TEST(ReplyCheck, RandomRepliesStayInBounds)
{
    std::mt19937 rng(20240611);
    for (int i = 0; i < 5000; ++i) {
        size_t n = rng() % 300;
        std::vector<uint8_t> stream(n);
        for (auto &b : stream)
            b = uint8_t(rng());
        if (n > 0 && rng() % 2)
            stream[0] = 0x0B;
        if (n > 3 && rng() % 2)
            stream[3] = 0;
        std::vector<uint8_t> reply(kReplyAreaSize);
        if (TakeSerialReply(stream.data(), int(n), reply.data()) == ExchangeOutcome::Ok) {
            ASSERT_EQ(reply[0], 0x0B);
            ASSERT_EQ(reply[3], 0);
            ASSERT_GE(n, size_t(reply[2]) + 3);
        }
        if (TakeTcpReply(stream.data(), int(n), reply.data()) == ExchangeOutcome::Ok) {
            ASSERT_EQ(reply[0], 0x0B);
            ASSERT_GE(reply[2], 1);
            ASSERT_GE(n, size_t(reply[2]) + 3);
        }
    }
}

}  // namespace
