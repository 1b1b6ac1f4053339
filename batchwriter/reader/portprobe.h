#pragma once

#include <QString>

// What keeps a serial device from being used, found by opening it as the library does (read-write, then an
// exclusive lock). The library tells only that the open failed; the operator needs to know why.
// Empty when the device opens and nobody holds it.
QString devicePathProblem(const QString &device);

// The operator's text for an errno of open() on a serial device.
QString openErrorText(int err);
