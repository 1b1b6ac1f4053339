#pragma once

#include <QtGlobal>

// How many rows a station asks for in its next block of a shared list. Every block is taken under the list's
// lock, so a station that got through the configured size in seconds would come back for a block every few
// seconds and keep the others waiting at that lock: it asks for about a minute of its own pace instead, up to
// ten times the configured size and never more than a hundredth of the list (a short list stays shared). A
// station at an operator's pace keeps the configured size.
class LeaseSizer
{
public:
    LeaseSizer(int configured, int listRows);

    int next() const { return m_next; }
    // A block's rows that this station settled, and how long it took over them.
    void blockDone(int rowsSettled, qint64 elapsedMs);

    static constexpr qint64 kTargetMs = 60000;
    static constexpr int kMaxFactor = 10;

private:
    int m_configured;
    int m_cap;
    int m_next;
};
