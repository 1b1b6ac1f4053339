// The readersim program: starts, prints where it listens, answers, stops on a signal.
#include "rawio.h"
#include "readersim/simulator.h"
#include "testpaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace readersim;
using Bytes = std::vector<uint8_t>;

namespace {

struct Program {
    pid_t pid = -1;
    int out = -1, err = -1;

    explicit Program(std::vector<std::string> args)
    {
        int o[2], e[2];
        if (::pipe(o) != 0 || ::pipe(e) != 0)
            return;
        args.insert(args.begin(), readerSimProgramPath());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            // The simulator ends with the test however the test ends (a crash, a time-out's kill), and not only
            // through the destructor below.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(o[1], 1);
            ::dup2(e[1], 2);
            ::close(o[0]);
            ::close(e[0]);
            ::close(o[1]);
            ::close(e[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
    }
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out);
        ::close(err);
    }

    // Reads one line from fd within timeoutMs.
    static std::string line(int fd, int timeoutMs = 10000)
    {
        std::string s;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char c;
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::read(fd, &c, 1) != 1)
                break;
            if (c == '\n')
                return s;
            s += c;
        }
        return s;
    }
    static std::string readAll(int fd, int timeoutMs = 10000)
    {
        std::string s;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[256];
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            s.append(buf, size_t(n));
        }
        return s;
    }

    // Sends sig and waits (up to 10 s) for the program to end; returns its wait status or -1.
    int stop(int sig = SIGTERM)
    {
        ::kill(pid, sig);
        int st = 0;
        for (int i = 0; i < 1000; ++i) {
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return st;
            }
            ::usleep(10000);
        }
        return -1;
    }
};

Bytes exchange(int fd, const Bytes &rq, size_t replySize)
{
    if (!writeAll(fd, rq))
        return {};
    return readBytes(fd, replySize);
}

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

}  // namespace

TEST(Program, PtyPrintsItsPathAnswersAndStopsOnSigterm)
{
    Program p({"--pty", "--tags", "2", "--epc", "112233445566778899AABBCC", "-v"});
    ASSERT_GT(p.pid, 0);
    const std::string path = Program::line(p.out);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // For the check that a test ended by a crash leaves no simulator behind (tests/ci/tst_processes.sh).
    if (std::getenv("TAGMILL_TEST_CRASH_AFTER_START"))
        std::abort();
    int fd = openRaw(path);
    ASSERT_GE(fd, 0);
    Bytes r = exchange(fd, fromHex("0A FF 03 80 00 74"), 6);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[4], 2);
    r = exchange(fd, fromHex("0A FF 05 85 01 02 06 64"), 18);
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(Bytes(r.begin() + 5, r.end() - 1), fromHex("112233445566778899AABBCC"));
    ::close(fd);
    const int st = p.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // -v printed both frames of the exchange.
    const std::string log = Program::readAll(p.err, 2000);
    EXPECT_NE(log.find("<- 0A FF 05 85 01 02 06 64"), std::string::npos) << log;
    EXPECT_NE(log.find("-> 0B FF 0F 00"), std::string::npos) << log;
}

TEST(Program, TcpPrintsItsPortAndStopsOnSigint)
{
    Program p({"--tcp", "0", "--tags", "0"});
    const std::string port = Program::line(p.out);
    ASSERT_FALSE(port.empty());
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // No tag in the field: a read answers a non-zero status.
    Bytes r = exchange(s, fromHex("0A FF 05 85 01 02 06 64"), 5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[3], status::NoTag);
    const int st = p.stop(SIGINT);
    ::close(s);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Program, LinkAndOperatorMode)
{
    char dir[] = "/tmp/readersim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyReader";
    Program p({"--pty", "--link", link, "--operator-mode", "300"});
    ASSERT_EQ(Program::line(p.out), link);
    int fd = openRaw(link);
    ASSERT_GE(fd, 0);
    Bytes write = makeRequest(0xFF, 0x86, fromHex("01 02 06 112233445566778899AABBCC"));
    EXPECT_EQ(exchange(fd, write, 5), fromHex("0B FF 02 00 F4"));
    // The written tag is gone at once; a fresh one turns up a moment later.
    Bytes r = exchange(fd, fromHex("0A FF 05 85 01 02 06 64"), 5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[3], status::NoTag);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        r = exchange(fd, fromHex("0A FF 05 85 01 02 06 64"), 5);
        if (r.size() == 5 && r[2] == 0x0F) {
            r = readBytes(fd, 13);
            EXPECT_NE(Bytes(r.begin() + 1, r.end() - 1), fromHex("112233445566778899AABBCC"));
            back = true;
        }
        ::usleep(20000);
    }
    EXPECT_TRUE(back);
    ::close(fd);
    const int st = p.stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(::access(link.c_str(), F_OK), 0);   // the link is removed on the way out
    ::rmdir(dir);
}

// --scans: the program's scanner pty, at its link, sends the file's scans paced by the operator's tags.
TEST(Program, ScansOnTheScannerPty)
{
    char dir[] = "/tmp/readersim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyReader", scanner = std::string(dir) + "/ttyScanner";
    const std::string scans = std::string(dir) + "/scans.txt";
    {
        FILE *f = std::fopen(scans.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("# two items, then a box of two\n09506000134352\n!09506000134353\n(01)09506000134352*2\n", f);
        std::fclose(f);
    }
    Program p({"--pty", "--link", link, "--operator-mode", "0", "--scans", scans, "--scanner", scanner,
               "--refusal-pause", "0"});
    ASSERT_EQ(Program::line(p.out), link);
    ASSERT_EQ(Program::line(p.out), scanner);
    const int sc = openRaw(scanner), fd = openRaw(link);
    ASSERT_GE(sc, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Program::line(sc), "09506000134352\r");
    EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x86, fromHex("01 02 06 3034257BF7194E4000000001")), 5),
              fromHex("0B FF 02 00 F4"));
    EXPECT_EQ(Program::line(sc), "09506000134353\r");
    EXPECT_EQ(Program::line(sc), "(01)09506000134352*2\r");
    ::close(fd);
    ::close(sc);
    const int st = p.stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(::access(scanner.c_str(), F_OK), 0);
    ::unlink(scans.c_str());
    ::rmdir(dir);

    // A line that cannot be sent: the program names it and does not start.
    char bad[] = "/tmp/readersim-scans-XXXXXX";
    const int bfd = ::mkstemp(bad);
    ASSERT_GE(bfd, 0);
    ASSERT_EQ(::write(bfd, "0950\x07\n", 6), 6);
    ::close(bfd);
    Program q({"--pty", "--operator-mode", "0", "--scans", bad, "--scanner", std::string(bad) + ".pty"});
    const int qst = q.stop(0);   // signal 0: only waits for the program's own end
    EXPECT_TRUE(WIFEXITED(qst) && WEXITSTATUS(qst) == 2) << qst;
    EXPECT_NE(Program::readAll(q.err, 2000).find(std::string(bad) + ":1:"), std::string::npos);
    ::unlink(bad);
}

namespace {

// The stats file of a simulator that lost every reply to two EPC writes and a GetRf, started with `extra`.
std::string statsAfterTwoLostWrites(const std::vector<std::string> &extra)
{
    char dir[] = "/tmp/readersim-prog-XXXXXX";
    if (!::mkdtemp(dir))
        return "no folder";
    const std::string stats = std::string(dir) + "/stats.txt";
    std::vector<std::string> args{"--pty", "--operator-mode", "0", "--fault-rate", "1", "--fault-kinds", "no-reply",
                                  "--stats", stats};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string text;
    {
        Program p(args);
        int fd = openRaw(Program::line(p.out));
        EXPECT_GE(fd, 0);
        for (const char *epc : {"112233445566778899AABBCC", "112233445566778899AABBCD"})
            EXPECT_TRUE(writeAll(fd, makeRequest(0xFF, 0x86, fromHex(std::string("01 02 06 ") + epc))));
        EXPECT_TRUE(writeAll(fd, fromHex("0A FF 02 26 CF")));
        EXPECT_TRUE(readBytes(fd, 1, 500).empty());
        ::close(fd);
        const int st = p.stop();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    if (FILE *f = std::fopen(stats.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    ::unlink(stats.c_str());
    ::rmdir(dir);
    return text;
}

}  // namespace

TEST(Program, StatsFileOnExitCountsWritesAndTheirLostReplies)
{
    // Then the tags that were in the field in order of arrival: the two written ones and the fresh one
    // lying there at the end, each with its own TID (blank tags take it from their serial number).
    EXPECT_EQ(statsAfterTwoLostWrites({}), "requests 3\n"
                                           "bad-bytes 0\n"
                                           "lost-write-replies 2\n"
                                           "stray-tags 0\n"
                                           "put-backs 0\n"
                                           "command 26 1\n"
                                           "command 86 2\n"
                                           "written 112233445566778899AABBCC\n"
                                           "written 112233445566778899AABBCD\n"
                                           "tag TID=E280116020005A5A00000001 EPC=112233445566778899AABBCC RESERVED=0000000000000000 LOCK=open,open,open,never,open\n"
                                           "tag TID=E280116020005A5A00000002 EPC=112233445566778899AABBCD RESERVED=0000000000000000 LOCK=open,open,open,never,open\n"
                                           "tag TID=E280116020005A5A00000003 EPC=E28011606000000000000003 RESERVED=0000000000000000 LOCK=open,open,open,never,open\n");
}

TEST(Program, StrayTagsTakeTheWritesAndShowInTheStats)
{
    // Each write went into a stray tag that left; the tag on the antenna kept its factory EPC, and no swap came.
    EXPECT_EQ(statsAfterTwoLostWrites({"--stray-tag-rate", "1"}),
              "requests 3\n"
              "bad-bytes 0\n"
              "lost-write-replies 2\n"
              "stray-tags 2\n"
              "put-backs 0\n"
              "command 26 1\n"
              "command 86 2\n"
              "written 112233445566778899AABBCC\n"
              "written 112233445566778899AABBCD\n"
              "tag TID=E280116020005A5A00000001 EPC=E28011606000000000000001 RESERVED=0000000000000000 LOCK=open,open,open,never,open\n"
              "tag TID=E280116020005A5A00000002 EPC=112233445566778899AABBCC RESERVED=0000000000000000 LOCK=open,open,open,never,open\n"
              "tag TID=E280116020005A5A00000003 EPC=112233445566778899AABBCD RESERVED=0000000000000000 LOCK=open,open,open,never,open\n");
}

namespace {
std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

std::vector<std::string> linesStartingWith(const std::string &text, const std::string &head)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Inventory over fd: the number of tags found, or -1 without a whole reply.
int inventoryCount(int fd)
{
    const Bytes r = exchange(fd, fromHex("0A FF 03 80 00 74"), 6);
    return r.size() == 6 ? r[4] : -1;
}
}  // namespace

// A slow operator who lays two tags down at every swap and takes one away again a swap later.
TEST(Program, SlowOperatorWithDoubleTagsAndTheTagsInTheStats)
{
    char dir[] = "/tmp/readersim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string stats = std::string(dir) + "/stats.txt";
    Program p({"--pty", "--instant", "--operator-mode", "300", "--operator-jitter", "100", "--double-tag-rate", "1",
               "--seed", "4", "--stats", stats});
    int fd = openRaw(Program::line(p.out));
    ASSERT_GE(fd, 0);
    const std::string first = "00000000000000000000AA01", second = "00000000000000000000AA02";
    const Bytes ok = fromHex("0B FF 02 00 F4");
    EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x86, fromHex("01 02 06 " + first)), 5), ok);
    // None at once, then two, then one.
    EXPECT_EQ(inventoryCount(fd), 0);
    std::vector<int> counts;
    for (int i = 0; i < 200 && (counts.empty() || counts.back() != 1); ++i) {
        const int n = inventoryCount(fd);
        if (counts.empty() || counts.back() != n)
            counts.push_back(n);
        ::usleep(10000);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x86, fromHex("01 02 06 " + second)), 5), ok);
    ::close(fd);
    const int st = p.stop();
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

    // The first tag, then the pair: the one the operator took away still blank, the other written. (The next
    // pair is on its way when the program stops; on a slow machine it may have arrived.)
    const std::vector<std::string> tags = linesStartingWith(readFile(stats), "tag ");
    ASSERT_GE(tags.size(), 3u);
    const std::string fresh = " RESERVED=0000000000000000 LOCK=open,open,open,never,open";
    EXPECT_EQ(tags[0], "tag TID=E280116020005A5A00000001 EPC=" + first + fresh);
    const std::string a = "tag TID=E280116020005A5A00000002 EPC=", b = "tag TID=E280116020005A5A00000003 EPC=";
    EXPECT_TRUE((tags[1] == a + second + fresh && tags[2] == b + "E28011606000000000000003" + fresh) ||
                (tags[1] == a + "E28011606000000000000002" + fresh && tags[2] == b + second + fresh))
        << tags[1] << " / " << tags[2];
    ::unlink(stats.c_str());
    ::rmdir(dir);
}

// A very slow operator: with up to ten minutes of jitter the next tag is not there a second later, where
// without it the tag would lie there at once.
TEST(Program, OperatorJitterDelaysTheNextTag)
{
    const Bytes write = makeRequest(0xFF, 0x86, fromHex("01 02 06 112233445566778899AABBCC"));
    // The model with the same options and seed draws this delay for the first swap.
    Options o;
    o.operatorSwapMs = 0;
    o.operatorJitterMs = 600000;
    o.seed = 1;
    Device model(o);
    const Clock::time_point t0 = Clock::now();
    model.addBlankGen2Tag(0, t0);
    ASSERT_TRUE(model.handle(write, t0));
    ASSERT_EQ(model.gen2.size(), 1u);
    ASSERT_GT(model.gen2[0].appearsAt - t0, std::chrono::seconds(2));

    Program p({"--pty", "--instant", "--operator-mode", "0", "--operator-jitter", "600000", "--seed", "1"});
    int fd = openRaw(Program::line(p.out));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, write, 5), fromHex("0B FF 02 00 F4"));
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
        ASSERT_EQ(inventoryCount(fd), 0);
        ::usleep(50000);
    }
    ::close(fd);
}

TEST(Program, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {},                                        // neither --pty nor --tcp
        {"--pty", "--tcp", "0"},                   // both
        {"--pty", "--fault-kinds", "bogus"},
        {"--pty", "--fault-kinds", "late:"},       // a parameter must be a number of 1 or more
        {"--pty", "--fault-kinds", "late:0"},
        {"--pty", "--fault-kinds", "late:5x"},
        {"--pty", "--epc", "12345"},               // odd number of digits
        {"--pty", "--fault-rate", "2"},
        {"--pty", "--operator-jitter", "100"},                            // no operator to be slow
        {"--pty", "--double-tag-rate", "0.1"},
        {"--pty", "--operator-mode", "10", "--double-tag-rate", "1.5"},
        {"--pty", "--operator-mode", "10", "--operator-jitter", "-1"},
    };
    for (const auto &args : cases) {
        Program p(args);
        int st = 0;
        ASSERT_EQ(::waitpid(p.pid, &st, 0), p.pid);
        p.pid = -1;
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_NE(WEXITSTATUS(st), 0) << (args.empty() ? "" : args.back());
        EXPECT_TRUE(Program::line(p.out, 500).empty());
    }
}

// A tag locked with a password: its reserved bank's words and every lock field on its stats line.
TEST(Program, StatsLineShowsTheReservedBankAndTheLockBits)
{
    char dir[] = "/tmp/readersim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string stats = std::string(dir) + "/stats.txt";
    {
        Program p({"--pty", "--instant", "--stats", stats});
        int fd = openRaw(Program::line(p.out));
        ASSERT_GE(fd, 0);
        const Bytes ok = fromHex("0B FF 02 00 F4");
        EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x82, {1, 2}), 5), ok);   // EPC: secured
        EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x82, {3, 3}), 5), ok);   // user: never
        EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x82, {0, 2}), 5), ok);   // both passwords: secured
        // Kill and access password in one write, while the tag is still secured.
        EXPECT_EQ(exchange(fd, makeRequest(0xFF, 0x87, fromHex("00 00 04 01 02 03 04 A1 B2 C3 D4")), 5), ok);
        ::close(fd);
        const int st = p.stop();
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    const std::vector<std::string> tags = linesStartingWith(readFile(stats), "tag ");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0], "tag TID=E280116020005A5A00000001 EPC=E28011606000000000000001 RESERVED=01020304A1B2C3D4 "
                       "LOCK=secured,secured,secured,never,never");
    ::unlink(stats.c_str());
    ::rmdir(dir);
}
