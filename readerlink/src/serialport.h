// The platform's serial port (posix/ or win32/): exclusive open by name, raw
// 8N1, and per-port time-outs: a read of k bytes gives up after constant +
// multiplier x k ms or when no byte came for the interval; a write after its
// own total. A reader answers within these; they bound how long a missing
// reply takes to show. A port is named by a 32-bit handle, never 0 and never
// negative when open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outcome.h"

struct SerialTimeouts {
    int readIntervalMs;
    int readMultiplierMs;
    int readConstantMs;
    int writeMultiplierMs;
    int writeConstantMs;
};

constexpr SerialTimeouts kDefaultSerialTimeouts = {2000, 2000, 2000, 4000, 2000};

// Tests only: shorter time-outs keep the suite fast. Applies to every port
// opened (Windows) or every read and write (POSIX) from then on; not exported
// from the shared library.
void SetSerialTimeoutsForTesting(const SerialTimeouts &t);
SerialTimeouts CurrentSerialTimeouts();

// The device a port name opens. POSIX: "/..." as it is, "COMn" (n >= 1, any
// case) -> /dev/ttyS(n-1). Windows: "COMn" -> \\.\COMn. Anything else
// unchanged. Writes the path into out; false when it does not fit or name is
// null. (No std::string here: its template code would leak into the export
// table.)
bool SerialDevicePath(const char *name, char *out, size_t size);

// Opens read/write, exclusive. Returns the handle or -1.
int32_t SerialOpen(const char *name);
// Raw 8N1 at 9600 baud with the time-outs.
LineOutcome SerialConfigure(int32_t port);
// Speed in baud (9600..115200), 8N1.
LineOutcome SerialSetSpeed(int32_t port, int rate);
// Writes n bytes within the write time-out. Bytes written, or -1 on an error.
int SerialWrite(int32_t port, const uint8_t *data, int n);
// Reads up to n bytes within the read time-outs. Bytes read (fewer when a
// time-out ran out), or -1 on an error.
int SerialRead(int32_t port, uint8_t *buffer, int n);
void SerialDiscardInput(int32_t port);
void SerialClose(int32_t port);
