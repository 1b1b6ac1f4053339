#pragma once

// The written events of a journal's selected list, read back through its CSV export: TID by EPC.
#include "journal.h"

#include <QBuffer>
#include <QList>
#include <QString>

#include <map>

inline std::map<QString, QString> writtenTidsByEpc(Journal &journal)
{
    QBuffer csv;
    csv.open(QIODevice::ReadWrite);
    if (!journal.exportCsv(&csv))
        return {};
    QList<QByteArray> lines = csv.data().split('\n');
    if (lines.isEmpty())
        return {};
    QByteArray header = lines.takeFirst().trimmed();
    if (header.startsWith("\xEF\xBB\xBF"))
        header.remove(0, 3);
    const QList<QByteArray> columns = header.split(',');
    const int epcAt = columns.indexOf("epc"), tidAt = columns.indexOf("tid"), resultAt = columns.indexOf("result");
    std::map<QString, QString> written;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == columns.size() && f[resultAt] == "written")
            written[QString::fromLatin1(f[epcAt])] = QString::fromLatin1(f[tidAt]);
    }
    return written;
}
