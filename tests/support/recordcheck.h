#pragma once

// The record against the tags: what the simulator's tags hold at the end of a run, held against the journal's
// events for the list.
//   - each `written` event's EPC is in exactly one tag, the one with the event's TID (when it has one);
//   - each list EPC found in a tag has a `written` event with that tag's TID, or a `void` event;
//   - no EPC is in two tags.
#include "journalcsv.h"
#include "simstats.h"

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
