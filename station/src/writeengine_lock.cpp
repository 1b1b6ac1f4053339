// The verified cycle's lock: after the read-back, a step of its own. Every step runs while the access password is
// still 0, so that the tag is in the secured state: the EPC bank locked, for a password lock the reserved bank too,
// then the password written. The proof follows: a rewrite of the EPC's first word must be refused, and (password)
// a read of the access password too.
#include "station/writeengine.h"

#include "journal/journal.h"
#include "station/reader.h"
#include "station/readerexception.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("WriteEngine", source);
}

// The lock command's codes: area 0 the reserved bank (both passwords), 1 EPC; type 2 lock, 3 permanent lock.
constexpr quint8 kAreaReserved = 0;
constexpr quint8 kAreaEpc = 1;
constexpr quint8 kTypeLock = 2;
constexpr quint8 kTypePermanent = 3;
// A failure slower than this may leave its reply still to come: it is let land before the next exchange. (A refused
// selected write comes back after SendReader's five tries of it, some 170 ms at 115200 baud.)
constexpr qint64 kQuickFailureMs = 250;

} // namespace

WriteEngine::Alone WriteEngine::aloneWith(const QString &epc)
{
    const QString wanted = epc.toUpper();
    for (int tries = 0; tries < m_timing.checkTries || m_health.alarmed(); ++tries) {
        if (m_health.alarmed()) {
            // The tag is looked at once the reader is back; a stop first leaves the row pending.
            if (!m_health.waitUntilBack())
                return Alone::Unsettled;
            tries = 0;
        }
        lampTick();
        try {
            const QStringList epcs = m_reader->inventory();
            m_health.answered();
            if (epcs.size() == 1 && epcs.first().toUpper() == wanted)
                return Alone::Yes;
            // Another tag beside it, or instead of it: a step sent now might go to that one.
            if (!epcs.isEmpty())
                return Alone::Gone;
        } catch (const ReaderException &e) {
            m_health.failed(e);
        }
        // Nothing found may be a reply lost: look again.
        settle();
    }
    return Alone::Gone;
}

WriteEngine::Step WriteEngine::lockStep(const QString &epc, const std::function<void()> &send, int tries, bool &sent)
{
    for (int t = 0; t < tries; ++t) {
        const Alone alone = aloneWith(epc);
        if (alone == Alone::Unsettled)
            return Step::Unsettled;
        if (alone == Alone::Gone)
            return Step::Failed;
        QElapsedTimer took;
        took.start();
        try {
            sent = true;
            send();
            m_health.answered();
            return Step::Done;
        } catch (const ReaderException &e) {
            m_sink->failure(e.message);
            m_health.failed(e);
            if (took.elapsed() >= kQuickFailureMs)
                settle();
        }
    }
    return Step::Failed;
}

WriteEngine::Proof WriteEngine::refusedEveryTime(const QString &epc, const std::function<void()> &attempt,
                                                  bool selected)
{
    // Each refusal counts with the tag seen alone before it (an attempt selected by the EPC goes to no other tag)
    // and after it (the next round's look, or the last one).
    int refusals = 0;
    while (refusals < m_timing.proofRefusals) {
        const Alone alone = selected ? Alone::Yes : aloneWith(epc);
        if (alone == Alone::Unsettled)
            return Proof::Unsettled;
        if (alone == Alone::Gone)
            return Proof::Unknown;
        QElapsedTimer took;
        took.start();
        try {
            attempt();
            m_health.answered();
            if (selected)
                return Proof::Allowed;
            // Unselected, it went to whichever tag answered: ours only if it still lies there alone.
            switch (aloneWith(epc)) {
            case Alone::Yes: return Proof::Allowed;
            case Alone::Unsettled: return Proof::Unsettled;
            case Alone::Gone: return Proof::Unknown;
            }
        } catch (const ReaderException &e) {
            m_health.failed(e);
            if (took.elapsed() >= kQuickFailureMs)
                settle();
            ++refusals;
        }
    }
    switch (aloneWith(epc)) {
    case Alone::Yes: return Proof::Refused;
    case Alone::Unsettled: return Proof::Unsettled;
    case Alone::Gone: break;
    }
    return Proof::Unknown;
}

TagLock WriteEngine::prove(const QString &epc, bool password)
{
    // The EPC's own first word, into the tag that holds the EPC alone: a tag that takes it is unchanged.
    const Proof write = refusedEveryTime(epc, [&] { m_reader->writeEpcTo(epc, epc); }, true);
    if (write == Proof::Unsettled)
        return TagLock::Asked;
    if (write == Proof::Unknown)
        return TagLock::Unknown;
    if (!password)
        return write == Proof::Refused ? TagLock::Locked : TagLock::NotLocked;
    const Proof read = refusedEveryTime(epc, [&] { m_reader->readData(0, 2, 2); }, false);
    if (read == Proof::Unsettled)
        return TagLock::Asked;
    if (write == Proof::Allowed && read != Proof::Refused)
        return TagLock::NotLocked; // anyone may rewrite its EPC, whatever became of the passwords
    if (read == Proof::Unknown)
        return TagLock::Unknown;
    if (write == read)
        return write == Proof::Refused ? TagLock::Locked : TagLock::NotLocked;
    return TagLock::Half;
}

TagLock WriteEngine::lockAndProve(const QString &tid, const QString &epc)
{
    const bool password = m_lock.mode == LockMode::Password;
    bool sent = false, passwordSent = false;
    // While the password is 0 a lock step may go again (its reply lost, it changes nothing the second time); the
    // password goes once: once it is in, the tag refuses a second one, and the proof tells whether it is.
    Step step = lockStep(
        epc, [&] { m_reader->lockTag(kAreaEpc, password ? kTypeLock : kTypePermanent); }, m_timing.maxWrites, sent);
    if (step == Step::Done && password)
        step = lockStep(epc, [&] { m_reader->lockTag(kAreaReserved, kTypeLock); }, m_timing.maxWrites, sent);
    if (step == Step::Done && password) {
        const std::optional<quint32> access = m_lock.key ? m_lock.key->accessPassword(tid) : std::nullopt;
        const std::optional<quint32> kill =
            !m_lock.killPassword ? std::optional<quint32>(0) : m_lock.key ? m_lock.key->killPassword(tid) : std::nullopt;
        if (access && kill) {
            // Both words in one write: written word by word, the first would take the secured state away from the
            // second. The kill password, when derived, in the same write before it.
            const QString words = m_lock.killPassword ? passwordHex(*kill) + passwordHex(*access) : passwordHex(*access);
            step = lockStep(
                epc,
                [&] {
                    m_reader->writeData(0, m_lock.killPassword ? 0 : 2, m_lock.killPassword ? 4 : 2, words);
                },
                1, passwordSent);
        } else {
            step = Step::Failed;
        }
    }
    if (step == Step::Unsettled)
        return TagLock::Asked;
    // Nothing reached the tag, or (password) no password did: whatever its lock bits, anyone may rewrite it.
    if (!sent || (password && !passwordSent))
        return TagLock::NotLocked;
    return prove(epc, password);
}

void WriteEngine::lockFailed(const WriteJob &job, TagLock lock)
{
    const char *words = nullptr;
    switch (lock) {
    case TagLock::NotLocked:
        words = QT_TRANSLATE_NOOP("WriteEngine", "标签已写好，但没有锁上：请放到一边");
        break;
    case TagLock::Half:
        words = QT_TRANSLATE_NOOP("WriteEngine", "标签已写好，但只锁了一半（密码与锁不一致）：请放到一边");
        break;
    default:
        words = QT_TRANSLATE_NOOP("WriteEngine", "标签已写好，但不知道是否锁上：请放到一边");
        break;
    }
    m_sink->failure(text(words) + QLatin1Char(' ') + job.epc);
}
