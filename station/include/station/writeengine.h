#pragma once

#include "station/readerhealth.h"
#include "station/stationbeat.h"
#include "station/taglock.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class Reader;
class ReaderException;
class Journal;
struct TagSerial;
enum class TagResult;
enum class TagLock;

// One EPC of the list, at its row.
struct WriteJob
{
    WriteJob() = default;
    WriteJob(int r, const QString &e, std::shared_ptr<const TagSerial> s = nullptr) : row(r), epc(e), serial(std::move(s)) {}

    int row = 0;
    QString epc;
    // A tag written by scan: its GTIN and serial (or SSCC), recorded with the intent; a claim's row is the one the
    // journal gave it. Null: a list's row.
    std::shared_ptr<const TagSerial> serial;
};

// Where the verified cycle takes each tag's job when it is made for the tag in hand (scan mode): the product the
// operator scanned last, its serial from the tag's TID or from the journal.
class JobSource
{
public:
    virtual ~JobSource() = default;
    enum class Next {
        Job,           // `job` is for the tag; the journal has its list selected
        Wait,          // nothing to write yet (no scan): the cycle looks again after a poll
        SetAside,      // this tag takes nothing (its serial was given already, say): it is set aside
        End,           // no more jobs: the run is over
        JournalFailed, // the journal could not say (its error tells why)
    };
    // Asked once per tag found alone in the field, before anything is recorded for it; Wait also before a tag is
    // looked for, with an empty `tid`, so that a station without a scan leaves the field alone.
    virtual Next jobFor(const QString &tid, WriteJob &job) = 0;
    // The journal refused the intent of `job` (`reason` says why). SetAside: the job was at fault for this tag (its
    // serial given meanwhile), the tag is set aside and the run goes on; Again: the next look makes a job anew (a
    // pool's serial taken meanwhile); Fail: the run ends (JournalFailed).
    enum class Refusal { SetAside, Again, Fail };
    virtual Refusal refused(const WriteJob &job, const QString &reason) = 0;
    // What became of a job: Written (the tag holds it), Failed (nothing sent: it may go into the next tag) or Void.
    virtual void settled(const WriteJob &job, TagResult result) = 0;
};

// What the cycle waits for, beside its text: the display draws each in its own way.
enum class WaitFor {
    Nothing,  // waits no more (empty text)
    Tag,      // no tag on the antenna
    OneTag,   // several tags on the antenna
    TakeAway, // a tag to take away: written, refused, or unreadable
    Lamp,     // tags were taken before their lamp: the operator is asked to wait for it
};

// What the engine tells whoever drives it: the writing thread turns it into
// signals, a test or a front end without a window may record or print it.
class WriteSink
{
public:
    virtual ~WriteSink() = default;
    // A tag now holds job.epc (for verified writes: read back and recorded).
    virtual void tagWritten(const WriteJob &job) = 0;
    // The journal settled a row otherwise: void (never issued again) or failed (issued again).
    virtual void rowSettled(int row, TagResult result) = 0;
    // A finished failure text for the operator ("写标签EPC:失败！" and the like).
    virtual void failure(const QString &text) = 0;
    // job.epc is void (never issued again) for `reason`, in the operator's words; rowSettled() tells the row too.
    virtual void tagVoided(const WriteJob &job, const QString &reason)
    {
        Q_UNUSED(job);
        Q_UNUSED(reason);
    }
    // What the cycle waits for (no tag, several tags, a written tag still lying there); empty when it waits no more.
    virtual void waiting(WaitFor kind, const QString &text) = 0;
    virtual void shine(int red, int green, int blue) = 0;
    // The reader stopped answering, or is back (see ReaderHealth::Report).
    virtual void readerHealth(bool answering, const QString &text, const QString &detail)
    {
        Q_UNUSED(answering);
        Q_UNUSED(text);
        Q_UNUSED(detail);
    }
};

// A stop that cuts every wait of the engine short.
class StopFlag
{
public:
    void stop();
    bool stopped() const { return m_stopped; }
    // Waits up to `ms`; false when a stop came first (or had come).
    bool waitFor(int ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopped{false};
};

struct WriteTiming
{
    int pauseMs = 1000;  // least time from one tag's lamp to the next write ([Write] timeout)
    int blinkMs = 100;   // each of the lamp's four steps
    int pollMs = 100;    // between looks at the field while waiting for a tag
    int retryMs = 200;   // after a failed exchange
    int maxWrites = 3;   // writes into one tag that reads back another EPC before it is given up
    int checkTries = 6;  // looks at a tag after a write before its outcome is called unknown
    int beatMs = 5000;   // between records of the station's state in the journal
    int tidGiveUpMs = 3000; // a tag whose TID cannot be read this long is set aside until the field changes
    int earlyInARow = 3; // tags taken before the lamp, one after another, before the operator is asked to wait
    int proofRefusals = 3; // refusals in a row, each one exchange with the tag seen before and after it, that prove
                           // a lock (over a serial line a refusal looks like a lost reply: one alone proves nothing)
};

// Writes a list of EPCs, one per tag.
//
// Verified (runVerified), each tag goes through:
//   wait for exactly one new tag -> read its TID -> record the intent -> look at the field -> write -> read back
//   -> (with setLock) lock steps and their proof -> record -> lamp
// The look right before the write finds exactly that tag, alone, holding what it held at the intent, and the
// journal that the intent still stands (pending, this process holding the station's name), or nothing is written.
// One EPC per write sent: a write that the tag does not hold afterwards may be in another tag, whatever the reader
// answered (a refusal may hide a write carried out), so its EPC is void, never written again. A tag whose write the
// reader refused is set aside at once; one that keeps its EPC otherwise (over the serial line a refusal cannot be
// told from a lost reply), after maxWrites in a row.
// A reader that stops answering is waited for (see ReaderHealth), and the run goes on where it was once it is
// back; a write in hand is settled first.
// The next tag is looked for, and its intent recorded, while the lamp of the last one is still on; after the lamp
// the look right before the write is the only one, and the read-back one TID read selected by the EPC written
// (with an inventory beside it only after an exchange of the read-back failed).
//
// Unverified (runUnverified): pause, then write, lamp, pause; a failed write is tried again on whatever tag is there.
// With a journal, the intent (no TID) is recorded before the first write and the outcome after.
class WriteEngine
{
public:
    enum class End { Done, Stopped, JournalFailed };

    // `journal` may be null for an unverified run (then nothing is recorded); it must be open, with its list
    // selected, for a verified run.
    WriteEngine(Reader *reader, Journal *journal, WriteSink *sink, StopFlag *stop, const WriteTiming &timing);

    End runUnverified(const QList<WriteJob> &jobs);
    End runVerified(const QList<WriteJob> &jobs);
    // The same, a tag at a time, each tag's job made for it by `source` once it lies alone in the field.
    End runVerified(JobSource &source);
    // Settles the pending rows a crash left in the journal: written if the tag in the field holds the EPC, void
    // otherwise (the write may have gone into another tag); a row without a TID is void.
    End settlePending();

    // What the verified cycle does after each read-back (default: no lock).
    void setLock(const LockPlan &plan) { m_lock = plan; }

    // Why the run ended with JournalFailed.
    QString journalError() const { return m_journalError; }

private:
    // What a write came to.
    //   Written: read back from the tag.
    //   NotWritten: not sent (the field changed before it); the EPC may be issued again.
    //   Retired: it may be in another tag (the tag does not hold it, or another one does): void.
    //   Refused: the reader refused it and the tag lies there without it; it may still be in another tag: void, and
    //   the tag is set aside.
    //   Gone: the tag left before it could be read back: void.
    //   Unsettled: the reader went away after the write and a stop came before it was back; the journal's row stays
    //   pending, for settlePending() at the next start.
    //   Fenced: not sent, the intent no longer stands (or the journal could not say so); the row is left as it is.
    enum class Verdict { Written, NotWritten, Retired, Refused, Gone, Unsettled, Fenced };
    // What a look at the field after a write found.
    //   Holds: the tag holds the EPC (read from it); Without: the tag lies there alone with another EPC;
    //   Elsewhere: another tag holds the EPC; Gone: the tag was not found.
    enum class Look { Holds, Without, Elsewhere, Gone, Unsettled };
    struct FieldTag
    {
        QString tid;
        QString epc;
    };

    // What one job's cycle came to, from its intent on: the tag holds it, nothing was sent (the next look begins
    // anew), the EPC went void (the tag took it or may have), or the run ends.
    enum class Cycle { Written, Again, Spent, Stopped, JournalFailed };
    // The job into the tag `tag`, its intent recorded as `id`.
    Cycle cycle(const WriteJob &job, const FieldTag &tag, qint64 id);
    bool waitForNewTag(FieldTag &tag);
    // The TID of the one tag in the field; throws when it cannot be read or is not a TID.
    QString readTid();
    // Right before a write: exactly one tag, `tag`, holding what it held at the intent.
    bool fieldUnchanged(const FieldTag &tag);
    Verdict writeAndVerify(const WriteJob &job, const FieldTag &tag, qint64 id, int &attempts, QString &readBack);
    // What the field says of the tag `tid` and `epc`; `afterWrite`: asked right after this cycle's write.
    Look check(const QString &tid, const QString &epc, QString &readBack, bool afterWrite);
    // After the read-back, a step of its own (writeengine_lock.cpp): the lock steps, each confirmed, then the proof.
    // TagLock::Asked when a stop came while the reader was away: the row stays pending, for settlePending().
    TagLock lockAndProve(const QString &tid, const QString &epc);
    // The proof, after the steps or alone (of a lock asked before a crash), of the tag `tid` holding `epc` (with a
    // password when `password`): see writeengine_lock.cpp.
    TagLock prove(const QString &tid, const QString &epc, bool password);
    enum class Alone { Yes, Gone, Unsettled };
    // The tag holding `epc` lies alone in the field (an inventory finds it and nothing else).
    Alone aloneWith(const QString &epc);
    // The tag `tid` holding `epc` is there, asked of it alone, by a look whose reply was its own.
    Alone seenWith(const QString &tid, const QString &epc);
    // One lock step into the tag alone with `epc`, up to `tries` times; `sent` once it may have reached the tag.
    enum class Step { Done, Failed, Unsettled };
    Step lockStep(const QString &epc, const std::function<void()> &send, int tries, bool &sent);
    // What a tag whose lock failed is shown with, in words of its own.
    void lockFailed(const WriteJob &job, TagLock lock);

    // A tag that did not take its EPC: given up after maxWrites in a row.
    void missed(const QString &tid);
    // A tag taken away before its read-back: said on the display, with a word to the operator after a few.
    void takenEarly();
    bool alreadyWritten(const QString &tid);
    End journalFailed();
    // After a failed exchange: the pause before the next attempt, or, once the reader has stopped answering,
    // until it is back. False on a stop.
    bool retry(const ReaderException &e, int ms);

    // The lamp runs beside the reader's work: tick() gives each step its due time.
    void startLamp();
    void lampTick();
    bool lampOn() const;
    // Waits `ms` (less when a lamp step falls due first), ticking the lamp; false on a stop.
    bool idle(int ms);
    // Waits the retry pause after a failed exchange while a write is being checked, whatever a stop says.
    void settle();
    // Until the lamp is over and the pause after it has passed; false on a stop.
    bool finishLampAndPause();
    void setWaiting(WaitFor kind, const QString &text);
    // The row of `job` settled void for `reason`.
    // `kind`: the reason as a short code, recorded with the station's state ("taken_early", "refused", "astray",
    // "interrupted").
    void voided(const WriteJob &job, const QString &kind, const QString &reason);

    Reader *m_reader;
    Journal *m_journal;
    WriteSink *m_sink;
    StopFlag *m_stop;
    WriteTiming m_timing;
    ReaderHealth m_health;
    StationBeat m_beat;
    QElapsedTimer m_lamp;
    int m_lampStep = 4; // steps shown of the current lamp (4: none running)
    QString m_waiting;
    // TIDs written by this run (or found written in the journal): such a tag is taken away, not written again.
    QSet<QString> m_spentTids;
    // TIDs of tags that would not take an EPC.
    QSet<QString> m_refusedTids;
    // Rows settlePending() found written or made void: never written again.
    QSet<int> m_settledRows;
    // The EPC of the tag written last: while a single tag holds it, it is that tag still lying there.
    QString m_lastEpc;
    // The last tag that did not take its EPC, and how many times in a row.
    QString m_missTid;
    int m_misses = 0;
    // Tags taken before their lamp, one after another; the word to the operator it brought, shown until a tag is
    // written.
    int m_early = 0;
    QString m_notice;
    // A tag whose TID would not be read: its EPC, and since when; set aside (m_unreadable) until the field changes.
    QString m_tidFailingEpc;
    QElapsedTimer m_tidFailing;
    QString m_unreadable;
    QString m_journalError;
    LockPlan m_lock;
};
