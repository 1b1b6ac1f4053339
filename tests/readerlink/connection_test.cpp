// Opening and closing connections, the line speed, and the NetConnection table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ReaderLink.h"
#include "serial_backend.h"
#include "netlink.h"
#include "serialport.h"
#include "openport.h"
#include "ptypeer.h"
#include "tcppeer.h"
#include "transact.h"

namespace {

// The mode starts as TCP and the handle as 12345, so a failed open that switched the mode or left
// the handle alone would show.
TEST(CommOpen, MissingPort)
{
    TransportMode = kTransportTcp;
    int32_t h = 12345;
    EXPECT_EQ(CommOpen(&h, "/dev/no-such-reader-port"), RL_ERR_NOT_SENT);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(TransportMode.load(), kTransportTcp);  // a failed open changes nothing
}

// The line is first put into a different state through the slave descriptor and then read back
// through the handle. This works because terminal settings belong to the device, not to one
// descriptor.
TEST(CommOpen, SetsRaw8N1At9600)
{
    PtyPeer peer;
    // Start from something else so the settings are seen to change.
    termios t{};
    ASSERT_EQ(tcgetattr(peer.slaveFd(), &t), 0);
    cfsetspeed(&t, B38400);
    t.c_cflag |= PARENB | CSTOPB;
    t.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(peer.slaveFd(), TCSANOW, &t), 0);

    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    // The handle is the file descriptor itself, which is why tcgetattr and fcntl take it directly
    // below.
    EXPECT_GT(h, 2);
    ASSERT_EQ(tcgetattr(h, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    // Without close-on-exec, a program started by exec would inherit the port and keep it open.
    EXPECT_EQ(fcntl(h, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    CommClose(&h);
}

TEST(CommOpen, PortIsNotShared)
{
    PtyPeer peer;
    int32_t first = 0, second = 0;
    ASSERT_EQ(CommOpen(&first, peer.slavePath().c_str()), 0u);
    EXPECT_EQ(CommOpen(&second, peer.slavePath().c_str()), RL_ERR_NOT_SENT);
    EXPECT_EQ(second, -1);
    CommClose(&first);
    // The same path opens once the first handle is closed, so the refusal above came from the port
    // being held.
    EXPECT_EQ(CommOpen(&second, peer.slavePath().c_str()), 0u);
    CommClose(&second);
}

// A device whose line settings cannot be read: the handle is kept, the result
// is 0xFFFE, and CommClose closes it.
TEST(CommOpen, NotATerminal)
{
    int32_t h = 0;
    EXPECT_EQ(CommOpen(&h, "/dev/null"), RL_ERR_NOT_SENT);
    ASSERT_GT(h, 2);
    EXPECT_NE(fcntl(h, F_GETFD), -1);
    // CommClose overwrites h with -1, so the number is copied first to ask afterwards whether that
    // descriptor is really closed.
    int32_t fd = h;
    EXPECT_EQ(CommClose(&h), 0u);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(CommClose, OpenCloseClose)
{
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    EXPECT_EQ(CommClose(&h), 0u);
    EXPECT_EQ(h, -1);
    // A handle of -1 counts as already closed and gives 0, while 0 is refused and left as it is.
    // NetDisconnect differs: it refuses -1 as well.
    EXPECT_EQ(CommClose(&h), 0u);
    EXPECT_EQ(h, -1);
    int32_t zero = 0;
    EXPECT_EQ(CommClose(&zero), RL_ERR_ARGUMENT);
    EXPECT_EQ(zero, 0);
}

TEST(CommClose, PortBackTo9600WithoutTellingTheReader)
{
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    // The answer is queued before the call, because SetBaudRate waits for it and changes the line
    // speed only once it has come.
    peer.push(PeerAction::reply(ReplyFrame(0)));
    ASSERT_EQ(SetBaudRate(h, 2, 255), 0u);
    EXPECT_EQ(peer.lineSpeed(), 38400);
    EXPECT_EQ(CommClose(&h), 0u);
    EXPECT_EQ(peer.lineSpeed(), 9600);
    // The one request is the speed change itself; closing resets the local line and sends no
    // command.
    EXPECT_EQ(peer.requests().size(), 1u);
}

class SetBaudRateTest : public OpenPort {};

TEST_F(SetBaudRateTest, EverySelectorForm)
{
    // One row gives the argument, the selector byte expected in the request and the resulting line
    // speed. A speed such as 9600 must go out as its index 0. 115200 has only the index form 4,
    // since it does not fit in 16 bits.
    struct Case {
        uint16_t selector;
        uint8_t sent;
        int speed;
    };
    const Case cases[] = {{4, 4, 115200}, {0, 0, 9600},       {1, 1, 19200},      {2, 2, 38400},
                          {3, 3, 57600},  {9600, 0, 9600},    {19200, 1, 19200},  {38400, 2, 38400},
                          {57600, 3, 57600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        // Dropping the earlier requests makes requests()[0] the one sent in this pass.
        peer_.clearRecord();
        peer_.push(PeerAction::reply(ReplyFrame(0)));
        EXPECT_EQ(SetBaudRate(h_, c.selector, 255), 0u);
        ASSERT_TRUE(peer_.waitForRequests(1));
        // The last byte is a placeholder for the checksum, and being 0 it does not disturb the sum
        // taken next.
        Bytes expected = {0x0A, 0xFF, 0x03, 0x20, c.sent, 0};
        unsigned sum = 0;
        for (uint8_t b : expected)
            sum += b;
        // The checksum brings the whole frame to 0 modulo 256. For selector 0 the sum is 10 + 255
        // + 3 + 32 + 0 = 300, which leaves 44, so the byte is 256 - 44 = 212.
        expected[5] = uint8_t(256 - sum % 256);
        EXPECT_EQ(peer_.requests()[0], expected);
        EXPECT_EQ(lineSpeedOf(h_), c.speed);
        EXPECT_EQ(peer_.lineSpeed(), c.speed);
    }
}

TEST_F(SetBaudRateTest, Selector4Sends04D0)
{
    peer_.push(PeerAction::reply(ReplyFrame(0)));
    EXPECT_EQ(SetBaudRate(h_, 4, 255), 0u);
    ASSERT_TRUE(peer_.waitForRequests(1));
    EXPECT_EQ(peer_.requests()[0], (Bytes{0x0A, 0xFF, 0x03, 0x20, 0x04, 0xD0}));
    EXPECT_EQ(lineSpeedOf(h_), 115200);
}

TEST_F(SetBaudRateTest, RefusedSelectorsSendNothing)
{
    // The list is 32 bits wide so that 115200 can stand in it; the cast below turns it into 115200
    // - 65536 = 49664, which is no known speed.
    for (uint32_t selector : {115200u, 5u, 4800u, 9601u, 0xFFFFu}) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(SetBaudRate(h_, uint16_t(selector), 255), RL_ERR_ARGUMENT);
    }
    // Bytes sent by mistake need time to reach the peer, so an immediate check could pass wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(peer_.received().empty());
    EXPECT_EQ(lineSpeedOf(h_), 9600);
}

TEST_F(SetBaudRateTest, WithoutAnAnswerTheSpeedStays)
{
    // The speed is moved to 19200 first, so that keeping it can be told apart from falling back to
    // 9600.
    peer_.push(PeerAction::reply(ReplyFrame(0)));
    ASSERT_EQ(SetBaudRate(h_, 1, 255), 0u);
    peer_.push(PeerAction::none());
    EXPECT_EQ(SetBaudRate(h_, 4, 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(lineSpeedOf(h_), 19200);
    peer_.push(PeerAction::reply(ReplyFrame(7)));  // a refusal is no valid reply on the serial line
    EXPECT_EQ(SetBaudRate(h_, 4, 255), RL_ERR_NO_REPLY);
    EXPECT_EQ(lineSpeedOf(h_), 19200);
}

TEST(SetPortBaud, SelectorTable)
{
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    struct Case {
        uint32_t selector;
        int speed;
    };
    // SetPortBaud takes 32 bits, so unlike SetBaudRate it accepts 115200 as a speed as well as
    // index 4.
    const Case cases[] = {{0, 9600},      {1, 19200},     {2, 38400},     {3, 57600},     {4, 115200},
                          {9600, 9600},   {19200, 19200}, {38400, 38400}, {57600, 57600}, {115200, 115200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(SetPortBaud(h, c.selector), LineOutcome::Set);
        EXPECT_EQ(lineSpeedOf(h), c.speed);
    }
    // 0x10000 + 4 would become the valid index 4 if the value were cut to 16 bits. The speed
    // expected after each refusal is 115200, left by the last row above.
    for (uint32_t bad : {5u, 230400u, 0x10000u + 4u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SetPortBaud(h, bad), LineOutcome::NotInTable);
        EXPECT_EQ(lineSpeedOf(h), 115200);
    }
    EXPECT_EQ(SetPortBaud(-1, 0), LineOutcome::Unreadable);
    // SetPortBaud touches only the local line; telling the reader is left to SetBaudRate.
    EXPECT_TRUE(peer.received().empty());
    CommClose(&h);
}

// A loopback port nobody listens on: bind one, note it, close it.
uint16_t UnusedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port field stays 0, which lets the system pick a free port; getsockname then tells which
    // one it was, in network byte order.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST(NetConnect, NothingListening)
{
    TransportMode = kTransportSerial;
    // The connection count is compared with its value at the start, since the table is shared by
    // the whole process.
    int before = NetConnectionsInUse();
    int32_t h = 0;
    uint16_t r = NetConnect(&h, "127.0.0.1", UnusedPort());
    EXPECT_TRUE(r == 1 || r == 3) << r;
    EXPECT_EQ(h, -1);
    EXPECT_EQ(TransportMode.load(), kTransportSerial);  // a failed open changes nothing
    EXPECT_EQ(NetConnectionsInUse(), before);
}

// An address that is not four dotted decimal numbers is refused before anything goes out: it used to be
// sent to 255.255.255.255 and come back as a connection that failed.
TEST(NetConnect, AddressThatDoesNotParseIsRefused)
{
    // A peer really listens on the port, so a refusal can come only from the address. Some forms,
    // such as 127.1, would be taken by the looser inet_aton rules.
    TcpPeer peer;
    const int before = NetConnectionsInUse();
    for (const char *address : {"", "localhost", "127.0.0.1.5", "127.0.0", "256.0.0.1", "127.1", "127.0.0.1 ",
                                " 127.0.0.1", "127.0.0.01", "0x7f.0.0.1", "127..0.1", "1.2.3.4x", "-1.0.0.1",
                                "1270.0.0.1"}) {
        TransportMode = kTransportSerial;
        int32_t h = 0;
        EXPECT_EQ(NetConnect(&h, address, peer.port()), RL_ERR_ARGUMENT) << '"' << address << '"';
        EXPECT_EQ(h, -1) << '"' << address << '"';
        EXPECT_EQ(TransportMode.load(), kTransportSerial) << '"' << address << '"';
    }
    EXPECT_EQ(NetConnectionsInUse(), before);
    // The same port with a well-formed address connects, which shows that the refusals did not
    // depend on the port.
    int32_t h = 0;
    ASSERT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), 0u);
    EXPECT_EQ(NetDisconnect(&h), 0u);
}

TEST(NetConnect, OnlyTheLow16BitsOfThePort)
{
    TcpPeer peer;
    int32_t h = 0;
    // Bits above the low 16 must be dropped: port 5000 is 0x1388 and is passed as 0x51388. The
    // wait then confirms that the connection reached this peer.
    ASSERT_EQ(NetConnect(&h, "127.0.0.1", 0x50000u | peer.port()), 0u);
    EXPECT_TRUE(peer.waitForConnection(1));
    NetDisconnect(&h);
}

TEST(NetDisconnect, Twice)
{
    TcpPeer peer;
    int32_t h = 0;
    ASSERT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), 0u);
    EXPECT_NE(h, 0);
    EXPECT_NE(h, -1);
    EXPECT_EQ(NetDisconnect(&h), 0u);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(NetDisconnect(&h), RL_ERR_ARGUMENT);
    int32_t zero = 0;
    EXPECT_EQ(NetDisconnect(&zero), RL_ERR_ARGUMENT);
    EXPECT_EQ(zero, 0);
    // Starting from serial shows that a successful connect sets the mode to TCP and that
    // disconnecting does not set it back.
    TransportMode = kTransportSerial;
    int32_t h2 = 0;
    ASSERT_EQ(NetConnect(&h2, "127.0.0.1", peer.port()), 0u);
    EXPECT_EQ(NetDisconnect(&h2), 0u);
    EXPECT_EQ(TransportMode.load(), kTransportTcp);
}

// Each close export refuses the other transport's handle and leaves it open.
TEST(NetDisconnect, RefusesASerialHandle)
{
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    const int32_t fd = h;
    EXPECT_EQ(NetDisconnect(&h), RL_ERR_ARGUMENT);
    EXPECT_EQ(h, fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(CommClose(&h), 0u);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// References are never 0 or -1, distinct while open, and a reference that was
// closed stays dead even when its slot is reused.
TEST(NetConnectionTable, References)
{
    TcpPeer peer;
    int before = NetConnectionsInUse();
    std::vector<int32_t> open;
    // This set is kept across all three rounds, so the 15 references must differ even between
    // rounds, while the list of open ones is emptied after each.
    std::set<int32_t> seen;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) {
            int32_t h = 0;
            ASSERT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), 0u);
            EXPECT_NE(h, 0);
            EXPECT_NE(h, -1);
            EXPECT_TRUE(seen.insert(h).second) << "reference handed out twice: " << h;
            open.push_back(h);
        }
        EXPECT_EQ(NetConnectionsInUse(), before + 5);
        for (int32_t h : open) {
            // NetDisconnect overwrites its argument with -1; the copy preserves the old reference
            // for the checks that follow.
            int32_t copy = h;
            EXPECT_EQ(NetDisconnect(&copy), 0u);
        }
        for (int32_t h : open) {
            EXPECT_EQ(NetWaitWritable(h, 0), WaitOutcome::NotOpen);
            EXPECT_FALSE(NetClose(h));
        }
        open.clear();
    }
    EXPECT_EQ(NetConnectionsInUse(), before);
    EXPECT_FALSE(NetClose(0));
    EXPECT_EQ(NetSend(0, nullptr, 0).outcome, NetOutcome::NoRecord);
    EXPECT_EQ(NetReceive(0, nullptr, 0).outcome, NetOutcome::NoRecord);
}

TEST(NetConnectionTable, FullTableIsASetUpFailure)
{
    TcpPeer peer;
    std::vector<int32_t> handles;
    // Only the places still free are filled, so the next connect is exactly one too many whatever
    // was open before.
    int free = kMaxNetConnections - NetConnectionsInUse();
    for (int i = 0; i < free; ++i) {
        int32_t h = 0;
        ASSERT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), 0u);
        handles.push_back(h);
    }
    int32_t h = 0;
    EXPECT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), RL_ERR_ARGUMENT);
    EXPECT_EQ(h, -1);
    // The places are given back, as later tests in this process use the same table.
    for (int32_t &x : handles)
        NetDisconnect(&x);
}

TEST(NetWaitWritable, Results)
{
    TcpPeer peer;
    int32_t h = 0;
    ASSERT_EQ(NetConnect(&h, "127.0.0.1", peer.port()), 0u);
    EXPECT_EQ(NetWaitWritable(h, 10), WaitOutcome::Writable);
    EXPECT_EQ(NetWaitWritable(12345, 10), WaitOutcome::NotOpen);
    NetDisconnect(&h);
}

}  // namespace
