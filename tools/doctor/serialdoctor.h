#pragma once
// Looks at a Linux machine's serial-port set-up for a reader: the devices and their stable names,
// the dialout group, the FTDI latency timer and brltty. Files only: no reader, no library.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace serialdoctor {

// Whose access is checked.
struct Account
{
    std::string user;
    // The groups of the running process, when `user` is the one running the check: a group added
    // to the database reaches a session only at its next login.
    std::optional<std::vector<unsigned>> sessionGroups;
};

struct Item
{
    bool ok = true;
    std::string found;  // what was found, one line
    std::string action; // what to do about it (a tip when ok); may be empty when ok
};

// Examines the machine under `root`: "/" on a live system, a fixture folder in tests. It reads
// dev/ (ttyUSB*, ttyACM*, ttyS*, serial/by-id), sys/ (the ports' types, the FTDI latency timers),
// etc/passwd and etc/group, the brltty program, and the udev rule folders. Paths in the items are
// the live ones, without the root.
std::vector<Item> examine(const std::filesystem::path &root, const Account &account);

// Prints the items and a closing line; returns the exit status: 0 when nothing needs doing, 1 otherwise.
int report(const std::vector<Item> &items, std::ostream &out);

// The running user, by the process's real user id, with the process's groups.
Account runningAccount();

// Whether the account exists: a row of etc/passwd under `root`, or, on the live system ("/"), an account the
// system knows (a network directory's too).
bool knownUser(const std::filesystem::path &root, const std::string &user);

// Text for a terminal: control bytes, DEL and bytes outside ASCII as \xNN, so that a name can neither split a
// report line nor steer the terminal.
std::string shown(const std::string &text);

// A word for a POSIX shell: as it is when it holds only letters, digits and . _ - (not first), else in single
// quotes (a quote inside as '\'').
std::string shellQuoted(const std::string &word);

// Why a serial device cannot be used, found by opening it as the library does (read-write, a terminal, then
// an exclusive lock): 0 when it can be, else an errno: open()'s own, ENOTTY for a path that is no terminal
// (a regular file, a FIFO, /dev/null), EWOULDBLOCK when another open holds the port.
int portOpenError(const std::string &device);

} // namespace serialdoctor
