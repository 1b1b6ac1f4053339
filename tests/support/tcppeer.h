// Scripted reader behind a loopback TCP listener on an ephemeral port. One
// connection at a time; a new connection replaces the previous one.
#pragma once

#include <atomic>
#include <thread>

#include "scriptedpeer.h"

class TcpPeer : public ScriptedPeer {
public:
    TcpPeer();   // throws std::runtime_error when it cannot listen
    ~TcpPeer() override;

    uint16_t port() const { return port_; }
    int connectionsAccepted() const { return accepted_; }
    bool waitForConnection(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Closes the current connection (the host sees the peer gone).
    void closeClient();

private:
    void run();
    void writeAll(int fd, const Bytes &b);

    int listen_ = -1;
    int client_ = -1;          // touched by the peer thread only
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> closeRequested_{false};
    std::thread thread_;
};
