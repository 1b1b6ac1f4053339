// The TCP exchange's receive step over a real loopback connection: the fuzz
// bytes are what the reader sent in one piece. The outcome must be the one
// TakeTcpReply gives for the bytes of that one receive (at most 280). Each run
// costs at least one 10 ms poll, so this target is slow by design; the
// in-process check (fuzz_tcp_reply) takes the volume.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "ReaderLink.h"
#include "backend.h"
#include "fuzzcheck.h"
#include "posix/net_posix.h"
#include "transact.h"

namespace {

int32_t gHandle = 0;
int gPeer = -1;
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
}

// Whatever the exchange left in the socket goes, so every run starts empty.
void drain()
{
    uint8_t scrap[2048];
    while (NetReceive(gHandle, scrap, sizeof scrap) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    connectLoopback();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        size = kMaxInput;
    if (size > 0)
        FUZZ_CHECK(send(gPeer, data, size, 0) == static_cast<ssize_t>(size), "send");

    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0, kReplyAreaSize);
    const int r = kTcpBackend.receiveReply(gHandle, reply.get());
    drain();

    std::unique_ptr<uint8_t[]> expected(new uint8_t[kReplyAreaSize]);
    std::memset(expected.get(), 0, kReplyAreaSize);
    const int taken = size < static_cast<size_t>(kReceiveSize) ? static_cast<int>(size) : kReceiveSize;
    const int e = size == 0 ? -3 : TakeTcpReply(data, taken, expected.get());
    FUZZ_CHECK(r == e, "receive gave %d, the reply check %d", r, e);
    if (r == 0)
        FUZZ_CHECK(std::memcmp(reply.get(), expected.get(), 3u + expected[2]) == 0, "reply differs");
    return 0;
}
