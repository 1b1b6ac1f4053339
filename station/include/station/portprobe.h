#pragma once

#include <QString>

// What keeps a serial device from being used, found by opening it as the library does (read-write, a terminal,
// then an exclusive lock). The library tells only that the open failed; the operator needs to know why.
// Empty when the device opens, is a terminal and nobody holds it.
QString devicePathProblem(const QString &device);

// The operator's text for an errno of open() on a serial device (ENOTTY: the path is no serial port).
QString openErrorText(int err);
