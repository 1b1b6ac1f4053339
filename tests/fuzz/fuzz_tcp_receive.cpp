// The TCP exchange's receive step over a real loopback connection: the fuzz
// bytes are what the reader sent, in two pieces cut where the first input byte
// says, the second sent only once the library has taken the first. The outcome
// and the reply must be those the reply check gives for all the bytes at once:
// where a reply is cut never matters. The pause before each poll is made short
// (2 ms): it changes how long a run takes, not its outcome, as long as the
// budget leaves the sender time for the second piece.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "ReaderLink.h"
#include "backend.h"
#include "fuzzcheck.h"
#include "netlink.h"
#include "tcp_backend.h"
#include "transact.h"

namespace {

int32_t gHandle = 0;
int gPeer = -1;
// The library's own end of the connection, found by its address, to see what
// has arrived and to empty it without the receive's 2 ms wait.
int gLibrarySocket = -1;
constexpr size_t kMaxInput = 1024;

void connectLoopback()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(listener >= 0, "socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0, "bind");
    FUZZ_CHECK(listen(listener, 1) == 0, "listen");
    socklen_t len = sizeof a;
    FUZZ_CHECK(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0, "getsockname");
    FUZZ_CHECK(NetConnect(&gHandle, "127.0.0.1", ntohs(a.sin_port)) == RL_OK, "NetConnect");
    gPeer = accept(listener, nullptr, nullptr);
    FUZZ_CHECK(gPeer >= 0, "accept");
    close(listener);
    // Each run's bytes leave at once rather than waiting for the last run's
    // delayed acknowledgement.
    const int one = 1;
    FUZZ_CHECK(setsockopt(gPeer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0, "TCP_NODELAY");

    sockaddr_in remote{};
    len = sizeof remote;
    FUZZ_CHECK(getpeername(gPeer, reinterpret_cast<sockaddr *>(&remote), &len) == 0, "getpeername");
    for (int fd = 3; fd < 1024 && gLibrarySocket < 0; ++fd) {
        sockaddr_in local{};
        socklen_t n = sizeof local;
        if (fd != gPeer && getsockname(fd, reinterpret_cast<sockaddr *>(&local), &n) == 0 &&
            local.sin_family == AF_INET && local.sin_port == remote.sin_port &&
            local.sin_addr.s_addr == remote.sin_addr.s_addr)
            gLibrarySocket = fd;
    }
    FUZZ_CHECK(gLibrarySocket >= 0, "the library's socket not found");
}

int pending()
{
    int n = 0;
    return ioctl(gLibrarySocket, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the library has taken every byte sent so far, polling its socket.
// False after 10 s.
bool waitUntilTaken()
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending() > 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pending() == 0;
}

void sendAll(const uint8_t *data, size_t n)
{
    if (n > 0)
        FUZZ_CHECK(send(gPeer, data, n, 0) == static_cast<ssize_t>(n), "send");
}

// Whatever the exchange left in the socket goes, so every run starts empty.
// Nothing is still on its way: the sender has finished.
void drain()
{
    uint8_t scrap[2048];
    while (recv(gLibrarySocket, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    FUZZ_CHECK(pending() == 0, "%d bytes left in the socket", pending());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    connectLoopback();
    SetExchangePauseForTesting(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t cutByte = data[0];
    ++data;
    --size;
    if (size > kMaxInput)
        size = kMaxInput;
    const size_t cut = cutByte % (size + 1);

    // The first piece goes out at once; the second once the library's socket
    // is empty again, i.e. the receive has taken the first (or the exchange
    // has ended and dropped it).
    std::thread sender([&] {
        sendAll(data, cut);
        if (cut < size) {
            FUZZ_CHECK(waitUntilTaken(), "the first piece was not taken: %d bytes pending", pending());
            sendAll(data + cut, size - cut);
        }
    });
    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0, kReplyAreaSize);
    const ExchangeOutcome r = kTcpBackend.receiveReply(gHandle, reply.get());
    sender.join();
    drain();

    std::unique_ptr<uint8_t[]> expected(new uint8_t[kReplyAreaSize]);
    std::memset(expected.get(), 0, kReplyAreaSize);
    const ExchangeOutcome e = TakeTcpReply(data, static_cast<int>(size), expected.get());
    FUZZ_CHECK(r == e, "cut at %zu of %zu: receive gave %d, the reply check %d", cut, size, static_cast<int>(r),
               static_cast<int>(e));
    if (r == ExchangeOutcome::Ok)
        FUZZ_CHECK(std::memcmp(reply.get(), expected.get(), 3u + expected[2]) == 0, "reply differs");
    return 0;
}
