// A scripted reader for library tests: it records every byte the host sends,
// cuts the bytes into request frames by their length byte, and answers each
// request with the next scripted action. Transports (pty, loopback TCP) derive.
//
// Replies go out a few milliseconds after the request has fully arrived: the
// serial exchange discards pending input right after writing the request, so
// an answer at memory speed would be thrown away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr int kPeerDefaultDelayMs = 25;

struct PeerAction {
    enum Kind { Reply, NoReply, Close };
    Kind kind = NoReply;
    std::vector<Bytes> pieces;  // written in order, pauseMs apart
    int delayMs = kPeerDefaultDelayMs;
    int pauseMs = 0;

    // The whole reply in one write, delayMs after the request arrived.
    static PeerAction reply(Bytes bytes, int delayMs = kPeerDefaultDelayMs);
    // No answer at all.
    static PeerAction none();
    // The reply in several writes with pauses between them.
    static PeerAction inPieces(std::vector<Bytes> pieces, int pauseMs, int delayMs = kPeerDefaultDelayMs);
    // TCP: the peer closes the connection after delayMs (pty: no answer).
    static PeerAction close(int delayMs = 0);
};

// Reply frame 0B addr len status results... checksum (len counts status,
// results and checksum).
Bytes ReplyFrame(uint8_t status, const Bytes &results = {}, uint8_t addr = 0xFF);

class ScriptedPeer {
public:
    virtual ~ScriptedPeer() = default;

    // Actions are taken in order, one per request. When the script is empty,
    // the responder (if any) answers; otherwise the request gets no answer.
    void push(const PeerAction &a);
    void setResponder(std::function<PeerAction(const Bytes &request)> f);

    Bytes received() const;               // every byte the host sent, in order
    std::vector<Bytes> requests() const;  // the same, cut into frames
    int repliesDone() const;              // actions carried out so far (any kind)
    void clearRecord();

    // Polls until the condition holds or the timeout (generous) runs out.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForRepliesDone(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

protected:
    // Called by the transport thread with bytes read from the host; returns
    // the actions for every request completed by them.
    std::vector<PeerAction> feed(const uint8_t *data, size_t n);
    void markDone();
    // Sleeps up to ms, waking early when stop is requested. Returns false if stopped.
    bool sleepFor(int ms);
    void requestStop();
    bool stopping() const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::deque<PeerAction> script_;
    std::function<PeerAction(const Bytes &)> responder_;
    Bytes received_;
    Bytes pending_;
    std::vector<Bytes> requests_;
    int done_ = 0;
    bool stop_ = false;
};
