#pragma once

#include <QString>

#include <functional>

class Reader;
class ReaderException;
class StopFlag;

// Whether the reader answers, as one worker sees it. Three failed exchanges in a row that the reader did not
// answer raise the alarm: the operator is told, and the worker waits for the reader, reopening its port once a
// second, until it answers again. An exchange that goes through ends the alarm. A failure the reader answered
// (no tag to write, say) is the tag's business and counts as an answer.
class ReaderHealth
{
public:
    static constexpr int failuresToAlarm = 3;
    static constexpr int reconnectMs = 1000;

    // What the operator is to see. Not answering: `text` is the failure and "读写器无响应", `detail` the last
    // reconnect attempt (empty before the first). Answering again: `text` says the reader is back.
    using Report = std::function<void(bool answering, const QString &text, const QString &detail)>;

    ReaderHealth(Reader *reader, StopFlag *stop, Report report);

    // An exchange went through.
    void answered();
    // Counts a failed exchange; true when the alarm is up after it.
    bool failed(const ReaderException &e);
    bool alarmed() const { return m_alarm; }
    // While the alarm is up: a reconnect a second until one succeeds (which ends the alarm). Returns at once
    // without an alarm; false when a stop came first.
    bool waitUntilBack();

private:
    Reader *m_reader;
    StopFlag *m_stop;
    Report m_report;
    int m_silent = 0;
    bool m_alarm = false;
    QString m_text;
};
