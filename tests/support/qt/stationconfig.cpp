/*
 * Prepares what a station program needs to run as a separate process: a config.ini that maps COM1
 * to a link, and a simulator process serving that link. Both calls must be given the same link.
 */
#include "stationconfig.h"

#include "testpaths.h"

#include <QDir>
#include <QProcess>
#include <QSettings>

#include <sys/prctl.h>

#include <csignal>

void writeStationConfig(const QString &dir, const QString &link, int count, const QString &journalPath,
                        const QString &station)
{
    // The values reach the file at the latest when `config` is destroyed on return; other keys
    // already there are kept.
    QSettings config(QDir(dir).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    config.setValue(QStringLiteral("Ports/COM1"), link);
    config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
    config.setValue(QStringLiteral("Write/timeout"), 0);
    config.setValue(QStringLiteral("InitData/first_epc"), QStringLiteral("3012D89B7009DFC000002711"));
    config.setValue(QStringLiteral("InitData/scale"), QStringLiteral("Hex"));
    config.setValue(QStringLiteral("InitData/number"), count);
    config.setValue(QStringLiteral("Journal/path"), journalPath);
    config.setValue(QStringLiteral("Journal/station"), station);
}

bool startSimulator(QProcess &sim, const QString &link, const QStringList &args)
{
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before the program starts: the kernel sends it SIGTERM when its parent
    // dies, even by a crash.
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start(QString::fromLocal8Bit(readerSimProgramPath()),
              QStringList{QStringLiteral("--pty"), QStringLiteral("--link"), link} + args);
    // The first output counts as the sign of readiness, awaited for up to 10 seconds.
    return sim.waitForStarted() && sim.waitForReadyRead(10000);
}
