#pragma once

// The record against the tags: what the simulator's tags hold at the end of a run, held against the journal's
// events for the list.
//   - each `written` event's EPC is in exactly one tag, the one with the event's TID (when it has one);
//   - each list EPC found in a tag has a `written` event with that tag's TID, or a `void` event;
//   - no EPC is in two tags.
#include "journalcsv.h"
#include "simstats.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

// Every tag that was in the field, by TID, with the EPC it holds at the end (a tag seen twice: its last state).
using TagsByTid = std::map<QString, QString>;

// Adds the tag lines of a simulator's --stats file at `path` (a missing file adds nothing).
inline void addStatsTags(const QString &path, TagsByTid &tags)
{
    forEachStatsLine(path, [&](const QStringList &words) {
        QString epc, tid;
        if (statsTagLine(words, epc, tid))
            tags[tid] = epc;
    });
}

struct RecordCheck
{
    QStringList errors;
    int tags = 0;
    int written = 0;
    int voided = 0;
    int failed = 0;
    int pending = 0;
    int voidInATag = 0; // void EPCs that some tag holds (taken away unread, or caught by another tag)

    bool ok() const { return errors.isEmpty(); }
    // The figures and the first few faults, for a test's message.
    QString report() const
    {
        QString text = QStringLiteral("%1 tags; journal: %2 written, %3 void (%4 of them in a tag), %5 failed, "
                                      "%6 pending")
                           .arg(tags)
                           .arg(written)
                           .arg(voided)
                           .arg(voidInATag)
                           .arg(failed)
                           .arg(pending);
        for (int i = 0; i < errors.size() && i < 10; ++i)
            text += QStringLiteral("\n  ") + errors[i];
        if (errors.size() > 10)
            text += QStringLiteral("\n  ... %1 more").arg(errors.size() - 10);
        return text;
    }
};

// `listEpcs`: every EPC of the list (upper-case hex).
inline RecordCheck checkRecord(const TagsByTid &tags, const QList<JournalEvent> &events, const QStringList &listEpcs)
{
    RecordCheck check;
    check.tags = int(tags.size());
    std::map<QString, QStringList> holders; // TIDs by EPC
    for (const auto &[tid, epc] : tags)
        holders[epc] << tid;
    for (const auto &[epc, tids] : holders)
        if (tids.size() > 1)
            check.errors << QStringLiteral("%1 is in %2 tags: %3").arg(epc).arg(tids.size()).arg(tids.join(' '));

    std::map<QString, QStringList> writtenTids; // by EPC; an empty TID: not known (the plain loop)
    QSet<QString> voided;
    for (const JournalEvent &e : events) {
        switch (e.result) {
        case TagResult::Written: {
            ++check.written;
            writtenTids[e.epc] << e.tid;
            const QStringList held = holders.count(e.epc) ? holders.at(e.epc) : QStringList();
            if (held.isEmpty())
                check.errors << QStringLiteral("%1 is written to %2 but in no tag").arg(e.epc, e.tid);
            else if (!e.tid.isEmpty() && held != QStringList{e.tid})
                check.errors << QStringLiteral("%1 is written to %2 but held by %3").arg(e.epc, e.tid, held.join(' '));
            break;
        }
        case TagResult::Void:
            ++check.voided;
            voided.insert(e.epc);
            check.voidInATag += holders.count(e.epc) ? 1 : 0;
            break;
        case TagResult::Failed:
            ++check.failed;
            break;
        case TagResult::Pending:
            ++check.pending;
            break;
        }
    }
    for (const auto &[epc, tids] : writtenTids)
        if (tids.size() > 1)
            check.errors << QStringLiteral("%1 has %2 written events").arg(epc).arg(tids.size());

    for (const QString &epc : listEpcs) {
        if (!holders.count(epc) || voided.contains(epc))
            continue;
        const QStringList recorded = writtenTids.count(epc) ? writtenTids.at(epc) : QStringList();
        for (const QString &tid : holders.at(epc))
            if (!recorded.contains(tid) && !recorded.contains(QString()))
                check.errors << QStringLiteral("%1 is in tag %2 but the journal has no written event for that tag "
                                               "and no void one")
                                    .arg(epc, tid);
    }
    return check;
}

inline RecordCheck checkRecord(const TagsByTid &tags, Journal &journal, const QStringList &listEpcs)
{
    return checkRecord(tags, journalEvents(journal), listEpcs);
}

// The lock of each tag as its stats line gives it: the reserved bank's four words and the lock fields of the kill
// password, the access password, the EPC, TID and user banks ("open", "secured", "perma-open", "never").
struct TagLockBits
{
    QString reserved; // 16 hex digits
    QStringList lock; // 5 fields
};
using TagLocksByTid = std::map<QString, TagLockBits>;

inline void addStatsLocks(const QString &path, TagLocksByTid &locks)
{
    forEachStatsLine(path, [&](const QStringList &words) {
        QString epc, tid;
        if (!statsTagLine(words, epc, tid) || words.size() != 5 || !words[3].startsWith(QLatin1String("RESERVED="))
            || !words[4].startsWith(QLatin1String("LOCK=")))
            return;
        locks[tid] = {words[3].mid(9), words[4].mid(5).split(QLatin1Char(','))};
    });
}

// The access password a tag should hold, computed here on its own from the site key and the TID (HMAC-SHA256, its
// first 4 bytes, the next 4 if those are zero) so that the check does not lean on the station's derivation.
inline quint32 expectedAccessPassword(const QByteArray &key, const QString &tid)
{
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray::fromHex(tid.toLatin1()), key, QCryptographicHash::Sha256);
    for (int at = 0; at < 8; at += 4) {
        const quint32 v = quint32(uchar(mac[at])) << 24 | quint32(uchar(mac[at + 1])) << 16
                          | quint32(uchar(mac[at + 2])) << 8 | uchar(mac[at + 3]);
        if (v)
            return v;
    }
    return 0;
}

struct LockCheck
{
    QStringList errors;
    std::map<QString, int> byState; // written events by the journal's lock text
    bool ok() const { return errors.isEmpty(); }
    QString report() const
    {
        QStringList states;
        for (const auto &[state, n] : byState)
            states << QStringLiteral("%1 %2").arg(n).arg(state);
        QString text = QStringLiteral("locks: ") + states.join(QStringLiteral(", "));
        for (int i = 0; i < errors.size() && i < 10; ++i)
            text += QStringLiteral("\n  ") + errors[i];
        if (errors.size() > 10)
            text += QStringLiteral("\n  ... %1 more").arg(errors.size() - 10);
        return text;
    }
};

// Each written event's lock against the tag's lock bits: "locked" with a key fingerprint is the EPC shut to a reader
// without the password, both passwords hidden, and the password the key gives for the TID; "locked" without one the
// EPC never writable; "not_locked" an EPC anyone may rewrite; "half" one of the EPC and the passwords open and the
// other shut. "unknown" is the station saying it does not know, and is only counted. `mode` is the run's
// ("password", "permanent"): every written tag of such a run has a lock state other than "none".
inline LockCheck checkLocks(const TagLocksByTid &tags, const QList<JournalEvent> &events, const QString &mode,
                            const QByteArray &key)
{
    LockCheck check;
    auto allows = [](const QString &bits, bool secured) {
        return bits == QLatin1String("open") || bits == QLatin1String("perma-open")
               || (bits == QLatin1String("secured") && secured);
    };
    for (const JournalEvent &e : events) {
        if (e.result != TagResult::Written)
            continue;
        ++check.byState[e.lock];
        if (e.lock == QLatin1String("none") || e.lock.isEmpty()) {
            if (mode != QLatin1String("none"))
                check.errors << QStringLiteral("%1 in %2 is written without a lock state").arg(e.epc, e.tid);
            continue;
        }
        if (e.lock == QLatin1String("unknown"))
            continue;
        const auto it = tags.find(e.tid);
        if (it == tags.end() || it->second.lock.size() != 5 || it->second.reserved.size() != 16) {
            check.errors << QStringLiteral("%1: no lock bits of tag %2").arg(e.epc, e.tid);
            continue;
        }
        const TagLockBits &t = it->second;
        const quint32 access = t.reserved.mid(8).toUInt(nullptr, 16);
        const bool secured = access == 0; // with this protocol, the state only a zero password gives
        const bool epcOpen = allows(t.lock[2], secured);
        const bool passwordsOpen = allows(t.lock[0], secured) || allows(t.lock[1], secured);
        bool really = false;
        if (e.lock == QLatin1String("locked") && !e.keyFingerprint.isEmpty())
            really = !epcOpen && !passwordsOpen && access != 0 && access == expectedAccessPassword(key, e.tid);
        else if (e.lock == QLatin1String("locked"))
            really = t.lock[2] == QLatin1String("never");
        else if (e.lock == QLatin1String("not_locked"))
            really = epcOpen;
        else if (e.lock == QLatin1String("half"))
            really = epcOpen != passwordsOpen;
        if (!really)
            check.errors << QStringLiteral("%1 in %2 is recorded %3%4 but the tag holds RESERVED=%5 LOCK=%6")
                                .arg(e.epc, e.tid, e.lock,
                                     e.keyFingerprint.isEmpty() ? QString() : QStringLiteral(" (key)"), t.reserved,
                                     t.lock.join(QLatin1Char(',')));
    }
    return check;
}
