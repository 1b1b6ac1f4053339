#pragma once

// The simulator as a program on a pty, and the config.ini of a station that writes a
// generated list through it: for the tests that run tagwriter against readersim.
#include "testpaths.h"

#include <QProcess>
#include <QSettings>
#include <QStringList>

#include <sys/prctl.h>

#include <csignal>

// Starts readersim with `args` (--pty --link ... and the rest); it ends with the test
// should the test be killed. True once it is up.
inline bool startSimProgram(QProcess &sim, const QStringList &args)
{
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start(QString::fromLocal8Bit(readerSimProgramPath()), args);
    return sim.waitForStarted() && sim.waitForReadyRead(10000);
}

// A station on the pty `link`, plain writes at once, the list of `count` EPCs from `firstEpc`.
inline void writeListConfig(QSettings &config, const QString &link, const QString &firstEpc, int count)
{
    config.setValue(QStringLiteral("Ports/COM1"), link);
    config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
    config.setValue(QStringLiteral("Write/timeout"), 0);
    config.setValue(QStringLiteral("InitData/first_epc"), firstEpc);
    config.setValue(QStringLiteral("InitData/scale"), QStringLiteral("Hex"));
    config.setValue(QStringLiteral("InitData/number"), count);
}
