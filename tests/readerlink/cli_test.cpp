// The readerlink command-line tool against the simulated reader, over a pty and loopback TCP.
#include <gtest/gtest.h>

#include "readersim/simulator.h"
#include "runshell.h"
#include "testpaths.h"
#include "transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using readersim::Device;
using readersim::LockState;
using readersim::SimulatedReader;

using Outcome = ShellOutcome; // stdout and, where the command line asks, stderr

// Standard error is folded into standard output, so a test can look for error text in
// Outcome::output. The arguments reach the shell as they stand, so a caller must quote anything
// the shell would interpret.
Outcome runTool(const std::string &args)
{
    return runShell(std::string(readerLinkToolPath()) + " " + args + " 2>&1");
}

// The tool's standard output and standard error apart.
struct SplitOutcome
{
    // -1 when no temporary file could be made for standard error, in which case the tool was not
    // run.
    int exitCode;
    std::string out, err;
};

// Standard error goes to a temporary file while runShell collects standard output. A test can then
// require one stream to be empty and still match text on the other.
SplitOutcome runToolSplit(const std::string &args)
{
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char errPath[] = "/tmp/readerlink-stderr.XXXXXX";
    const int fd = mkstemp(errPath);
    if (fd < 0)
        return {-1, "", "mkstemp failed"};
    // Just the name is needed from here on: the shell opens the file again for the redirection.
    close(fd);
    const Outcome o = runShell(std::string(readerLinkToolPath()) + " " + args + " 2>" + errPath);
    std::ifstream errFile(errPath);
    std::stringstream err;
    err << errFile.rdbuf();
    std::remove(errPath);
    return {o.exitCode, o.output, err.str()};
}

// Fixture that runs its tests once per transport against a simulated reader of their own. link_
// carries the connection options, so a test body gives just the subcommand and its arguments.
class Tool : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Transport::Pty) {
            // The simulator has to be running before link_ is built, because the pty path and the
            // TCP port are read from the started instance.
            sim_ = SimulatedReader::startPty({});
            link_ = "--port " + sim_->devicePath();
        } else {
            sim_ = SimulatedReader::startTcp({});
            link_ = "--tcp 127.0.0.1:" + std::to_string(sim_->port());
        }
        // The inventory test relies on these being exactly two tags: it expects the output to
        // begin with "count: 2".
        sim_->withDevice([](Device &d) {
            d.addBlankGen2Tag();
            d.addBlankGen2Tag();
        });
    }

    Outcome run(const std::string &command) { return runTool(link_ + " " + command); }

    std::unique_ptr<SimulatedReader> sim_;
    std::string link_;
};

// The steps depend on their order. The read expects the EPC just written, and the lock has to come
// after the first write because it makes the same write fail at the end.
TEST_P(Tool, WritesReadsBackInventoriesAndLocks)
{
    // 24 hex digits are 12 bytes, or six 16-bit words, hence the count of 6 in the read below. In
    // Gen2 EPC memory the EPC itself starts at word 2, after the CRC and the protocol control
    // word.
    const std::string epc = "3012D89B7009DFC000002711";
    Outcome write = run("gen2-fast-write 1 2 " + epc);
    ASSERT_EQ(write.exitCode, 0) << write.output;

    // The bank is written as 0x1 here and as 1 elsewhere, so hexadecimal arguments are covered
    // too.
    Outcome read = run("gen2-read 0x1 2 6");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, "data: " + epc + "\n");

    Outcome inventory = run("inventory 0");
    ASSERT_EQ(inventory.exitCode, 0) << inventory.output;
    // rfind with position 0 can match only at the start, so this is a prefix test; the tag lines
    // after the count are left unchecked.
    EXPECT_EQ(inventory.output.rfind("count: 2\n", 0), 0u) << inventory.output;

    Outcome lock = run("gen2-lock 1 3");
    ASSERT_EQ(lock.exitCode, 0) << lock.output;
    LockState state{};
    // The lock state is read from the simulated tag and not from the tool's output, which proves
    // that the command took effect on bank 1.
    sim_->withDevice([&](Device &d) { state = d.gen2.front().tag.lock[1]; });
    EXPECT_EQ(state, LockState::PermaLocked);

    // A permalocked EPC area refuses the next write, and the tool says so.
    Outcome refused = run("gen2-fast-write 1 2 " + epc);
    EXPECT_EQ(refused.exitCode, 1);
    // The same refusal reads differently by transport. On the serial line a reply with a non-zero
    // status counts as no valid reply, while over TCP the status itself, here 4, is passed on.
    EXPECT_NE(refused.output.find(GetParam() == Transport::Pty ? "no valid reply (0xFFFD)" : "reader status (0x0004)"),
              std::string::npos)
        << refused.output;
}

INSTANTIATE_TEST_SUITE_P(Transports, Tool, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport> &i) { return std::string(TransportName(i.param)); });

TEST(ToolErrors, MissingPortNamesTheResult)
{
    Outcome o = runTool("--port /dev/no-such-reader get-rf");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.output.find("cannot open the port /dev/no-such-reader: no such device"), std::string::npos)
        << o.output;
    // The numeric result is printed beside the text. 0xFFFE is RL_ERR_NOT_SENT, which CommOpen
    // returns when the device does not exist.
    EXPECT_NE(o.output.find("(0xFFFE)"), std::string::npos) << o.output;
}

// A command line and what the user sees: the exit status and a part of the message. {file}, {fifo} and
// {closed} stand for a regular file, a FIFO and a loopback port nobody listens on.
struct LineCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *args;
    // 2 for a command line that is refused, 1 for a port or connection that cannot be opened.
    int exitCode;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup and shows the name; otherwise a failure would
// print the struct as raw bytes.
inline void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

// The exit status shows which check came first: if the port were opened before the arguments were
// examined, the opening rows would end with 1 and an open error instead of 2. Several rows sit
// just past a limit, such as a count of 127 where 126 is the largest, or 22 hex digits, which are
// 11 bytes where 12 are needed.
const LineCase lineCases[] = {
    // Arguments are checked before the port is opened (there is no reader at that path).
    {"BankNotANumber", "--port /dev/no-such-reader gen2-read x 2 6", 2, "error: bank: not a number: 'x'"},
    {"ReadOfTooManyWords", "--port /dev/no-such-reader gen2-read 1 2 127", 2, "error: count: 127 is above 126"},
    {"SelectReadOfTooManyWords", "--port /dev/no-such-reader gen2-read-select 300833B2DDD9014000000000 0 2 0 200", 2,
     "error: count: 200 is above 126"},
    {"AddressAboveAByte", "--port /dev/no-such-reader --address 300 get-rf", 2, "error: --address: 300 is above 255"},
    {"IsoBlockStartNotAMultipleOf4", "--port /dev/no-such-reader iso-block-write 9 00112233", 2,
     "error: start: a multiple of 4, at least 8"},
    {"BaudSelectorOutsideTheTable", "--port /dev/no-such-reader set-baud-rate 5", 2, "error: selector: 0 to 4"},
    {"EpcOfElevenBytes", "--port /dev/no-such-reader gen2-write-select 300833B2DDD90140000000 0 1 2 0x1234", 2,
     "error: epc: needs 12 bytes"},
    {"HostName", "--tcp localhost:6000 get-rf", 2, "error: --tcp: 'localhost' is not a dotted IPv4 address"},
    {"PortZero", "--tcp 127.0.0.1:0 get-rf", 2, "error: --tcp port: 0 is no TCP port"},
    {"NoPortNumber", "--tcp 127.0.0.1 get-rf", 2, "error: --tcp: '127.0.0.1' is not IPv4:port"},
    {"BadArgumentBeforeARefusedConnect", "--tcp 127.0.0.1:{closed} gen2-read 1 2 x", 2,
     "error: count: not a number: 'x'"},
    // Connect failures say what failed.
    {"RefusedConnect", "--tcp 127.0.0.1:{closed} get-rf", 1,
     "error: cannot connect to 127.0.0.1:{closed}: connection refused (0x0001)"},
    {"DevNullIsNoSerialPort", "--port /dev/null get-rf", 1, "error: cannot open the port /dev/null: not a serial port"},
    {"RegularFileIsNoSerialPort", "--port {file} get-rf", 1, "error: cannot open the port {file}: not a serial port"},
    {"FifoIsNoSerialPort", "--port {fifo} get-rf", 1, "error: cannot open the port {fifo}: not a serial port"},
};

// Fixture whose scratch directory and closed port are made once and shared by the whole table.
class CommandLine : public ::testing::TestWithParam<LineCase>
{
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/readerlink-lines.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = new std::string(dir);
        // The temporary stream is closed at the end of the statement, so the text is written
        // before a case uses the file.
        std::ofstream(*dir_ + "/file") << "not a port\n";
        // No process holds the other end of this FIFO. An ordinary blocking open for reading would
        // wait for a writer, so the FIFO row also shows that the tool does not hang on such a
        // path.
        ASSERT_EQ(mkfifo((*dir_ + "/fifo").c_str(), 0600), 0);
        // A loopback port that was bound and let go: nothing listens there.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which asks the kernel to choose a free one; getsockname then tells
        // which it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &length), 0);
        closedPort_ = ntohs(a.sin_port);
        close(s);
    }
    static void TearDownTestSuite()
    {
        // rmdir removes only an empty directory, so both entries have to go first.
        std::remove((*dir_ + "/file").c_str());
        std::remove((*dir_ + "/fifo").c_str());
        rmdir(dir_->c_str());
        delete dir_;
    }
    static std::string filled(std::string text)
    {
        const std::pair<std::string, std::string> fields[] = {
            {"{file}", *dir_ + "/file"}, {"{fifo}", *dir_ + "/fifo"}, {"{closed}", std::to_string(closedPort_)}};
        // Each search starts again from the beginning. The loop ends because no replacement
        // contains the placeholder it stands for.
        for (const auto &f : fields)
            for (size_t at; (at = text.find(f.first)) != std::string::npos;)
                text.replace(at, f.first.size(), f.second);
        return text;
    }
    // Allocated in SetUpTestSuite and deleted in TearDownTestSuite; filled() dereferences it, so
    // it may be called only between the two.
    static std::string *dir_;
    static int closedPort_;
};

std::string *CommandLine::dir_ = nullptr;
int CommandLine::closedPort_ = 0;

TEST_P(CommandLine, ExitsAndSaysWhatIsWrong)
{
    const LineCase &c = GetParam();
    const SplitOutcome o = runToolSplit(filled(c.args));
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    // The expected message goes through filled() as well, so it names the same path or port as the
    // command line.
    EXPECT_NE(o.err.find(filled(c.message)), std::string::npos) << o.err;
    // Error text must stay off standard output, where a script would take it for a result.
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, ::testing::ValuesIn(lineCases),
                         [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

// Here a working reader is connected, so an argument that slipped through would show up as a
// recorded request.
TEST(ToolErrors, BadArgumentsSendNothing)
{
    auto sim = SimulatedReader::startPty({});
    const std::string port = "--port " + sim->devicePath() + " ";
    // The values break different rules: 256 is above the limit of 126 words, 0xZZ is no number,
    // seven hex digits do not make whole bytes, and 13 bytes do not make whole 16-bit words.
    for (const char *args : {"gen2-read 1 2 256", "gen2-read 1 2 0xZZ", "gen2-fast-write 1 2 1234567",
                             "iso-read-with-id 0011 0", "gen2-fast-write 1 2 00112233445566778899AABBCC"}) {
        Outcome o = runTool(port + args);
        EXPECT_EQ(o.exitCode, 2) << args << ": " << o.output;
    }
    EXPECT_TRUE(sim->requests().empty());
}

TEST(ToolErrors, EachSubcommandHasHelp)
{
    // No port is given: help has to work without a connection and exit with 0.
    Outcome o = runTool("gen2-read --help");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.output.find("bank"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("count"), std::string::npos) << o.output;
}

// ---- readerlink epc: no --port, no reader ----

struct EpcCase
{
    const char *name;
    const char *args;
    int exitCode;
    const char *out; // all of standard output
    const char *err; // part of standard error ("" for none at all)
};

inline void PrintTo(const EpcCase &c, std::ostream *os) { *os << c.name; }

// The hex can be checked by hand. After header 0x30, the byte 0x34 is 001 101 00 in binary: filter
// 1, partition 5 for a 7-digit prefix, then the first two prefix bits. Filter 3 turns it into 0x74
// and filter 0 into 0x14. The serial 6789 is the 1A85 at the end. GTIN 80614141123458 splits into
// indicator 8, prefix 0614141, item 12345 and check digit 8, and the indicator leads the item
// reference 812345. The serial field has 38 bits, so 274877906943 (2^38 - 1) is the largest that
// fits.
const EpcCase epcCases[] = {
    // The SGTIN-96 example of the GS1 EPC Tag Data Standard (Appendix E), with filter 1 and 3.
    {"EncodeTagUri", "epc encode urn:epc:tag:sgtin-96:1.0614141.812345.6789", 0, "3034257BF7194E4000001A85\n", ""},
    {"EncodeReservedFilter", "epc encode urn:epc:tag:sgtin-96:3.0614141.812345.6789", 0,
     "3074257BF7194E4000001A85\n", "warning: filter value 3 is reserved for SGTIN-96"},
    {"EncodeGtin", "epc encode --gtin 80614141123458 --serial 6789 --prefix-digits 7 --filter 1", 0,
     "3034257BF7194E4000001A85\n", ""},
    {"EncodeGtinFilter0", "epc encode --gtin 80614141123458 --serial 6789 --prefix-digits 7", 0,
     "3014257BF7194E4000001A85\n", ""},
    {"EncodePureUriWithFilter", "epc encode urn:epc:id:sgtin:0614141.812345.6789 --filter 1", 0,
     "3034257BF7194E4000001A85\n", ""},
    {"Decode", "epc decode 3034257BF7194E4000001A85", 0,
     "urn:epc:tag:sgtin-96:1.0614141.812345.6789\nurn:epc:id:sgtin:0614141.812345.6789\n", ""},
    {"DecodeLowerCase", "epc decode 3034257bf7194e4000001a85", 0,
     "urn:epc:tag:sgtin-96:1.0614141.812345.6789\nurn:epc:id:sgtin:0614141.812345.6789\n", ""},
    {"DecodeSscc", "epc decode 3154257BF4499602D2000000", 0,
     "urn:epc:tag:sscc-96:2.0614141.1234567890\nurn:epc:id:sscc:0614141.1234567890\n", ""},
    {"UnknownHeader", "epc decode 3574257BF7194E4000001A85", 2, "", "error: header 0x35 is none of"},
    {"ShortHex", "epc decode 3074257BF7194E4000001A8", 2, "", "24 hex digits, not 23"},
    {"WrongCheckDigit", "epc encode --gtin 80614141123459 --serial 6789 --prefix-digits 7", 2, "",
     "error: the check digit of GTIN 80614141123459 is 9, it should be 8"},
    {"SerialBeyondTheField", "epc encode --gtin 80614141123458 --serial 274877906944 --prefix-digits 7", 2, "",
     "serial 274877906944 is beyond the 38-bit serial field"},
    {"LargestSerial", "epc encode --gtin 80614141123458 --serial 274877906943 --prefix-digits 7", 0,
     "3014257BF7194E7FFFFFFFFF\n", ""},
    // 2^64 + 5: a number past 64 bits is refused, not wrapped round to serial 5.
    {"SerialPast64Bits", "epc encode --gtin 80614141123458 --serial 18446744073709551621 --prefix-digits 7", 2, "",
     "--serial: 18446744073709551621 is above 18446744073709551615"},
    {"PrefixWithNoPartition", "epc encode --gtin 80614141123458 --serial 1 --prefix-digits 5", 2, "",
     "a company prefix of 5 digits has no partition"},
    {"FilterBesideTagUri", "epc encode urn:epc:tag:sgtin-96:1.0614141.812345.6789 --filter 2", 2, "",
     "a tag URI carries its own filter"},
    {"GtinWithoutSerial", "epc encode --gtin 80614141123458 --prefix-digits 7", 2, "",
     "needs all of --gtin, --serial and --prefix-digits"},
    {"UriAndGtin", "epc encode urn:epc:id:sgtin:0614141.812345.6789 --gtin 80614141123458", 2, "",
     "either a URI or --gtin"},
    {"NothingToEncode", "epc encode", 2, "", "give a URI"},
    {"NoHex", "epc decode", 2, "", "hex is required"},
};

class EpcCommand : public ::testing::TestWithParam<EpcCase>
{};

TEST_P(EpcCommand, PrintsOrRefuses)
{
    const EpcCase &c = GetParam();
    const SplitOutcome o = runToolSplit(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_EQ(o.out, c.out);
    // An empty err demands silence, so a stray warning fails the case. A warning does not imply
    // failure: EncodeReservedFilter exits with 0, prints its hex and still warns.
    if (*c.err)
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    else
        EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(Gs1, EpcCommand, ::testing::ValuesIn(epcCases),
                         [](const ::testing::TestParamInfo<EpcCase> &i) { return std::string(i.param.name); });

TEST(EpcCommandRoundTrip, EncodeThenDecodeGivesTheTagUriBack)
{
    // These reach the edges of the formats: a 12-digit prefix that leaves the GRAI asset type
    // empty, the serial 2^38 - 1, and the highest filter with a 6-digit prefix, all-nines fields
    // and serial 0.
    for (const char *uri : {"urn:epc:tag:sscc-96:0.0614141.1234567890", "urn:epc:tag:grai-96:0.0614141.12345.400",
                            "urn:epc:tag:grai-96:0.061414112345..274877906943",
                            "urn:epc:tag:sgtin-96:7.999999.9999999.0"}) {
        const SplitOutcome encoded = runToolSplit(std::string("epc encode ") + uri);
        ASSERT_EQ(encoded.exitCode, 0) << uri << ": " << encoded.err;
        // 24 hex digits and a newline. This is checked first because the next step cuts the
        // newline off by position.
        ASSERT_EQ(encoded.out.size(), 25u) << encoded.out;
        const SplitOutcome decoded = runToolSplit("epc decode " + encoded.out.substr(0, 24));
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        // Decode prints the tag URI on the first line and the pure identity URI on the second. The
        // tag URI alone keeps the filter, so it is the one compared.
        EXPECT_EQ(decoded.out.substr(0, decoded.out.find('\n')), uri);
    }
}

} // namespace
