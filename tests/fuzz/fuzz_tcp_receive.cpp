// The TCP exchange's receive step over a real loopback connection: the fuzz
// bytes are what the reader sent in one piece. The outcome must be the one
// TakeTcpReply gives for the bytes of that one receive (at most 280). Every
// byte is in the library's socket before the receive starts, so the pause
// before each poll is set to 0: it would change the time a run takes, never its
// outcome.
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

#include "ReaderLink.h"
#include "backend.h"
#include "fuzzcheck.h"
#include "posix/net_posix.h"
#include "tcp_backend.h"
#include "transact.h"

namespace {

int32_t gHandle = 0;
int gPeer = -1;
// The library's own end of the connection, found by its address, to see what
// has arrived and to empty it without the receive's 2 ms wait.
int gLibrarySocket = -1;
constexpr size_t kMaxInput = 1024;
constexpr int kReceiveSize = 280;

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

// Waits until the library's socket holds `size` bytes. Sleeps in poll() while
// nothing is there and only yields while a part is. False after 10 s.
bool waitForBytes(int size)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int n = pending();
        if (n < 0 || n >= size)
            return n == size;
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        if (n == 0) {
            pollfd p{gLibrarySocket, POLLIN, 0};
            poll(&p, 1, 100);
        } else {
            sched_yield();
        }
    }
}

// Whatever the exchange left in the socket goes, so every run starts empty.
// Nothing is still on its way: every byte had arrived before the receive.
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
    SetExchangePauseForTesting(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        size = kMaxInput;
    if (size > 0) {
        FUZZ_CHECK(send(gPeer, data, size, 0) == static_cast<ssize_t>(size), "send");
        FUZZ_CHECK(waitForBytes(static_cast<int>(size)), "%d of %zu bytes arrived", pending(), size);
    }

    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0, kReplyAreaSize);
    const ExchangeOutcome r = kTcpBackend.receiveReply(gHandle, reply.get());
    drain();

    std::unique_ptr<uint8_t[]> expected(new uint8_t[kReplyAreaSize]);
    std::memset(expected.get(), 0, kReplyAreaSize);
    const int taken = size < static_cast<size_t>(kReceiveSize) ? static_cast<int>(size) : kReceiveSize;
    const ExchangeOutcome e = size == 0 ? ExchangeOutcome::NoReply : TakeTcpReply(data, taken, expected.get());
    FUZZ_CHECK(r == e, "receive gave %d, the reply check %d", static_cast<int>(r), static_cast<int>(e));
    if (r == ExchangeOutcome::Ok)
        FUZZ_CHECK(std::memcmp(reply.get(), expected.get(), 3u + expected[2]) == 0, "reply differs");
    return 0;
}
