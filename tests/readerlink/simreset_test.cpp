// The library against the simulated reader: ResetReader over a pty and over
// TCP, and the settings commands round-tripping through the reader's state.
#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "readersim/simulator.h"

namespace {

using readersim::Device;
using readersim::SimulatedReader;

const std::vector<uint8_t> kReset = {0x0A, 0xFF, 0x02, 0x21, 0xD4};

TEST(SimulatedReader, ResetReaderOverAPty)
{
    auto sim = SimulatedReader::startPty({});
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, sim->devicePath().c_str()), 0u);
    ASSERT_EQ(SetBaudRate(h, 4, 255), 0u);
    EXPECT_EQ(sim->lineSpeed(), 115200);

    EXPECT_EQ(ResetReader(h, 255), 0u);
    // Reader and port are both back at 9600: the next command gets through.
    EXPECT_EQ(sim->lineSpeed(), 9600);
    sim->withDevice([](Device &d) { EXPECT_EQ(d.baudRate(), 9600); });
    uint8_t a = 0, b = 0;
    EXPECT_EQ(GetFirmwareVersion(h, &a, &b, 255), 0u);
    sim->withDevice([&](Device &d) {
        EXPECT_EQ(a, d.firmware[0]);
        EXPECT_EQ(b, d.firmware[1]);
    });
    ASSERT_GE(sim->requests().size(), 2u);
    EXPECT_EQ(sim->requests()[1], kReset);
    EXPECT_EQ(CommClose(&h), 0u);
}

TEST(SimulatedReader, ResetReaderOverTcp)
{
    auto sim = SimulatedReader::startTcp({});
    int32_t h = 0;
    ASSERT_EQ(NetConnect(&h, "127.0.0.1", sim->port()), 0u);
    EXPECT_EQ(ResetReader(h, 255), 0u);
    ASSERT_EQ(sim->requests().size(), 1u);
    EXPECT_EQ(sim->requests()[0], kReset);
    EXPECT_EQ(NetDisconnect(&h), 0u);
}

// Set then get through the reader's own state, on both transports.
TEST(SimulatedReader, SettingsRoundTrip)
{
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "pty");
        auto sim = tcp ? SimulatedReader::startTcp({}) : SimulatedReader::startPty({});
        int32_t h = 0;
        ASSERT_EQ(tcp ? NetConnect(&h, "127.0.0.1", sim->port()) : CommOpen(&h, sim->devicePath().c_str()), 0u);
        EXPECT_EQ(SetRf(h, 22, 3, 255), 0u);
        EXPECT_EQ(SetAnt(h, 2, 255), 0u);
        EXPECT_EQ(SetOutput(h, 1, 255), 0u);
        uint8_t power = 0, band = 0, antenna = 0;
        EXPECT_EQ(GetRf(h, &power, &band, 255), 0u);
        EXPECT_EQ(GetAnt(h, &antenna, 255), 0u);
        EXPECT_EQ(power, 22);
        EXPECT_EQ(band, 3);
        EXPECT_EQ(antenna, 2);
        sim->withDevice([](Device &d) { EXPECT_EQ(d.output, 1); });
        if (tcp)
            NetDisconnect(&h);
        else
            CommClose(&h);
    }
}

}  // namespace
