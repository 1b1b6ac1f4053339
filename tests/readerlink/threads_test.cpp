// What ReaderLink.h promises of threads: calls on different handles, serial and TCP, run side by side; opens
// and closes of different connections may too. Each handle is used by one thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ReaderLink.h"
#include "netlink.h"
#include "ptypeer.h"
#include "tcppeer.h"

namespace {

// Calls per handle in the first test, and connections opened per thread in the second.
constexpr int kRounds = 10;

// A peer that answers GetRf with its own power, so a reply taken by the wrong handle shows.
void AnswerPower(ScriptedPeer &peer, uint8_t power)
{
    // The power is captured by value, as the responder runs after this function has returned. Band
    // is 2 for every peer, so only the power tells them apart.
    peer.setResponder([power](const Bytes &) { return PeerAction::reply(ReplyFrame(0, {power, 2}), 5); });
}

// All handles are opened first, then one thread per handle calls GetRf at the same time as the
// others. A reply that reaches the wrong handle carries another peer's power and is not counted,
// so that handle ends below kRounds.
TEST(Threads, SerialPortsAndTcpConnectionsSideBySide)
{
    constexpr int kEach = 2;
    std::vector<std::unique_ptr<PtyPeer>> ports;
    std::vector<std::unique_ptr<TcpPeer>> connections;
    std::vector<int32_t> handles;
    std::vector<uint8_t> powers;
    for (int i = 0; i < kEach; ++i) {
        ports.push_back(std::make_unique<PtyPeer>());
        // handles and powers grow in step, so one index serves both: 0 and 1 are serial with
        // powers 10 and 11, 2 and 3 are TCP with 20 and 21.
        powers.push_back(uint8_t(10 + i));
        AnswerPower(*ports.back(), powers.back());
        int32_t h = 0;
        // ASSERT leaves the test at once, so it is used only before threads start: destroying a
        // std::thread not yet joined ends the program.
        ASSERT_EQ(CommOpen(&h, ports.back()->slavePath().c_str()), 0u);
        handles.push_back(h);
    }
    for (int i = 0; i < kEach; ++i) {
        connections.push_back(std::make_unique<TcpPeer>());
        powers.push_back(uint8_t(20 + i));
        AnswerPower(*connections.back(), powers.back());
        int32_t h = 0;
        ASSERT_EQ(NetConnect(&h, "127.0.0.1", connections.back()->port()), 0u);
        handles.push_back(h);
    }
    // Sized here for good, since atomics can be neither copied nor moved.
    std::vector<std::atomic<int>> good(handles.size());
    std::vector<std::thread> threads;
    // t is captured by copy because the loop goes on changing it while the threads run.
    for (size_t t = 0; t < handles.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint8_t power = 0, band = 0;
                if (GetRf(handles[t], &power, &band, 255) == RL_OK && power == powers[t] && band == 2)
                    ++good[t];
            }
        });
    for (auto &th : threads)
        th.join();
    for (size_t t = 0; t < handles.size(); ++t)
        EXPECT_EQ(good[t], kRounds) << "handle " << t;
    for (int i = 0; i < kEach; ++i) {
        // The TCP handles follow the kEach serial ones, hence the offset below.
        EXPECT_EQ(CommClose(&handles[size_t(i)]), 0u);
        EXPECT_EQ(NetDisconnect(&handles[size_t(kEach + i)]), 0u);
    }
}

TEST(Threads, ConnectionsOpenedAndClosedOnSeveralThreads)
{
    constexpr int kThreads = 4;
    // Compared as a difference, so connections already open elsewhere in the process don't matter.
    const int before = NetConnectionsInUse();
    std::vector<std::unique_ptr<TcpPeer>> peers;
    for (int t = 0; t < kThreads; ++t) {
        peers.push_back(std::make_unique<TcpPeer>());
        AnswerPower(*peers.back(), uint8_t(30 + t));
    }
    // One slot per thread, read only after the joins, so no lock is needed. A non-empty slot also
    // ends that thread's rounds.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each round its own connection: the table is changed from every thread at once.
            for (int i = 0; i < kRounds && failures[size_t(t)].empty(); ++i) {
                int32_t h = 0;
                uint8_t power = 0, band = 0;
                if (NetConnect(&h, "127.0.0.1", peers[size_t(t)]->port()) != RL_OK)
                    failures[size_t(t)] = "connect failed";
                else if (GetRf(h, &power, &band, 255) != RL_OK || power != 30 + t)
                    failures[size_t(t)] = "reply of another connection, or none";
                // Runs after a failed GetRf too, otherwise the connection would stay in the count
                // checked at the end.
                if (h != 0 && h != -1 && NetDisconnect(&h) != RL_OK)
                    failures[size_t(t)] = "disconnect failed";
            }
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[size_t(t)], "") << "thread " << t;
    EXPECT_EQ(NetConnectionsInUse(), before);
}

}  // namespace
