#pragma once

#include "station/writeengine.h"

#include <QColor>
#include <QCoreApplication>
#include <QList>
#include <QString>

// What the station's display says, and how it looks, from what the run reports. Each state has its own text,
// background and badge (a symbol and a word), so that none is told by hue alone. No widgets: the window feeds
// it the run's events and draws look().
class StationDisplay
{
    Q_DECLARE_TR_FUNCTIONS(StationDisplay)

public:
    enum class State { Ready, PlaceTag, TakeTag, SeveralTags, Written, Void, Stopped, ReaderAlarm, JournalAlarm };

    struct Colours
    {
        QColor background;
        QColor text;
    };
    struct Look
    {
        State state = State::Ready;
        QString text;   // the main line(s), plain text
        QString detail; // under it in smaller type, plain text (may be empty)
        QString badge;  // the state's symbol and word
        Colours colours;
    };

    static const QList<State> &states();
    // `flash`: the yellow lamp of a written tag.
    static Colours colours(State state, bool flash = false);
    static QString badge(State state);
    // The display's style sheet for `colours`.
    static QString styleSheet(const Colours &colours);

    // Idle (welcome, connecting, reading): the text as given, with a detail under it (may be empty).
    void ready(const QString &text, const QString &detail = QString());
    // A run began: the operator places a tag.
    void runStarted();
    // What the cycle waits for (see WaitFor). A void stays on show while the cycle merely waits for the next tag,
    // and takes the word to wait for the lamp beside its reason.
    void waiting(WaitFor kind, const QString &text);
    void written(const QString &epc);
    void lamp(bool on);
    void voided(const QString &epc, const QString &reason);
    // The run ended (stopped, or done): `text` says which. Alarms end with it.
    void stopped(const QString &text);
    // The reader stopped answering (with the failure and the last attempt), or is back (its word in `text`).
    void readerAlarm(bool on, const QString &text, const QString &detail = QString());
    // The journal cannot be reached (its error in `detail`), or is back (with what the journal's server lacks, if
    // anything, in `detail`).
    void journalAlarm(bool on, const QString &text, const QString &detail = QString());
    // A reader or journal alarm is on: nothing but its end, a stop or an idle text replaces it.
    bool alarmed() const { return m_state == State::ReaderAlarm || m_state == State::JournalAlarm; }
    bool running() const { return m_running; }

    Look look() const;

private:
    void show(State state, const QString &text, const QString &detail = QString());

    State m_state = State::Ready;
    QString m_text;
    QString m_detail;
    bool m_flash = false;
    bool m_running = false;
};
