/*
 * Turns a journal's CSV export back into structs that a test can compare. journalEvents() exports
 * into memory, finds the columns by their names in the header and builds events from the lines
 * that fit it, with csvFields() splitting header and lines alike. writtenTidsByEpc() narrows those
 * events to the written ones.
 */
#pragma once

// The events of a journal's selected list, read back through its CSV export.
#include "journal/journal.h"

#include <QBuffer>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>

struct JournalEvent
{
    // Counted from 0: exported row 1 is 0 here, and a row field that is not a number gives -1.
    int row = -1;
    QString epc;
    QString tid;
    TagResult result = TagResult::Pending;
    QString lock;           // the lock column's text ("none", "locked", ...)
    QString keyFingerprint; // empty: none
    // A tag written by scan (empty otherwise).
    QString gtin;
    QString serial;
    QString sscc;
    QString source;
    QString scanText;
    QString otherAis;
};

// One CSV line split into its fields; quoted fields may hold commas and doubled quotes.
inline QStringList csvFields(const QString &line)
{
    // For example, a,"b,""c""" gives the two fields a and b,"c": the comma inside the quotes is
    // kept, each doubled quote becomes one, and the last quote closes the field.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
                field += line[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here; an empty line therefore gives one
    // empty field.
    fields << field;
    return fields;
}

inline QList<JournalEvent> journalEvents(Journal &journal)
{
    QBuffer csv;
    csv.open(QIODevice::ReadWrite);
    // A failed export gives an empty list, the same as a journal without events.
    if (!journal.exportCsv(&csv))
        return {};
    QStringList lines = QString::fromUtf8(csv.data()).split(QLatin1Char('\n'));
    if (lines.isEmpty())
        return {};
    QString header = lines.takeFirst().trimmed();
    if (header.startsWith(QChar(0xFEFF)))
        header.remove(0, 1);
    const QStringList columns = csvFields(header);
    // These four columns are indexed directly below (row, epc, tid, result) and must be in the
    // header; the others go through field(), which gives an empty string for a missing column.
    const int rowAt = columns.indexOf(QStringLiteral("row")), epcAt = columns.indexOf(QStringLiteral("epc")),
              tidAt = columns.indexOf(QStringLiteral("tid")), resultAt = columns.indexOf(QStringLiteral("result")),
              lockAt = columns.indexOf(QStringLiteral("lock")),
              keyAt = columns.indexOf(QStringLiteral("key_fingerprint"));
    const int gtinAt = columns.indexOf(QStringLiteral("gtin")), serialAt = columns.indexOf(QStringLiteral("serial")),
              ssccAt = columns.indexOf(QStringLiteral("sscc")),
              sourceAt = columns.indexOf(QStringLiteral("serial_source")),
              scanAt = columns.indexOf(QStringLiteral("scan_text")), aisAt = columns.indexOf(QStringLiteral("scan_ais"));
    const auto field = [](const QStringList &f, int at) { return at < 0 ? QString() : f[at]; };
    QList<JournalEvent> events;
    for (const QString &line : lines) {
        const QStringList f = csvFields(line.trimmed());
        // Skips the empty piece after the final line break, and keeps the indexes below within the
        // line.
        if (f.size() != columns.size())
            continue;
        const std::optional<TagResult> result = tagResultFromText(f[resultAt]);
        if (result)
            events.append({f[rowAt].toInt() - 1, f[epcAt], f[tidAt], *result, field(f, lockAt), field(f, keyAt),
                           field(f, gtinAt), field(f, serialAt), field(f, ssccAt), field(f, sourceAt),
                           field(f, scanAt), field(f, aisAt)}); // the export counts rows from 1
    }
    return events;
}

// The written events: TID by EPC.
inline std::map<QString, QString> writtenTidsByEpc(Journal &journal)
{
    // When an EPC was written more than once, the last event in export order gives the TID.
    std::map<QString, QString> written;
    for (const JournalEvent &e : journalEvents(journal))
        if (e.result == TagResult::Written)
            written[e.epc] = e.tid;
    return written;
}
