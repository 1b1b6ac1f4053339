// Serial port on POSIX: termios raw 8N1, exclusive open, and per-port
// time-outs kept with poll() and deadlines: a read of k bytes gives up after
// constant + multiplier x k ms or when no byte came for the interval; a write
// after its own total. A reader answers within these; they bound how long a
// missing reply takes to show.
#pragma once

#include <cstdint>
#include <cstddef>

#include "outcome.h"

struct SerialTimeouts {
    int readIntervalMs;
    int readMultiplierMs;
    int readConstantMs;
    int writeMultiplierMs;
    int writeConstantMs;
};

constexpr SerialTimeouts kDefaultSerialTimeouts = {2000, 2000, 2000, 4000, 2000};

// Tests only: shorter time-outs keep the suite fast. Applies process-wide to
// every read and write from then on; not exported from the shared library.
void SetSerialTimeoutsForTesting(const SerialTimeouts &t);
SerialTimeouts CurrentSerialTimeouts();

// "/..." as it is; "COMn" (n >= 1, any case) -> /dev/ttyS(n-1); anything else
// unchanged. Writes the path into out; false when it does not fit or name is null.
// (No std::string here: its template code would leak into the export table.)
bool SerialDevicePath(const char *name, char *out, size_t size);

// Opens read/write, no controlling terminal, exclusive. Returns the
// descriptor (never 0, 1 or 2) or -1.
int SerialOpen(const char *name);
// Raw 8N1 at 9600 baud.
LineOutcome SerialConfigure(int fd);
// Speed in baud (9600..115200), 8N1.
LineOutcome SerialSetSpeed(int fd, int rate);
// Writes n bytes within the write time-out. Bytes written, or -1 on an error.
int SerialWrite(int fd, const uint8_t *data, int n);
// Reads up to n bytes within the read time-outs. Bytes read (fewer when a
// time-out ran out), or -1 on an error.
int SerialRead(int fd, uint8_t *buffer, int n);
void SerialDiscardInput(int fd);
void SerialClose(int fd);
