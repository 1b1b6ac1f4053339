// The serial exchange over a real pseudo-terminal with a scripted reader on
// the master side. Time-outs are shortened for the suite; replies come a few
// milliseconds after the request, as from a real reader.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ReaderLink.h"
#include "serialport.h"
#include "openport.h"
#include "ptypeer.h"
#include "transact.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SerialExchange : public OpenPort {
protected:
    // ResetReader's request through Transact; the reply area is exactly the
    // library's size so ASan sees any overrun.
    ExchangeOutcome exchange(std::vector<uint8_t> *reply = nullptr)
    {
        // Transact fills in both zeros: byte 0 becomes the head 0x0A, and the last byte the
        // checksum that brings the sum of the frame to zero modulo 256. Here 0x0A + 0xFF + 0x02 +
        // 0x21 = 0x12C, and 0x100 - 0x2C = 0xD4.
        Bytes request = {0, 0xFF, 0x02, 0x21, 0};
        std::vector<uint8_t> area(kReplyAreaSize, 0);
        ExchangeOutcome r = Transact(h_, request.data(), area.data(), int(request.size()));
        if (reply)
            *reply = area;
        return r;
    }
};

// One scripted answer and the outcome it must lead to. The name becomes part of the test's name,
// so it must be unique and made of letters and digits.
struct ScriptCase {
    const char *name;
    PeerAction action;
    ExchangeOutcome result;
};

// Test names and failure messages show the case, not its bytes.
inline void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

// The shortest success: length 2 counts the status and the checksum, and 0xF4 brings the sum to
// 0x200.
const Bytes kOk = {0x0B, 0xFF, 0x02, 0x00, 0xF4};

// The rows with status 5 and with head 0x0A carry correct checksums, so nothing but the status or
// the head can make them fail. The rows in pieces pause for 100 or 150 ms, below the 400 ms read
// interval. Length255 holds 253 result bytes plus status and checksum, the most a length byte can
// count.
std::vector<ScriptCase> Scripts()
{
    return {
        {"Success", PeerAction::reply(kOk), ExchangeOutcome::Ok},
        {"SuccessWithResults", PeerAction::reply({0x0B, 0xFF, 0x04, 0x00, 0x1E, 0x02, 0xD2}), ExchangeOutcome::Ok},
        {"StatusFiveIsNoValidReply", PeerAction::reply({0x0B, 0xFF, 0x02, 0x05, 0xEF}), ExchangeOutcome::NoReply},
        {"HeadOfARequest", PeerAction::reply({0x0A, 0xFF, 0x02, 0x00, 0xF5}), ExchangeOutcome::NoReply},
        {"LengthZero", PeerAction::reply({0x0B, 0xFF, 0x00}), ExchangeOutcome::NoReply},
        {"ShortReply", PeerAction::reply({0x0B, 0xFF, 0x05, 0x00, 0x01}), ExchangeOutcome::NoReply},
        {"OnlyTwoBytes", PeerAction::reply({0x0B, 0xFF}), ExchangeOutcome::NoReply},
        {"GarbageBeforeTheReply", PeerAction::reply({0x00, 0x0B, 0xFF, 0x02, 0x00, 0xF4}), ExchangeOutcome::NoReply},
        {"NoReply", PeerAction::none(), ExchangeOutcome::NoReply},
        {"ReplyInPieces", PeerAction::inPieces({{0x0B, 0xFF}, {0x02}, {0x00, 0xF4}}, 100), ExchangeOutcome::Ok},
        {"BodyAfterAPause", PeerAction::inPieces({{0x0B, 0xFF, 0x04, 0x00}, {0x1E, 0x02, 0xD2}}, 150), ExchangeOutcome::Ok},
        {"TrailingBytesAreIgnored", PeerAction::reply({0x0B, 0xFF, 0x02, 0x00, 0xF4, 0xEE, 0xEE, 0xEE}), ExchangeOutcome::Ok},
        {"Length255", PeerAction::reply(ReplyFrame(0, Bytes(253, 0x42))), ExchangeOutcome::Ok},
    };
}

// OpenPort is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class SerialScript : public SerialExchange, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SerialScript, Result)
{
    const ScriptCase &c = GetParam();
    peer_.push(c.action);
    std::vector<uint8_t> reply;
    EXPECT_EQ(exchange(&reply), c.result);
    ASSERT_TRUE(peer_.waitForRequests(1));
    EXPECT_EQ(peer_.requests()[0], (Bytes{0x0A, 0xFF, 0x02, 0x21, 0xD4}));
    if (c.result == ExchangeOutcome::Ok) {
        // A reply in pieces is joined first, so it can be compared as one frame. The conditional
        // yields a temporary in both cases, and binding it to the reference keeps it alive to the
        // end of the block.
        const Bytes &sent = c.action.pieces.size() == 1 ? c.action.pieces[0] : [&] {
            Bytes all;
            for (const Bytes &p : c.action.pieces)
                all.insert(all.end(), p.begin(), p.end());
            return all;
        }();
        // The length byte does not count itself, the head or the address, hence the 3. For
        // TrailingBytesAreIgnored this gives 2 + 3 = 5 of the 8 bytes sent, so the 0xEE bytes stay
        // out of the comparison.
        size_t total = size_t(sent[2]) + 3;
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + long(total)), Bytes(sent.begin(), sent.begin() + long(total)));
        // The next exchange starts clean: trailing bytes were discarded.
        ASSERT_TRUE(peer_.waitForRepliesDone(1));
        peer_.push(PeerAction::reply(kOk));
        EXPECT_EQ(exchange(), ExchangeOutcome::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, SerialScript, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<ScriptCase> &i) { return std::string(i.param.name); });

TEST_F(SerialExchange, NoReplyGivesUpOnlyWhenTheTimeOutsRunOut)
{
    peer_.push(PeerAction::none());
    auto start = Clock::now();
    EXPECT_EQ(exchange(), ExchangeOutcome::NoReply);
    auto took = Clock::now() - start;
    // Read of the 3-byte head: constant + 3 x multiplier.
    EXPECT_GE(took, milliseconds(kTestTimeouts.readConstantMs));
    // A loose limit that only tells a hang from a slow machine.
    EXPECT_LT(took, milliseconds(20000));
}

TEST_F(SerialExchange, HandleZeroTouchesNoPort)
{
    // The reply is ready on purpose: if a request did get out, the exchange would succeed and the
    // test would notice.
    peer_.push(PeerAction::reply(kOk));
    Bytes request = {0, 0xFF, 0x02, 0x21, 0};
    std::vector<uint8_t> reply(kReplyAreaSize);
    EXPECT_EQ(Transact(0, request.data(), reply.data(), 5), ExchangeOutcome::NoConnection);
    EXPECT_EQ(ResetReader(0, 255), RL_ERR_NO_CONNECTION);
    // Give stray bytes time to show up: none may.
    EXPECT_FALSE(peer_.waitForRequests(1, milliseconds(300)));
    EXPECT_TRUE(peer_.received().empty());
}

TEST_F(SerialExchange, ClosedHandleIsNoValidReply)
{
    int32_t closed = h_;
    ASSERT_EQ(CommClose(&closed), 0u);
    // TearDown closes h_ again, so it must hold the -1 and not the old handle. Unlike 0, which
    // means no connection, -1 goes as far as a failed exchange.
    h_ = closed;  // -1
    EXPECT_EQ(ResetReader(h_, 255), RL_ERR_NO_REPLY);
}

// Bytes that arrived before the request (noise, an earlier late reply) are
// thrown away and never taken for the reply.
TEST_F(SerialExchange, InputBeforeTheRequestIsDiscarded)
{
    // A complete frame with status 5: taken for the reply, it would give NoReply instead of Ok.
    peer_.send({0x0B, 0xFF, 0x02, 0x05, 0xEF});
    // The bytes must be in the port's input before the request goes out, or there would be nothing
    // to discard.
    std::this_thread::sleep_for(milliseconds(50));
    peer_.push(PeerAction::reply(kOk));
    EXPECT_EQ(exchange(), ExchangeOutcome::Ok);
}

TEST_F(SerialExchange, LateReplyIsNotTakenByTheNextExchange)
{
    // 800 + 3 x 10 + 700 = 1530 ms, well after the first exchange has given up at about 830 ms.
    const int late = kTestTimeouts.readConstantMs + 3 * kTestTimeouts.readMultiplierMs + 700;
    peer_.push(PeerAction::reply({0x0B, 0xFF, 0x03, 0x00, 0x11, 0xE2}, late));
    EXPECT_EQ(exchange(), ExchangeOutcome::NoReply);
    // The second exchange may start only when the late reply has been written, so that it really
    // finds old input waiting.
    ASSERT_TRUE(peer_.waitForRepliesDone(1));
    peer_.push(PeerAction::reply({0x0B, 0xFF, 0x03, 0x00, 0x22, 0xD1}));
    std::vector<uint8_t> reply;
    EXPECT_EQ(exchange(&reply), ExchangeOutcome::Ok);
    // Both replies are valid successes and differ in this result byte, so the outcome alone could
    // not show which one was taken.
    EXPECT_EQ(reply[4], 0x22);
}

TEST_F(SerialExchange, ExportFailuresLeaveOutParametersUntouched)
{
    struct Case {
        const char *name;
        PeerAction action;
    };
    const std::vector<Case> cases = {
        {"status", PeerAction::reply({0x0B, 0xFF, 0x04, 0x03, 0x1E, 0x02, 0xCF})},
        {"head", PeerAction::reply({0x0A, 0xFF, 0x04, 0x00, 0x1E, 0x02, 0xD3})},
        {"short", PeerAction::reply({0x0B, 0xFF, 0x04, 0x00, 0x1E})},
        {"none", PeerAction::none()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two different patterns, neither of them found in the replies below, so a write to either
        // variable shows.
        uint8_t a = 0xA5, b = 0x5A;
        // Each export sends one request and uses up one action, so the action is pushed anew
        // before each call.
        peer_.push(c.action);
        EXPECT_EQ(GetRf(h_, &a, &b, 255), RL_ERR_NO_REPLY);
        peer_.push(c.action);
        EXPECT_EQ(GetFirmwareVersion(h_, &a, &b, 255), RL_ERR_NO_REPLY);
        peer_.push(c.action);
        EXPECT_EQ(GetAnt(h_, &a, 255), RL_ERR_NO_REPLY);
        EXPECT_EQ(a, 0xA5);
        EXPECT_EQ(b, 0x5A);
        // All three answers must be out before the record is cleared; otherwise a late one would
        // count towards the next case.
        ASSERT_TRUE(peer_.waitForRepliesDone(3));
        peer_.clearRecord();
    }
}

// The read time-outs: bytes that keep coming within the interval are all
// taken; a pause longer than the interval ends the read with what came.
TEST_F(SerialExchange, ReadIntervalTimeOut)
{
    peer_.push(PeerAction::inPieces({{0x0B, 0xFF, 0x04}, {0x00}, {0x1E}, {0x02, 0xD2}}, 100));
    EXPECT_EQ(exchange(), ExchangeOutcome::Ok);
    ASSERT_TRUE(peer_.waitForRepliesDone(1));
    // The pause is 400 + 600 = 1000 ms. The head promises four more bytes, but only the status
    // arrives before the read ends.
    peer_.push(PeerAction::inPieces({{0x0B, 0xFF, 0x04, 0x00}, {0x1E, 0x02, 0xD2}},
                                    kTestTimeouts.readIntervalMs + 600));
    EXPECT_EQ(exchange(), ExchangeOutcome::NoReply);
}

// With these values, waiting for a 3-byte head takes up to 2000 + 3 x 2000 = 8000 ms, which is why
// OpenPort shortens them and puts them back afterwards.
TEST(SerialTimeouts, Defaults)
{
    EXPECT_EQ(kDefaultSerialTimeouts.readIntervalMs, 2000);
    EXPECT_EQ(kDefaultSerialTimeouts.readMultiplierMs, 2000);
    EXPECT_EQ(kDefaultSerialTimeouts.readConstantMs, 2000);
    EXPECT_EQ(kDefaultSerialTimeouts.writeMultiplierMs, 4000);
    EXPECT_EQ(kDefaultSerialTimeouts.writeConstantMs, 2000);
}

TEST(SerialPortNames, MapToDevices)
{
    struct Case {
        const char *name;
        const char *path;
    };
    // COMn in either case becomes ttyS(n-1), so COM10 gives ttyS9. Names that do not fit the
    // pattern, COM0 and the empty name among them, pass through unchanged.
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"}, {"COM8", "/dev/ttyS7"},   {"com3", "/dev/ttyS2"},   {"COM10", "/dev/ttyS9"},
        {"COM0", "COM0"},       {"COM", "COM"},           {"COM1x", "COM1x"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7"}, {"ttyS1", "ttyS1"}, {"", ""},
    };
    for (const Case &c : cases) {
        char path[64];
        ASSERT_TRUE(SerialDevicePath(c.name, path, sizeof path)) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    // "/dev/ttyS0" needs 11 bytes with its terminator, so the call must report failure rather than
    // cut the path short.
    char tiny[4];
    EXPECT_FALSE(SerialDevicePath("COM1", tiny, sizeof tiny));
    EXPECT_FALSE(SerialDevicePath(nullptr, tiny, sizeof tiny));
}

}  // namespace
