#pragma once

// The process's own memory figures, for the benchmarks' peak memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when not there.
inline long statusKb(const char *key)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            value = std::strtol(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Resets VmHWM to the current resident size, so the next peak is the next case's own.
inline void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
