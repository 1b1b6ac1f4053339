#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// config.ini in `dir` for a station (tagwriter) on the simulated reader at `link`: a generated list of `count`
// rows from 3012D89B7009DFC000002711, no pause after a tag, the journal file `journalPath` signed `station`.
void writeStationConfig(const QString &dir, const QString &link, int count, const QString &journalPath,
                        const QString &station);

// Starts the readersim program on a pty at `link`, with `args` after --pty --link LINK; it ends with the test
// process. True once it is up.
bool startSimulator(QProcess &sim, const QString &link, const QStringList &args);
