/*
 * Keeps the counts of a run and of the list, and turns them into the figures and lines shown to
 * the operator. Events raise the counters, and each written tag also leaves a timestamp, from
 * which the rate and then the time left are worked out on demand. Starting a run resets its
 * counters and timestamps but leaves the list's figures alone.
 */
#include "mainwindow/runprogress.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <memory>

#include <cmath>

namespace {
constexpr qint64 MinuteMs = 60000;
// Less than this much of a run says nothing about its rate.
constexpr qint64 LeastSpanMs = 10000;
} // namespace

RunProgress::RunProgress(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        // Shared ownership keeps the timer alive as long as any copy of the clock function.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
}

qint64 RunProgress::now() const
{
    return m_clock();
}

void RunProgress::forget() const
{
    const qint64 limit = now() - MinuteMs;
    // Times are appended in clock order, so the oldest is in front and the loop can stop at the
    // first one to keep. At 100000 ms the limit is 40000: a tag at 40000 goes, one at 40001 stays.
    while (!m_recent.empty() && m_recent.front() <= limit)
        m_recent.pop_front();
}

void RunProgress::startRun(int stretch)
{
    m_started = true;
    m_running = true;
    m_runStart = now();
    m_stretch = std::max(0, stretch);
    m_runWritten = 0;
    m_voided = 0;
    m_failures = 0;
    m_outages = 0;
    m_recent.clear();
}

void RunProgress::clearRun()
{
    // Borrowed for its zeroing; the flags it raises must be lowered afterwards, or an empty run
    // would show as 0/0.
    startRun(0);
    m_started = false;
    m_running = false;
}

void RunProgress::endRun()
{
    m_running = false;
}

void RunProgress::addToStretch(int rows)
{
    m_stretch += std::max(0, rows);
}

void RunProgress::tagWritten()
{
    ++m_runWritten;
    m_recent.push_back(now());
    forget();
}

void RunProgress::tagVoided()
{
    ++m_voided;
}

void RunProgress::rowFailed()
{
    ++m_failures;
}

void RunProgress::readerOutage()
{
    ++m_outages;
}

void RunProgress::setList(int used, int rows)
{
    m_listUsed = used;
    m_listRows = rows;
}

void RunProgress::listRowUsed()
{
    // Without a journal the total is -1 and nothing is counted; otherwise the used rows stop at
    // the total.
    if (m_listRows >= 0 && m_listUsed < m_listRows)
        ++m_listUsed;
}

std::optional<double> RunProgress::tagsPerMinute() const
{
    if (!m_running)
        return std::nullopt;
    forget();
    // Early in a run the divisor is the time run so far: 5 tags in 20 s give 5 * 60000 / 20000 =
    // 15 a minute.
    const qint64 span = std::min(MinuteMs, now() - m_runStart);
    if (span < LeastSpanMs)
        return std::nullopt;
    return double(m_recent.size()) * double(MinuteMs) / double(span);
}

std::optional<qint64> RunProgress::secondsLeft() const
{
    const std::optional<double> rate = tagsPerMinute();
    // A minute without a tag gives rate 0, which must not reach the division below.
    if (!rate || *rate <= 0)
        return std::nullopt;
    const int left = std::max(0, m_stretch - m_runWritten);
    // Rounded up: 95 tags left at 15 a minute are 380 s, shown as 0:06:20.
    return qint64(std::ceil(double(left) * 60.0 / *rate));
}

QString RunProgress::runFigure() const
{
    return m_started ? QStringLiteral("%1/%2").arg(m_runWritten).arg(m_stretch) : QString();
}

QString RunProgress::listFigure() const
{
    return m_listRows >= 0 ? QStringLiteral("%1/%2").arg(m_listUsed).arg(m_listRows) : QString();
}

QString RunProgress::text() const
{
    return lines().join(QStringLiteral("  |  "));
}

QStringList RunProgress::lines() const
{
    QStringList out;
    const QString separator = QStringLiteral("  |  ");
    // Depends on the started flag, not the running one, so the counts outlast endRun.
    if (m_started)
        out << QStringList{tr("作废 %1").arg(m_voided), tr("失败 %1").arg(m_failures), tr("读写器中断 %1").arg(m_outages)}
                   .join(separator);
    if (m_running) {
        QStringList parts;
        const std::optional<double> rate = tagsPerMinute();
        parts << (rate ? tr("每分钟 %1 张").arg(qRound(*rate)) : tr("每分钟 -- 张"));
        const std::optional<qint64> left = secondsLeft();
        if (left) {
            const qint64 s = *left;
            parts << tr("剩余 %1:%2:%3")
                         .arg(s / 3600)
                         .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(s % 60, 2, 10, QLatin1Char('0'));
        } else {
            parts << tr("剩余 --");
        }
        out << parts.join(separator);
    }
    return out;
}
