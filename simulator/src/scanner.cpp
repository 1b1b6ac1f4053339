// The operator's barcode scanner on a pseudo-terminal.
#include "readersim/scanner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>

namespace readersim {

namespace {

// The only control character a scan may carry; scanLineOf() refuses the others.
constexpr char kGroupSeparator = 29;

// Takes the descriptor by reference and leaves -1 in it, so a second call does nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

// Gives nothing for a blank line or one starting with '#', and throws std::invalid_argument for a
// line that cannot be sent. A leading '!' is taken off and sets tags to 0, so a '*' count behind
// it is ignored: "!X*5" sends "X*5" and names no tag.
std::optional<ScanLine> scanLineOf(const std::string &raw)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty() || line[0] == '#')
        return std::nullopt;
    ScanLine out;
    if (line[0] == '!') {
        out.tags = 0;
        line.erase(0, 1);
        if (line.empty())
            throw std::invalid_argument("a '!' without a scan");
    }
    // Measured without the '!' and without the CR LF that run() adds.
    if (line.size() > kMaxScanLength)
        throw std::invalid_argument("longer than " + std::to_string(kMaxScanLength) + " characters");
    // Read as unsigned, bytes from 0x80 up are not negative and so pass the test against 0x20;
    // UTF-8 text gets through.
    for (unsigned char c : line)
        if ((c < 0x20 && c != kGroupSeparator) || c == 0x7F)
            throw std::invalid_argument("a control character " + std::to_string(unsigned(c)) +
                                        " (only the group separator, 29, is sent)");
    out.text = line;
    // The count after '*', as the station reads it: 1 to 10000 without a leading zero names that many tags; any
    // other digits there (or none) make a scan the station refuses, which names no tag.
    const size_t star = line.rfind('*');
    // The last '*' counts: "A*3*20" names 20 tags. Where anything but digits follows it, as in
    // "A*3x", tags keeps its default.
    if (out.tags > 0 && star != std::string::npos) {
        const std::string count = line.substr(star + 1);
        if (count.find_first_not_of("0123456789") == std::string::npos) {
            // The length is tested before std::stoi, which would throw on a number too large for
            // an int. "10000" is taken; "10001", "007" and an empty count give 0.
            const bool valid = !count.empty() && count.size() <= 5 && count[0] != '0' && std::stoi(count) <= 10000;
            out.tags = valid ? std::stoi(count) : 0;
        }
    }
    return out;
}

std::vector<ScanLine> readScansFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the scans file " + path);
    std::vector<ScanLine> out;
    std::string line;
    size_t read = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline drops the LF, so one byte a line is added back.
        read += line.size() + 1;
        if (read > kMaxScanFileBytes)
            throw std::runtime_error(path + ": larger than " + std::to_string(kMaxScanFileBytes) + " bytes");
        try {
            if (auto s = scanLineOf(line))
                out.push_back(std::move(*s));
        } catch (const std::invalid_argument &e) {
            // The line number starts at 1 and counts skipped lines too, so it matches what an
            // editor shows.
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    // The loop ends at the end of the file and at a read error alike; bad() tells the second
    // apart.
    if (in.bad())
        throw std::runtime_error("cannot read the scans file " + path);
    return out;
}

// The object exists before the terminal is opened, so a throw further down runs the destructor,
// which closes whatever was opened by then.
std::unique_ptr<ScannerPty> ScannerPty::start(std::vector<ScanLine> scans, const std::string &linkPath,
                                              int refusalPauseMs)
{
    std::unique_ptr<ScannerPty> s(new ScannerPty);
    s->scans_ = std::move(scans);
    s->refusalPauseMs_ = std::max(0, refusalPauseMs);
    // Raw mode has no echo and no newline translation, so the CR LF after a scan arrives as
    // written.
    termios t{};
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    char name[256] = {};
    if (::openpty(&s->master_, &s->slave_, name, &t, nullptr) != 0)
        throw std::runtime_error(std::string("readersim: openpty failed for the scanner: ") + std::strerror(errno));
    fcntl(s->master_, F_SETFD, FD_CLOEXEC);
    fcntl(s->slave_, F_SETFD, FD_CLOEXEC);
    // run() reads the master with the mutex held, so a read with nothing waiting must return at
    // once.
    fcntl(s->master_, F_SETFL, fcntl(s->master_, F_GETFL) | O_NONBLOCK);
    s->slavePath_ = name;
    if (!linkPath.empty()) {
        struct stat st;
        // lstat looks at the link itself, so a link left behind whose target is gone is still
        // found and replaced.
        if (::lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error("readersim: " + linkPath + " exists and is not a symbolic link");
            ::unlink(linkPath.c_str());
        }
        if (::symlink(name, linkPath.c_str()) != 0)
            throw std::runtime_error("readersim: cannot create " + linkPath + ": " + std::strerror(errno));
        // Set only once the link is made, so the destructor does not touch a path that start()
        // refused.
        s->linkPath_ = linkPath;
    }
    // Started last: the thread reads scans_ and master_ without further setup, and scans_ is not
    // changed after this. The plain pointer stays valid because the destructor joins the thread.
    s->th_ = std::thread([p = s.get()] { p->run(); });
    return s;
}

ScannerPty::~ScannerPty()
{
    {
        // Set under the mutex, so run() cannot test stop_ and then miss the wake-up. The lock is
        // released before the join, since run() needs it to finish.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (th_.joinable())
        th_.join();
    // Closed only after the join, as the thread uses master_ until it ends.
    closeFd(master_);
    closeFd(slave_);
    if (!linkPath_.empty()) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so n gives the length. A link that by now points to
        // another terminal is left alone.
        ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, size_t(n)) == slavePath_)
            ::unlink(linkPath_.c_str());
    }
}

// The caller holds m_. With tags of 0, 0, 3, 1 the first call queues the first three scans and
// sets owed_ to 2; the next two tags queue nothing, and the one after them queues the last scan.
void ScannerPty::dueLocked()
{
    // The scans the station refuses come first, each followed by the next, then the one that names this tag.
    while (next_ < scans_.size()) {
        const size_t i = next_++;
        pending_.push_back(i);
        if (scans_[i].tags > 0) {
            owed_ = scans_[i].tags - 1;
            return;
        }
    }
}

void ScannerPty::tagLaid()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        if (owed_ > 0) {
            --owed_;
            return;
        }
        dueLocked();
    }
    cv_.notify_all();
}

// Counts scans queued so far, sent or not.
size_t ScannerPty::linesDue() const
{
    std::lock_guard<std::mutex> lock(m_);
    return next_;
}

size_t ScannerPty::linesSent() const
{
    std::lock_guard<std::mutex> lock(m_);
    return sent_;
}

// False when the time runs out first. Woken by the notify in run() after each line.
bool ScannerPty::waitForSent(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sent_ >= n; });
}

std::string ScannerPty::devicePath() const { return linkPath_.empty() ? slavePath_ : linkPath_; }
std::string ScannerPty::slavePath() const { return slavePath_; }

void ScannerPty::run()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        // What the station writes to the scanner (nothing it needs) is drained so the pty never fills.
        char drain[256];
        while (::read(master_, drain, sizeof drain) > 0) {
        }
        // The time limit brings the loop back to the drain above even while no scan is due.
        cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_ || !pending_.empty(); });
        if (stop_)
            return;
        if (pending_.empty())
            continue;
        const ScanLine &scan = scans_[pending_.front()];
        const std::string bytes = scan.text + "\r\n";
        // Writing may take up to two seconds, so the lock is released for tagLaid() and the
        // counters. The front entry stays in place meanwhile, as only this thread removes it.
        lock.unlock();
        size_t off = 0;
        // One deadline for the whole line, not for each write.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (off < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < giveUp) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 20);
            } else {
                break;   // nobody reads the line: the scan is lost, as with a scanner on an unwatched port
            }
        }
        lock.lock();
        pending_.pop_front();
        // A scan given up on counts as well, so waitForSent() does not hang on it.
        ++sent_;
        cv_.notify_all();
        if (scan.tags == 0 && !pending_.empty())
            // The operator reads the refusal before scanning again.
            cv_.wait_for(lock, std::chrono::milliseconds(refusalPauseMs_), [&] { return stop_; });
    }
}

}  // namespace readersim
