// The verified cycle's lock after the read-back, against the simulated reader on a real pty and a real journal
// file: what the tag really holds at the end (its lock bits and reserved bank, read from the simulator) against what
// the journal says, when the steps go through, are refused, lose their replies, or lose the tag between them, and
// when a crash left a lock to be proven at the next start.
#include "forwardingreader.h"
#include "journal/journal.h"
#include "journalcsv.h"
#include "recordcheck.h"
#include "config/configreader.h"
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "station/sitekey.h"
#include "station/taglock.h"
#include "station/writeengine.h"
#include "stationfixture.h"

#include <QtTest>

#include <functional>
#include <thread>

using readersim::Device;
using readersim::Fault;
using readersim::FaultKind;
using readersim::Gen2Tag;
using readersim::LockState;

namespace {

// Drives a WriteEngine through a hooked reader into the simulated device, then compares the
// journal's event with the tag's own memory and lock bits and with the number of requests sent. A
// data row names a disturbance, and the test body turns that name into a tag state, a hook or an
// injected fault before the cycle starts. The crash test runs no cycle: it records an intent,
// closes the journal, opens it again and lets the engine settle it. The last two tests need no
// device: one loads lock settings, the other hands made-up tag records to checkLocks. The fixed
// fingerprint and password literals belong to this key, so changing it means changing them too.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Six 16-bit words in upper case, the form hex() gives, so the tag's bytes can be compared with it
// directly. It is the EPC written and also the number from which the journal's list is generated.
const QString kEpc = QStringLiteral("3012D89B7009DFC000002701");

// Two upper-case digits for each byte, with a leading zero: 0x0A gives "0A". The TID text that the
// password derivation gets in these tests comes from here, so the padding and the case matter.
QString hex(const std::vector<uint8_t> &bytes)
{
    QString out;
    for (uint8_t b : bytes)
        out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

class Sink : public WriteSink
{
public:
    // Kept in order of arrival. The lock test searches these texts for the "written but not
    // locked" wording, and also to prove that the password appears in none of them.
    QStringList failures;
    int written = 0;
    void tagWritten(const WriteJob &) override { ++written; }
    void rowSettled(int, TagResult) override {}
    void failure(const QString &text) override { failures << text; }
    void waiting(WaitFor, const QString &) override {}
    void shine(int, int, int) override {}
};

// Calls `after` once a lock command of the given area has been carried out, or before the password write.
class Hooked : public ForwardingReader
{
public:
    using ForwardingReader::ForwardingReader;
    // Runs only when the lock command has returned without throwing, so the tag already carries
    // the new lock bits when a test takes it out of the field.
    std::function<void(quint8)> afterLock;
    // Runs ahead of a write to bank 0 and is not run for other banks. It fires at each such write,
    // so a hook that must act once has to remember that itself, as takeAway does.
    std::function<void()> beforePassword;
    std::function<void()> beforeReservedRead;
    // Reads of the reserved bank answered, without asking the reader, with what another exchange's reply carries.
    int foreignReservedReads = 0;
    // Serves the read that names no tag. The hook comes before the canned answer is considered, so
    // both can act on the same read.
    QString readData(quint8 bank, quint8 address, quint8 count) override
    {
        if (bank == 0 && beforeReservedRead)
            beforeReservedRead();
        // The counter is tested first and lowered only when above zero, so it cannot go negative.
        // With 1, the first read of the reserved bank gets the canned text and the second one
        // reaches the reader.
        if (bank == 0 && foreignReservedReads > 0 && foreignReservedReads--)
            return QStringLiteral("040CE280");
        return inner.readData(bank, address, count);
    }
    // The read addressed by EPC follows the same steps as readData and shares its counter, so a
    // single foreign answer is spent by whichever form of read comes first.
    QString readDataOf(const QString &epc, quint8 bank, quint8 address, quint8 count) override
    {
        if (bank == 0 && beforeReservedRead)
            beforeReservedRead();
        if (bank == 0 && foreignReservedReads > 0 && foreignReservedReads--)
            return QStringLiteral("040CE280");
        return inner.readDataOf(epc, bank, address, count);
    }
    void lockTag(quint8 area, quint8 level) override
    {
        // The command goes first: if it throws, for instance because its reply was lost, the hook
        // is skipped.
        inner.lockTag(area, level);
        if (afterLock)
            afterLock(area);
    }
    void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) override
    {
        // The hook has to run before the write is passed on, since the faults armed and the tags
        // removed there are meant to hit this very request.
        if (bank == 0 && beforePassword)
            beforePassword();
        inner.writeData(bank, address, count, data);
    }
};

// Pauses and blinks are set to zero because no assertion looks at them, while polling and retrying
// keep short times so that rows with a missing tag or a lost reply end quickly.
WriteTiming quickTiming()
{
    WriteTiming t;
    t.pauseMs = 0;
    t.blinkMs = 0;
    t.pollMs = 20;
    t.retryMs = 50;
    t.beatMs = 60000;
    return t;
}

// Builds the plan in memory, so no key file is needed. The key is filled in for the permanent mode
// as well, yet the journal is then expected to hold no fingerprint, which shows that the mode
// decides and not the key's presence.
LockPlan plan(LockMode mode, bool kill = false)
{
    LockPlan p;
    p.mode = mode;
    p.key = SiteKey::fromBytes(kKey);
    p.killPassword = kill;
    return p;
}

// Opens the reader on the fixture's COM1; on a busy machine the first exchanges of the open may miss their wait, so
// it is tried a few times. False (with the last failure in `why`) when it never opened.
bool openReader(SendReader &reader, QString &why)
{
    for (int tries = 0; tries < 5; ++tries) {
        try {
            reader.open(QStringLiteral("COM1"));
            return true;
        } catch (const ReaderException &e) {
            why = e.message;
            // Closed before the next try, so nothing a failed open left behind is carried into it.
            reader.close();
        }
    }
    return false;
}

// The requests of one command code the simulator received.
int requestsOf(readersim::SimulatedReader &sim, uint8_t cmd)
{
    int n = 0;
    // The command code is byte 3 of a request, and shorter frames are passed over instead of being
    // read beyond their end. A request whose reply was lost still counts, which is how a second
    // sending would show.
    for (const auto &rq : sim.requests())
        n += rq.size() > 3 && rq[3] == cmd ? 1 : 0;
    return n;
}

} // namespace

// Qt Test calls the slot ending in _data first and then runs the test once for each row. Fixture,
// journal and engine are built inside the test body, so no row sees the tag or the journal of
// another.
class TestTagLock : public QObject
{
    Q_OBJECT

private slots:
    void lockAfterWrite_data();
    void lockAfterWrite();
    void crashBetweenStepsIsSettledByTheProof_data();
    void crashBetweenStepsIsSettledByTheProof();
    void refusedWithoutKeyOrReadBack();
    void recordCheckHoldsLockStatesAgainstTheTags_data();
    void recordCheckHoldsLockStatesAgainstTheTags();
};

void TestTagLock::lockAfterWrite_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("prepare"); // what the tag or the link does to the steps
    // "half" means the EPC is shut and the password is in but can be read. "unknown" means the
    // steps may have gone through but the tag was not there to prove it.
    QTest::addColumn<QString>("journalLock");
    // The first three fields are the kill password, the access password and the EPC. The last two
    // read never and open in all rows, as the steps do not touch those areas.
    QTest::addColumn<QString>("tagLock");  // the tag's LOCK= field at the end
    QTest::addColumn<bool>("passwordIn");  // the tag holds the derived access password
    // Counts the 0x86 requests of the cycle. The permanent rows expect 0 although an EPC is
    // written, so the EPC itself goes out under another command.
    QTest::addColumn<int>("passwordWrites");

    const int pw = int(LockMode::Password), perm = int(LockMode::Permanent);
    QTest::newRow("password") << pw << false << "" << "locked" << "secured,secured,secured,never,open" << true << 1;
    // (The kill password's bits are the reserved area's too: both secured.)
    QTest::newRow("password, kill password") << pw << true << "" << "locked" << "secured,secured,secured,never,open"
                                             << true << 1;
    // Only the EPC area changes. With no password to hide, the reserved area stays open.
    QTest::newRow("permanent") << perm << false << "" << "locked" << "open,open,never,never,open" << false << 0;
    // The tag refuses the first step, the EPC lock, and the rest is not tried: the reserved area
    // stays open and no password is sent.
    QTest::newRow("EPC bank perma-open: refused") << pw << false << "epc perma-open" << "not_locked"
                                                  << "open,open,perma-open,never,open" << false << 0;
    QTest::newRow("permanent on a perma-open EPC") << perm << false << "epc perma-open" << "not_locked"
                                                   << "open,open,perma-open,never,open" << false << 0;
    // The EPC lock went through before the reserved area refused, so the EPC stays secured. The
    // password is held back, because it could be read by anyone in a bank that cannot be shut.
    QTest::newRow("reserved bank perma-open: no password") << pw << false << "kill perma-open" << "not_locked"
                                                           << "perma-open,open,secured,never,open" << false << 0;
    QTest::newRow("access password never writable: no password") << pw << false << "access never" << "not_locked"
                                                                 << "open,never,secured,never,open" << false << 0;
    // Something opened the reserved bank again before the password went in: the EPC is shut, the password readable.
    QTest::newRow("passwords readable: half") << pw << false << "reserved reopened" << "half"
                                              << "open,open,secured,never,open" << true << 1;
    // The lock field is that of the tag first written, which is fully secured. The journal still
    // says "unknown", because the proof met a different tag.
    QTest::newRow("swapped before the proof's read") << pw << false << "swap before read" << "unknown"
                                                     << "secured,secured,secured,never,open" << true << 1;
    // Setting the same lock twice leaves the same state, so this step can be repeated without
    // harm.
    QTest::newRow("EPC lock's reply lost: sent again") << pw << false << "lose 82" << "locked"
                                                       << "secured,secured,secured,never,open" << true << 1;
    QTest::newRow("password write's reply lost: proven, not sent again")
        << pw << false << "lose 86" << "locked" << "secured,secured,secured,never,open" << true << 1;
    QTest::newRow("proof's write reply lost") << pw << false << "lose 8D after write" << "locked"
                                              << "secured,secured,secured,never,open" << true << 1;
    // The password write's reply comes only once the next request is out, which takes it for its own: it is no
    // write of the proof going through.
    QTest::newRow("password write's reply taken by the next exchange")
        << pw << false << "86 reply late" << "locked" << "secured,secured,secured,never,open" << true << 1;
    QTest::newRow("proof's read answered with another reply's data")
        << pw << false << "foreign read" << "locked" << "secured,secured,secured,never,open" << true << 1;
    // Without its password the tag stays open to anyone, whatever its lock bits.
    QTest::newRow("taken away after the EPC lock") << pw << false << "take after 1" << "not_locked"
                                                   << "open,open,secured,never,open" << false << 0;
    // The password may have gone out: the proof cannot be made without the tag.
    QTest::newRow("taken away as the password goes") << pw << false << "take before password" << "unknown"
                                                     << "secured,secured,secured,never,open" << false << 1;
    // The tag is locked for good, but it left before that could be read back, so the journal may
    // not claim "locked".
    QTest::newRow("permanent, taken away after the lock") << perm << false << "take after 1" << "unknown"
                                                          << "open,open,never,never,open" << false << 0;
}

// Prepares the tag, opens the reader, sets hooks and faults, and only then runs one verified
// cycle. The end of the test compares journal, tag and request count, and finally what was told to
// the operator.
void TestTagLock::lockAfterWrite()
{
    QFETCH(int, mode);
    QFETCH(bool, kill);
    QFETCH(QString, prepare);
    QFETCH(QString, journalLock);
    QFETCH(QString, tagLock);
    QFETCH(bool, passwordIn);
    QFETCH(int, passwordWrites);

    readersim::Options o;
    o.realisticTiming = false;
    StationFixture f(o);
    QVERIFY(f.isValid());
    readersim::SimulatedReader &sim = f.simulator();
    sim.withDevice([&](Device &d) {
        Gen2Tag &t = d.gen2.front().tag;
        // Index 0 of the lock array belongs to the access password and 1 to the EPC, while the
        // kill password has a field of its own. These states are set before the reader opens, so
        // the cycle meets them from its first command.
        if (prepare == QLatin1String("epc perma-open"))
            t.lock[1] = LockState::PermaUnlocked;
        if (prepare == QLatin1String("kill perma-open"))
            t.killLock = LockState::PermaUnlocked;
        if (prepare == QLatin1String("access never"))
            t.lock[0] = LockState::PermaLocked;
    });
    // Taken now, while the tag is still in the field. Some rows remove it later, and the expected
    // passwords are derived from this TID.
    const QString tid = hex(f.tagInField().tidBytes());

    SendReader send;
    QString why;
    QVERIFY2(openReader(send, why), qPrintable(why));
    Hooked reader(send);
    // Shared by the removal and the swap so that either happens once. Without it, the next read of
    // the reserved bank would swap the fresh tag again, and the history would hold more than two
    // tags.
    bool taken = false;
    auto takeAway = [&] {
        if (taken)
            return;
        taken = true;
        sim.withDevice([](Device &d) { d.clearField(); });
    };
    if (prepare == QLatin1String("take after 1"))
        reader.afterLock = [&](quint8 area) {
            // Area 1 is the EPC, so the tag goes after the first lock step and before the reserved
            // area is touched.
            if (area == 1)
                takeAway();
        };
    if (prepare == QLatin1String("take before password"))
        reader.beforePassword = takeAway;
    if (prepare == QLatin1String("reserved reopened"))
        reader.beforePassword = [&] {
            // Both passwords have to be opened again, since each has its own lock state; the row
            // expects "open" in the first two fields.
            sim.withDevice([](Device &d) { d.gen2.front().tag.lock[0] = d.gen2.front().tag.killLock = LockState::Unlocked; });
        };
    // The operator swaps the tag between the look and the proof's read: the fresh tag's open passwords prove nothing.
    if (prepare == QLatin1String("swap before read"))
        reader.beforeReservedRead = [&] {
            if (!taken)
                sim.withDevice([](Device &d) {
                    d.clearField();
                    d.addBlankGen2Tag();
                });
            taken = true;
        };
    // Armed for one command before the cycle starts, so it hits the first lock, which is the
    // EPC's.
    if (prepare == QLatin1String("lose 82"))
        sim.failCommand(0x82, Fault{FaultKind::NoReply}, 1);
    if (prepare == QLatin1String("lose 86"))
        reader.beforePassword = [&] { sim.failCommand(0x86, Fault{FaultKind::NoReply}, 1); };
    // Armed as late as the password write, so that the reply lost is one of the proof's and any
    // earlier request with this command is left alone.
    if (prepare == QLatin1String("lose 8D after write"))
        reader.beforePassword = [&] { sim.failCommand(0x8D, Fault{FaultKind::NoReply}, 1); };
    // Stays empty except in the late-reply row. An empty std::thread is not joinable, which the
    // guard below checks.
    std::thread releaser;
    if (prepare == QLatin1String("86 reply late"))
        reader.beforePassword = [&] {
            sim.holdNextReply();
            // The release needs its own thread, because the test's thread is inside the write,
            // waiting for the very reply being held.
            releaser = std::thread([&sim] {
                const std::optional<size_t> held = sim.waitForHeldReply();
                // Waits for one request beyond the held one: if the held request has index 10, it
                // is the 11th, and the reply is let go once the 12th is in. Should no reply be
                // held, the release below still runs, so nothing stays blocked.
                if (held)
                    sim.waitForRequests(*held + 2);
                sim.releaseReplies();
            });
        };
    if (prepare == QLatin1String("foreign read"))
        reader.foreignReservedReads = 1;
    // Joins the helper thread on every way out, including the early return of a failed QVERIFY.
    // Destroying a joinable std::thread would end the whole program. It is declared after the
    // thread and is therefore destroyed before it.
    struct Join {
        std::thread &t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join{releaser};

    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("lock")));
    QVERIFY(journal.selectList(ListIdentity::generated(kEpc, 10, QStringLiteral("Hex"))));
    Sink sink;
    StopFlag stop;
    WriteEngine engine(&reader, &journal, &sink, &stop, quickTiming());
    engine.setLock(plan(LockMode(mode), kill));
    // Counted after the open, so that only the cycle's own requests enter the difference.
    const int before86 = requestsOf(sim, 0x86);
    WriteEngine::End end = WriteEngine::End::Stopped;
    // Lost replies and a missing tag are expected to end up as a lock state in the journal; an
    // exception leaving the cycle is a failed test.
    try {
        end = engine.runVerified({{0, kEpc}});
    } catch (const ReaderException &e) {
        QFAIL(qPrintable(QStringLiteral("a reader failure left the cycle: ") + e.message));
    }
    QCOMPARE(end, WriteEngine::End::Done);

    // The record: what the journal says against what the tag holds.
    const QList<JournalEvent> events = journalEvents(journal);
    QCOMPARE(events.size(), 1);
    // The result speaks of the EPC alone. It stays Written even where the lock was refused or
    // could not be proven.
    QCOMPARE(events[0].result, TagResult::Written);
    QCOMPARE(events[0].lock, journalLock);
    // Password mode records the fingerprint of the key whatever became of the lock; permanent mode
    // records an empty one.
    QCOMPARE(events[0].keyFingerprint,
             LockMode(mode) == LockMode::Password ? QStringLiteral("63a09f9c006ba522") : QString());
    const std::vector<Gen2Tag> history = sim.tagHistory();
    // The history keeps tags that have left the field. The swap adds a second one, and the front
    // is still the tag that was written.
    QCOMPARE(history.size(), size_t(prepare == QLatin1String("swap before read") ? 2 : 1));
    const Gen2Tag &t = history.front();
    QCOMPARE(hex(t.epcBytes()), kEpc);
    const QString text = QString::fromStdString(t.lockText());
    // Skips the five characters of "LOCK=" and compares the rest as a whole, so any area that
    // changed unexpectedly fails the row.
    QCOMPARE(text.mid(text.indexOf(QLatin1String("LOCK=")) + 5), tagLock);
    const quint32 access = *SiteKey::fromBytes(kKey)->accessPassword(tid);
    QCOMPARE(t.accessPassword() == access, passwordIn);
    // Without the option the kill password has to stay 0, even though the same key could derive
    // one.
    QCOMPARE(t.killPassword(), kill ? *SiteKey::fromBytes(kKey)->killPassword(tid) : 0u);
    // The password goes once, whatever became of its reply.
    QCOMPARE(requestsOf(sim, 0x86) - before86, passwordWrites);
    // A tag not locked is told in words of its own.
    const bool told = !sink.failures.filter(QStringLiteral("标签已写好，但")).isEmpty();
    // Checked in both directions: a locked tag must not raise the warning, and any other outcome
    // must.
    QCOMPARE(told, journalLock != QLatin1String("locked"));
    // Neither key nor password is told to anyone.
    for (const QString &said : sink.failures)
        QVERIFY(!said.contains(passwordHex(access)));
}

void TestTagLock::crashBetweenStepsIsSettledByTheProof_data()
{
    // Matched by substring, so one text can name several steps.
    QTest::addColumn<QString>("done"); // the steps done before the crash
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("journalLock");
    QTest::newRow("none") << "" << true << "not_locked";
    QTest::newRow("EPC locked") << "epc" << true << "not_locked";
    QTest::newRow("both banks locked") << "epc reserved" << true << "not_locked";
    QTest::newRow("all") << "epc reserved password" << true << "locked";
    QTest::newRow("permanent, done") << "epc-permanent" << false << "locked";
    QTest::newRow("permanent, not yet") << "" << false << "not_locked";
    QTest::newRow("tag gone") << "gone" << true << "unknown";
}

// Puts the tag into the state in which the crash left it, journals the intent, and has a new
// engine settle it. The tag and the request counts show whether settling sent anything.
void TestTagLock::crashBetweenStepsIsSettledByTheProof()
{
    QFETCH(QString, done);
    QFETCH(bool, password);
    QFETCH(QString, journalLock);
    readersim::Options o;
    o.realisticTiming = false;
    StationFixture f(o);
    QVERIFY(f.isValid());
    readersim::SimulatedReader &sim = f.simulator();
    const QString tid = hex(f.tagInField().tidBytes());
    const quint32 access = *SiteKey::fromBytes(kKey)->accessPassword(tid);
    // The write went in; the lock steps stopped where the crash came.
    sim.withDevice([&](Device &d) {
        Gen2Tag &t = d.gen2.front().tag;
        const QByteArray epc = QByteArray::fromHex(kEpc.toLatin1());
        t.setEpcBytes(std::vector<uint8_t>(epc.begin(), epc.end()));
        // Has to be tested before the plain "epc", which this text contains as well; the other way
        // round, the permanent row would get an ordinary lock.
        if (done.contains(QLatin1String("epc-permanent")))
            t.lock[1] = LockState::PermaLocked;
        else if (done.contains(QLatin1String("epc")))
            t.lock[1] = LockState::Locked;
        if (done.contains(QLatin1String("reserved")))
            t.lock[0] = t.killLock = LockState::Locked;
        if (done.contains(QLatin1String("password")))
            t.setAccessPassword(access);
        // Comes last because t refers to the tag in the field and must not be used once the field
        // is cleared.
        if (done == QLatin1String("gone"))
            d.clearField();
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    {
        // The inner scope destroys this journal before the same file is opened again. The intent
        // stays unsettled in it, as a crash would leave it.
        Journal crashed;
        QVERIFY(crashed.open(path, QStringLiteral("lock")));
        QVERIFY(crashed.selectList(ListIdentity::generated(kEpc, 10, QStringLiteral("Hex"))));
        QVERIFY(crashed.recordIntent(0, kEpc, tid, QStringLiteral("E28011606000000000000001"), TagLock::Asked,
                                     password ? QStringLiteral("63a09f9c006ba522") : QString())
                >= 0);
    }
    Journal journal;
    QVERIFY(journal.open(path, QStringLiteral("lock")));
    QVERIFY(journal.selectList(ListIdentity::generated(kEpc, 10, QStringLiteral("Hex"))));
    SendReader reader;
    QString why;
    QVERIFY2(openReader(reader, why), qPrintable(why));
    Sink sink;
    StopFlag stop;
    // No setLock call follows: what had been asked for reaches this engine through the recorded
    // intent.
    WriteEngine engine(&reader, &journal, &sink, &stop, quickTiming());
    const int locks = requestsOf(sim, 0x82), writes = requestsOf(sim, 0x86);
    QCOMPARE(engine.settlePending(), WriteEngine::End::Done);
    const QList<JournalEvent> events = journalEvents(journal);
    QCOMPARE(events.size(), 1);
    // A tag found with its new EPC proves the write. With no tag in the field the row is voided,
    // while its lock stays "unknown".
    QCOMPARE(events[0].result, done == QLatin1String("gone") ? TagResult::Void : TagResult::Written);
    QCOMPARE(events[0].lock, journalLock);
    // Settled by the proof alone: no lock step, no password sent.
    QCOMPARE(requestsOf(sim, 0x82), locks);
    QCOMPARE(requestsOf(sim, 0x86), writes);
}

// Loads settings that must be refused and settings that must pass. A refusal is an empty optional
// with the reason left in `problem`.
void TestTagLock::refusedWithoutKeyOrReadBack()
{
    QTemporaryDir dir;
    QString problem;
    LockSettings s;
    s.mode = LockMode::Password;
    s.keyFile = dir.filePath(QStringLiteral("missing.key"));
    QVERIFY(!LockPlan::load(s, true, problem));
    QVERIFY2(problem.contains(QStringLiteral("密钥文件打不开")), qPrintable(problem));
    s.mode = LockMode::Permanent;
    // The permanent mode needs no key but does need the read-back, which the second argument
    // switches.
    QVERIFY(!LockPlan::load(s, false, problem));
    QVERIFY2(problem.contains(QStringLiteral("验证写入")), qPrintable(problem));
    // The settings still name the missing key file, so this passing shows that the permanent mode
    // does not depend on it.
    const std::optional<LockPlan> permanent = LockPlan::load(s, true, problem);
    QVERIFY(permanent && permanent->asked() && permanent->fingerprint().isEmpty());
    s.mode = LockMode::None;
    const std::optional<LockPlan> none = LockPlan::load(s, false, problem);
    QVERIFY(none && !none->asked());
    // A mistyped lock is no "none": nothing is written until it is put right.
    for (const QByteArray &text : {QByteArray("[Write]\nlock=pasword\n"), QByteArray("[Write]\nkill_password=yes\n")}) {
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        // Both texts use the same path, so the file must be emptied first or the tail of the
        // longer text would remain.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ConfigReader config(path);
        const LockSettings read = readLockSettings(config);
        QVERIFY2(!read.problem.isEmpty(), text.constData());
        QVERIFY(!LockPlan::load(read, true, problem));
        // The loader hands on the reason found while reading the settings, so the operator sees
        // what was mistyped.
        QCOMPARE(problem, read.problem);
    }
}

void TestTagLock::recordCheckHoldsLockStatesAgainstTheTags_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("reserved"); // "PW": the right access password
    QTest::addColumn<QString>("bits");
    QTest::addColumn<bool>("fault");
    const QString open = QStringLiteral("open,open,open,never,open"), shut = QStringLiteral("secured,secured,secured,never,open");
    QTest::newRow("locked, right password") << "password" << "locked" << true << "00000000PW" << shut << false;
    QTest::newRow("locked, another password") << "password" << "locked" << true << "0000000012345678" << shut << true;
    QTest::newRow("locked, password zero") << "password" << "locked" << true << "0000000000000000" << shut << true;
    QTest::newRow("locked, passwords readable") << "password" << "locked" << true << "00000000PW"
                                                << "open,open,secured,never,open" << true;
    QTest::newRow("locked, EPC open") << "password" << "locked" << true << "00000000PW"
                                      << "secured,secured,open,never,open" << true;
    QTest::newRow("permanent, never") << "permanent" << "locked" << false << "0000000000000000"
                                      << "open,open,never,never,open" << false;
    QTest::newRow("permanent, only secured") << "permanent" << "locked" << false << "0000000000000000"
                                             << "open,open,secured,never,open" << true;
    QTest::newRow("not locked, open") << "password" << "not_locked" << true << "0000000000000000" << open << false;
    // No fault: without a password the secured state keeps nobody out, so "not_locked" is a true
    // record.
    QTest::newRow("not locked, secured without password") << "password" << "not_locked" << true
                                                          << "0000000000000000" << shut << false;
    QTest::newRow("not locked, but shut") << "password" << "not_locked" << true << "00000000PW" << shut << true;
    QTest::newRow("half, passwords readable") << "password" << "half" << true << "00000000PW"
                                              << "open,open,secured,never,open" << false;
    QTest::newRow("half, but shut") << "password" << "half" << true << "00000000PW" << shut << true;
    // "unknown" makes no claim about the tag, so even open bits do not contradict it.
    QTest::newRow("unknown: counted only") << "password" << "unknown" << true << "00000000PW" << open << false;
    // In a run that asks for locks, a record without one is a fault; the next row has the same tag
    // and no lock asked, and passes.
    QTest::newRow("no lock in a lock run") << "password" << "none" << false << "0000000000000000" << open << true;
    QTest::newRow("no lock, none asked") << "none" << "none" << false << "0000000000000000" << open << false;
}

void TestTagLock::recordCheckHoldsLockStatesAgainstTheTags()
{
    QFETCH(QString, mode);
    QFETCH(QString, lock);
    QFETCH(bool, withKey);
    QFETCH(QString, reserved);
    QFETCH(QString, bits);
    QFETCH(bool, fault);
    const QString tid = QStringLiteral("E280116020005A5A00000001");
    // The reserved bank is the kill password's 8 digits followed by the access password's, so
    // "00000000PW" becomes "00000000D54D3108". Rows without "PW" are left as they are.
    reserved.replace(QLatin1String("PW"), QStringLiteral("D54D3108")); // the key's password for that TID
    TagLocksByTid tags{{tid, {reserved, bits.split(QLatin1Char(','))}}};
    JournalEvent e;
    e.row = 0;
    e.epc = kEpc;
    e.tid = tid;
    e.result = TagResult::Written;
    e.lock = lock;
    e.keyFingerprint = withKey ? QStringLiteral("63a09f9c006ba522") : QString();
    // The key is passed in all rows; withKey changes only the fingerprint in the record.
    const LockCheck check = checkLocks(tags, {e}, mode, kKey);
    QVERIFY2(check.ok() != fault, qPrintable(check.report()));
    // The event is counted under its recorded state even when it is reported as a fault.
    QCOMPARE(check.byState.at(lock), 1);
}

QTEST_GUILESS_MAIN(TestTagLock)
#include "tst_taglock.moc"
