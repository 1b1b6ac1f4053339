#pragma once

// The `tag TID=<hex> EPC=<hex> RESERVED=<hex> LOCK=<bits>` lines of the simulator's --stats file: which tag
// holds which EPC at the end of a run, and how it is locked.
#include <QFile>
#include <QString>
#include <QStringList>

#include <map>

// True for a tag line, split at its spaces; `epc` and `tid` get its values.
inline bool statsTagLine(const QStringList &words, QString &epc, QString &tid)
{
    if (words.size() < 3 || words[0] != QLatin1String("tag") || !words[1].startsWith(QLatin1String("TID="))
        || !words[2].startsWith(QLatin1String("EPC=")))
        return false;
    tid = words[1].mid(4);
    epc = words[2].mid(4);
    return true;
}

// Calls `take` with every line of the stats file at `path`, split at its spaces (a missing file: none).
template<typename Take>
void forEachStatsLine(const QString &path, Take take)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.atEnd())
        take(QString::fromLatin1(f.readLine()).trimmed().split(QLatin1Char(' ')));
}

// Adds every tag line of the stats file at `path` to `tags`, TID by EPC (a missing file adds nothing).
inline void readStatsTags(const QString &path, std::multimap<QString, QString> &tags)
{
    forEachStatsLine(path, [&](const QStringList &words) {
        QString epc, tid;
        if (statsTagLine(words, epc, tid))
            tags.emplace(epc, tid);
    });
}
