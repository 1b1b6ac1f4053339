#pragma once
// A serial barcode scanner on a pseudo-terminal, in the hand of the simulator's operator: before each tag the
// operator lays on the antenna, the scanner sends the scan of the item that tag goes on, as a line ended CR LF.
//
// The scans file: one scan per line, sent as it stands. Blank lines and lines starting with '#' are skipped.
// A line ending in "*N" (N = 1..10000) names the next N tags: the next scan comes after N tags were laid; one
// ending in '*' and other digits (*0, *05, *10001) is a scan the station refuses, as the lines below. A line
// starting with '!' is a scan the station is expected to refuse: the '!' is not sent, the scan names no tag, and
// the operator scans the next line a moment later (the refusal pause) without laying a tag for it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace readersim {

struct ScanLine {
    std::string text;     // what the scanner sends, without the line end
    int tags = 1;         // tags it names; 0 for a scan the station refuses
};

// One line of a scans file; nothing for a line that is skipped. Throws std::invalid_argument for a line that
// cannot be sent (a control character other than the group separator, longer than kMaxScanLength, a bare '!').
constexpr size_t kMaxScanLength = 512;
std::optional<ScanLine> scanLineOf(const std::string &line);
// Reads a scans file (at most kMaxScanFileBytes); throws std::runtime_error naming the file and the line.
constexpr size_t kMaxScanFileBytes = 1 << 20;
std::vector<ScanLine> readScansFile(const std::string &path);

class ScannerPty {
public:
    // Opens a pseudo-terminal; linkPath, when given, becomes a symlink to the slave (replaced if it is one).
    static std::unique_ptr<ScannerPty> start(std::vector<ScanLine> scans, const std::string &linkPath = {},
                                             int refusalPauseMs = 500);
    ~ScannerPty();
    ScannerPty(const ScannerPty &) = delete;
    ScannerPty &operator=(const ScannerPty &) = delete;

    // The operator lays a tag (one item, even when two tags slip from the hand): the scan that names it is sent
    // now, before the tag arrives, unless the scan before it still names tags. Thread safe, never blocks on the
    // pty: the lines go out from the scanner's own thread.
    void tagLaid();
    size_t linesDue() const;          // scans sent or on their way, in file order (refused ones included)
    size_t linesSent() const;         // scans written to the pty
    bool waitForSent(size_t n, int timeoutMs) const;
    std::string devicePath() const;   // the link when given, else the slave
    std::string slavePath() const;

private:
    ScannerPty() = default;
    void run();
    void dueLocked();

    std::vector<ScanLine> scans_;
    int refusalPauseMs_ = 500;
    int master_ = -1, slave_ = -1;
    std::string slavePath_, linkPath_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    size_t next_ = 0;                 // first scan not yet due
    int owed_ = 0;                    // tags the last scan due still names
    std::deque<size_t> pending_;      // due, not yet written
    size_t sent_ = 0;
    bool stop_ = false;
    std::thread th_;
};

}  // namespace readersim
