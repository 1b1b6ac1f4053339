// Raw byte I/O on a descriptor for tests that talk to the simulator without the library.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// Reads until `want` bytes arrived or timeoutMs passed.
inline std::vector<uint8_t> readBytes(int fd, size_t want, int timeoutMs = 5000)
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> out;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            break;
        uint8_t buf[512];
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

inline bool writeAll(int fd, const std::vector<uint8_t> &b)
{
    return ::write(fd, b.data(), b.size()) == ssize_t(b.size());
}
