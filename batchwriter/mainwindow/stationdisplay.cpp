#include "stationdisplay.h"

namespace {

// Chosen so that text and background keep a contrast of at least 4.5:1, and the backgrounds stay apart under a
// protanopia and a deuteranopia simulation (tests/station/tst_stationdisplay.cpp measures both). Idle keeps the
// station's green on black, a written tag its yellow flash.
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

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
    switch (state) {
    case State::Ready:
        return {kBlack, QColor(85, 255, 0)};
    case State::PlaceTag:
        return {QColor(16, 48, 120), kWhite};
    case State::TakeTag:
        return {QColor(120, 200, 255), kBlack};
    case State::SeveralTags:
        return {QColor(255, 150, 0), kBlack};
    case State::Written:
        return flash ? Colours{QColor(255, 255, 0), kBlack} : Colours{QColor(0, 80, 80), kWhite};
    case State::Void:
        return {QColor(215, 215, 215), kBlack};
    case State::Stopped:
        return {QColor(140, 140, 140), kBlack};
    case State::ReaderAlarm:
        return {QColor(210, 0, 0), kWhite};
    case State::JournalAlarm:
        return {QColor(220, 45, 255), kBlack};
    }
    return {kBlack, kWhite};
}

QString StationDisplay::badge(State state)
{
    switch (state) {
    case State::Ready:
        return tr("● 就绪");
    case State::PlaceTag:
        return tr("▼ 放标签");
    case State::TakeTag:
        return tr("▲ 取走标签");
    case State::SeveralTags:
        return tr("‼ 多个标签");
    case State::Written:
        return tr("✔ 已写");
    case State::Void:
        return tr("✖ 作废");
    case State::Stopped:
        return tr("■ 已停止");
    case State::ReaderAlarm:
        return tr("⚠ 读写器报警");
    case State::JournalAlarm:
        return tr("⚠ 记录报警");
    }
    return QString();
}

QString StationDisplay::styleSheet(const Colours &colours)
{
    return QStringLiteral("border:2px solid gray;border-radius:10px;background-color: rgb(%1, %2, %3);"
                          "color: rgb(%4, %5, %6);")
        .arg(colours.background.red())
        .arg(colours.background.green())
        .arg(colours.background.blue())
        .arg(colours.text.red())
        .arg(colours.text.green())
        .arg(colours.text.blue());
}

void StationDisplay::show(State state, const QString &text, const QString &detail)
{
    m_state = state;
    m_text = text;
    m_detail = detail;
    m_flash = false;
}

void StationDisplay::ready(const QString &text)
{
    m_running = false;
    show(State::Ready, text);
}

void StationDisplay::runStarted()
{
    m_running = true;
    show(State::PlaceTag, tr("请放置标签"));
}

void StationDisplay::waiting(WaitFor kind, const QString &text)
{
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
        if (m_state != State::Void)
            show(State::PlaceTag, text);
        else if (!m_detail.contains(text))
            m_detail += QLatin1Char('\n') + text;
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
    show(State::Written, epc);
}

void StationDisplay::lamp(bool on)
{
    if (m_state == State::Written)
        m_flash = on;
}

void StationDisplay::voided(const QString &epc, const QString &reason)
{
    if (!alarmed())
        show(State::Void, epc, reason);
}

void StationDisplay::stopped(const QString &text)
{
    m_running = false;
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
        show(m_running ? State::PlaceTag : State::Ready, text);
}

StationDisplay::Look StationDisplay::look() const
{
    return {m_state, m_text, m_detail, badge(m_state), colours(m_state, m_flash)};
}
