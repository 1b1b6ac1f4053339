#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns `done()`.
// Time limits here are generous safety nets, not measurements.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000);
