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
        // The frame, and the badge's own ground (invalid: none, the badge in the text's colour on the background).
        QColor frame = QColor(128, 128, 128);
        int frameWidth = 2;
        QColor badgeGround;
    };
    struct Look
    {
        State state = State::Ready;
        QString text;   // the main line(s) in the display's own type, plain text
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
    // What the cycle waits for (see WaitFor). A void stays on show while the cycle merely waits for the next tag.
    // The word to wait for the lamp stays beside every void until a tag is written: the cycle says it once.
    void waiting(WaitFor kind, const QString &text);
    void written(const QString &epc);
    void lamp(bool on);
    // The reason (and the word to wait for the lamp, if it was said) in the display's own type, the EPC under it.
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
    void showVoid(const QString &epc);

    State m_state = State::Ready;
    QString m_text;
    QString m_detail;
    bool m_flash = false;
    bool m_running = false;
    // The word to wait for the lamp, from the cycle's first asking until a tag is written or the run ends.
    QString m_lampWord;
    QString m_voidReason;
};
