// `readerlink doctor` on small fixture trees standing for a machine's /dev, /sys, /etc and /usr.
#include <gtest/gtest.h>

#include "serialdoctor.h"
#include "runshell.h"
#include "testpaths.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A throwaway directory tree that plays the root filesystem. The constructor creates it and the
// destructor deletes it, so tests share no files. Paths passed to file and link must have no
// leading slash, because joining an absolute path onto root_ would replace root_ and reach the
// real machine.
class Machine
{
public:
    Machine()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern holds the final directory name only after the call.
        std::string pattern = (fs::temp_directory_path() / "doctor-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~Machine()
    {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // inside a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A copy would hold the same root_, and whichever object died first would delete the tree
    // under the other.
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Creates missing parent directories, then replaces whatever the file held before. With no
    // content the file is empty, which is enough where only its presence matters, as with
    // usr/bin/brltty.
    void file(const std::string &relative, const std::string &content = "")
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc) << content;
    }
    // The target is stored as written and not checked, so a link may dangle. A relative target
    // counts from the link's own directory, and an absolute one names a path outside root_ as far
    // as the operating system is concerned. Creating a link that already exists throws.
    void link(const std::string &relative, const std::string &target)
    {
        fs::create_directories((root_ / relative).parent_path());
        fs::create_symlink(target, root_ / relative);
    }
    const fs::path &root() const { return root_; }

private:
    fs::path root_;
};

const char kFtdiId[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const char kAcmId[] = "usb-Reader_UHF_Desktop_0001-if00";

// The accounts: operator in dialout as a member.
void accounts(Machine &m, const std::string &dialoutLine = "dialout:x:20:operator\n",
              const std::string &operatorGid = "1000")
{
    // The uid stays 1000 while operatorGid fills the primary group field, so passing "20" puts
    // operator in dialout without being listed as a member.
    m.file("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                         "operator:x:1000:"
                             + operatorGid + ":Operator,,,:/home/operator:/bin/bash\n");
    // dialoutLine goes in verbatim, so it must end with its own newline. An empty string leaves
    // the file with no dialout group.
    m.file("etc/group", "root:x:0:\n" + dialoutLine + "operator:x:1000:\n");
}

// An FTDI adapter (udev's relative link), a CDC-ACM reader (an absolute link), a real built-in UART,
// a placeholder ttyS, the latency timer at `latency`.
void devices(Machine &m, const std::string &latency = "1\n")
{
    // The device nodes are plain empty files, so a test needs neither root rights nor hardware.
    m.file("dev/ttyUSB0");
    m.file("dev/ttyACM0");
    m.file("dev/ttyS0");
    m.file("dev/ttyS1");
    // The type value separates the two ttyS ports: with 4 the AllGood case expects ttyS0 to be
    // listed, with 0 it expects ttyS1 to be left out.
    m.file("sys/class/tty/ttyS0/type", "4\n");
    m.file("sys/class/tty/ttyS1/type", "0\n");
    // Two levels up from dev/serial/by-id is dev, so this resolves to dev/ttyUSB0 within the tree.
    m.link(std::string("dev/serial/by-id/") + kFtdiId, "../../ttyUSB0");
    m.link(std::string("dev/serial/by-id/") + kAcmId, "/dev/ttyACM0");
    m.file("sys/bus/usb-serial/devices/ttyUSB0/latency_timer", latency);
}

// One row of the machine table: build fills an empty Machine, then the output must contain every
// text in present and no text in absent. Both lists hold plain substrings, so their order does not
// matter.
struct Case
{
    const char *name;
    std::function<void(Machine &)> build;
    int exitCode;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

using Outcome = ShellOutcome;

// Runs the real command-line tool. The user goes into the command unquoted, so it must be a plain
// word such as operator; names with special characters go through shellWord in the DoctorNames
// test instead. Error output is merged into the captured text.
Outcome runDoctor(const fs::path &root, const std::string &user)
{
    const std::string command =
        std::string(readerLinkToolPath()) + " doctor --root '" + root.string() + "' --user " + user + " 2>&1";
    return runShell(command);
}

// EXPECT rather than ASSERT lets one run report every missing and every unexpected text, with the
// full output beside it.
void expectTexts(const std::string &output, const std::vector<std::string> &present,
                 const std::vector<std::string> &absent)
{
    for (const std::string &text : present)
        EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << output;
    for (const std::string &text : absent)
        EXPECT_EQ(output.find(text), std::string::npos) << "unexpected: " << text << "\nin:\n" << output;
}

class Doctor : public ::testing::TestWithParam<Case>
{
};

// Each row gets a fresh Machine, built before the tool starts. The last check holds for all rows:
// the temporary root must not leak into the report, so a tree under /tmp still yields
// /dev/ttyUSB0.
TEST_P(Doctor, PrintsEachItemAndExitsWithWhetherAnythingNeedsDoing)
{
    const Case &c = GetParam();
    Machine machine;
    c.build(machine);
    const Outcome o = runDoctor(machine.root(), "operator");
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    expectTexts(o.output, c.present, c.absent);
    // Paths are the live ones, never the fixture's.
    EXPECT_EQ(o.output.find(machine.root().string()), std::string::npos) << o.output;
}

// These texts are shared between rows, often as present in one and absent in another. A change of
// wording in the tool must be followed here, or the absent checks would pass without testing
// anything.
const std::string kUsbDevice = std::string("[ok]   serial device /dev/ttyUSB0, also /dev/serial/by-id/") + kFtdiId;
const std::string kLatency16 = "[todo] FTDI adapter /dev/ttyUSB0: latency timer 16 ms, paid on every reply";
const std::string kSetNow = "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
const std::string kInDialout = "[ok]   user operator is in the dialout group";
const std::string kNoBrltty = "[ok]   brltty is not installed";

INSTANTIATE_TEST_SUITE_P(
    Machines, Doctor,
    ::testing::Values(
        Case{"AllGood",
             [](Machine &m) {
                 devices(m);
                 accounts(m);
             },
             0,
             {kUsbDevice, "tip: in config.ini, [Ports] COM1=/dev/serial/by-id/" + std::string(kFtdiId),
              "[ok]   serial device /dev/ttyACM0, also /dev/serial/by-id/" + std::string(kAcmId),
              "[ok]   serial device /dev/ttyS0 (built-in port)", "[ok]   FTDI adapter /dev/ttyUSB0: latency timer 1 ms",
              kInDialout, kNoBrltty, "Nothing to do."},
             {"ttyS1", "[todo]"}},
        Case{"DialoutAsPrimaryGroup",
             [](Machine &m) {
                 devices(m);
                 // The group has no members, but its gid 20 equals operator's primary gid, and
                 // that alone must count as membership.
                 accounts(m, "dialout:x:20:\n", "20");
             },
             0,
             {kInDialout, "Nothing to do."},
             {"[todo]"}},
        Case{"NotInDialout",
             [](Machine &m) {
                 devices(m);
                 accounts(m, "dialout:x:20:someone,else\n");
             },
             1,
             {"[todo] user operator is not in the dialout group",
              "do: sudo usermod -aG dialout operator, then log in again", kUsbDevice, "1 thing to do."},
             {kInDialout}},
        Case{"NoDialoutGroup",
             [](Machine &m) {
                 devices(m);
                 // With the dialout line empty, the advice must be to create the group.
                 accounts(m, "");
             },
             1,
             {"[todo] there is no dialout group in /etc/group", "sudo groupadd --system dialout"},
             {}},
        Case{"FtdiLatency16",
             [](Machine &m) {
                 devices(m, "16\n");
                 accounts(m);
             },
             1,
             {kLatency16, "install the udev rule 60-tagmill.rules", kSetNow, kUsbDevice, "1 thing to do."},
             {"latency timer 1 ms"}},
        Case{"FtdiLatency16WithTheRuleInstalled",
             [](Machine &m) {
                 devices(m, "16\n");
                 accounts(m);
                 // Same latency as in the row before, but the rule file now exists, so the advice
                 // must change from installing it to plugging the adapter in again.
                 m.file("usr/lib/udev/rules.d/60-tagmill.rules", "# rule\n");
             },
             1,
             {kLatency16, "unplug the adapter and plug it in again", kSetNow},
             {"install the udev rule"}},
        Case{"FtdiLatencyUnreadable",
             [](Machine &m) {
                 // The expected text shows the first eight bytes of this value, g a r ESC [ 2 J b,
                 // with the ESC byte written as \x1B. Unreadable content is therefore both cut
                 // short and kept from acting on the terminal.
                 devices(m, "gar\x1b[2Jbage-that-is-long\n");
                 accounts(m);
             },
             1,
             {"[todo] FTDI adapter /dev/ttyUSB0: latency timer unreadable (\"gar\\x1B[2Jb\")", kSetNow},
             {}},
        Case{"BrlttyPresent",
             [](Machine &m) {
                 devices(m);
                 accounts(m);
                 m.file("usr/bin/brltty");
             },
             1,
             {"[todo] brltty is installed", "do: sudo apt-get remove brltty", kInDialout, "1 thing to do."},
             {kNoBrltty}},
        Case{"BrlttyRuleLeftBehind",
             [](Machine &m) {
                 devices(m);
                 accounts(m);
                 // No brltty program here, only its udev rule, which must be enough to report it
                 // as installed.
                 m.file("usr/lib/udev/rules.d/85-brltty.rules");
             },
             1,
             {"[todo] brltty is installed"},
             {}},
        Case{"NoDevices",
             [](Machine &m) {
                 // Names that are no serial port, and a ttyS with no UART behind it.
                 m.file("dev/tty");
                 // The prefix without a number after it must not count as a port.
                 m.file("dev/ttyUSB");
                 m.file("dev/ttyS1");
                 m.file("sys/class/tty/ttyS1/type", "0\n");
                 // An ordinary file makes the by-id directory exist while it contains no links.
                 m.file("dev/serial/by-id/.keep");
                 accounts(m);
             },
             1,
             {"[todo] no serial device: no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS*", kInDialout, kNoBrltty,
              "1 thing to do."},
             {"serial device /dev/", "FTDI"}},
        Case{"EverythingWrong",
             [](Machine &m) {
                 // Latency, group and brltty each add one item, which gives "3 things to do." The
                 // exit code is still 1, so it tells whether something is to be done and not how
                 // much.
                 devices(m, "16\n");
                 accounts(m, "dialout:x:20:\n");
                 m.file("usr/bin/brltty");
             },
             1,
             {kLatency16, "[todo] user operator is not in the dialout group", "[todo] brltty is installed",
              "3 things to do."},
             {"Nothing to do."}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Names from the machine and from the command line as the doctor shows them: each row a machine, a --user
// (none: the option is left out) and what the user sees.
struct NameCase
{
    const char *name;
    std::function<void(Machine &)> build;
    // An empty optional leaves --user out, while an optional holding an empty string passes it
    // with an empty argument. The EmptyUser row depends on that difference and expects exit code
    // 2.
    std::optional<std::string> user;
    int exitCode;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

// One word for the test's shell, whatever it holds.
std::string shellWord(const std::string &s)
{
    // Inside single quotes the shell treats every character literally except the single quote
    // itself. That one is written by closing the quotes, adding an escaped quote and opening them
    // again, so o'brien becomes 'o'\''brien'.
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Accounts with odd names, none of them in dialout.
void oddAccounts(Machine &m)
{
    // Fields in passwd are separated by colons, so names with spaces, semicolons or quotes still
    // parse as one field.
    m.file("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                         "x; rm -rf ~:x:1001:1001::/home/x:/bin/sh\n"
                         "o'brien:x:1002:1002::/home/o:/bin/sh\n");
    m.file("etc/group", "dialout:x:20:\n");
}

// The operator's accounts and one adapter with this /dev/serial/by-id name.
std::function<void(Machine &)> adapterNamed(const std::string &byId)
{
    // byId is captured by value because the returned function runs later, when the test starts,
    // and the caller's argument is gone by then.
    return [byId](Machine &m) {
        accounts(m);
        m.file("dev/ttyUSB0");
        m.link("dev/serial/by-id/" + byId, "../../ttyUSB0");
    };
}

class DoctorNames : public ::testing::TestWithParam<NameCase>
{
};

// User and root both pass through shellWord, so the tool receives the exact bytes of the row and
// not what the shell would make of them. What is tested is then the tool's own escaping.
TEST_P(DoctorNames, ShowsNamesSafely)
{
    const NameCase &c = GetParam();
    Machine machine;
    c.build(machine);
    const std::string user = c.user ? " --user " + shellWord(*c.user) : "";
    const Outcome o = runShell(std::string(readerLinkToolPath()) + " doctor --root " +
                               shellWord(machine.root().string()) + user + " 2>&1");
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    expectTexts(o.output, c.present, c.absent);
}

// Control bytes must come out as \x0A, \x1B, \x07 or \x7F. The absent text "\n[ok]   Injected"
// starts with a real newline, so it would match only if a device name could forge a report line of
// its own. In suggested commands an odd user name must appear quoted for the shell, ready to
// paste.
INSTANTIATE_TEST_SUITE_P(
    Names, DoctorNames,
    ::testing::Values(
        NameCase{"ByIdNameWithANewline", adapterNamed("usb-Evil\n[ok]   Injected-port0"), "operator",
                 0,
                 {"serial device /dev/ttyUSB0, also /dev/serial/by-id/usb-Evil\\x0A[ok]   Injected-port0\n"},
                 {"\n[ok]   Injected"}},
        NameCase{"ByIdNameWithTerminalControls", adapterNamed("usb-\x1b]0;owned\x07\x7f-port0"), "operator",
                 0,
                 {"also /dev/serial/by-id/usb-\\x1B]0;owned\\x07\\x7F-port0",
                  "COM1=/dev/serial/by-id/usb-\\x1B]0;owned\\x07\\x7F-port0"},
                 {"\x1b", "\x07", "\x7f"}},
        NameCase{"UserWithShellMetacharacters", oddAccounts, "x; rm -rf ~", 1,
                 {"[todo] user x; rm -rf ~ is not in the dialout group",
                  "do: sudo usermod -aG dialout 'x; rm -rf ~', then log in again"},
                 {"dialout x; rm"}},
        NameCase{"UserWithAQuote", oddAccounts, "o'brien", 1,
                 {"do: sudo usermod -aG dialout 'o'\\''brien', then log in again"},
                 {"dialout o'brien"}},
        NameCase{"EmptyUser", [](Machine &m) { accounts(m); }, std::string(), 2, {"error: --user: the user name is empty"},
                 {"[ok]", "[todo]"}},
        NameCase{"UnknownUser", [](Machine &m) { accounts(m); }, "nobody-here", 2,
                 {"error: --user: there is no user nobody-here on this machine"},
                 {"[ok]", "[todo]"}},
        NameCase{"UnknownUserWithANewline", [](Machine &m) { accounts(m); }, "evil\n[ok]   fine", 2,
                 {"error: --user: there is no user evil\\x0A[ok]   fine on this machine"},
                 {"\n[ok]   fine"}}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// Checks the order of the listing through text positions. No latency timer, type file or brltty
// exists in this tree, and the exit code must still be 0.
TEST(Doctor, ListsDevicesInNumberOrderWithEveryByIdName)
{
    Machine m;
    accounts(m);
    // Created out of order on purpose. Sorting by text would put ttyUSB10 before ttyUSB2, so the
    // expected order needs a comparison by number.
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyACM1", "ttyS3"})
        m.file(std::string("dev/") + name);
    // B is linked before A, yet the line for ttyUSB2 must name A first.
    m.link("dev/serial/by-id/usb-B-port0", "../../ttyUSB2");
    m.link("dev/serial/by-id/usb-A-port0", "../../ttyUSB2");
    // Points outside /dev: not the device's name.
    m.link("dev/serial/by-id/usb-C-port0", "../../../ttyUSB10");

    const Outcome o = runDoctor(m.root(), "operator");
    const size_t usb2 = o.output.find("serial device /dev/ttyUSB2, also /dev/serial/by-id/usb-A-port0, also "
                                      "/dev/serial/by-id/usb-B-port0");
    // The newline right after the name proves that no "also" part was added for the stray link.
    const size_t usb10 = o.output.find("serial device /dev/ttyUSB10\n");
    const size_t acm1 = o.output.find("serial device /dev/ttyACM1\n");
    const size_t s3 = o.output.find("serial device /dev/ttyS3 (built-in port)");
    // Presence has to be settled before the comparisons below: npos is the largest size_t, so a
    // missing last entry would still satisfy EXPECT_LT.
    ASSERT_NE(usb2, std::string::npos) << o.output;
    ASSERT_NE(usb10, std::string::npos) << o.output;
    ASSERT_NE(acm1, std::string::npos) << o.output;
    ASSERT_NE(s3, std::string::npos) << o.output;
    EXPECT_LT(usb2, usb10);
    EXPECT_LT(usb10, acm1);
    EXPECT_LT(acm1, s3);
    EXPECT_EQ(o.exitCode, 0) << o.output;
}

// The running user's own session: what counts is whether the process has the group.
struct SessionCase
{
    const char *name;
    std::string dialoutLine;
    // Group ids held by the running session. In these trees dialout has gid 20, so the presence of
    // 20 decides whether the session can use the ports.
    std::vector<unsigned> sessionGroups;
    bool ok;
    std::string found;
    std::string action;
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DoctorSession : public ::testing::TestWithParam<SessionCase>
{
};

// Calls examine directly instead of running the tool, because the session's groups must be chosen
// by the test and a child process would bring its own.
TEST_P(DoctorSession, JudgesTheGroupBySessionAndDatabase)
{
    const SessionCase &c = GetParam();
    Machine m;
    accounts(m, c.dialoutLine);
    const auto items = serialdoctor::examine(m.root(), {"operator", c.sessionGroups});
    // No devices, the group, brltty.
    ASSERT_EQ(items.size(), 3u);
    // The group item is the second of three, so the ASSERT on the size above also guards this
    // index.
    const serialdoctor::Item &group = items[1];
    EXPECT_EQ(group.ok, c.ok);
    EXPECT_EQ(group.found, c.found);
    EXPECT_EQ(group.action, c.action);
}

// The rows cover the four combinations of membership in etc/group and in the session. The session
// decides whether the item is ok; the database only selects the advice, a new login if the user is
// already listed or usermod if not.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DoctorSession,
    ::testing::Values(
        SessionCase{"InBoth", "dialout:x:20:operator\n", {1000, 20, 24}, true,
                    "user operator is in the dialout group", ""},
        // A group from a network directory is not in etc/group; the session has it.
        SessionCase{"InSessionOnly", "dialout:x:20:\n", {1000, 20}, true, "user operator is in the dialout group",
                    ""},
        SessionCase{"AddedAfterLogin", "dialout:x:20:operator\n", {1000, 24}, false,
                    "user operator was added to the dialout group after this login began",
                    "log out and log in again (or restart), so that the session has the group"},
        SessionCase{"InNeither", "dialout:x:20:\n", {1000}, false,
                    "user operator is not in the dialout group, which the serial ports belong to",
                    "sudo usermod -aG dialout $USER, then log in again"}),
    [](const ::testing::TestParamInfo<SessionCase> &info) { return std::string(info.param.name); });

TEST(Doctor, TheSuperuserNeedsNoGroup)
{
    Machine m;
    accounts(m, "dialout:x:20:\n");
    const auto items = serialdoctor::examine(m.root(), {"root", std::vector<unsigned>{0}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[1].ok);
    EXPECT_EQ(items[1].found, "user root is the superuser: every serial port is open to it");
}

TEST(Doctor, ReportCountsWhatNeedsDoing)
{
    std::ostringstream none, two;
    EXPECT_EQ(serialdoctor::report({{true, "a", ""}, {true, "b", "tip"}}, none), 0);
    EXPECT_EQ(none.str(), "[ok]   a\n[ok]   b\n       tip: tip\nNothing to do.\n");
    EXPECT_EQ(serialdoctor::report({{false, "a", "fix a"}, {true, "b", ""}, {false, "c", "fix c"}}, two), 1);
    EXPECT_EQ(two.str(), "[todo] a\n       do: fix a\n[ok]   b\n[todo] c\n       do: fix c\n2 things to do.\n");
}

} // namespace
