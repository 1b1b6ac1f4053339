// The serial exchange's receive step on a real pseudo-terminal: the fuzz bytes
// are what the reader sent, already waiting on the line. The outcome must be the
// one TakeSerialReply gives for the same bytes. Since every byte is on the line
// before the receive starts, the exchange's deliberate pause and the read
// time-outs are set to 0: they would change the time a run takes, never its
// outcome.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backend.h"
#include "fuzzcheck.h"
#include "serialport.h"
#include "serial_backend.h"
#include "transact.h"

namespace {

int gMaster = -1;
int gSlave = -1;
// Well below the pty's input buffer, so a write never blocks.
constexpr size_t kMaxInput = 1024;

void openPty()
{
    gMaster = posix_openpt(O_RDWR | O_NOCTTY);
    FUZZ_CHECK(gMaster >= 0 && grantpt(gMaster) == 0 && unlockpt(gMaster) == 0, "no pty");
    const char *name = ptsname(gMaster);
    FUZZ_CHECK(name != nullptr, "no pty name");
    gSlave = SerialOpen(name);
    FUZZ_CHECK(gSlave >= 0 && SerialConfigure(gSlave) == LineOutcome::Set, "cannot open %s as a port", name);
    // The master side raw too, so bytes pass unchanged in both directions.
    termios t{};
    tcgetattr(gMaster, &t);
    cfmakeraw(&t);
    tcsetattr(gMaster, TCSANOW, &t);
}

int pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The reader's side of the line sends the bytes. A write may be cut short by
// libFuzzer's alarm signal or take only a part while the pty's buffers are
// being released by the previous run's flush: it goes on with the rest.
bool writeAll(const uint8_t *data, size_t size)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(gMaster, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        pollfd p{gMaster, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return true;
}

// Waits until the port side holds `size` bytes (the pty hands written bytes
// over asynchronously). Sleeps in poll() while nothing is there and only
// yields while a part is, so a run costs no fixed sleep. False after 10 s.
bool waitForBytes(int size)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int n = pending(gSlave);
        if (n < 0 || n >= size)
            return n == size;
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        if (n == 0) {
            pollfd p{gSlave, POLLIN, 0};
            poll(&p, 1, 100);
        } else {
            sched_yield();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The bytes are all waiting before the receive: a read takes what is
    // there and a reply that stops short ends it at once, and the pause before
    // the surplus is dropped has nothing to wait for.
    SetSerialTimeoutsForTesting({0, 0, 0, 0, 50});
    SetExchangePauseForTesting(0);
    openPty();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        size = kMaxInput;
    tcflush(gSlave, TCIOFLUSH);
    if (size > 0) {
        FUZZ_CHECK(writeAll(data, size), "pty write: %s", std::strerror(errno));
        // Wait until the line holds every byte, so the outcome does not depend on timing.
        FUZZ_CHECK(waitForBytes(static_cast<int>(size)), "%d of %zu bytes arrived", pending(gSlave), size);
    }

    std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyAreaSize]);
    std::memset(reply.get(), 0, kReplyAreaSize);
    const ExchangeOutcome r = kSerialBackend.receiveReply(gSlave, reply.get());

    std::unique_ptr<uint8_t[]> expected(new uint8_t[kReplyAreaSize]);
    std::memset(expected.get(), 0, kReplyAreaSize);
    const ExchangeOutcome e = TakeSerialReply(data, static_cast<int>(size), expected.get());
    FUZZ_CHECK(r == e, "receive gave %d, the reply check %d", static_cast<int>(r), static_cast<int>(e));
    if (r == ExchangeOutcome::Ok)
        FUZZ_CHECK(std::memcmp(reply.get(), expected.get(), 3u + expected[2]) == 0, "reply differs");
    // Surplus bytes after a complete reply are thrown away by the exchange.
    if (size >= 3 && data[0] == 0x0B)
        FUZZ_CHECK(pending(gSlave) == 0, "%d bytes left on the line", pending(gSlave));
    return 0;
}
