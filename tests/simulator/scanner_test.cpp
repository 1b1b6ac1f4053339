// The operator's barcode scanner: the scans file, and the scans over a real pty paced by the tags the operator lays.
#include "rawio.h"
#include "readersim/scanner.h"
#include "readersim/simulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace readersim;
using Bytes = std::vector<uint8_t>;

namespace {

int openRaw(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Writes an EPC into the tag on the antenna over the reader's pty; true on the reader's "done".
bool writeEpc(int fd, const std::string &epcHex)
{
    if (!writeAll(fd, makeRequest(0xFF, 0x86, fromHex("01 02 06 " + epcHex))))
        return false;
    return readBytes(fd, 5) == fromHex("0B FF 02 00 F4");
}

struct Rig {
    std::unique_ptr<ScannerPty> scanner;
    std::unique_ptr<SimulatedReader> sim;
    int reader = -1, scans = -1;

    Rig(std::vector<ScanLine> lines, int swapMs)
    {
        scanner = ScannerPty::start(std::move(lines), {}, 0);
        Options o;
        o.realisticTiming = false;
        o.operatorSwapMs = swapMs;
        sim = SimulatedReader::startPty(o);
        sim->withDevice([&](Device &d) {
            d.onTagLaid = [s = scanner.get()] { s->tagLaid(); };
            scanner->tagLaid();
            d.addBlankGen2Tag();
        });
        reader = openRaw(sim->devicePath());
        scans = openRaw(scanner->devicePath());
    }
    ~Rig()
    {
        ::close(reader);
        ::close(scans);
        sim.reset();
    }
};

}  // namespace

TEST(ScansFile, Lines)
{
    const std::string gs = std::string(1, char(29));
    struct Case {
        std::string line;
        bool skipped;
        std::string sent;
        int tags;
    } cases[] = {
        {"09506000134352", false, "09506000134352", 1},
        {"09506000134352\r", false, "09506000134352", 1},
        {"09506000134352*3", false, "09506000134352*3", 3},
        {"09506000134352*10000", false, "09506000134352*10000", 10000},
        // Counts the station refuses: the scan names no tag.
        {"09506000134352*0", false, "09506000134352*0", 0},
        {"09506000134352*05", false, "09506000134352*05", 0},
        {"09506000134352*10001", false, "09506000134352*10001", 0},
        {"09506000134352*", false, "09506000134352*", 0},
        {"09506000134352*x", false, "09506000134352*x", 1},
        {"]C101095060001343521012" + gs + "21123*2", false, "]C101095060001343521012" + gs + "21123*2", 2},
        {"!09506000134353", false, "09506000134353", 0},
        {"!09506000134352*4", false, "09506000134352*4", 0},
        {"", true, "", 0},
        {"# a comment", true, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ScanLine> s = scanLineOf(c.line);
        ASSERT_EQ(s.has_value(), !c.skipped);
        if (s) {
            EXPECT_EQ(s->text, c.sent);
            EXPECT_EQ(s->tags, c.tags);
        }
    }
    for (const std::string &bad : {std::string("!"), std::string("0950\t6000"), std::string("0950") + char(0x7F),
                                  std::string(kMaxScanLength + 1, '1')}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(scanLineOf(bad), std::invalid_argument);
    }
}

TEST(ScansFile, NamesTheBadLine)
{
    char path[] = "/tmp/readersim-scans-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << "# shift 2\n09506000134352\n\n0950\x01" "6000134352\n";
    try {
        readScansFile(path);
        ADD_FAILURE() << "a control character was taken";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(std::string(path) + ":4:"), std::string::npos) << e.what();
    }
    std::ofstream(path) << "# shift 2\n09506000134352*2\n!123\n\n40123455*1\n";
    const std::vector<ScanLine> lines = readScansFile(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "123");
    EXPECT_EQ(lines[2].tags, 1);
    ::unlink(path);
    EXPECT_THROW(readScansFile(path), std::runtime_error);
}

// One scan before each tag the operator lays, the count after '*' naming several, a refused scan followed by the
// next one at once; the scanner's lines go out CR LF on its own pty.
TEST(ScannerPty, OneScanBeforeEachTagTheOperatorLays)
{
    Rig rig({{"A", 1}, {"B*3", 3}, {"BAD", 0}, {"C", 1}, {"D", 1}}, 0);
    ASSERT_GE(rig.reader, 0);
    ASSERT_GE(rig.scans, 0);
    EXPECT_EQ(text(readBytes(rig.scans, 3)), "A\r\n");
    EXPECT_EQ(rig.scanner->linesDue(), 1u);
    const size_t due[] = {2, 2, 2, 4, 5, 5};   // after each write: the operator lays the next tag
    std::string expected;
    for (size_t i = 0; i < std::size(due); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(writeEpc(rig.reader, "3034257BF7194E4" + std::to_string(i) + "00000001"));
        EXPECT_EQ(rig.scanner->linesDue(), due[i]);
    }
    ASSERT_TRUE(rig.scanner->waitForSent(5, 5000));
    EXPECT_EQ(text(readBytes(rig.scans, 16)), "B*3\r\nBAD\r\nC\r\nD\r\n");
}

// The scan comes before the tag: with a slow operator the line is there while the field is still empty.
TEST(ScannerPty, TheScanComesBeforeTheTag)
{
    Rig rig({{"A", 1}, {"B", 1}}, 60000);
    ASSERT_EQ(text(readBytes(rig.scans, 3)), "A\r\n");
    ASSERT_TRUE(writeEpc(rig.reader, "3034257BF7194E4000000001"));
    EXPECT_EQ(text(readBytes(rig.scans, 3)), "B\r\n");
    ASSERT_TRUE(writeAll(rig.reader, makeRequest(0xFF, 0x80, {0})));
    const Bytes inventory = readBytes(rig.reader, 6);
    ASSERT_EQ(inventory.size(), 6u);
    EXPECT_EQ(inventory[4], 0);   // no tag found yet
}
