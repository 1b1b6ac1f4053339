#include "station/readerhealth.h"

#include "station/reader.h"
#include "station/readerexception.h"
#include "station/writeengine.h"

#include <QCoreApplication>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ReaderHealth", source);
}

} // namespace

ReaderHealth::ReaderHealth(Reader *reader, StopFlag *stop, Report report)
    : m_reader(reader), m_stop(stop), m_report(std::move(report))
{
}

void ReaderHealth::answered()
{
    m_silent = 0;
    if (!m_alarm)
        return;
    m_alarm = false;
    m_report(true, text(QT_TRANSLATE_NOOP("ReaderHealth", "读写器已重新连接")), QString());
}

bool ReaderHealth::failed(const ReaderException &e)
{
    if (!e.noAnswer) {
        answered();
        return false;
    }
    if (m_alarm || ++m_silent < failuresToAlarm)
        return m_alarm;
    m_alarm = true;
    // The step that failed, as the reader layer names it ("写标签EPC:失败！"), without the lines of detail: one
    // line, so that the display keeps its height with the reconnect detail below it.
    m_text = text(QT_TRANSLATE_NOOP("ReaderHealth", "%1 读写器无响应")).arg(e.message.section(QLatin1Char('\n'), 0, 0));
    m_report(false, m_text, QString());
    return true;
}

bool ReaderHealth::waitUntilBack()
{
    while (m_alarm) {
        if (!m_stop->waitFor(reconnectMs))
            return false;
        try {
            m_reader->reopen();
        } catch (const ReaderException &e) {
            // Its last line names the port and why it would not open ("/dev/serial/by-id/...：没有这个设备").
            m_report(false, m_text, text(QT_TRANSLATE_NOOP("ReaderHealth", "正在重新连接：")) + e.message.section(QLatin1Char('\n'), -1));
            continue;
        }
        answered();
    }
    return !m_stop->stopped();
}
