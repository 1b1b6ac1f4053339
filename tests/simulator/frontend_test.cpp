// The pty and TCP front ends, driven by a raw file-descriptor client as a host would drive them.
#include "rawio.h"
#include "readersim/simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

using namespace readersim;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

int msSince(Clock::time_point t0)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Opens the slave like the library does: raw 8N1 at the given speed, exclusive.
int openHost(const std::string &path, speed_t speed = B9600)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    ioctl(fd, TIOCEXCL);
    return fd;
}

void setSpeed(int fd, speed_t speed)
{
    termios t{};
    tcgetattr(fd, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

// One exchange the way the library's serial side does it: write, discard pending input, read.
Bytes exchange(int fd, const Bytes &request, size_t replySize, int timeoutMs = 5000)
{
    if (!writeAll(fd, request))
        return {};
    tcflush(fd, TCIFLUSH);
    return readBytes(fd, replySize, timeoutMs);
}

const Bytes kReset = {0x0A, 0xFF, 0x02, 0x21, 0xD4};
const Bytes kResetReply = {0x0B, 0xFF, 0x02, 0x00, 0xF4};
const Bytes kGetRf = {0x0A, 0xFF, 0x02, 0x26, 0xCF};

struct PtyFixture : ::testing::Test {
    void SetUp() override
    {
        sim = SimulatedReader::startPty(Options{});
        fd = openHost(sim->devicePath());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    std::unique_ptr<SimulatedReader> sim;
    int fd = -1;
};

}  // namespace

TEST_F(PtyFixture, ReplyOutlivesTheHostsDiscardAfterWriting)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(exchange(fd, kReset, 5), kResetReply) << i;
    EXPECT_EQ(sim->requests(), std::vector<Bytes>(5, kReset));
    EXPECT_EQ(sim->badBytes(), 0);
}

TEST_F(PtyFixture, ReplyComesNoSoonerThanTheWireTimeAtTheCurrentSpeed)
{
    sim->withDevice([](Device &d) {
        for (int i = 0; i < 7; ++i)
            d.addBlankGen2Tag();
    });
    Bytes r = exchange(fd, makeRequest(0xFF, 0x80, {0}), 6);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[4], 7);
    // 6 request bytes and 244 reply bytes at 9600 baud, 10 bits each: 260 ms at least.
    const Clock::time_point t0 = Clock::now();
    r = exchange(fd, makeRequest(0xFF, 0x40, {8}), 244);
    const int took = msSince(t0);
    ASSERT_EQ(r.size(), 244u);
    EXPECT_EQ(r[4], 7);
    EXPECT_GE(took, 255);

    // The reader switches to 115200 after answering; the host follows.
    EXPECT_EQ(exchange(fd, fromHex("0A FF 03 20 04 D0"), 5), kResetReply);
    setSpeed(fd, B115200);
    EXPECT_EQ(sim->lineSpeed(), 115200);
    int baud = 0;
    sim->withDevice([&](Device &d) { baud = d.baudRate(); });
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x80, {0}), 6).size(), 6u);
}

TEST_F(PtyFixture, GarbageBeforeARequestIsSkippedAndCounted)
{
    Bytes stream = {0x55, 0x0B, 0xFF, 0x0A, 0x00};
    stream.insert(stream.end(), kReset.begin(), kReset.end());
    EXPECT_EQ(exchange(fd, stream, 5), kResetReply);
    EXPECT_EQ(sim->requests(), std::vector<Bytes>{kReset});
    EXPECT_EQ(sim->badBytes(), 5);
    // A frame with a wrong checksum gets no answer.
    EXPECT_TRUE(exchange(fd, fromHex("0A FF 02 21 D5"), 5, 600).empty());
}

TEST_F(PtyFixture, HostCanCloseAndOpenTheExclusivePortAgain)
{
    EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
    ::close(fd);
    fd = -1;
    // Our own slave descriptor keeps the terminal; the exclusive flag of the closed host must not stay.
    int probe = -1, excl = 1;
    const Clock::time_point t0 = Clock::now();
    while (msSince(t0) < 10000) {
        probe = ::open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(probe, 0);
        ioctl(probe, TIOCGEXCL, &excl);
        ::close(probe);
        if (excl == 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(excl, 0);
    fd = openHost(sim->devicePath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, kGetRf, 7).size(), 7u);
}

// Faults, as the host sees them.
struct FaultCase {
    const char *name;
    Fault fault;
    std::function<void(int fd, SimulatedReader &)> check;
};

// Test names and failure messages show the case, not its bytes.
inline void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class PtyFaults : public PtyFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PtyFaults, FaultDoesWhatItSays)
{
    const FaultCase &c = GetParam();
    sim->failCommand(0x21, c.fault);
    c.check(fd, *sim);
    // Only that one request: the next one is answered normally.
    EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
}

namespace {
const Bytes kGetRfReply = makeReply(0xFF, 0, {30, 1});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PtyFaults,
    ::testing::Values(
        FaultCase{"NoReply", {FaultKind::NoReply},
                  [](int fd, SimulatedReader &) { EXPECT_TRUE(exchange(fd, kReset, 5, 800).empty()); }},
        FaultCase{"WrongHead", {FaultKind::WrongHead},
                  [](int fd, SimulatedReader &) {
                      Bytes r = exchange(fd, kReset, 5);
                      ASSERT_EQ(r.size(), 5u);
                      EXPECT_EQ(r[0], 0x0A);
                  }},
        FaultCase{"BadStatus", {FaultKind::BadStatus, 5},
                  [](int fd, SimulatedReader &) { EXPECT_EQ(exchange(fd, kReset, 5), fromHex("0B FF 02 05 EF")); }},
        FaultCase{"ShortReply", {FaultKind::ShortReply, 1},
                  [](int fd, SimulatedReader &) { EXPECT_EQ(exchange(fd, kReset, 5, 800), fromHex("0B FF 02 00")); }},
        // The reset's reply has no results to cut and goes out whole (checked after the case).
        FaultCase{"ShortResults", {FaultKind::ShortResults},
                  [](int fd, SimulatedReader &sim) {
                      sim.failCommand(0x26, {FaultKind::ShortResults});
                      EXPECT_EQ(exchange(fd, kGetRf, 5), fromHex("0B FF 02 00 F4"));
                  }},
        FaultCase{"ZeroLength", {FaultKind::ZeroLength},
                  [](int fd, SimulatedReader &) { EXPECT_EQ(exchange(fd, kReset, 5, 800), fromHex("0B FF 00")); }},
        FaultCase{"Delay", {FaultKind::Delay, 700},
                  [](int fd, SimulatedReader &) {
                      const Clock::time_point t0 = Clock::now();
                      EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
                      EXPECT_GE(msSince(t0), 690);
                  }},
        FaultCase{"Split", {FaultKind::Split, 150},
                  [](int fd, SimulatedReader &) {
                      ASSERT_TRUE(writeAll(fd, kReset));
                      tcflush(fd, TCIFLUSH);
                      const Clock::time_point t0 = Clock::now();
                      Bytes first = readBytes(fd, 1, 5000);
                      ASSERT_EQ(first.size(), 1u);
                      const int firstAt = msSince(t0);
                      Bytes rest = readBytes(fd, 4, 5000);
                      first.insert(first.end(), rest.begin(), rest.end());
                      EXPECT_EQ(first, kResetReply);
                      // At least two pieces, 150 ms apart.
                      EXPECT_GE(msSince(t0) - firstAt, 140);
                  }},
        FaultCase{"Garbage", {FaultKind::Garbage, 4},
                  [](int fd, SimulatedReader &) {
                      Bytes r = exchange(fd, kReset, 9);
                      ASSERT_EQ(r.size(), 9u);
                      EXPECT_NE(r[0], 0x0B);
                      EXPECT_EQ(Bytes(r.begin() + 4, r.end()), kResetReply);
                  }},
        FaultCase{"Late", {FaultKind::Late, 600},
                  [](int fd, SimulatedReader &) {
                      // The host gives up, then the reply turns up while the line is idle.
                      EXPECT_TRUE(exchange(fd, kReset, 5, 200).empty());
                      EXPECT_EQ(readBytes(fd, 5, 5000), kResetReply);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST_F(PtyFixture, FailNextCountsRequestsOfAnyCommand)
{
    sim->failNext({FaultKind::NoReply}, 2);
    EXPECT_TRUE(exchange(fd, kGetRf, 7, 500).empty());
    EXPECT_TRUE(exchange(fd, kReset, 5, 500).empty());
    EXPECT_EQ(exchange(fd, kGetRf, 7), kGetRfReply);
    sim->failCommand(0x26, {FaultKind::NoReply}, -1);
    EXPECT_TRUE(exchange(fd, kGetRf, 7, 500).empty());
    EXPECT_TRUE(exchange(fd, kGetRf, 7, 500).empty());
    EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
    sim->clearFaults();
    EXPECT_EQ(exchange(fd, kGetRf, 7), kGetRfReply);
    // The lost replies were produced all the same: the reader carried the commands out.
    EXPECT_EQ(sim->requests().size(), 7u);
    EXPECT_EQ(sim->replies().size(), 7u);
}

// Only an EPC write the reader carried out, whose reply the host then lacks, leaves a tag the host will write again.
TEST(PtyLostWrites, CountsCarriedOutWritesWhoseReplyWasLost)
{
    Options o;
    o.operatorSwapMs = 0;   // a fresh tag after every write, so each write finds one
    auto sim = SimulatedReader::startPty(o);
    int fd = openHost(sim->devicePath());
    ASSERT_GE(fd, 0);
    sim->withDevice([](Device &d) { d.addBlankGen2Tag(); });
    Bytes data{1, 2, 6};
    for (uint8_t i = 0; i < 12; ++i)
        data.push_back(uint8_t(0x30 + i));
    const Bytes write = makeRequest(0xFF, 0x86, data);
    const Bytes ok = fromHex("0B FF 02 00 F4");

    struct Step { std::optional<Fault> fault; bool tagThere; int lostAfter; };
    const Step steps[] = {
        {std::nullopt, true, 0},
        {Fault{FaultKind::NoReply}, true, 1},
        {Fault{FaultKind::BadStatus, 5}, true, 2},
        {Fault{FaultKind::Garbage, 3}, true, 3},
        {Fault{FaultKind::Late, 400}, true, 4},
        {Fault{FaultKind::Delay, 50}, true, 4},      // delivered, only later
        {Fault{FaultKind::Split, 20}, true, 4},      // delivered in pieces
        {Fault{FaultKind::ShortResults}, true, 4},   // a write's reply has no results to cut
        {Fault{FaultKind::NoReply}, false, 4},       // nothing was written: a retry writes no second tag
    };
    for (const Step &s : steps) {
        if (!s.tagThere)
            sim->withDevice([](Device &d) { d.clearField(); });
        if (s.fault)
            sim->failCommand(0x86, *s.fault);
        const Bytes r = exchange(fd, write, 5, 300);
        if (!s.fault || !faultLosesReply(*s.fault, ok)) {
            EXPECT_EQ(r, ok);
        }
        // A late reply has to be out of the way before the next step.
        std::this_thread::sleep_for(s.fault && s.fault->kind == FaultKind::Late ? 400ms : 0ms);
        EXPECT_EQ(sim->lostWriteReplies(), s.lostAfter);
    }
    EXPECT_EQ(sim->writtenEpcs().size(), 8u);
    ::close(fd);
}

// A station test's "tag left on the antenna": the written tag stays until the test swaps it.
TEST(PtyOperator, WrittenTagStaysUntilTheTestSwapsIt)
{
    Options o;
    o.operatorSwapMs = 100;
    o.operatorSwapOnWrite = false;
    auto sim = SimulatedReader::startPty(o);
    sim->withDevice([](Device &d) { d.addBlankGen2Tag(); });
    int fd = openHost(sim->devicePath());
    ASSERT_GE(fd, 0);
    const Bytes readTid = makeRequest(0xFF, 0x85, {2, 0, 6});
    const Bytes firstTid = exchange(fd, readTid, 18);
    ASSERT_EQ(firstTid.size(), 18u);
    const Bytes write = makeRequest(0xFF, 0x86, fromHex("01 02 06 112233445566778899AABBCC"));
    EXPECT_EQ(exchange(fd, write, 5), fromHex("0B FF 02 00 F4"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(exchange(fd, readTid, 18), firstTid);

    sim->swapTag();
    Bytes r = exchange(fd, readTid, 5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[3], status::NoTag);
    Bytes next;
    for (int i = 0; i < 100 && next.size() != 18; ++i) {
        std::this_thread::sleep_for(20ms);
        next = exchange(fd, readTid, 18, 500);
    }
    ASSERT_EQ(next.size(), 18u);
    EXPECT_NE(next, firstTid);
    const std::vector<Gen2Tag> history = sim->tagHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].epcBytes(), fromHex("112233445566778899AABBCC"));
    EXPECT_EQ(Bytes(next.begin() + 5, next.end() - 1), history[1].tidBytes());
    ::close(fd);
}

TEST(PtyStrictSpeed, HostMustFollowTheReadersSpeed)
{
    Options o;
    o.strictLineSpeed = true;
    auto sim = SimulatedReader::startPty(o);
    int fd = openHost(sim->devicePath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, fromHex("0A FF 03 20 04 D0"), 5), kResetReply);   // reader now at 115200
    // The host stayed at 9600 (as after closing and opening the port again): the reader hears noise.
    EXPECT_TRUE(exchange(fd, kGetRf, 7, 600).empty());
    EXPECT_EQ(sim->badBytes(), int(kGetRf.size()));
    setSpeed(fd, B115200);
    EXPECT_EQ(exchange(fd, kGetRf, 7), kGetRfReply);
    // Reset answers at 115200 and puts the reader back to 9600.
    EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
    EXPECT_TRUE(exchange(fd, kGetRf, 7, 600).empty());
    setSpeed(fd, B9600);
    EXPECT_EQ(exchange(fd, kGetRf, 7), kGetRfReply);
    ::close(fd);
}

TEST(PtyRandomFaults, SeededRateHitsSomeRepliesAndNotOthers)
{
    Options o;
    o.randomFaultRate = 0.5;
    o.randomFaultKinds = {FaultKind::NoReply};
    o.seed = 3;
    auto sim = SimulatedReader::startPty(o);
    int fd = openHost(sim->devicePath());
    ASSERT_GE(fd, 0);
    int answered = 0;
    for (int i = 0; i < 12; ++i)
        answered += exchange(fd, kReset, 5, 300) == kResetReply;
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 12);
    ::close(fd);
}

TEST(PtyLink, LinkPointsAtTheSlaveAndGoesAway)
{
    char dir[] = "/tmp/readersim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/reader";
    {
        auto sim = SimulatedReader::startPty(Options{}, link);
        EXPECT_EQ(sim->devicePath(), link);
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim->slavePath());
        int fd = openHost(link);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(exchange(fd, kReset, 5), kResetReply);
        ::close(fd);
    }
    struct stat st;
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    ::rmdir(dir);
}

namespace {
int connectTcp(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
}  // namespace

TEST(Tcp, AnswersOneClientAtATimeAndTheNextAfterIt)
{
    auto sim = SimulatedReader::startTcp(Options{});
    ASSERT_GT(sim->port(), 0);
    EXPECT_EQ(sim->lineSpeed(), 0);
    sim->withDevice([](Device &d) { d.addBlankGen2Tag().setEpcBytes(fromHex("112233445566778899AABBCC")); });
    for (int round = 0; round < 2; ++round) {
        int s = connectTcp(sim->port());
        ASSERT_GE(s, 0);
        ASSERT_TRUE(writeAll(s, fromHex("0A FF 05 85 01 02 06 64")));
        Bytes r = readBytes(s, 18, 5000);
        ASSERT_EQ(r.size(), 18u) << round;
        EXPECT_EQ(Bytes(r.begin() + 5, r.end() - 1), fromHex("112233445566778899AABBCC"));
        ::close(s);
    }
    EXPECT_TRUE(sim->waitForRequests(2));
}

TEST(Tcp, StatusFaultAndLateReplyStayInTheStream)
{
    auto sim = SimulatedReader::startTcp(Options{});
    int s = connectTcp(sim->port());
    ASSERT_GE(s, 0);
    sim->failNext({FaultKind::BadStatus, 3});
    ASSERT_TRUE(writeAll(s, makeRequest(0xFF, 0x25, {10, 1})));
    EXPECT_EQ(readBytes(s, 5, 5000), makeReply(0xFF, 3, {}));

    sim->failNext({FaultKind::Late, 500});
    ASSERT_TRUE(writeAll(s, kGetRf));
    EXPECT_TRUE(readBytes(s, 7, 200).empty());
    // Nothing is discarded over TCP: the late reply is what the next read finds.
    ASSERT_TRUE(writeAll(s, kReset));
    EXPECT_EQ(readBytes(s, 7, 5000), makeReply(0xFF, 0, {10, 1}));   // the SetRf above was carried out
    EXPECT_EQ(readBytes(s, 5, 5000), kResetReply);
    ::close(s);
}

TEST(Tcp, StopsWithAClientConnected)
{
    auto sim = SimulatedReader::startTcp(Options{});
    int s = connectTcp(sim->port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(writeAll(s, kReset));
    EXPECT_EQ(readBytes(s, 5, 5000), kResetReply);
    sim.reset();
    // The connection is closed: reading gives end of stream, not a hang.
    uint8_t b;
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::read(s, &b, 1), 0);
    ::close(s);
}
