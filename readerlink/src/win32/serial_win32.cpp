// Serial port on Windows: CreateFile on \\.\COMn (not shared), the line
// settings through the DCB, the port time-outs as COMMTIMEOUTS, PurgeComm to
// drop pending input.
#include "serialport.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD kQueueBytes = 4096;

// Kernel handles fit in 32 bits (they are sign-extended when they cross
// between 32- and 64-bit processes), so a port handle is the caller's int32.
HANDLE ToHandle(int32_t port)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port));
}

// The speed, 8 data bits, no parity, one stop bit; everything else as read.
LineOutcome ApplyLine(HANDLE h, DWORD rate)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return LineOutcome::Unreadable;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb))
        return LineOutcome::NotWritten;
    return LineOutcome::Set;
}

}  // namespace

bool SerialDevicePath(const char *name, char *out, size_t size)
{
    if (!name || !out || size == 0)
        return false;
    int written = -1;
    // COM10 and above open only through the device namespace; it takes COM1
    // to COM9 as well.
    if (std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] != '\0') {
        size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(name[3 + digits])))
            ++digits;
        if (name[3 + digits] == '\0' && digits <= 6 && std::strtol(name + 3, nullptr, 10) >= 1)
            written = std::snprintf(out, size, "\\\\.\\%s", name);
    }
    if (written < 0)
        written = std::snprintf(out, size, "%s", name);
    return written >= 0 && static_cast<size_t>(written) < size;
}

int32_t SerialOpen(const char *name)
{
    char path[MAX_PATH];
    if (!SerialDevicePath(name, path, sizeof path) || path[0] == '\0')
        return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const intptr_t value = reinterpret_cast<intptr_t>(h);
    if (value <= 0 || value > INT32_MAX) {
        CloseHandle(h);
        return -1;
    }
    return static_cast<int32_t>(value);
}

LineOutcome SerialConfigure(int32_t port)
{
    HANDLE h = ToHandle(port);
    (void)SetupComm(h, kQueueBytes, kQueueBytes);
    const LineOutcome line = ApplyLine(h, 9600);
    if (line != LineOutcome::Set)
        return line;
    const SerialTimeouts set = CurrentSerialTimeouts();
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = static_cast<DWORD>(set.readIntervalMs);
    t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(set.readMultiplierMs);
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(set.readConstantMs);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(set.writeMultiplierMs);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(set.writeConstantMs);
    return SetCommTimeouts(h, &t) ? LineOutcome::Set : LineOutcome::NotWritten;
}

LineOutcome SerialSetSpeed(int32_t port, int rate)
{
    return ApplyLine(ToHandle(port), static_cast<DWORD>(rate));
}

int SerialWrite(int32_t port, const uint8_t *data, int n)
{
    if (n <= 0)
        return 0;
    DWORD written = 0;
    if (!WriteFile(ToHandle(port), data, static_cast<DWORD>(n), &written, nullptr))
        return -1;
    return static_cast<int>(written);
}

int SerialRead(int32_t port, uint8_t *buffer, int n)
{
    if (n <= 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(ToHandle(port), buffer, static_cast<DWORD>(n), &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

void SerialDiscardInput(int32_t port)
{
    PurgeComm(ToHandle(port), PURGE_RXCLEAR);
}

void SerialClose(int32_t port)
{
    if (port > 0)
        CloseHandle(ToHandle(port));
}
