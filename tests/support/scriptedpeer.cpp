/*
 * Turns the bytes a transport thread reads into request frames and picks one action for each,
 * while test threads script the answers and wait on the record. The transport passes its bytes to
 * feed, carries out the returned actions and calls markDone, and both calls wake the waiting
 * tests. One mutex guards the script, the record, the counter and the stop flag, so tests may call
 * in while the transport runs.
 */
#include "scriptedpeer.h"

PeerAction PeerAction::reply(Bytes bytes, int delayMs)
{
    PeerAction a;
    a.kind = Reply;
    a.pieces.push_back(std::move(bytes));
    a.delayMs = delayMs;
    return a;
}

PeerAction PeerAction::none()
{
    return PeerAction{};
}

PeerAction PeerAction::inPieces(std::vector<Bytes> pieces, int pauseMs, int delayMs)
{
    PeerAction a;
    a.kind = Reply;
    a.pieces = std::move(pieces);
    a.pauseMs = pauseMs;
    a.delayMs = delayMs;
    return a;
}

PeerAction PeerAction::close(int delayMs)
{
    PeerAction a;
    a.kind = Close;
    a.delayMs = delayMs;
    return a;
}

// The checksum makes the whole frame add up to 0 modulo 256. With status 0, no results and address
// FF the frame starts 0B FF 02 00; these add up to 10C, kept as 0C, so the last byte is F4.
Bytes ReplyFrame(uint8_t status, const Bytes &results, uint8_t addr)
{
    // Sized first: GCC 12 misjudges an insert into a four-byte vector as an overrun (-Warray-bounds).
    Bytes f;
    f.reserve(results.size() + 5);
    f.assign({0x0B, addr, static_cast<uint8_t>(results.size() + 2), status});
    f.insert(f.end(), results.begin(), results.end());
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    f.push_back(static_cast<uint8_t>(0x100 - sum));
    return f;
}

void ScriptedPeer::push(const PeerAction &a)
{
    std::lock_guard<std::mutex> l(m_);
    script_.push_back(a);
}

void ScriptedPeer::setResponder(std::function<PeerAction(const Bytes &)> f)
{
    std::lock_guard<std::mutex> l(m_);
    responder_ = std::move(f);
}

Bytes ScriptedPeer::received() const
{
    std::lock_guard<std::mutex> l(m_);
    return received_;
}

std::vector<Bytes> ScriptedPeer::requests() const
{
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

int ScriptedPeer::repliesDone() const
{
    std::lock_guard<std::mutex> l(m_);
    return done_;
}

void ScriptedPeer::clearRecord()
{
    std::lock_guard<std::mutex> l(m_);
    received_.clear();
    requests_.clear();
    // A half-received request goes too, so call this between requests. The script and the
    // responder stay.
    pending_.clear();
    done_ = 0;
}

bool ScriptedPeer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedPeer::waitForRepliesDone(int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, timeout, [&] { return done_ >= n; });
}

std::vector<PeerAction> ScriptedPeer::feed(const uint8_t *data, size_t n)
{
    std::vector<PeerAction> out;
    std::lock_guard<std::mutex> l(m_);
    received_.insert(received_.end(), data, data + n);
    pending_.insert(pending_.end(), data, data + n);
    // A frame is complete once its length byte's worth of bytes has arrived.
    while (pending_.size() >= 3 && pending_.size() >= size_t(pending_[2]) + 3) {
        // The length byte doesn't count itself or the two bytes before it: a length of 4 means a
        // frame of 7 bytes.
        size_t total = size_t(pending_[2]) + 3;
        Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
        requests_.push_back(frame);
        if (!script_.empty()) {
            out.push_back(script_.front());
            script_.pop_front();
        } else if (responder_) {
            // The responder runs with the mutex held, so it must not call push, requests or
            // another method that locks it.
            out.push_back(responder_(frame));
        } else {
            out.push_back(PeerAction::none());
        }
    }
    cv_.notify_all();
    return out;
}

void ScriptedPeer::markDone()
{
    std::lock_guard<std::mutex> l(m_);
    ++done_;
    cv_.notify_all();
}

bool ScriptedPeer::sleepFor(int ms)
{
    std::unique_lock<std::mutex> l(m_);
    // wait_for gives the value of stop_ at the end, so a full sleep returns true.
    return !cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return stop_; });
}

void ScriptedPeer::requestStop()
{
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
    cv_.notify_all();
}

bool ScriptedPeer::stopping() const
{
    std::lock_guard<std::mutex> l(m_);
    return stop_;
}
