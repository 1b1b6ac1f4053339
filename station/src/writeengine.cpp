#include "station/writeengine.h"

#include "journal/journal.h"
#include "station/reader.h"
#include "station/readerexception.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <chrono>

namespace {

// The operator's texts, each marked where it is written with QT_TRANSLATE_NOOP so that lupdate finds it.
QString text(const char *source)
{
    return QCoreApplication::translate("WriteEngine", source);
}

// TID words 0-5 as hex.
constexpr int kTidDigits = 24;

// A TID as read: its full length in hex, and neither all zeros nor all ones (what a reply without the data, or a
// reader that fills in, gives). Anything else is not taken for a tag's TID.
void checkTid(const QString &tid)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    const bool blank = tid.count(QLatin1Char('0')) == tid.size() || tid.count(QLatin1Char('F')) == tid.size()
                       || tid.count(QLatin1Char('f')) == tid.size();
    if (tid.size() == kTidDigits && hex.match(tid).hasMatch() && !blank)
        return;
    ReaderException e;
    e.message = text(QT_TRANSLATE_NOOP("WriteEngine", "读标签TID:失败！读到的TID不可信")) + QLatin1Char(' ') + tid;
    throw e;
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
          m_beat.alarm(answering ? QString() : text, answering ? QString() : QStringLiteral("no_answer"));
          m_sink->readerHealth(answering, text, detail);
      }),
      m_beat(journal, timing.beatMs)
{
}

WriteEngine::End WriteEngine::runUnverified(const QList<WriteJob> &jobs)
{
    // The pause after a tag comes first too: the last tag of a run cut short (a crash, a stop) may still be lying
    // there, and this loop writes whatever tag it finds.
    if (!idle(m_timing.pauseMs))
        return End::Stopped;
    for (const WriteJob &job : jobs) {
        // Settled by settlePending() before this run: written or void, never written again.
        if (m_settledRows.contains(job.row))
            continue;
        // Recorded before the tag is touched, so that a crash leaves a row to settle (without a TID: void).
        qint64 id = -1;
        if (m_journal) {
            id = m_journal->recordIntent(job.row, job.epc, QString(), QString());
            if (id < 0)
                return journalFailed();
        }
        int attempts = 0;
        for (;;) {
            if (m_stop->stopped()) {
                // A failed write may have been carried out with its reply lost: then its EPC is void.
                if (m_journal)
                    m_journal->recordOutcome(id, attempts == 0 ? TagResult::Failed : TagResult::Void, attempts,
                                             QString());
                return End::Stopped;
            }
            // Right before each write: the intent still stands (not released, the name not taken over).
            if (m_journal && !m_journal->intentStands(id))
                return journalFailed();
            ++attempts;
            try {
                m_reader->writeEpc(job.epc);
                m_health.answered();
                break;
            } catch (const ReaderException &e) {
                // The EPC stays first and is tried again, on whatever tag is there then.
                m_sink->failure(e.message);
                if (!retry(e, m_timing.retryMs))
                    continue; // the stop above settles the row
            }
        }
        if (m_journal && !m_journal->recordOutcome(id, TagResult::Written, attempts, QString()))
            return journalFailed();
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
            // A tag found while the lamp is on may be swapped before the lamp is over: the look right before the
            // write (fieldUnchanged) finds it again, alone and as it was, or nothing is written.
            // The intent is durable before the tag is touched, so a crash leaves a row to settle. It is recorded
            // while the last tag's lamp is still on, so the write can follow the lamp at once.
            const qint64 id = m_journal->recordIntent(job.row, job.epc, tag.tid, tag.epc,
                                                      m_lock.asked() ? TagLock::Asked : TagLock::None,
                                                      m_lock.fingerprint(), job.serial.get());
            if (id < 0)
                return journalFailed();
            const Cycle done = cycle(job, tag, id);
            if (done == Cycle::Stopped)
                return End::Stopped;
            if (done == Cycle::JournalFailed)
                return journalFailed();
            if (done != Cycle::Again)
                break;
        }
    }
    // The last tag's lamp and pause belong to the run.
    if (!finishLampAndPause())
        return End::Stopped;
    return End::Done;
}

WriteEngine::End WriteEngine::runVerified(JobSource &source)
{
    for (;;) {
        WriteJob job;
        // No scan: the field is left alone (a tag laid first waits for its product).
        const JobSource::Next ready = source.jobFor(QString(), job);
        if (ready == JobSource::Next::Wait) {
            if (!idle(m_timing.pollMs))
                return End::Stopped;
            continue;
        }
        if (ready == JobSource::Next::JournalFailed)
            return journalFailed();
        if (ready == JobSource::Next::End)
            break;
        FieldTag tag;
        if (!waitForNewTag(tag))
            return End::Stopped;
        const JobSource::Next next = source.jobFor(tag.tid, job);
        if (next == JobSource::Next::Wait)
            continue;
        if (next == JobSource::Next::End)
            break;
        if (next == JobSource::Next::JournalFailed)
            return journalFailed();
        if (next == JobSource::Next::SetAside) {
            m_refusedTids.insert(tag.tid);
            continue;
        }
        const qint64 id = m_journal->recordIntent(job.row, job.epc, tag.tid, tag.epc,
                                                  m_lock.asked() ? TagLock::Asked : TagLock::None,
                                                  m_lock.fingerprint(), job.serial.get());
        if (id < 0) {
            // Nothing recorded, nothing written.
            const JobSource::Refusal refusal = m_journal->status() == Journal::Status::Refused
                                                   ? source.refused(job, m_journal->errorText())
                                                   : JobSource::Refusal::Fail;
            if (refusal == JobSource::Refusal::Fail)
                return journalFailed();
            if (refusal == JobSource::Refusal::SetAside)
                m_refusedTids.insert(tag.tid);
            continue;
        }
        // The journal numbers a claim's row.
        job.row = m_journal->lastIntentRow();
        const Cycle done = cycle(job, tag, id);
        if (done == Cycle::Stopped)
            return End::Stopped;
        if (done == Cycle::JournalFailed)
            return journalFailed();
        source.settled(job, done == Cycle::Written ? TagResult::Written
                            : done == Cycle::Again ? TagResult::Failed
                                                   : TagResult::Void);
    }
    if (!finishLampAndPause())
        return End::Stopped;
    return End::Done;
}

WriteEngine::Cycle WriteEngine::cycle(const WriteJob &job, const FieldTag &tag, qint64 id)
{
    if (!finishLampAndPause()) {
        // Not written: the EPC is in no tag.
        m_journal->recordOutcome(id, TagResult::Failed, 0, QString());
        return Cycle::Stopped;
    }

    int attempts = 0;
    QString readBack;
    const Verdict verdict = writeAndVerify(job, tag, id, attempts, readBack);
    if (verdict == Verdict::Unsettled)
        return Cycle::Stopped;
    // Nothing was sent: released meanwhile, or another process has the name; or the journal cannot tell.
    if (verdict == Verdict::Fenced)
        return Cycle::JournalFailed;
    if (verdict == Verdict::Written) {
        // The lock follows the read-back, a step of its own; a stop while the reader was away leaves the
        // row pending, to be proven at the next start.
        const TagLock lock = m_lock.asked() ? lockAndProve(tag.tid, job.epc) : TagLock::None;
        if (lock == TagLock::Asked)
            return Cycle::Stopped;
        // Recorded before the lamp: the operator takes the tag away only once it is on record.
        if (!m_journal->recordOutcome(id, TagResult::Written, attempts, readBack, lock))
            return Cycle::JournalFailed;
        if (m_lock.asked() && lock != TagLock::Locked)
            lockFailed(job, lock);
        m_spentTids.insert(tag.tid);
        m_lastEpc = job.epc.toUpper();
        m_missTid.clear();
        m_misses = 0;
        m_early = 0;
        m_notice.clear();
        m_sink->tagWritten(job);
        startLamp();
        return Cycle::Written;
    }
    if (verdict == Verdict::NotWritten) {
        // The EPC is in no tag and may be issued again.
        if (!m_journal->recordOutcome(id, TagResult::Failed, attempts, readBack))
            return Cycle::JournalFailed;
        m_sink->rowSettled(job.row, TagResult::Failed);
        // Nothing was sent: the field changed before the write, and the next look begins anew.
        return Cycle::Again;
    }
    // Where the EPC went is not known: it is never issued again.
    if (!m_journal->recordOutcome(id, TagResult::Void, attempts, readBack))
        return Cycle::JournalFailed;
    if (verdict == Verdict::Gone) {
        voided(job, QStringLiteral("taken_early"), text(QT_TRANSLATE_NOOP("WriteEngine", "标签在指示灯亮之前被取走")));
        takenEarly();
    } else if (verdict == Verdict::Refused) {
        // A reader's refusal may hide a write carried out (its answer from the tag missed): the EPC is void,
        // and the tag the reader would not write is set aside at once, at the cost of one EPC, not several.
        voided(job, QStringLiteral("refused"),
               text(QT_TRANSLATE_NOOP("WriteEngine", "写入结果不明，可能写进了别的标签")));
        m_refusedTids.insert(tag.tid);
        m_sink->failure(text(QT_TRANSLATE_NOOP("WriteEngine", "写标签EPC:失败！请换一个标签")));
    } else {
        // The tag is there without the EPC, or another tag holds it: the next one goes into this tag, which
        // is set aside after a few.
        voided(job, QStringLiteral("astray"),
               text(QT_TRANSLATE_NOOP("WriteEngine", "写入结果不明，可能写进了别的标签")));
        missed(tag.tid);
    }
    return Cycle::Spent;
}

WriteEngine::End WriteEngine::settlePending()
{
    const QList<TagEvent> pending = m_journal->pendingEvents();
    for (const TagEvent &event : pending) {
        QString readBack;
        Look look = Look::Gone;
        if (!event.tid.isEmpty())
            look = check(event.tid, event.epc, readBack, false);
        if (look == Look::Unsettled)
            return End::Stopped;
        // Whether the write was sent, and to which tag, is not known: unless the tag holds the EPC, it may be in
        // another one.
        const TagResult result = look == Look::Holds ? TagResult::Written : TagResult::Void;
        // A lock asked is settled by the proof (a key's fingerprint kept: a password lock), never by its steps.
        std::optional<TagLock> lock;
        if (event.lock == TagLock::Asked) {
            lock = result == TagResult::Written ? prove(event.tid, event.epc, !event.keyFingerprint.isEmpty()) : TagLock::Unknown;
            if (*lock == TagLock::Asked)
                return End::Stopped;
        }
        if (!m_journal->recordOutcome(event.id, result, event.attempts, readBack, lock))
            return journalFailed();
        if (lock && *lock != TagLock::Locked && result == TagResult::Written)
            lockFailed({event.row, event.epc}, *lock);
        if (result == TagResult::Written)
            m_spentTids.insert(event.tid);
        m_settledRows.insert(event.row);
        if (result == TagResult::Void)
            voided({event.row, event.epc}, QStringLiteral("interrupted"),
                   text(QT_TRANSLATE_NOOP("WriteEngine", "上次中断的写入结果不明")));
        else
            m_sink->rowSettled(event.row, result);
    }
    return End::Done;
}

void WriteEngine::missed(const QString &tid)
{
    m_misses = tid == m_missTid ? m_misses + 1 : 1;
    m_missTid = tid;
    if (m_misses >= m_timing.maxWrites)
        m_refusedTids.insert(tid);
}

void WriteEngine::voided(const WriteJob &job, const QString &kind, const QString &reason)
{
    m_beat.voided(kind, reason);
    m_sink->rowSettled(job.row, TagResult::Void);
    m_sink->tagVoided(job, reason);
}

void WriteEngine::takenEarly()
{
    if (++m_early >= m_timing.earlyInARow)
        m_notice = text(QT_TRANSLATE_NOOP("WriteEngine", "连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签"));
    if (m_notice.isEmpty())
        setWaiting(WaitFor::Tag, text(QT_TRANSLATE_NOOP("WriteEngine", "标签在指示灯亮之前被取走了，号码作废")));
    else
        setWaiting(WaitFor::Lamp, m_notice);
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
        const QString single = epcs.size() == 1 ? epcs.first().toUpper() : QString();
        // A tag set aside stays so until the field changes.
        if (!m_unreadable.isEmpty() && single != m_unreadable)
            m_unreadable.clear();
        if (epcs.size() != 1) {
            if (!epcs.isEmpty())
                setWaiting(WaitFor::OneTag, text(QT_TRANSLATE_NOOP("WriteEngine", "天线上有多个标签，请只放一个")));
            else if (m_notice.isEmpty())
                setWaiting(WaitFor::Tag, text(QT_TRANSLATE_NOOP("WriteEngine", "请放置标签")));
            else
                setWaiting(WaitFor::Lamp, m_notice);
            if (!idle(poll))
                return false;
            continue;
        }
        // The tag just written, still lying there: known without reading its TID.
        if (!m_lastEpc.isEmpty() && single == m_lastEpc) {
            setWaiting(WaitFor::TakeAway, text(QT_TRANSLATE_NOOP("WriteEngine", "请取走已写好的标签")));
            if (!idle(poll))
                return false;
            continue;
        }
        if (!m_unreadable.isEmpty()) {
            setWaiting(WaitFor::TakeAway, text(QT_TRANSLATE_NOOP("WriteEngine", "读不出这个标签的TID，请换一个标签")));
            if (!idle(m_timing.pollMs))
                return false;
            continue;
        }
        QString tid;
        try {
            tid = readTid();
            m_health.answered();
            m_tidFailing.invalidate();
        } catch (const ReaderException &e) {
            // Gone again, or the reply was lost: look once more, for a while.
            if (!m_tidFailing.isValid() || m_tidFailingEpc != single) {
                m_tidFailing.start();
                m_tidFailingEpc = single;
            } else if (m_tidFailing.elapsed() >= m_timing.tidGiveUpMs) {
                m_tidFailing.invalidate();
                m_unreadable = single;
                m_sink->failure(e.message);
                continue;
            }
            if (!retry(e, m_timing.retryMs))
                return false;
            continue;
        }
        if (m_refusedTids.contains(tid)) {
            setWaiting(WaitFor::TakeAway, text(QT_TRANSLATE_NOOP("WriteEngine", "请取走这个标签")));
            if (!idle(m_timing.pollMs))
                return false;
            continue;
        }
        if (alreadyWritten(tid)) {
            setWaiting(WaitFor::TakeAway, text(QT_TRANSLATE_NOOP("WriteEngine", "请取走已写好的标签")));
            if (!idle(m_timing.pollMs))
                return false;
            continue;
        }
        if (m_notice.isEmpty())
            setWaiting(WaitFor::Nothing, QString());
        tag = {tid, single};
        return true;
    }
}

QString WriteEngine::readTid()
{
    const QString tid = m_reader->readTid().toUpper();
    checkTid(tid);
    return tid;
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

bool WriteEngine::fieldUnchanged(const FieldTag &tag)
{
    for (int tries = 0; tries < m_timing.checkTries; ++tries) {
        if (m_stop->stopped())
            return false;
        lampTick();
        try {
            // The TID first, the inventory last: the write follows the look that found the tag alone at once.
            if (readTid() != tag.tid)
                return false;
            m_health.answered();
            const QStringList epcs = m_reader->inventory();
            m_health.answered();
            // Nothing found may be a reply lost while the reader answered a moment ago: look again. Anything
            // else but that one tag is an answer.
            if (epcs.isEmpty()) {
                if (!idle(m_timing.pollMs))
                    return false;
                continue;
            }
            return epcs.size() == 1 && epcs.first().toUpper() == tag.epc;
        } catch (const ReaderException &e) {
            // Not known either way: look again, or, once the reader has stopped answering, wait for it.
            if (!retry(e, m_timing.retryMs))
                return false;
        }
    }
    return false;
}

WriteEngine::Verdict WriteEngine::writeAndVerify(const WriteJob &job, const FieldTag &tag, qint64 id, int &attempts,
                                                 QString &readBack)
{
    // Right before the write: that tag, alone, as it was.
    if (!fieldUnchanged(tag))
        return Verdict::NotWritten;
    // And the intent still stands: a station released (or whose name was taken over) while it was away writes
    // nothing.
    if (!m_journal->intentStands(id))
        return Verdict::Fenced;
    ++attempts;
    bool refused = false;
    try {
        // Into the tag the look found, by its EPC: a tag laid down in the meantime does not take it.
        m_reader->writeEpcTo(tag.epc, job.epc);
        m_health.answered();
    } catch (const ReaderException &e) {
        // Refused, or carried out with its reply lost, or lost on its way: the look below tells what it can.
        m_sink->failure(e.message);
        m_health.failed(e);
        refused = e.refused;
    }
    switch (check(tag.tid, job.epc, readBack, true)) {
    case Look::Holds:
        return Verdict::Written;
    case Look::Unsettled:
        return Verdict::Unsettled;
    case Look::Gone:
        return Verdict::Gone;
    case Look::Elsewhere:
        return Verdict::Retired;
    case Look::Without:
        break;
    }
    // One EPC per write sent: whatever the reader answered (a refusal included), a write that went out and is not in
    // the tag may be in another one (a stray of the same roll, with the same EPC, that took the words and left).
    return refused ? Verdict::Refused : Verdict::Retired;
}

WriteEngine::Look WriteEngine::check(const QString &tid, const QString &epc, QString &readBack, bool afterWrite)
{
    const QString wanted = epc.toUpper();
    // Right after a write, a TID in the reply is this read's own: every exchange before it either answered or was a
    // write, whose reply carries no TID. Our TID from the tag holding the EPC then says all the read-back needs.
    // After an exchange of this look failed, its late reply may be taken for the next one's: the field is read too.
    bool ownReply = afterWrite;
    int tries = 0;
    while (tries < m_timing.checkTries || m_health.alarmed()) {
        if (m_health.alarmed()) {
            // The reader went away: the tag is looked at once it is back, with every try (the time away is not
            // taken for the tag having left). A stop first leaves the row pending.
            if (!m_health.waitUntilBack())
                return Look::Unsettled;
            tries = 0;
        }
        ++tries;
        lampTick();
        // The tag holding the EPC names its TID, asked of that tag alone; a reader gone away shows here too.
        bool holds = false;
        try {
            const QString holder = m_reader->readTidOf(wanted).toUpper();
            checkTid(holder);
            m_health.answered();
            if (holder != tid)
                return Look::Elsewhere; // this cycle's write went astray
            holds = true;
            if (ownReply) {
                readBack = wanted;
                return Look::Holds;
            }
        } catch (const ReaderException &e) {
            m_health.failed(e);
            // A reply that comes late must not be taken for the next one's: let it land before asking again.
            settle();
        }
        ownReply = false;
        if (m_health.alarmed())
            continue;
        // What is in the field, the EPC as the tags give it: nothing is taken for read that was not.
        try {
            const QStringList epcs = m_reader->inventory();
            m_health.answered();
            // Ours holds the EPC when a tag gives it and its holder named our TID above.
            for (const QString &e : epcs)
                if (holds && e.toUpper() == wanted) {
                    readBack = wanted;
                    return Look::Holds;
                }
            if (epcs.size() == 1) {
                const QString found = epcs.first().toUpper();
                const bool ours = readTid() == tid;
                m_health.answered();
                if (!ours)
                    return Look::Gone; // another tag lies there alone: the operator has swapped it
                readBack = found;
                return found == wanted ? Look::Holds : Look::Without;
            }
        } catch (const ReaderException &e) {
            m_health.failed(e);
            settle();
        }
    }
    return Look::Gone;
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

void WriteEngine::setWaiting(WaitFor kind, const QString &message)
{
    // The lamp of the tag just written keeps the display until it is over.
    if (message == m_waiting || (lampOn() && !message.isEmpty()))
        return;
    m_waiting = message;
    m_beat.waiting(message);
    m_sink->waiting(kind, message);
}
