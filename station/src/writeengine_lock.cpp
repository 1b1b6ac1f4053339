// The verified cycle's lock: after the read-back, a step of its own. Every step runs while the access password is
// still 0, so that the tag is in the secured state: the EPC bank locked, for a password lock the reserved bank too,
// then the password written. The proof follows: a rewrite of the EPC's first word must be refused, and (password)
// a read of the access password too, each asked of the tag by its EPC.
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
// A failure slower than this may leave its reply still to come: it is let land before the next exchange. (A refusal
// comes back within one exchange's time, some 30 ms at 115200 baud.)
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

WriteEngine::Alone WriteEngine::seenWith(const QString &tid, const QString &epc)
{
    // By turns the TID of the tag holding the EPC and that EPC itself, each read from that tag alone. A reply still
    // on its way from the exchange before (a late one, which the next exchange takes for its own) cannot pass for
    // either: none of the proof's exchanges, nor the steps', brings the other's words. So the look that finds them
    // had its own reply, and no reply of an earlier exchange is left on the line for the attempt after it.
    const QString wanted = epc.toUpper();
    for (int tries = 0; tries < m_timing.checkTries || m_health.alarmed(); ++tries) {
        if (m_health.alarmed()) {
            // Looked at once the reader is back; a stop first leaves the row pending.
            if (!m_health.waitUntilBack())
                return Alone::Unsettled;
            tries = 0;
        }
        lampTick();
        try {
            const bool byTid = tries % 2 == 0;
            const QString found = byTid ? m_reader->readTidOf(wanted) : m_reader->readDataOf(wanted, 1, 2, 6);
            m_health.answered();
            if (found.toUpper() == (byTid ? tid.toUpper() : wanted))
                return Alone::Yes;
        } catch (const ReaderException &e) {
            m_health.failed(e);
        }
        // Not there, a reply lost, or another exchange's reply: let whatever is still to come land, and look again.
        settle();
    }
    return Alone::Gone;
}

TagLock WriteEngine::prove(const QString &tid, const QString &epc, bool password)
{
    // Rounds of a look at the tag, then a rewrite of the EPC's own first word into it, then (password) a read of its
    // access password, each selected by the EPC and sent once. A rewrite that goes through right after a look that
    // had its own reply went through in this tag (nothing else was on the line); a read counts as going through
    // only with the tag's own words (no password yet, or the one written), which no other exchange's reply
    // carries. A refusal counts once the next round's look finds the tag again: over a serial line it may be a
    // reply lost, so proofRefusals of them in a row are needed.
    const QString wanted = epc.toUpper();
    const QString firstWord = wanted.left(4);
    const std::optional<quint32> access = password && m_lock.key ? m_lock.key->accessPassword(tid) : std::nullopt;
    struct Side
    {
        int refusals = 0;     // counted, the tag seen before and after each
        bool pending = false; // refused this round, to count once the tag is seen again
        bool allowed = false;
    };
    Side write, read;
    auto decided = [&](const Side &s) { return s.allowed || s.refusals >= m_timing.proofRefusals; };
    auto verdict = [&] {
        const bool writeRefused = write.refusals >= m_timing.proofRefusals;
        const bool readRefused = read.refusals >= m_timing.proofRefusals;
        if (write.allowed) // anyone may rewrite its EPC, whatever became of the passwords
            return password && readRefused ? TagLock::Half : TagLock::NotLocked;
        if (!writeRefused)
            return TagLock::Unknown;
        if (!password || readRefused)
            return TagLock::Locked;
        return read.allowed ? TagLock::Half : TagLock::Unknown;
    };
    // Every round but the last sends something; a read answered with foreign words settles nothing, so the rounds
    // are bounded.
    const int rounds = 2 * m_timing.proofRefusals + m_timing.checkTries;
    for (int round = 0; round <= rounds; ++round) {
        switch (seenWith(tid, wanted)) {
        case Alone::Unsettled: return TagLock::Asked;
        case Alone::Gone: return verdict();
        case Alone::Yes: break;
        }
        for (Side *s : {&write, &read}) {
            s->refusals += s->pending ? 1 : 0;
            s->pending = false;
        }
        if (decided(write) && (!password || decided(read)))
            break;
        if (round == rounds)
            break;
        QElapsedTimer took;
        // Right after the look: the write's own reply is the only one on the line.
        if (!decided(write)) {
            took.start();
            try {
                m_reader->writeWordOf(wanted, 1, 2, firstWord);
                m_health.answered();
                write.allowed = true;
            } catch (const ReaderException &e) {
                m_health.failed(e);
                write.pending = true;
                if (took.elapsed() >= kQuickFailureMs)
                    settle();
            }
        }
        if (password && !decided(read)) {
            took.start();
            try {
                const QString words = m_reader->readDataOf(wanted, 0, 2, 2);
                m_health.answered();
                bool ok = false;
                const quint32 held = words.toUInt(&ok, 16);
                if (ok && words.size() == 8 && (held == 0 || (access && held == *access))) {
                    read.allowed = true;
                } else {
                    // Another exchange's reply: no answer of this tag; the refusals start again.
                    read.refusals = 0;
                    settle();
                }
            } catch (const ReaderException &e) {
                m_health.failed(e);
                read.pending = true;
                if (took.elapsed() >= kQuickFailureMs)
                    settle();
            }
        }
    }
    return verdict();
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
    return prove(tid, epc, password);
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
