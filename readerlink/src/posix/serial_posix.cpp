// Serial port on POSIX: termios raw 8N1, an exclusive open, and the port
// time-outs kept with poll() and deadlines.
#include "serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll() until t, where 0 means the time is up. The division truncates, so 1 is
// added to avoid waking early: 1.4 ms left gives 2, while less than 1 ms left counts as expired.
// Long waits are cut to fit an int, and callers loop and ask again.
int MsUntil(Clock::time_point t)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

speed_t SpeedConstant(int rate)
{
    switch (rate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// Raw 8N1 without flow control at the given speed; everything else as read.
LineOutcome ApplyLine(int fd, int rate)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return LineOutcome::Unreadable;
    // cfmakeraw leaves software flow control of input, the stop bits and hardware flow control as
    // they were, so the next lines clear those too. CLOCAL makes the port ignore the modem control
    // lines.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With a minimum of one byte, a non-blocking read on an idle line fails with EAGAIN.
    // SerialRead depends on this, because it takes a result of 0 for a lost device.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t s = SpeedConstant(rate);
    if (cfsetispeed(&t, s) != 0 || cfsetospeed(&t, s) != 0)
        return LineOutcome::NotWritten;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return LineOutcome::NotWritten;
    return LineOutcome::Set;
}

}  // namespace

bool SerialDevicePath(const char *name, char *out, size_t size)
{
    if (!name || !out || size == 0)
        return false;
    int written = -1;
    // The tests run left to right and stop at the terminating null, so a name shorter than four
    // characters is never read past its end.
    if (name[0] != '/' && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] != '\0') {
        size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(name[3 + digits])))
            ++digits;
        // "COM3" becomes /dev/ttyS2. "COM0", "COM3x" and a number of seven digits leave written at
        // -1 and are copied unchanged below. Six digits at most keep strtol in range.
        if (name[3 + digits] == '\0' && digits <= 6) {
            long n = std::strtol(name + 3, nullptr, 10);
            if (n >= 1)
                written = std::snprintf(out, size, "/dev/ttyS%ld", n - 1);
        }
    }
    if (written < 0)
        written = std::snprintf(out, size, "%s", name);
    // snprintf returns the full length without the null, so a result equal to size was cut short:
    // /dev/ttyS2 has 10 characters and needs 11 bytes.
    return written >= 0 && static_cast<size_t>(written) < size;
}

int32_t SerialOpen(const char *name)
{
    char path[4096];
    if (!SerialDevicePath(name, path, sizeof path) || path[0] == '\0')
        return -1;
    // O_NONBLOCK keeps the open from waiting for a carrier and stays set, since the read and write
    // loops do their waiting in poll().
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Handle 0 means "no connection": keep the port away from the standard
    // descriptors, which a daemon may have closed.
    if (fd < 3) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    }
    // Not shared: refuse a port another open already holds. TIOCEXCL stops
    // later opens by other programs; the lock also covers this process and root.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

LineOutcome SerialConfigure(int32_t fd)
{
    return ApplyLine(fd, 9600);
}

LineOutcome SerialSetSpeed(int32_t fd, int rate)
{
    return ApplyLine(fd, rate);
}

int SerialWrite(int32_t fd, const uint8_t *data, int n)
{
    if (n <= 0)
        return 0;
    const SerialTimeouts t = CurrentSerialTimeouts();
    // One deadline for the whole write, not renewed by progress: with the default time-outs, 10
    // bytes get 2000 + 4000 x 10 = 42000 ms.
    auto deadline = Clock::now() + std::chrono::milliseconds(t.writeConstantMs + int64_t(t.writeMultiplierMs) * n);
    int done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += static_cast<int>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // After a partial write the count so far is returned instead of the error.
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return done > 0 ? done : -1;
        int wait = MsUntil(deadline);
        if (wait == 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR)
            return done > 0 ? done : -1;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return done > 0 ? done : -1;
    }
    return done;
}

int SerialRead(int32_t fd, uint8_t *buffer, int n)
{
    if (n <= 0)
        return 0;
    const SerialTimeouts t = CurrentSerialTimeouts();
    const int interval = t.readIntervalMs;
    const auto total = Clock::now() + std::chrono::milliseconds(t.readConstantMs + int64_t(t.readMultiplierMs) * n);
    auto lastByte = Clock::time_point{};
    int got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buffer + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
            lastByte = Clock::now();
            continue;
        }
        if (r == 0)
            return got > 0 ? got : -1;  // end of file: the device is gone
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The interval limit counts once the first byte has arrived.
        auto until = total;
        // The earlier limit wins. With the defaults, a 10-byte read may take 22000 ms in all, but
        // if the line falls silent after 4 bytes it returns 4 about 2 s after the last one.
        if (got > 0 && interval > 0 && lastByte + std::chrono::milliseconds(interval) < until)
            until = lastByte + std::chrono::milliseconds(interval);
        int wait = MsUntil(until);
        if (wait == 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int pr = ::poll(&p, 1, wait);
        if (pr < 0 && errno != EINTR)
            return -1;
        // Bytes still waiting are read first, even when the port has hung up.
        if (pr > 0 && !(p.revents & POLLIN) && (p.revents & (POLLERR | POLLNVAL | POLLHUP)))
            return got > 0 ? got : -1;
    }
    return got;
}

void SerialDiscardInput(int32_t fd)
{
    tcflush(fd, TCIFLUSH);
}

void SerialClose(int32_t fd)
{
    if (fd >= 0)
        ::close(fd);
}
