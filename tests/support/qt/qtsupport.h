#pragma once

#include <QCoreApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QThread>
#include <functional>

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns `done()`.
// Time limits here are generous safety nets, not measurements.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000);

// Starts this test program again as `child`, with `variables` added to its environment (the child mode of the test's
// main()), and returns the first line it prints, trimmed; empty when it printed none within 30 s.
QByteArray startThisTestAsChild(QProcess &child, const QList<QPair<QString, QString>> &variables);
