// Reader settings exports: the request bytes of each, what they copy out, and
// what they return; over a pseudo-terminal and a loopback socket.
#include <gtest/gtest.h>

#include "cmdtable.h"
#include "exchange.h"

namespace {

// Each row gives the call, the requests expected with the reply to each, the return value and the
// bytes copied out. An empty list of steps means that the export must return before it sends
// anything. The length byte counts from the command to the checksum: SetRf sends 4 for 0x25, 0x0A,
// 0x01 and 0xC3.
std::vector<CommandCase> SettingsCases()
{
    // SetBaudRate takes a 16-bit table index, not a speed: 115200 wraps to 115200 - 65536 = 49664,
    // which is outside the table just as 5 is. Frame adds the head and the checksum, so SetRf to
    // address 1 ends in 0x37.
    return {
        {"ResetReader", [](int32_t h, Outputs &) { return ResetReader(h, 255); },
         {{{0x0A, 0xFF, 0x02, 0x21, 0xD4}, Reply(0)}}, 0},
        {"SetRf", [](int32_t h, Outputs &) { return SetRf(h, 10, 1, 255); },
         {{{0x0A, 0xFF, 0x04, 0x25, 0x0A, 0x01, 0xC3}, Reply(0)}}, 0},
        {"GetRf", [](int32_t h, Outputs &o) { return GetRf(h, &o.out[0], &o.out[1], 255); },
         {{{0x0A, 0xFF, 0x02, 0x26, 0xCF}, Reply(0, {0x1E, 0x02})}}, 0, {30, 2}},
        {"GetFirmwareVersion", [](int32_t h, Outputs &o) { return GetFirmwareVersion(h, &o.out[0], &o.out[1], 255); },
         {{{0x0A, 0xFF, 0x02, 0x22, 0xD3}, Reply(0, {0x03, 0x11})}}, 0, {0x03, 0x11}},
        {"GetAnt", [](int32_t h, Outputs &o) { return GetAnt(h, &o.out[0], 255); },
         {{{0x0A, 0xFF, 0x02, 0x28, 0xCD}, Reply(0, {0x04})}}, 0, {0x04}},
        {"SetAnt", [](int32_t h, Outputs &) { return SetAnt(h, 1, 255); },
         {{{0x0A, 0xFF, 0x03, 0x27, 0x01, 0xCC}, Reply(0)}}, 0},
        {"SetOutput", [](int32_t h, Outputs &) { return SetOutput(h, 1, 255); },
         {{{0x0A, 0xFF, 0x03, 0x2D, 0x01, 0xC6}, Reply(0)}}, 0},
        {"SetRfToAnotherAddress", [](int32_t h, Outputs &) { return SetRf(h, 0x96, 0xFF, 0x01); },
         {{Frame({0x01, 0x04, 0x25, 0x96, 0xFF}), Reply(0)}}, 0},
        // Reply bytes beyond the ones an export takes are not copied anywhere.
        {"GetAntTakesOneByte", [](int32_t h, Outputs &o) { return GetAnt(h, &o.out[0], 255); },
         {{{0x0A, 0xFF, 0x02, 0x28, 0xCD}, Reply(0, Count(0x40, 250))}}, 0, {0x40}},
        {"ResetReaderWithoutConnection", [](int32_t, Outputs &) { return ResetReader(0, 255); }, {},
         RL_ERR_NO_CONNECTION},
        {"GetRfWithoutConnection", [](int32_t, Outputs &o) { return GetRf(0, &o.out[0], &o.out[1], 255); }, {},
         RL_ERR_NO_CONNECTION},
        {"GetFirmwareVersionWithoutConnection",
         [](int32_t, Outputs &o) { return GetFirmwareVersion(0, &o.out[0], &o.out[1], 255); }, {},
         RL_ERR_NO_CONNECTION},
        {"GetAntWithoutConnection", [](int32_t, Outputs &o) { return GetAnt(0, &o.out[0], 255); }, {},
         RL_ERR_NO_CONNECTION},
        {"SetBaudRate115200IsRefused", [](int32_t h, Outputs &) { return SetBaudRate(h, uint16_t(115200), 255); }, {},
         RL_ERR_ARGUMENT},
        {"SetBaudRateOutsideTheTable", [](int32_t h, Outputs &) { return SetBaudRate(h, 5, 255); }, {},
         RL_ERR_ARGUMENT},
    };
}

// Status 3 in the first reply: over TCP only GetFirmwareVersion (and
// SetBaudRate) pass it on; the others report success.
std::vector<StatusCase> SettingsStatusCases()
{
    // The getters copy their results even when the status is 3, because the result bytes are
    // there; without them GetRf would return RL_ERR_NO_REPLY. On a serial port the same status
    // makes the exchange itself fail, so these rows hold for TCP only.
    return {
        {"SetRfReturnsZero", [](int32_t h, Outputs &) { return SetRf(h, 10, 1, 255); },
         {{{0x0A, 0xFF, 0x04, 0x25, 0x0A, 0x01, 0xC3}, Reply(3)}}, 0},
        {"GetFirmwareVersionReturnsTheStatus",
         [](int32_t h, Outputs &o) { return GetFirmwareVersion(h, &o.out[0], &o.out[1], 255); },
         {{{0x0A, 0xFF, 0x02, 0x22, 0xD3}, Reply(3, {0x02, 0x07})}}, 3, {0x02, 0x07}},
        {"GetRfReturnsZeroAndCopies", [](int32_t h, Outputs &o) { return GetRf(h, &o.out[0], &o.out[1], 255); },
         {{{0x0A, 0xFF, 0x02, 0x26, 0xCF}, Reply(3, {0x1E, 0x02})}}, 0, {30, 2}},
        {"GetAntReturnsZeroAndCopies", [](int32_t h, Outputs &o) { return GetAnt(h, &o.out[0], 255); },
         {{{0x0A, 0xFF, 0x02, 0x28, 0xCD}, Reply(3, {0x02})}}, 0, {0x02}},
        {"SetAntReturnsZero", [](int32_t h, Outputs &) { return SetAnt(h, 1, 255); },
         {{{0x0A, 0xFF, 0x03, 0x27, 0x01, 0xCC}, Reply(3)}}, 0},
        {"SetOutputReturnsZero", [](int32_t h, Outputs &) { return SetOutput(h, 1, 255); },
         {{{0x0A, 0xFF, 0x03, 0x2D, 0x01, 0xC6}, Reply(3)}}, 0},
        {"ResetReaderReturnsZero", [](int32_t h, Outputs &) { return ResetReader(h, 255); },
         {{{0x0A, 0xFF, 0x02, 0x21, 0xD4}, Reply(3)}}, 0},
        // Over TCP there are no local line settings to change after the reply.
        {"SetBaudRateOverTcpCannotSetTheLine", [](int32_t h, Outputs &) { return SetBaudRate(h, 4, 255); },
         {{{0x0A, 0xFF, 0x03, 0x20, 0x04, 0xD0}, Reply(3)}}, RL_ERR_NOT_SENT},
    };
}

// ResetReader puts the local port back to 9600 after its reply, whatever speed
// SetBaudRate chose; without a reply the port keeps its speed.
TEST(ResetReaderSerial, PortBackTo9600AfterTheReply)
{
    // The peer is used directly, without OpenPort, so the default time-outs apply.
    PtyPeer peer;
    int32_t h = 0;
    ASSERT_EQ(CommOpen(&h, peer.slavePath().c_str()), 0u);
    // The reply is queued before the call, which blocks this thread until its exchange is over.
    peer.push(PeerAction::reply(ReplyFrame(0)));
    // Index 4 stands for 115200. The local port changes speed as well, not just the reader.
    ASSERT_EQ(SetBaudRate(h, 4, 255), 0u);
    // A precondition for the check below: had the port stayed at 9600, finding 9600 after the
    // reset would prove nothing.
    ASSERT_EQ(peer.lineSpeed(), 115200);

    peer.push(PeerAction::reply(ReplyFrame(0)));
    EXPECT_EQ(ResetReader(h, 255), 0u);
    // The speed is read from the pseudo-terminal's line settings, so it shows what the library did
    // to the port and not what it reported.
    EXPECT_EQ(peer.lineSpeed(), 9600);
    ASSERT_TRUE(peer.waitForRequests(2));
    // Entry 0 is SetBaudRate's request, so the reset is entry 1, and two requests must have
    // arrived before it is read.
    EXPECT_EQ(peer.requests()[1], (Bytes{0x0A, 0xFF, 0x02, 0x21, 0xD4}));
    CommClose(&h);
}

}  // namespace

// The first list runs over both the pseudo-terminal and the socket, the second over TCP alone. A
// new export needs a row in the first, and one in the second if its handling of a non-zero status
// matters.
TABLE_TESTS(Settings, SettingsCases(), SettingsStatusCases())
