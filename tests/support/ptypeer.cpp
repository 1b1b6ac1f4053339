/*
 * Plays the device end of a serial line on a pseudo-terminal. The constructor opens both ends and
 * then starts a thread in run(), which polls the master, gives the received bytes to feed() and
 * carries out the actions it returns. The destructor stops and joins that thread before it closes
 * the descriptors.
 */
#include "ptypeer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

PtyPeer::PtyPeer()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open the pseudo-terminal slave");
    // Raw from the start: no echo of the replies back to the master, no line editing.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // Started last, because run() uses the master at once.
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    requestStop();
    if (thread_.joinable())
        thread_.join();
    ::close(slave_);
    ::close(master_);
}

int PtyPeer::lineSpeed() const
{
    return lineSpeedOf(slave_);
}

int lineSpeedOf(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return -1;
    switch (cfgetospeed(&t)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

void PtyPeer::send(const Bytes &bytes)
{
    writeAll(bytes);
}

void PtyPeer::writeAll(const Bytes &b)
{
    size_t off = 0;
    while (off < b.size()) {
        // write() may take only part of the bytes, so the loop goes on from the offset reached. An
        // interrupted call is repeated; other errors drop the rest.
        ssize_t w = ::write(master_, b.data() + off, b.size() - off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        off += size_t(w);
    }
}

void PtyPeer::run()
{
    uint8_t buf[512];
    while (!stopping()) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit brings the loop back to stopping() even when the host sends nothing.
        int r = ::poll(&p, 1, 20);
        if (r <= 0)
            continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            // Keeps a failing read from turning into a busy loop.
            sleepFor(5);
            continue;
        }
        for (const PeerAction &a : feed(buf, size_t(n))) {
            if (a.kind == PeerAction::Reply) {
                if (!sleepFor(a.delayMs))
                    return;
                for (size_t i = 0; i < a.pieces.size(); ++i) {
                    // Pauses lie only between pieces: three pieces have two.
                    if (i > 0 && !sleepFor(a.pauseMs))
                        return;
                    writeAll(a.pieces[i]);
                }
            }
            markDone();
        }
    }
}
