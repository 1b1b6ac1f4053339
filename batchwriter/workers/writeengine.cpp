#include "writeengine.h"

#include "journal.h"
#include "reader.h"
#include "readerexception.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace {

// The operator's texts, each marked where it is written with QT_TRANSLATE_NOOP so that lupdate finds it.
QString text(const char *source)
{
    return QCoreApplication::translate("WriteEngine", source);
}

} // namespace

void StopFlag::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

bool StopFlag::waitFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms > 0)
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped.load(); });
    return !m_stopped;
}

WriteEngine::WriteEngine(Reader *reader, Journal *journal, WriteSink *sink, StopFlag *stop, const WriteTiming &timing)
    : m_reader(reader), m_journal(journal), m_sink(sink), m_stop(stop), m_timing(timing),
      m_health(reader, stop, [this](bool answering, const QString &text, const QString &detail) {
          // The health text takes the display: what the cycle waits for is told anew after it.
          m_waiting.clear();
          m_beat.alarm(answering ? QString() : text);
          m_sink->readerHealth(answering, text, detail);
      }),
      m_beat(journal, timing.beatMs)
{
}

WriteEngine::End WriteEngine::runUnverified(const QList<WriteJob> &jobs)
{
    for (const WriteJob &job : jobs) {
        int attempts = 0;
        for (;;) {
            if (m_stop->stopped())
                return End::Stopped;
            ++attempts;
            try {
                m_reader->writeEpc(job.epc);
                m_health.answered();
                break;
            } catch (const ReaderException &e) {
                // The EPC stays first and is tried again, on whatever tag is there then.
                m_sink->failure(e.message);
                if (!retry(e, m_timing.retryMs))
                    return End::Stopped;
            }
        }
        if (m_journal) {
            const qint64 id = m_journal->recordIntent(job.row, job.epc, QString(), QString());
            if (id < 0 || !m_journal->recordOutcome(id, TagResult::Written, attempts, QString()))
                return journalFailed();
        }
        m_sink->tagWritten(job);
        startLamp();
        if (!finishLampAndPause())
            return End::Stopped;
    }
    return End::Done;
}

WriteEngine::End WriteEngine::runVerified(const QList<WriteJob> &jobs)
{
    for (const WriteJob &job : jobs) {
        // Its EPC went into a tag (or may have) before this run: the list it was picked from did not know yet.
        if (m_settledRows.contains(job.row))
            continue;
        for (;;) {
            FieldTag tag;
            if (!waitForNewTag(tag))
                return End::Stopped;
            // A tag found long before the write may have been swapped by then: sit out the pause, then look again.
            if (lampAndPauseLeftMs() > 2 * m_timing.pollMs) {
                if (!finishLampAndPause())
                    return End::Stopped;
                continue;
            }
            // The intent is durable before the tag is touched, so a crash leaves a row to settle. It is recorded
            // while the last tag's lamp is still on, so the write can follow the lamp at once.
            const qint64 id = m_journal->recordIntent(job.row, job.epc, tag.tid, tag.epc);
            if (id < 0)
                return journalFailed();
            if (!finishLampAndPause()) {
                // Not written: the EPC is in no tag.
                m_journal->recordOutcome(id, TagResult::Failed, 0, QString());
                return End::Stopped;
            }

            int attempts = 0;
            QString readBack;
            const Verdict verdict = writeAndVerify(job, tag, attempts, readBack);
            if (verdict == Verdict::Unsettled)
                return End::Stopped;
            if (verdict == Verdict::Written) {
                // Recorded before the lamp: the operator takes the tag away only once it is on record.
                if (!m_journal->recordOutcome(id, TagResult::Written, attempts, readBack))
                    return journalFailed();
                m_spentTids.insert(tag.tid);
                m_lastEpc = job.epc.toUpper();
                m_sink->tagWritten(job);
                startLamp();
                break;
            }
            if (verdict == Verdict::NotWritten) {
                // The tag is there and holds another EPC: the EPC is in no tag and may be issued again.
                if (!m_journal->recordOutcome(id, TagResult::Failed, attempts, readBack))
                    return journalFailed();
                m_refusedTids.insert(tag.tid);
                m_sink->rowSettled(job.row, TagResult::Failed);
                m_sink->failure(text(QT_TRANSLATE_NOOP("WriteEngine", "写标签EPC:失败！请换一个标签")));
                continue;
            }
            // The tag left before it could be read back: where the EPC went is not known, so it is never issued
            // again.
            if (!m_journal->recordOutcome(id, TagResult::Void, attempts, readBack))
                return journalFailed();
            m_sink->rowSettled(job.row, TagResult::Void);
            m_sink->failure(text(QT_TRANSLATE_NOOP("WriteEngine", "写标签EPC:失败！结果不明，号码作废")));
            break;
        }
    }
    // The last tag's lamp and pause belong to the run.
    if (!finishLampAndPause())
        return End::Stopped;
    return End::Done;
}

WriteEngine::End WriteEngine::settlePending()
{
    const QList<TagEvent> pending = m_journal->pendingEvents();
    for (const TagEvent &event : pending) {
        QString readBack;
        Verdict verdict = Verdict::Unknown;
        if (!event.tid.isEmpty())
            verdict = check(event.tid, event.epc, readBack);
        if (verdict == Verdict::Unsettled)
            return End::Stopped;
        const TagResult result = verdict == Verdict::Written      ? TagResult::Written
                                 : verdict == Verdict::NotWritten ? TagResult::Failed
                                                                  : TagResult::Void;
        if (!m_journal->recordOutcome(event.id, result, event.attempts, readBack))
            return journalFailed();
        if (result == TagResult::Written)
            m_spentTids.insert(event.tid);
        if (result != TagResult::Failed)
            m_settledRows.insert(event.row);
        m_sink->rowSettled(event.row, result);
    }
    return End::Done;
}

bool WriteEngine::waitForNewTag(FieldTag &tag)
{
    for (;;) {
        if (m_stop->stopped())
            return false;
        lampTick();
        QStringList epcs;
        try {
            epcs = m_reader->inventory();
            m_health.answered();
        } catch (const ReaderException &e) {
            m_sink->failure(e.message);
            if (!retry(e, m_timing.retryMs))
                return false;
            continue;
        }
        // While the lamp is on the next tag is due any moment: look more often.
        const int poll = lampOn() ? qMin(m_timing.pollMs, 20) : m_timing.pollMs;
        if (epcs.size() != 1) {
            setWaiting(epcs.isEmpty() ? text(QT_TRANSLATE_NOOP("WriteEngine", "请放置标签"))
                                      : text(QT_TRANSLATE_NOOP("WriteEngine", "天线上有多个标签，请只放一个")));
            if (!idle(poll))
                return false;
            continue;
        }
        // The tag just written, still lying there: known without reading its TID.
        if (!m_lastEpc.isEmpty() && epcs.first().toUpper() == m_lastEpc) {
            setWaiting(text(QT_TRANSLATE_NOOP("WriteEngine", "请取走已写好的标签")));
            if (!idle(poll))
                return false;
            continue;
        }
        QString tid;
        try {
            tid = m_reader->readTid();
            m_health.answered();
        } catch (const ReaderException &e) {
            // Gone again, or the reply was lost: look once more.
            if (!retry(e, m_timing.retryMs))
                return false;
            continue;
        }
        if (m_refusedTids.contains(tid)) {
            setWaiting(text(QT_TRANSLATE_NOOP("WriteEngine", "请取走这个标签")));
            if (!idle(m_timing.pollMs))
                return false;
            continue;
        }
        if (alreadyWritten(tid)) {
            setWaiting(text(QT_TRANSLATE_NOOP("WriteEngine", "请取走已写好的标签")));
            if (!idle(m_timing.pollMs))
                return false;
            continue;
        }
        setWaiting(QString());
        tag = {tid, epcs.first().toUpper()};
        return true;
    }
}

bool WriteEngine::alreadyWritten(const QString &tid)
{
    if (m_spentTids.contains(tid))
        return true;
    const std::optional<QString> held = m_journal->epcWrittenTo(tid);
    if (!held)
        return false;
    m_spentTids.insert(tid);
    return true;
}

WriteEngine::Verdict WriteEngine::writeAndVerify(const WriteJob &job, const FieldTag &tag, int &attempts,
                                                 QString &readBack)
{
    for (;;) {
        ++attempts;
        try {
            m_reader->writeEpc(job.epc);
            m_health.answered();
        } catch (const ReaderException &e) {
            // Failed, or carried out with its reply lost: the check below tells.
            m_sink->failure(e.message);
            m_health.failed(e);
        }
        const Verdict verdict = check(tag.tid, job.epc, readBack);
        if (verdict != Verdict::NotWritten || attempts >= m_timing.maxWrites)
            return verdict;
        // The tag this cycle began with is there and does not hold the EPC: writing again is safe.
        if (!m_stop->waitFor(m_timing.retryMs))
            return verdict;
    }
}

WriteEngine::Verdict WriteEngine::check(const QString &tid, const QString &epc, QString &readBack)
{
    const QString wanted = epc.toUpper();
    int tries = 0;
    while (tries < m_timing.checkTries || m_health.alarmed()) {
        if (m_health.alarmed()) {
            // The reader went away: the tag is looked at once it is back, with every try (the time away is not
            // taken for the tag having left). A stop first leaves the row pending.
            if (!m_health.waitUntilBack())
                return Verdict::Unsettled;
            tries = 0;
        }
        ++tries;
        lampTick();
        // One exchange in the usual case: the tag holding the EPC names its TID.
        try {
            const QString holder = m_reader->readTidOf(wanted);
            m_health.answered();
            if (holder == tid) {
                readBack = wanted;
                return Verdict::Written;
            }
            // Another tag holds the EPC: this cycle's write went astray.
            return Verdict::Unknown;
        } catch (const ReaderException &e) {
            m_health.failed(e);
            // A reply that comes late must not be taken for the next one's: let it land before asking again.
            settle();
        }
        if (m_health.alarmed())
            continue;
        // No tag answered to the EPC (or the reply was lost): look at what is in the field.
        try {
            const QStringList epcs = m_reader->inventory();
            m_health.answered();
            if (epcs.size() == 1) {
                const QString found = epcs.first().toUpper();
                if (m_reader->readTid() != tid)
                    return Verdict::Unknown;
                readBack = found;
                return found == wanted ? Verdict::Written : Verdict::NotWritten;
            }
        } catch (const ReaderException &e) {
            m_health.failed(e);
            settle();
        }
    }
    return Verdict::Unknown;
}

bool WriteEngine::retry(const ReaderException &e, int ms)
{
    if (m_health.failed(e))
        return m_health.waitUntilBack();
    return idle(ms);
}

WriteEngine::End WriteEngine::journalFailed()
{
    m_journalError = m_journal ? m_journal->errorText() : QString();
    m_sink->failure(text(QT_TRANSLATE_NOOP("WriteEngine", "记录写标签结果:失败！")) + QLatin1Char(' ') + m_journalError);
    return End::JournalFailed;
}

void WriteEngine::startLamp()
{
    m_lamp.start();
    m_lampStep = 0;
    lampTick();
}

void WriteEngine::lampTick()
{
    // Yellow and black, twice, so the operator sees the tag is done.
    while (m_lampStep < 4 && m_lamp.elapsed() >= qint64(m_lampStep) * m_timing.blinkMs) {
        if (m_lampStep % 2 == 0)
            m_sink->shine(255, 255, 0);
        else
            m_sink->shine(0, 0, 0);
        ++m_lampStep;
    }
}

bool WriteEngine::lampOn() const
{
    return m_lampStep < 4 || (m_lamp.isValid() && m_lamp.elapsed() < 4LL * m_timing.blinkMs);
}

bool WriteEngine::idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        qint64 slice = ms - clock.elapsed();
        if (m_lampStep < 4)
            slice = qMin(slice, qMax<qint64>(0, qint64(m_lampStep) * m_timing.blinkMs - m_lamp.elapsed()));
        if (!m_stop->waitFor(int(slice)))
            return false;
        lampTick();
        m_beat.tick();
    }
    return !m_stop->stopped();
}

void WriteEngine::settle()
{
    // Not cut short by a stop: the outcome of a write in hand is settled first.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < m_timing.retryMs) {
        lampTick();
        QThread::msleep(10);
    }
}

bool WriteEngine::finishLampAndPause()
{
    if (!m_lamp.isValid())
        return !m_stop->stopped();
    const qint64 end = 4LL * m_timing.blinkMs + m_timing.pauseMs;
    while (m_lampStep < 4 || m_lamp.elapsed() < end) {
        const qint64 left = end - m_lamp.elapsed();
        if (!idle(int(qBound<qint64>(0LL, left, 1000LL))))
            return false;
        if (left <= 0)
            lampTick();
    }
    return !m_stop->stopped();
}

qint64 WriteEngine::lampAndPauseLeftMs() const
{
    if (!m_lamp.isValid())
        return 0;
    return qMax<qint64>(0, 4LL * m_timing.blinkMs + m_timing.pauseMs - m_lamp.elapsed());
}

void WriteEngine::setWaiting(const QString &message)
{
    // The lamp of the tag just written keeps the display until it is over.
    if (message == m_waiting || (lampOn() && !message.isEmpty()))
        return;
    m_waiting = message;
    m_beat.waiting(message);
    m_sink->waiting(message);
}
