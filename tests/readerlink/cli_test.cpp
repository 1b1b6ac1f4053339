// The readerlink command-line tool against the simulated reader, over a pty and loopback TCP.
#include <gtest/gtest.h>

#include "readersim/simulator.h"
#include "testpaths.h"
#include "transport.h"

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using readersim::Device;
using readersim::LockState;
using readersim::SimulatedReader;

struct Outcome
{
    int exitCode;
    std::string output;  // stdout and stderr
};

Outcome runTool(const std::string &args)
{
    const std::string command = std::string(readerLinkToolPath()) + " " + args + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Tool : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Transport::Pty) {
            sim_ = SimulatedReader::startPty({});
            link_ = "--port " + sim_->devicePath();
        } else {
            sim_ = SimulatedReader::startTcp({});
            link_ = "--tcp 127.0.0.1:" + std::to_string(sim_->port());
        }
        sim_->withDevice([](Device &d) {
            d.addBlankGen2Tag();
            d.addBlankGen2Tag();
        });
    }

    Outcome run(const std::string &command) { return runTool(link_ + " " + command); }

    std::unique_ptr<SimulatedReader> sim_;
    std::string link_;
};

TEST_P(Tool, WritesReadsBackInventoriesAndLocks)
{
    const std::string epc = "3012D89B7009DFC000002711";
    Outcome write = run("gen2-fast-write 1 2 " + epc);
    ASSERT_EQ(write.exitCode, 0) << write.output;

    Outcome read = run("gen2-read 0x1 2 6");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, "data: " + epc + "\n");

    Outcome inventory = run("inventory 0");
    ASSERT_EQ(inventory.exitCode, 0) << inventory.output;
    EXPECT_EQ(inventory.output.rfind("count: 2\n", 0), 0u) << inventory.output;

    Outcome lock = run("gen2-lock 1 3");
    ASSERT_EQ(lock.exitCode, 0) << lock.output;
    LockState state{};
    sim_->withDevice([&](Device &d) { state = d.gen2.front().tag.lock[1]; });
    EXPECT_EQ(state, LockState::PermaLocked);

    // A permalocked EPC area refuses the next write, and the tool says so.
    Outcome refused = run("gen2-fast-write 1 2 " + epc);
    EXPECT_EQ(refused.exitCode, 1);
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
    EXPECT_NE(o.output.find("not sent or port settings failed (0xFFFE)"), std::string::npos) << o.output;
}

TEST(ToolErrors, BadArgumentsSendNothing)
{
    auto sim = SimulatedReader::startPty({});
    const std::string port = "--port " + sim->devicePath() + " ";
    for (const char *args : {"gen2-read 1 2 256", "gen2-read 1 2 0xZZ", "gen2-fast-write 1 2 1234567",
                             "iso-read-with-id 0011 0", "gen2-fast-write 1 2 00112233445566778899AABBCC"}) {
        Outcome o = runTool(port + args);
        EXPECT_EQ(o.exitCode, 2) << args << ": " << o.output;
    }
    EXPECT_TRUE(sim->requests().empty());
}

TEST(ToolErrors, EachSubcommandHasHelp)
{
    Outcome o = runTool("gen2-read --help");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.output.find("bank"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("count"), std::string::npos) << o.output;
}

} // namespace
