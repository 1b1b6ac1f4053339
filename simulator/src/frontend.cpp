// Front ends: the pty master or a loopback TCP client on one side, the model and the fault injector on
// the other, all in one thread. The two differ only in their FrontEnd table.
#include "readersim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace readersim {

namespace {

// Runs a simulated reader behind a pseudo-terminal or a loopback TCP socket. A start function
// opens the descriptors, picks the FrontEnd table and starts one thread, whose loop polls for
// input, cuts it into frames, lets the device model answer and queues the resulting chunks by due
// time until they are written out. The public methods run on the caller's threads and share the
// model, the fault injector and the logs with that thread under one mutex. Descriptors and table
// have to be in place before the thread starts, and the destructor joins the thread before it
// closes them.
int speedToInt(speed_t s)
{
    switch (s) {
    case B0: return 0;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return -1;
    }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Resetting to -1 makes a second call harmless and marks the descriptor as absent for the tests
// made elsewhere, such as choosing between client and listener.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

using Impl = SimulatedReader::Impl;

// What differs between the pty and the TCP front end, as a table of operations; the rest is shared.
struct FrontEnd {
    // Where requests come in and replies go out; -1 while no host is there.
    int (*hostFd)(const Impl &);
    // Follows the write() convention: a short count is allowed, and a negative result leaves its
    // reason in errno, which writeOut reads right afterwards.
    ssize_t (*send)(int fd, const uint8_t *data, size_t n);
    // A read of the host's descriptor gave n <= 0 (errno err): end of input or an error.
    void (*inputEnded)(Impl &, ssize_t n, int err);
    // The speed the host set on its line, or nothing when there is no line to read.
    std::optional<int> (*hostLineSpeed)(const Impl &);
    // A reply takes the wire time of request and reply at the reader's speed.
    bool wireTime;
};

// Declared ahead because Impl uses the tables, while their lambdas need the complete Impl and so
// are defined after it.
extern const FrontEnd kPtyFrontEnd;
extern const FrontEnd kTcpFrontEnd;

}  // namespace

// State shared by the public methods and the thread. The mutex m guards dev, faults, reqs, reps,
// badBytesSeen, lostWrites, holdNext and heldRequest. The framer, outgoing and busyUntil belong to
// the thread and are used without a lock.
struct SimulatedReader::Impl {
    explicit Impl(const Options &opt)
        : o(opt), dev(opt), faults(opt.seed, opt.randomFaultRate, opt.randomFaultKinds, opt.randomFaultParams)
    {
    }

    Options o;
    Device dev;
    FaultInjector faults;
    FrameReader framer;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<std::vector<uint8_t>> reqs, reps;
    int badBytesSeen = 0;
    int lostWrites = 0;
    int wrongSpeedBytes = 0;   // thread only

    const FrontEnd *fe = &kPtyFrontEnd;
    // The slave end stays open here for the whole run: it is used to read the host's line settings
    // and to clear the exclusive flag.
    int master = -1, slave = -1, inotifyFd = -1;
    int listenFd = -1, client = -1;
    // A pipe that interrupts poll(): the loop watches wake[0], and wakeUp writes to wake[1].
    int wake[2] = {-1, -1};
    std::string slavePath, linkPath;
    uint16_t port = 0;
    std::thread th;
    std::atomic<bool> stop{false};
    std::atomic<bool> holding{false};   // replies wait until released (SimulatedReader::holdNextReply)
    bool holdNext = false;              // under m
    std::optional<size_t> heldRequest;  // under m

    // Chunks sorted by the time they are due. Equal keys keep their insertion order, so chunks due
    // at the same instant leave in the order they were queued.
    std::multimap<Clock::time_point, std::vector<uint8_t>> outgoing;
    Clock::time_point busyUntil{};

    ~Impl()
    {
        // The flag must be set before the wake-up: the loop may be blocked in poll() without a
        // timeout, and it tests stop as soon as poll() returns. This also works after a failed
        // start, when there is neither pipe nor thread.
        stop = true;
        if (wake[1] >= 0)
            wakeUp();
        if (th.joinable())
            th.join();
        closeFd(client);
        closeFd(listenFd);
        closeFd(inotifyFd);
        closeFd(master);
        closeFd(slave);
        closeFd(wake[0]);
        closeFd(wake[1]);
        if (!linkPath.empty()) {
            char target[PATH_MAX];
            ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
            // The link is removed only while it still points at this pty; another instance may
            // have replaced it since. readlink() adds no terminator, hence the explicit length.
            if (n >= 0 && std::string(target, size_t(n)) == slavePath)
                ::unlink(linkPath.c_str());
        }
    }

    void logFrame(const char *dir, const std::vector<uint8_t> &f)
    {
        if (o.verbose) {
            std::fprintf(stderr, "%s %s\n", dir, toHex(f).c_str());
            std::fflush(stderr);
        }
    }

    // Lets the model handle one request, then schedules its reply. Handling, logging and fault
    // choice happen under one lock, so a caller on another thread sees either none or all of an
    // exchange.
    void onRequest(const std::vector<uint8_t> &rq, Clock::time_point now)
    {
        logFrame("<-", rq);
        std::vector<FaultInjector::Chunk> chunks;
        Clock::time_point due = now;
        {
            std::lock_guard<std::mutex> lock(m);
            const int baud = dev.baudRate();   // the exchange runs at the speed before any change
            const size_t writesBefore = dev.writtenEpcs.size();
            auto reply = dev.handle(rq, now);
            reqs.push_back(rq);
            // The hold is tied to the request, whether or not it yields a reply. Setting holding
            // stops everything in outgoing, including replies queued earlier.
            if (holdNext) {
                holdNext = false;
                heldRequest = reqs.size() - 1;
                holding = true;
            }
            if (reply) {
                // The fault is picked after the model has acted, so a lost reply does not undo the
                // command. The index needs frames of at least four bytes.
                const std::optional<Fault> fault = faults.pick(rq[3]);
                // A longer writtenEpcs shows that this request completed an EPC write; with a
                // fault that loses the reply, the host cannot learn of it from this exchange.
                if (dev.writtenEpcs.size() > writesBefore && fault && faultLosesReply(*fault, *reply))
                    ++lostWrites;
                // Logged before the fault is applied, so replies() returns what the model
                // answered, not what reached the host.
                reps.push_back(*reply);
                if (o.realisticTiming) {
                    // Ten bit times per byte: 5 request and 10 reply bytes at 9600 give 15 * 10 *
                    // 1000000 / 9600 = 15625 microseconds.
                    long wireUs = !fe->wireTime ? 0 : long(rq.size() + reply->size()) * 10 * 1000000L / baud;
                    due = now + std::chrono::microseconds(wireUs) + std::chrono::milliseconds(o.processingMs);
                }
                chunks = faults.apply(fault, *reply);
            }
        }
        cv.notify_all();
        // One request at a time, like a reader: a reply never overtakes the one before it, and a delayed
        // or late reply holds back the replies after it.
        if (due < busyUntil)
            due = busyUntil;
        busyUntil = due;
        for (auto &c : chunks) {
            Clock::time_point at = due + std::chrono::milliseconds(c.atMs);
            outgoing.emplace(at, std::move(c.bytes));
            // The latest chunk sets the limit. With due at 100 ms and chunks at +0 and +30, a
            // following reply due at 110 moves to 130.
            busyUntil = std::max(busyUntil, at);
        }
    }

    // Writes one chunk, continuing after short writes. It runs on the loop's thread, so while it
    // waits for room no input is read.
    void writeOut(const std::vector<uint8_t> &bytes)
    {
        const int fd = fe->hostFd(*this);
        if (fd < 0)
            return;
        logFrame("->", bytes);
        size_t off = 0;
        // One deadline for the whole chunk, not renewed when some bytes get through.
        Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(500);
        while (off < bytes.size()) {
            ssize_t n = fe->send(fd, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Nobody is reading (a full pty queue): the bytes are lost, as on a line without a listener.
            if (n < 0 && errno == EAGAIN && Clock::now() < giveUp) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            break;
        }
    }

    void noteBadBytes()
    {
        std::lock_guard<std::mutex> lock(m);
        badBytesSeen = framer.badBytes() + wrongSpeedBytes;
    }

    // Closing sets client to -1, which makes the loop poll the listener again. Queued replies, a
    // partial frame and the busy time go too, so the next client does not inherit them.
    void dropClient()
    {
        closeFd(client);
        outgoing.clear();
        framer.reset();
        busyUntil = {};
    }

    // Without a readable line speed, as over TCP, nothing counts as different. The lock is needed
    // because withDevice may change the model from another thread.
    bool speedsDiffer()
    {
        const std::optional<int> host = fe->hostLineSpeed(*this);
        if (!host)
            return false;
        std::lock_guard<std::mutex> lock(m);
        return *host != dev.baudRate();
    }

    void feed(const uint8_t *buf, size_t n, Clock::time_point now)
    {
        // Bytes sent at the wrong speed are counted as bad and never reach the framer, so they
        // cannot form a request.
        if (o.strictLineSpeed && speedsDiffer()) {
            if (o.verbose)
                std::fprintf(stderr, "!! %zu bytes at the wrong line speed\n", n);
            std::lock_guard<std::mutex> lock(m);
            wrongSpeedBytes += int(n);
            badBytesSeen = framer.badBytes() + wrongSpeedBytes;
            return;
        }
        std::vector<std::vector<uint8_t>> frames = framer.feed(buf, n, now);
        noteBadBytes();
        for (auto &f : frames)
            onRequest(f, now);
    }

    void loop()
    {
        uint8_t buf[1024];
        while (!stop) {
            Clock::time_point now = Clock::now();
            int timeout = -1;
            if (!outgoing.empty() && !holding) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outgoing.begin()->first - now).count();
                // The cast truncates, so 2.7 ms becomes 2; adding 1 avoids waking early and
                // spinning until the chunk is due. Overdue chunks give 0. While replies are held
                // the timeout ignores them, and releaseReplies wakes the loop.
                timeout = int(std::max<long long>(0, ms + 1));
            }
            // With a partial frame pending the loop wakes at least every 50 ms, so expire() below
            // runs even if no more bytes arrive.
            if (framer.pending() > 0 && (timeout < 0 || timeout > 50))
                timeout = 50;

            // Three slots are enough: the wake pipe, either the host or the listener, and inotify.
            pollfd p[3];
            int np = 0;
            p[np++] = {wake[0], POLLIN, 0};
            const int in = fe->hostFd(*this);
            int inIdx = -1, lisIdx = -1, inoIdx = -1;
            if (in >= 0) {
                inIdx = np;
                p[np++] = {in, POLLIN, 0};
            } else if (listenFd >= 0) {   // TCP without a client
                // The listener is polled only while there is no client, so one client is served at
                // a time and others wait in the backlog.
                lisIdx = np;
                p[np++] = {listenFd, POLLIN, 0};
            }
            if (inotifyFd >= 0) {
                inoIdx = np;
                p[np++] = {inotifyFd, POLLIN, 0};
            }
            int r = ::poll(p, nfds_t(np), timeout);
            if (stop)
                break;
            if (r < 0 && errno != EINTR)
                break;
            // Taken again because poll() may have slept; frames are timed from when their bytes
            // were seen.
            now = Clock::now();
            if (r > 0 && (p[0].revents & POLLIN)) {
                char drained[16];
                [[maybe_unused]] ssize_t n = ::read(wake[0], drained, sizeof drained);
            }
            if (r > 0) {
                if (lisIdx >= 0 && (p[lisIdx].revents & POLLIN)) {
                    int c = ::accept(listenFd, nullptr, nullptr);
                    if (c >= 0) {
                        setNonBlocking(c);
                        client = c;
                    }
                }
                if (inIdx >= 0 && p[inIdx].revents) {
                    ssize_t n = ::read(in, buf, sizeof buf);
                    if (n > 0)
                        feed(buf, size_t(n), now);
                    else
                        fe->inputEnded(*this, n, errno);
                }
                if (inoIdx >= 0 && (p[inoIdx].revents & POLLIN)) {
                    char ev[4096];
                    [[maybe_unused]] ssize_t n = ::read(inotifyFd, ev, sizeof ev);
                    // The host closed the port. Its exclusive flag would outlive it, because our own slave
                    // descriptor keeps the terminal alive; drop it so the host can open the port again.
                    ::ioctl(slave, TIOCNXCL);
                }
            }
            for (auto &f : framer.expire(now))
                onRequest(f, now);
            noteBadBytes();
            // The clock is read afresh for each chunk, since writeOut can itself take up to half a
            // second.
            while (!holding && !outgoing.empty() && outgoing.begin()->first <= Clock::now()) {
                std::vector<uint8_t> bytes = std::move(outgoing.begin()->second);
                outgoing.erase(outgoing.begin());
                writeOut(bytes);
            }
        }
    }

    void wakeUp()
    {
        char c = 1;
        [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
    }

    // Must come last in a start function: the loop reads the descriptors and the table without a
    // lock. The pipe is created first because the loop polls it at once.
    void startThread()
    {
        if (::pipe(wake) != 0)
            throw std::runtime_error("readersim: pipe failed");
        th = std::thread([this] { loop(); });
    }
};

namespace {

bool transient(int err) { return err == EAGAIN || err == EINTR; }

const FrontEnd kPtyFrontEnd = {
    [](const Impl &d) { return d.master; },
    [](int fd, const uint8_t *data, size_t n) { return ::write(fd, data, n); },
    [](Impl &, ssize_t n, int err) {
        // A hung-up master makes poll() return immediately, so the pause keeps the loop from
        // spinning.
        if (n < 0 && !transient(err))
            ::poll(nullptr, 0, 20);   // no slave side open: wait for one
    },
    [](const Impl &d) -> std::optional<int> {
        // Terminal settings belong to the terminal, not to a descriptor, so the slave end held
        // here shows the speed the host has set.
        termios t{};
        if (d.slave < 0 || ::tcgetattr(d.slave, &t) != 0)
            return std::nullopt;
        // A speed missing from the list in speedToInt comes back as -1.
        return speedToInt(cfgetospeed(&t));
    },
    true,
};

// MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that would
// end the process. With n == 0 errno is not meaningful, so it is tested only for negative results.
const FrontEnd kTcpFrontEnd = {
    [](const Impl &d) { return d.client; },
    [](int fd, const uint8_t *data, size_t n) { return ::send(fd, data, n, MSG_NOSIGNAL); },
    [](Impl &d, ssize_t n, int err) {
        if (n == 0 || !transient(err))   // the client left
            d.dropClient();
    },
    [](const Impl &) -> std::optional<int> { return std::nullopt; },
    false,
};

}  // namespace

// Defaulted here rather than in the class because destroying the owned Impl needs its complete
// type.
SimulatedReader::SimulatedReader() = default;
SimulatedReader::~SimulatedReader() = default;

// Opens the pty, optionally publishes it under a stable link, and starts the thread. If a step
// throws, the local owner's destructor closes what was opened so far.
std::unique_ptr<SimulatedReader> SimulatedReader::startPty(const Options &o, const std::string &linkPath)
{
    std::unique_ptr<SimulatedReader> s(new SimulatedReader);
    s->d = std::make_unique<Impl>(o);
    Impl &d = *s->d;
    termios t{};
    // Raw mode keeps the terminal from echoing or translating the binary frames.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    char name[256] = {};
    if (::openpty(&d.master, &d.slave, name, &t, nullptr) != 0)
        throw std::runtime_error(std::string("readersim: openpty failed: ") + std::strerror(errno));
    fcntl(d.master, F_SETFD, FD_CLOEXEC);
    fcntl(d.slave, F_SETFD, FD_CLOEXEC);
    setNonBlocking(d.master);
    d.slavePath = name;
    // Optional: if inotify or the watch fails, the descriptor stays or becomes -1 and the loop
    // leaves it out.
    d.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d.inotifyFd >= 0 && ::inotify_add_watch(d.inotifyFd, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        closeFd(d.inotifyFd);
    if (!linkPath.empty()) {
        struct stat st;
        // lstat() looks at the link itself, so a dangling one is found and replaced, while an
        // ordinary file at that path is refused rather than deleted.
        if (::lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error("readersim: " + linkPath + " exists and is not a symbolic link");
            ::unlink(linkPath.c_str());
        }
        if (::symlink(name, linkPath.c_str()) != 0)
            throw std::runtime_error("readersim: cannot create " + linkPath + ": " + std::strerror(errno));
        // Stored only once the link exists, so the destructor does not look for a link that was
        // never made.
        d.linkPath = linkPath;
    }
    d.startThread();
    return s;
}

// Listens on the loopback address only. Port 0 lets the system choose a free port, which port()
// then reports.
std::unique_ptr<SimulatedReader> SimulatedReader::startTcp(const Options &o, uint16_t port)
{
    std::unique_ptr<SimulatedReader> s(new SimulatedReader);
    s->d = std::make_unique<Impl>(o);
    Impl &d = *s->d;
    d.fe = &kTcpFrontEnd;
    d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d.listenFd < 0)
        throw std::runtime_error("readersim: socket failed");
    int one = 1;
    ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(d.listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(d.listenFd, 4) != 0)
        throw std::runtime_error(std::string("readersim: cannot listen on port ") + std::to_string(port) + ": " +
                                 std::strerror(errno));
    // Reads back the bound address, as the port asked for may have been 0.
    socklen_t len = sizeof a;
    ::getsockname(d.listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    d.port = ntohs(a.sin_port);
    // Keeps accept() from blocking the loop when a waiting client disappears between poll() and
    // accept().
    setNonBlocking(d.listenFd);
    d.startThread();
    return s;
}

std::string SimulatedReader::devicePath() const { return d->linkPath.empty() ? d->slavePath : d->linkPath; }
std::string SimulatedReader::slavePath() const { return d->slavePath; }
uint16_t SimulatedReader::port() const { return d->port; }

// The callback runs with the mutex held: it must not call another locking method of this object,
// since the mutex is not recursive, and request handling waits until it returns.
void SimulatedReader::withDevice(const std::function<void(Device &)> &f)
{
    std::lock_guard<std::mutex> lock(d->m);
    f(d->dev);
}

void SimulatedReader::failNext(Fault f, int count)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->faults.failNext(f, count);
}

void SimulatedReader::failCommand(uint8_t cmd, Fault f, int count)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->faults.failCommand(cmd, f, count);
}

void SimulatedReader::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->faults.clear();
}

// Returns a copy, so the caller can inspect it while the thread goes on appending.
std::vector<std::vector<uint8_t>> SimulatedReader::requests() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->reqs;
}

std::vector<std::vector<uint8_t>> SimulatedReader::replies() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->reps;
}

// Reads the copy the thread publishes through noteBadBytes and feed, because the framer itself is
// not locked.
int SimulatedReader::badBytes() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->badBytesSeen;
}

std::vector<std::vector<uint8_t>> SimulatedReader::writtenEpcs() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->dev.writtenEpcs;
}

std::vector<Gen2Tag> SimulatedReader::tagHistory() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->dev.tagHistory();
}

void SimulatedReader::swapTag()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->dev.swapTag();
}

int SimulatedReader::lostWriteReplies() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->lostWrites;
}

int SimulatedReader::strayTags() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->dev.strayTags();
}

int SimulatedReader::putBacks() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->dev.putBacks();
}

// Arms the hold for the next request handled; replies then stay queued until releaseReplies.
void SimulatedReader::holdNextReply()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->holdNext = true;
}

void SimulatedReader::releaseReplies()
{
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->holdNext = false;
        d->heldRequest.reset();
        d->holding = false;
    }
    // Comes after holding is cleared; woken earlier, the loop could see the hold still set and go
    // back to sleep.
    d->wakeUp();
}

// Gives the held request's index in requests(), or nothing on timeout. The value stays until
// releaseReplies, so a repeated call returns at once.
std::optional<size_t> SimulatedReader::waitForHeldReply(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->m);
    d->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->heldRequest.has_value(); });
    return d->heldRequest;
}

// Gives 0 when there is no line to read, as over TCP.
int SimulatedReader::lineSpeed() const { return d->fe->hostLineSpeed(*d).value_or(0); }

// Counts requests since the start, not since the call: with 3 already logged, n = 3 returns true
// immediately.
bool SimulatedReader::waitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->m);
    return d->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->reqs.size() >= n; });
}

}  // namespace readersim
