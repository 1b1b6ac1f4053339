#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// What the status bar tells an operator about the run and the list: written of the
// run's stretch and the list's rows used (written or void) of all (the figures, in
// large type), and beside them the run's voids, failed rows, reader outages, tags per
// minute over the last minute and the time left at that rate (text()). No widgets:
// the window feeds it the run's events and shows both.
class RunProgress
{
    Q_DECLARE_TR_FUNCTIONS(RunProgress)

public:
    // Milliseconds on a monotonic clock; a test gives its own.
    using Clock = std::function<qint64()>;
    explicit RunProgress(Clock clock = {});

    // A run begins over `stretch` rows (more may follow: addToStretch).
    void startRun(int stretch);
    void addToStretch(int rows);
    // The run is over: its counts stay on show, its rate and time left go.
    void endRun();
    // The run's figures go (the reader was disconnected); the list's stay.
    void clearRun();
    void tagWritten();
    // A row of the run the journal settled void (never issued again) or failed (issued again).
    void tagVoided();
    void rowFailed();
    // The reader stopped answering during the run.
    void readerOutage();
    // The list as the journal holds it: `used` (written or void) of `rows` (rows < 0: no journal, so the list is
    // not shown).
    void setList(int used, int rows);
    void listRowUsed();

    int runWritten() const { return m_runWritten; }
    int runStretch() const { return m_stretch; }
    int runVoided() const { return m_voided; }
    int failures() const { return m_failures; }
    int outages() const { return m_outages; }
    // Tags written in the last minute, or since the run began when that is shorter (at least 10 s of it, else
    // nothing is known yet), as tags per minute.
    std::optional<double> tagsPerMinute() const;
    // The rest of the stretch at that rate, in seconds.
    std::optional<qint64> secondsLeft() const;
    // The run's written of its stretch, and the list's used of its rows, each as "n/m" (empty: not shown).
    QString runFigure() const;
    QString listFigure() const;
    // The rest: voids, failures, outages, rate and time left.
    QString text() const;
    // The same in two lines, so that neither need wrap: the counts, then (while the run goes) its pace.
    QStringList lines() const;

private:
    qint64 now() const;
    void forget() const;

    Clock m_clock;
    bool m_started = false; // a run has begun since the station started
    bool m_running = false;
    qint64 m_runStart = 0;
    int m_stretch = 0;
    int m_runWritten = 0;
    int m_voided = 0;
    int m_failures = 0;
    int m_outages = 0;
    int m_listUsed = 0;
    int m_listRows = -1;
    // When each tag of the last minute was written.
    mutable std::deque<qint64> m_recent;
};
