// The TCP exchange against a scripted reader behind a loopback listener.
// Timing cases use wide margins: "well inside" the 20 polls is a few tens of
// milliseconds, "well after" is seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ReaderLink.h"
#include "netlink.h"
#include "ptypeer.h"
#include "tcppeer.h"
#include "transact.h"

namespace {

using std::chrono::milliseconds;

const Bytes kOk = {0x0B, 0xFF, 0x02, 0x00, 0xF4};
const Bytes kRequest = {0x0A, 0xFF, 0x02, 0x21, 0xD4};

class TcpExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NetConnect(&h_, "127.0.0.1", peer_.port()), 0u); }
    void TearDown() override
    {
        if (h_ != -1)
            NetDisconnect(&h_);
    }
    ExchangeOutcome exchange(std::vector<uint8_t> *reply = nullptr)
    {
        Bytes request = {0, 0xFF, 0x02, 0x21, 0};
        std::vector<uint8_t> area(kReplyAreaSize, 0xEE);  // exactly the library's size
        ExchangeOutcome r = Transact(h_, request.data(), area.data(), int(request.size()));
        if (reply)
            *reply = area;
        return r;
    }

    TcpPeer peer_;
    int32_t h_ = 0;
};

struct ScriptCase {
    const char *name;
    PeerAction action;
    ExchangeOutcome result;
    Bytes reply;  // expected reply area start on success
};

// Test names and failure messages show the case, not its bytes.
inline void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

std::vector<ScriptCase> Scripts()
{
    return {
        {"Success", PeerAction::reply(kOk), ExchangeOutcome::Ok, kOk},
        // The status is not judged over TCP.
        {"StatusFivePassesThrough", PeerAction::reply({0x0B, 0xFF, 0x02, 0x05, 0xEF}), ExchangeOutcome::Ok,
         {0x0B, 0xFF, 0x02, 0x05, 0xEF}},
        {"WellInsideThePolls", PeerAction::reply(kOk, 60), ExchangeOutcome::Ok, kOk},
        {"HeadOfARequest", PeerAction::reply({0x0A, 0xFF, 0x02, 0x00, 0xF5}), ExchangeOutcome::NoReply, {}},
        {"HeadNotFirst", PeerAction::reply({0x00, 0x0B, 0xFF, 0x02, 0x00, 0xF4}), ExchangeOutcome::NoReply, {}},
        {"LengthZero", PeerAction::reply({0x0B, 0xFF, 0x00, 0x00}), ExchangeOutcome::NoReply, {}},
        {"BadHeadOnALaterPoll", PeerAction::reply({0x0A, 0xFF, 0x02, 0x00, 0xF5}, 120), ExchangeOutcome::NoReply, {}},
        {"LengthZeroOnALaterPoll", PeerAction::reply({0x0B, 0xFF, 0x00}, 120), ExchangeOutcome::NoReply, {}},
        {"NoReply", PeerAction::none(), ExchangeOutcome::NoReply, {}},
        {"PeerCloses", PeerAction::close(), ExchangeOutcome::NoReply, {}},
        // A reply is whole or it is no reply: announced bytes that never come
        // are not made up, and a later piece within the polls completes it.
        {"ShortReplyIsNoValidReply", PeerAction::reply({0x0B, 0xFF, 0x05, 0x00, 0x01}), ExchangeOutcome::NoReply, {}},
        {"SecondPieceCompletesTheReply", PeerAction::inPieces({{0x0B, 0xFF, 0x04, 0x00}, {0xAA, 0xBB, 0xCC}}, 150),
         ExchangeOutcome::Ok, {0x0B, 0xFF, 0x04, 0x00, 0xAA, 0xBB, 0xCC}},
        // Length bytes 128..255 are accepted.
        {"Length200", PeerAction::reply(ReplyFrame(0, Bytes(198, 0x42))), ExchangeOutcome::Ok, ReplyFrame(0, Bytes(198, 0x42))},
        {"Length255", PeerAction::reply(ReplyFrame(0, Bytes(253, 0x42))), ExchangeOutcome::Ok, ReplyFrame(0, Bytes(253, 0x42))},
    };
}

class TcpScript : public TcpExchange, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(TcpScript, Result)
{
    const ScriptCase &c = GetParam();
    peer_.push(c.action);
    std::vector<uint8_t> reply;
    EXPECT_EQ(exchange(&reply), c.result);
    ASSERT_TRUE(peer_.waitForRequests(1));
    EXPECT_EQ(peer_.requests()[0], kRequest);
    if (c.result == ExchangeOutcome::Ok) {
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + long(c.reply.size())), c.reply);
        for (size_t i = size_t(reply[2]) + 3; i < reply.size(); ++i)
            ASSERT_EQ(reply[i], 0xEE) << "reply byte " << i << " written";
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, TcpScript, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<ScriptCase> &i) { return std::string(i.param.name); });

// A reply announcing 255 bytes with more behind it: at most 258 bytes land in
// the reply area, and the rest is not the next exchange's reply.
TEST_F(TcpExchange, OverlongReplyNeverOverrunsTheArea)
{
    Bytes flood(400, 0x77);
    flood[0] = 0x0B;
    flood[2] = 0xFF;
    flood[3] = 0x00;
    peer_.push(PeerAction::reply(flood));
    std::vector<uint8_t> reply;
    EXPECT_EQ(exchange(&reply), ExchangeOutcome::Ok);
    EXPECT_EQ(reply[kReplyAreaSize - 1], 0x77);
    uint8_t power = 0, band = 0;
    peer_.push(PeerAction::none());
    EXPECT_EQ(GetRf(h_, &power, &band, 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(power, 0);
    peer_.push(PeerAction::reply(ReplyFrame(0, {0x1E, 0x01})));
    EXPECT_EQ(GetRf(h_, &power, &band, 255), 0u);
    EXPECT_EQ(power, 0x1E);
    EXPECT_EQ(band, 0x01);
}

// A reply that comes after the polls belongs to no exchange: the next one
// waits for its own.
TEST_F(TcpExchange, LateReplyIsNotTakenByTheNextExchange)
{
    const Bytes late = {0x0B, 0xFF, 0x03, 0x00, 0x11, 0xE2};
    peer_.push(PeerAction::reply(late, 2500));
    EXPECT_EQ(exchange(), ExchangeOutcome::NoReply);
    ASSERT_TRUE(peer_.waitForRepliesDone(1));
    std::this_thread::sleep_for(milliseconds(100));  // let it reach the socket
    const Bytes own = {0x0B, 0xFF, 0x03, 0x00, 0x22, 0xD1};
    peer_.push(PeerAction::reply(own));
    std::vector<uint8_t> reply;
    EXPECT_EQ(exchange(&reply), ExchangeOutcome::Ok);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), own);
}

// A Gen2Read reply (18 bytes) cut in two at every point, the pieces sent at
// once or 30 ms apart, as a serial-to-Ethernet converter forwards a reader's
// bytes: the whole reply is taken, and the exchange after it gets its own.
struct SplitCase {
    size_t cut;  // bytes in the first piece
    int pauseMs;
};

inline void PrintTo(const SplitCase &c, std::ostream *os) { *os << "cut " << c.cut << ", pause " << c.pauseMs; }

const Bytes kWords = {0x00, 0x30, 0x12, 0xD8, 0x9B, 0x70, 0x09, 0xDF, 0xC0, 0x00, 0x00, 0x27, 0x11};

class TcpSplitReply : public TcpExchange, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(TcpSplitReply, WholeReplyIsTaken)
{
    const Bytes reply = ReplyFrame(0, kWords);
    const size_t cut = GetParam().cut;
    ASSERT_LT(cut, reply.size());
    peer_.push(PeerAction::inPieces({Bytes(reply.begin(), reply.begin() + long(cut)),
                                     Bytes(reply.begin() + long(cut), reply.end())},
                                    GetParam().pauseMs));
    Bytes out(kWords.size(), 0xEE);
    EXPECT_EQ(Gen2Read(h_, 1, 2, 6, out.data(), 255), 0u);
    EXPECT_EQ(out, kWords);

    peer_.push(PeerAction::reply(ReplyFrame(0, {0x07})));
    uint8_t antenna = 0;
    EXPECT_EQ(GetAnt(h_, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x07);
}

std::vector<SplitCase> SplitCases()
{
    std::vector<SplitCase> cases;
    for (int pause : {0, 30})
        for (size_t cut = 1; cut < 18; ++cut)
            cases.push_back({cut, pause});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCut, TcpSplitReply, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase> &i) {
                             return "Cut" + std::to_string(i.param.cut) + "Pause" + std::to_string(i.param.pauseMs);
                         });

// The rest of a reply that never comes: no success, nothing copied, once the
// polls run out.
TEST_F(TcpExchange, ReplyWhoseRestNeverComesIsNoValidReply)
{
    const Bytes reply = ReplyFrame(0, kWords);
    peer_.push(PeerAction::reply(Bytes(reply.begin(), reply.begin() + 9)));
    Bytes out(kWords.size(), 0xEE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Gen2Read(h_, 1, 2, 6, out.data(), 255), RL_ERR_NO_REPLY);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(out, Bytes(kWords.size(), 0xEE));
}

// Bytes after a whole reply, in the same piece or a moment later, are not
// the next exchange's reply.
TEST_F(TcpExchange, SurplusIsNotTakenAsTheNextReply)
{
    const Bytes stray = ReplyFrame(0, {0x55});
    for (int pause : {0, 60}) {
        SCOPED_TRACE(pause);
        const int done = peer_.repliesDone();
        peer_.push(PeerAction::inPieces({ReplyFrame(0, {0x01}), stray}, pause));
        uint8_t antenna = 0;
        EXPECT_EQ(GetAnt(h_, &antenna, 255), 0u);
        EXPECT_EQ(antenna, 0x01);
        ASSERT_TRUE(peer_.waitForRepliesDone(done + 1));
        std::this_thread::sleep_for(milliseconds(100));  // the stray bytes are in the socket now
        peer_.push(PeerAction::reply(ReplyFrame(0, {0x07})));
        EXPECT_EQ(GetAnt(h_, &antenna, 255), 0u);
        EXPECT_EQ(antenna, 0x07);
    }
}

TEST_F(TcpExchange, PeerGoneIsNoValidReply)
{
    peer_.closeClient();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(ResetReader(h_, 255), RL_ERR_NO_REPLY);
}

TEST_F(TcpExchange, HandleZeroTouchesNoSocket)
{
    peer_.push(PeerAction::reply(kOk));
    Bytes request = {0, 0xFF, 0x02, 0x21, 0};
    std::vector<uint8_t> reply(kReplyAreaSize);
    EXPECT_EQ(Transact(0, request.data(), reply.data(), 5), ExchangeOutcome::NoConnection);
    EXPECT_FALSE(peer_.waitForRequests(1, milliseconds(300)));
    EXPECT_TRUE(peer_.received().empty());
}

TEST_F(TcpExchange, StatusIsPassedOnByTheExportsThatSaySo)
{
    uint8_t a = 0, b = 0;
    peer_.push(PeerAction::reply(ReplyFrame(5, {0x01, 0x02})));
    EXPECT_EQ(GetFirmwareVersion(h_, &a, &b, 255), 5u);
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x02);
    peer_.push(PeerAction::reply(ReplyFrame(5)));
    EXPECT_EQ(SetAnt(h_, 1, 255), 0u);
}

TEST_F(TcpExchange, FailuresLeaveOutParametersUntouched)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        uint16_t result;
        bool useHandle;
    };
    const std::vector<Case> cases = {
        {"bad head", [&] { peer_.setResponder([](const Bytes &) { return PeerAction::reply({0x0A, 0xFF, 0x03, 0x00, 0x01, 0x02}); }); },
         RL_ERR_NO_REPLY, true},
        {"length zero", [&] { peer_.setResponder([](const Bytes &) { return PeerAction::reply({0x0B, 0xFF, 0x00}); }); },
         RL_ERR_NO_REPLY, true},
        {"no reply", [&] { peer_.setResponder(nullptr); }, RL_ERR_NO_REPLY, true},
        {"no connection", [] {}, RL_ERR_NO_CONNECTION, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        int32_t h = c.useHandle ? h_ : 0;
        uint8_t a = 0xA5, b = 0x5A;
        EXPECT_EQ(GetRf(h, &a, &b, 255), c.result);
        EXPECT_EQ(GetFirmwareVersion(h, &a, &b, 255), c.result);
        EXPECT_EQ(GetAnt(h, &a, 255), c.result);
        EXPECT_EQ(a, 0xA5);
        EXPECT_EQ(b, 0x5A);
    }
    // Handle 0 sent nothing: only the three cases with a handle reached the peer.
    EXPECT_TRUE(peer_.waitForRequests(9));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(peer_.requests().size(), 9u);
}

TEST_F(TcpExchange, NoRecordIsNotSent)
{
    uint8_t a = 0xA5;
    EXPECT_EQ(GetAnt(-1, &a, 255), RL_ERR_NOT_SENT);
    int32_t stale = h_;
    ASSERT_EQ(NetDisconnect(&h_), 0u);
    EXPECT_EQ(GetAnt(stale, &a, 255), RL_ERR_NOT_SENT);
    EXPECT_EQ(a, 0xA5);
}

// Each handle keeps its own transport: a serial port and a TCP connection are
// used side by side, whichever was opened last.
TEST(Transport, EachHandleKeepsItsTransport)
{
    PtyPeer pty;
    TcpPeer tcp;
    pty.setResponder([](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {0x01})); });
    tcp.setResponder([](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {0x02})); });
    int32_t serial = 0, net = 0;
    ASSERT_EQ(CommOpen(&serial, pty.slavePath().c_str()), 0u);
    ASSERT_EQ(NetConnect(&net, "127.0.0.1", tcp.port()), 0u);
    uint8_t antenna = 0;
    EXPECT_EQ(GetAnt(serial, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x01);
    EXPECT_EQ(GetAnt(net, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x02);
    int32_t again = 0;
    CommClose(&serial);
    ASSERT_EQ(CommOpen(&again, pty.slavePath().c_str()), 0u);
    EXPECT_EQ(GetAnt(net, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x02);
    EXPECT_EQ(GetAnt(again, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x01);
    CommClose(&again);
    NetDisconnect(&net);
}

// A failed open leaves every live connection on its transport.
TEST(Transport, FailedOpenChangesNothing)
{
    PtyPeer pty;
    TcpPeer tcp;
    pty.setResponder([](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {0x01})); });
    tcp.setResponder([](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {0x02})); });
    int32_t net = 0, serial = 0, failed = 0;
    uint8_t antenna = 0;

    ASSERT_EQ(NetConnect(&net, "127.0.0.1", tcp.port()), 0u);
    EXPECT_EQ(CommOpen(&failed, "/dev/no-such-reader-port"), RL_ERR_NOT_SENT);
    EXPECT_EQ(GetAnt(net, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x02);
    EXPECT_EQ(TransportMode.load(), kTransportTcp);

    ASSERT_EQ(CommOpen(&serial, pty.slavePath().c_str()), 0u);
    uint16_t port = 0;
    {
        TcpPeer gone;
        port = gone.port();
    }  // nothing listens there now
    EXPECT_NE(NetConnect(&failed, "127.0.0.1", port), 0u);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(GetAnt(serial, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x01);
    EXPECT_EQ(TransportMode.load(), kTransportSerial);

    CommClose(&serial);
    NetDisconnect(&net);
}

// In a process with many descriptors open, a TCP reference is never taken for
// a descriptor: an exchange on it goes to its connection, not to the file that
// has the same number, and CommClose refuses it.
TEST(Transport, TcpReferenceIsNoDescriptor)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    TcpPeer tcp;
    PtyPeer pty;
    tcp.setResponder([](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {0x02})); });
    int32_t net = 0, serial = 0;
    ASSERT_EQ(NetConnect(&net, "127.0.0.1", tcp.port()), 0u);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Put a pipe at the descriptor number of the reference, where one can be.
    const bool collides = net >= 0 && rlim_t(net) < limit.rlim_cur && dup2(pipeEnds[1], net) == net;
    ASSERT_EQ(CommOpen(&serial, pty.slavePath().c_str()), 0u);

    uint8_t antenna = 0;
    EXPECT_EQ(GetAnt(net, &antenna, 255), 0u);
    EXPECT_EQ(antenna, 0x02);
    int32_t copy = net;
    EXPECT_EQ(CommClose(&copy), RL_ERR_ARGUMENT);
    EXPECT_EQ(copy, net);
    EXPECT_EQ(GetAnt(net, &antenna, 255), 0u);
    if (collides) {
        int waiting = 0;
        ioctl(pipeEnds[0], FIONREAD, &waiting);
        EXPECT_EQ(waiting, 0) << "bytes written into descriptor " << net;
        EXPECT_NE(fcntl(net, F_GETFD), -1) << "descriptor " << net << " closed";
        close(net);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    CommClose(&serial);
    NetDisconnect(&net);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Exchanges on different connections run side by side on different threads.
TEST(Transport, ConnectionsOnSeveralThreads)
{
    constexpr int kThreads = 3, kRounds = 10;
    std::vector<std::unique_ptr<TcpPeer>> peers;
    std::vector<int32_t> handles(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        peers.push_back(std::make_unique<TcpPeer>());
        uint8_t power = uint8_t(10 + t);
        peers.back()->setResponder([power](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {power, 2}), 5); });
        ASSERT_EQ(NetConnect(&handles[size_t(t)], "127.0.0.1", peers.back()->port()), 0u);
    }
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint8_t power = 0, band = 0;
                if (GetRf(handles[size_t(t)], &power, &band, 255) == 0 && power == 10 + t && band == 2)
                    ++good;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(good, kThreads * kRounds);
    for (int32_t &h : handles)
        EXPECT_EQ(NetDisconnect(&h), 0u);
}

}  // namespace
