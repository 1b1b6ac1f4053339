#include "leasesizer.h"

#include <algorithm>

LeaseSizer::LeaseSizer(int configured, int listRows)
    : m_configured(std::max(1, configured)),
      m_cap(std::max(m_configured,
                     int(std::min<qint64>(qint64(m_configured) * kMaxFactor, std::max(0, listRows) / 100)))),
      m_next(m_configured)
{
}

void LeaseSizer::blockDone(int rowsSettled, qint64 elapsedMs)
{
    // A block with nothing settled, or over in no measurable time, says nothing of the pace.
    if (rowsSettled <= 0 || elapsedMs <= 0)
        return;
    const qint64 forTarget = qint64(rowsSettled) * kTargetMs / elapsedMs;
    m_next = int(std::clamp<qint64>(forTarget, m_configured, m_cap));
}
