/*
 * Holds what the station's display says as a small state machine and turns it into text, badge and
 * colours on demand. The run's events each end in show(), which replaces state, text and detail
 * together, and look() then builds the snapshot the window draws. Nothing here repaints, so the
 * caller draws again after an event. Two pieces outlive a single show(): the lamp word and the
 * void reason, from which a void's text is rebuilt.
 */
#include "mainwindow/stationdisplay.h"

#include <iterator>

namespace {

struct StateLook
{
    QColor background;
    QColor text;
    const char *badge;
};

// One per state, in the order of StationDisplay::State. Chosen so that text and background keep a contrast of
// at least 4.5:1, and the backgrounds stay apart under a protanopia and a deuteranopia simulation
// (tests/station/tst_stationdisplay.cpp measures both). Idle keeps the station's green on black.
const StateLook kLooks[] = {
    {QColor(0, 0, 0), QColor(85, 255, 0), QT_TRANSLATE_NOOP("StationDisplay", "● 就绪")},
    {QColor(16, 48, 120), QColor(255, 255, 255), QT_TRANSLATE_NOOP("StationDisplay", "▼ 放标签")},
    {QColor(120, 200, 255), QColor(0, 0, 0), QT_TRANSLATE_NOOP("StationDisplay", "▲ 取走标签")},
    {QColor(255, 150, 0), QColor(0, 0, 0), QT_TRANSLATE_NOOP("StationDisplay", "‼ 多个标签")},
    {QColor(0, 80, 80), QColor(255, 255, 255), QT_TRANSLATE_NOOP("StationDisplay", "✔ 已写")},
    // Void: white, the one light ground, in a heavy red frame, its badge white on red; nothing else is near it.
    {QColor(255, 255, 255), QColor(170, 0, 0), QT_TRANSLATE_NOOP("StationDisplay", "✖ 作废")},
    {QColor(140, 140, 140), QColor(0, 0, 0), QT_TRANSLATE_NOOP("StationDisplay", "■ 已停止")},
    {QColor(210, 0, 0), QColor(255, 255, 255), QT_TRANSLATE_NOOP("StationDisplay", "⚠ 读写器报警")},
    {QColor(220, 45, 255), QColor(0, 0, 0), QT_TRANSLATE_NOOP("StationDisplay", "⚠ 记录报警")},
};
// Checks the number of looks, not their order, and counts on JournalAlarm staying the last state:
// a new state needs its row at the same position.
static_assert(std::size(kLooks) == size_t(StationDisplay::State::JournalAlarm) + 1, "a look for every state");

// A written tag's lamp: its yellow, with dark text.
const StationDisplay::Colours kFlash{QColor(255, 255, 0), QColor(0, 0, 0), QColor(128, 128, 128), 2, QColor()};

} // namespace

const QList<StationDisplay::State> &StationDisplay::states()
{
    static const QList<State> all{State::Ready,   State::PlaceTag, State::TakeTag,     State::SeveralTags,
                                  State::Written, State::Void,     State::Stopped,     State::ReaderAlarm,
                                  State::JournalAlarm};
    return all;
}

StationDisplay::Colours StationDisplay::colours(State state, bool flash)
{
    if (flash && state == State::Written)
        return kFlash;
    // The enum's value is the row: Void is 5, so it takes the sixth look.
    const StateLook &look = kLooks[int(state)];
    Colours colours{look.background, look.text, QColor(128, 128, 128), 2, QColor()};
    if (state == State::Void) {
        colours.frame = QColor(200, 0, 0);
        colours.frameWidth = 8;
        colours.badgeGround = QColor(200, 0, 0);
    }
    return colours;
}

QString StationDisplay::badge(State state)
{
    // The table only marks the badges for translation; looking them up here, at each call, follows
    // the translator installed at that time.
    return tr(kLooks[int(state)].badge);
}

QString StationDisplay::styleSheet(const Colours &colours)
{
    // The arguments fill the numbers in order, not by position, so the frame comes last though it
    // stands first. Ready gives a 2px border in #808080, rgb(0, 0, 0) behind rgb(85, 255, 0).
    return QStringLiteral("border:%7px solid %8;border-radius:10px;background-color: rgb(%1, %2, %3);"
                          "color: rgb(%4, %5, %6);")
        .arg(colours.background.red())
        .arg(colours.background.green())
        .arg(colours.background.blue())
        .arg(colours.text.red())
        .arg(colours.text.green())
        .arg(colours.text.blue())
        .arg(colours.frameWidth)
        .arg(colours.frame.name());
}

void StationDisplay::show(State state, const QString &text, const QString &detail)
{
    m_state = state;
    m_text = text;
    m_detail = detail;
    // Any new text starts unlit; lamp() has to come after written() to light it.
    m_flash = false;
}

void StationDisplay::ready(const QString &text, const QString &detail)
{
    m_running = false;
    m_lampWord.clear();
    show(State::Ready, text, detail);
}

void StationDisplay::runStarted()
{
    m_running = true;
    m_lampWord.clear();
    show(State::PlaceTag, tr("请放置标签"));
}

void StationDisplay::waiting(WaitFor kind, const QString &text)
{
    // During an alarm even the lamp word is dropped, not kept for later.
    if (alarmed() || text.isEmpty())
        return;
    switch (kind) {
    case WaitFor::Nothing:
        return;
    case WaitFor::Tag:
        // The void says more than "place a tag": the operator places the next one anyway.
        if (m_state != State::Void)
            show(State::PlaceTag, text);
        return;
    case WaitFor::Lamp:
        // Kept even when no void is on show, so that a later one can carry it.
        m_lampWord = text;
        if (m_state != State::Void)
            show(State::PlaceTag, text);
        else
            showVoid(m_detail);
        // In the Void state the detail is the EPC, so the same void is drawn again with the word
        // added.
        return;
    case WaitFor::OneTag:
        show(State::SeveralTags, text);
        return;
    case WaitFor::TakeAway:
        show(State::TakeTag, text);
        return;
    }
}

void StationDisplay::written(const QString &epc)
{
    m_lampWord.clear();
    show(State::Written, epc);
}

void StationDisplay::lamp(bool on)
{
    // Lamp steps that arrive once another state is on show change nothing.
    if (m_state == State::Written)
        m_flash = on;
}

void StationDisplay::voided(const QString &epc, const QString &reason)
{
    if (alarmed())
        return;
    m_voidReason = reason;
    showVoid(epc);
}

void StationDisplay::showVoid(const QString &epc)
{
    // Built from the stored reason, not from the text on show, so a repeated lamp wait does not
    // add its word twice. A word equal to the reason is left out.
    QString text = m_voidReason;
    if (!m_lampWord.isEmpty() && m_lampWord != text)
        text += QLatin1Char('\n') + m_lampWord;
    show(State::Void, text, epc);
}

void StationDisplay::stopped(const QString &text)
{
    m_running = false;
    m_lampWord.clear();
    show(State::Stopped, text);
}

void StationDisplay::readerAlarm(bool on, const QString &text, const QString &detail)
{
    if (on)
        show(State::ReaderAlarm, text, detail);
    else if (m_state == State::ReaderAlarm || !m_running)
        show(m_running ? State::PlaceTag : State::Ready, text);
}

void StationDisplay::journalAlarm(bool on, const QString &text, const QString &detail)
{
    if (on)
        show(State::JournalAlarm, text, detail);
    else if (m_state == State::JournalAlarm)
        show(m_running ? State::PlaceTag : State::Ready, text, detail);
}

StationDisplay::Look StationDisplay::look() const
{
    return {m_state, m_text, m_detail, badge(m_state), colours(m_state, m_flash)};
}
