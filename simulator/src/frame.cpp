/*
 * Builds and checks the frames of the protocol, converts them to and from hexadecimal text, and
 * finds requests in a byte stream. A frame is head, address, length, command or status, data and
 * checksum, where the length counts what follows it. The reader's feed appends bytes and scan
 * takes out the complete requests, keeping an unfinished one for the next feed. When the line
 * stays quiet too long, expire gives up on that remainder, so it has to be called regularly.
 */
#include "readersim/simulator.h"

#include <cstdio>
#include <stdexcept>

namespace readersim {

// Two's complement of the sum, so that a frame added up with its checksum gives 0 modulo 256. For
// 0A 01 02 20 the sum is 0x2D and the checksum 0xD3.
uint8_t checksum(const uint8_t *data, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

bool isValidRequest(const std::vector<uint8_t> &f)
{
    // The length counts at least the command and the checksum, hence 2 as its minimum. Head,
    // address and the length byte itself make up the other 3 bytes.
    if (f.size() < 5 || f[0] != 0x0A || f[2] < 2 || f.size() != size_t(f[2]) + 3)
        return false;
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    return sum == 0;
}

static std::vector<uint8_t> makeFrame(uint8_t head, uint8_t addr, uint8_t first, const std::vector<uint8_t> &rest)
{
    std::vector<uint8_t> f;
    f.reserve(rest.size() + 5);
    f.push_back(head);
    f.push_back(addr);
    f.push_back(static_cast<uint8_t>(rest.size() + 2));
    f.push_back(first);
    f.insert(f.end(), rest.begin(), rest.end());
    f.push_back(checksum(f.data(), f.size()));
    return f;
}

std::vector<uint8_t> makeRequest(uint8_t addr, uint8_t cmd, const std::vector<uint8_t> &data)
{
    // The length byte holds the data size plus 2, so 253 is the most that fits in 255.
    if (data.size() > 253)
        throw std::invalid_argument("request data too long");
    return makeFrame(0x0A, addr, cmd, data);
}

std::vector<uint8_t> makeReply(uint8_t addr, uint8_t statusByte, const std::vector<uint8_t> &results)
{
    if (results.size() > 253)
        throw std::invalid_argument("reply results too long");
    return makeFrame(0x0B, addr, statusByte, results);
}

std::string toHex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> fromHex(const std::string &text)
{
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-')
            continue;
        int v = hexDigit(c);
        if (v < 0)
            throw std::invalid_argument("not a hexadecimal digit: " + std::string(1, c));
        // The first digit of a pair waits in hi. Separators leave it alone, so "1-2" gives the one
        // byte 0x12.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd number of hexadecimal digits");
    return out;
}

int baudRateOfIndex(int index)
{
    static const int rates[] = {9600, 19200, 38400, 57600, 115200};
    return index >= 0 && index < 5 ? rates[index] : 0;
}

}  // namespace readersim

namespace readersim {

namespace {
// A complete frame starts at buf[i] and checks.
bool frameAt(const std::deque<uint8_t> &buf, size_t i, size_t *total)
{
    if (i + 3 > buf.size() || buf[i] != 0x0A || buf[i + 2] < 2)
        return false;
    size_t t = size_t(buf[i + 2]) + 3;
    if (i + t > buf.size())
        return false;
    uint8_t sum = 0;
    for (size_t k = i; k < i + t; ++k)
        sum = static_cast<uint8_t>(sum + buf[k]);
    *total = t;
    return sum == 0;
}
}  // namespace

std::vector<std::vector<uint8_t>> FrameReader::feed(const uint8_t *data, size_t n, Clock::time_point now)
{
    // An empty feed must not restart the quiet time that expire measures.
    if (n > 0)
        lastByte_ = now;
    buf_.insert(buf_.end(), data, data + n);
    return scan();
}

std::vector<std::vector<uint8_t>> FrameReader::scan()
{
    std::vector<std::vector<uint8_t>> frames;
    while (!buf_.empty()) {
        // A wrong head or an impossible length costs one byte, not the whole buffer, because a
        // real frame may start at the next one.
        if (buf_[0] != 0x0A || (buf_.size() >= 3 && buf_[2] < 2)) {
            buf_.pop_front();
            ++bad_;
            continue;
        }
        if (buf_.size() < 3)
            break;
        size_t total = size_t(buf_[2]) + 3;
        if (buf_.size() >= total) {
            size_t t = 0;
            if (frameAt(buf_, 0, &t)) {
                frames.emplace_back(buf_.begin(), buf_.begin() + t);
                buf_.erase(buf_.begin(), buf_.begin() + t);
            } else {
                // The checksum failed, so this head may have been a stray 0x0A. Dropping it alone
                // lets the search go on inside the bytes it claimed.
                buf_.pop_front();
                ++bad_;
            }
            continue;
        }
        // Incomplete: maybe the head was garbage and a whole frame follows it.
        size_t skip = 0, t = 0;
        for (size_t i = 1; i < buf_.size(); ++i) {
            if (frameAt(buf_, i, &t)) {
                skip = i;
                break;
            }
        }
        // The search starts at 1, so 0 means that no whole frame follows. The rest then stays
        // buffered, as its missing bytes may still come.
        if (skip == 0)
            break;
        buf_.erase(buf_.begin(), buf_.begin() + skip);
        bad_ += int(skip);
    }
    return frames;
}

std::vector<std::vector<uint8_t>> FrameReader::expire(Clock::time_point now)
{
    std::vector<std::vector<uint8_t>> frames;
    if (buf_.empty() || now - lastByte_ < std::chrono::milliseconds(staleMs_))
        return frames;
    // Drops the stale head and scans what is left, until the buffer is empty. Bytes that end up in
    // no frame count as bad.
    while (!buf_.empty()) {
        buf_.pop_front();
        ++bad_;
        for (auto &f : scan())
            frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace readersim
