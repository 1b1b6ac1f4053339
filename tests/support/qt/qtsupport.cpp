/*
 * Lets a test wait for a condition while Qt events keep flowing, and reruns the test program as a
 * child process up to its first line of output.
 */
#include "qtsupport.h"

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // One last check, as the condition may have come true during the final round.
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QByteArray startThisTestAsChild(QProcess &child, const QList<QPair<QString, QString>> &variables)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &variable : variables)
        env.insert(variable.first, variable.second);
    child.setProcessEnvironment(env);
    // The child's errors go straight to the test's own; standard output stays readable here.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted())
        return QByteArray();
    QDeadlineTimer deadline(30000);
    // Also ends when the child exits early, without using up the 30 seconds.
    while (!child.canReadLine() && !deadline.hasExpired() && child.state() == QProcess::Running)
        child.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return child.canReadLine() ? child.readLine().trimmed() : QByteArray();
}
