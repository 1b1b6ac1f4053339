#pragma once

// The record of a run by scans against the tags: what the simulator's tags hold at the end, held against the
// journal's events of the products scanned.
//   - everything checkRecord() checks, over the events of every product's list;
//   - no serial of a GTIN in two tags, whatever filter or company prefix length their EPCs were made with;
//   - each written event's GTIN and serial are those its EPC encodes (an SSCC's: an SSCC-96).
#include "gs1/epc.h"
#include "journalcsv.h"
#include "recordcheck.h"

#include <QMap>

struct ScanRecord
{
    QStringList errors;
    int tags = 0;
    int written = 0;
    int voided = 0;
    int failed = 0;
    int pending = 0;
    QMap<QString, int> sources;    // written events by where their serial came from
    QMap<QString, int> perProduct; // written events by GTIN
    QStringList otherAis;          // of the written events

    bool ok() const { return errors.isEmpty(); }
    QString report() const
    {
        QString text = QStringLiteral("%1 tags; journal: %2 written, %3 void, %4 failed, %5 pending")
                           .arg(tags)
                           .arg(written)
                           .arg(voided)
                           .arg(failed)
                           .arg(pending);
        for (int i = 0; i < errors.size() && i < 10; ++i)
            text += QStringLiteral("\n  ") + errors[i];
        if (errors.size() > 10)
            text += QStringLiteral("\n  ... %1 more").arg(errors.size() - 10);
        return text;
    }
};

// The GTIN-14 and serial of an SGTIN-96 in hex; false for anything else.
inline bool sgtinOf(const QString &epc, QString &gtin, quint64 &serial)
{
    gs1::Epc bytes{};
    gs1::Identity id;
    const QByteArray hex = epc.toLatin1();
    if (!gs1::parseHex(std::string_view(hex.constData(), size_t(hex.size())), bytes).ok()
        || !gs1::decode(bytes.data(), bytes.size(), id).ok() || id.scheme != gs1::Scheme::Sgtin96)
        return false;
    gtin = QString::fromStdString(gs1::gtinOf(id));
    serial = id.serial;
    return true;
}

inline ScanRecord checkScanRecord(const TagsByTid &tags, const QList<JournalEvent> &events, const QStringList &gtins)
{
    ScanRecord check;
    check.tags = int(tags.size());
    // Every EPC of these products that a tag holds or an event names: the "list" of the run.
    QStringList epcs;
    std::map<std::pair<QString, quint64>, QStringList> bySerial;
    for (const auto &[tid, epc] : tags) {
        QString gtin;
        quint64 serial = 0;
        if (!sgtinOf(epc, gtin, serial) || !gtins.contains(gtin))
            continue;
        epcs << epc;
        bySerial[{gtin, serial}] << tid;
    }
    for (const auto &[key, tids] : bySerial)
        if (tids.size() > 1)
            check.errors << QStringLiteral("serial %1 of GTIN %2 is in %3 tags: %4")
                                .arg(key.second)
                                .arg(key.first)
                                .arg(tids.size())
                                .arg(tids.join(' '));
    for (const JournalEvent &e : events) {
        epcs << e.epc;
        if (e.result != TagResult::Written)
            continue;
        QString gtin;
        quint64 serial = 0;
        if (e.source == QLatin1String("sscc")) {
            if (e.sscc.size() != 18 || sgtinOf(e.epc, gtin, serial))
                check.errors << QStringLiteral("%1 is recorded as the SSCC %2").arg(e.epc, e.sscc);
        } else if (!sgtinOf(e.epc, gtin, serial) || gtin != e.gtin || QString::number(serial) != e.serial) {
            check.errors << QStringLiteral("%1 is recorded as serial %2 of GTIN %3").arg(e.epc, e.serial, e.gtin);
        }
        check.sources[e.source] += 1;
        check.perProduct[e.gtin] += 1;
        if (!e.otherAis.isEmpty())
            check.otherAis << e.otherAis;
    }
    epcs.removeDuplicates();
    const RecordCheck record = checkRecord(tags, events, epcs);
    check.errors += record.errors;
    check.written = record.written;
    check.voided = record.voided;
    check.failed = record.failed;
    check.pending = record.pending;
    return check;
}

// The events of the products `gtins` and of the SSCCs in `journal` (open), read through each list's CSV export.
inline QList<JournalEvent> scanEvents(Journal &journal, const QStringList &gtins)
{
    QList<JournalEvent> events;
    for (const QString &gtin : gtins)
        if (journal.selectList(ListIdentity::gtinSerials(gtin, 0)))
            events += journalEvents(journal);
    if (journal.selectList(ListIdentity::ssccs()))
        events += journalEvents(journal);
    return events;
}

inline ScanRecord checkScanRecord(const TagsByTid &tags, Journal &journal, const QStringList &gtins)
{
    return checkScanRecord(tags, scanEvents(journal, gtins), gtins);
}
