/*
 * Examines a directory tree that stands for a Linux machine and turns what it finds into report
 * items. examine() runs the port, group and brltty checks in a fixed order; report() prints their
 * items and derives the exit status from the ok flags. The checks share no state, and a file that
 * cannot be read leads to a finding, not an exception. User names, by-id names and odd timer
 * values go through shown() before they enter an item. runningAccount() and portOpenError() ask
 * the live system and know nothing of the root.
 */
#include "serialdoctor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace serialdoctor {

namespace {

const char kGroup[] = "dialout";
const char kRule[] = "60-tagmill.rules";

// Where udev reads its rules from.
const char *const kRuleDirs[] = {"etc/udev/rules.d", "run/udev/rules.d", "usr/local/lib/udev/rules.d",
                                 "usr/lib/udev/rules.d", "lib/udev/rules.d"};

// At most `limit` bytes of a file (sysfs attributes, the account files), or nothing when it cannot be opened.
std::optional<std::string> readFile(const fs::path &path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The buffer starts at the full limit and is cut to gcount() afterwards. A file shorter than
    // the limit sets the stream's fail bit, which is expected here: the bytes read still count.
    // Asking for the file size would not do, because sysfs reports a page for attributes that hold
    // a few bytes.
    std::string text(limit, '\0');
    in.read(&text[0], static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string trimmed(const std::string &s)
{
    size_t begin = 0, end = s.size();
    // The cast matters: std::isspace is undefined for negative values, which a plain char can have
    // for bytes from 0x80 up.
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1])))
        --end;
    return s.substr(begin, end - begin);
}

// Keeps empty fields, so positions stay fixed: "a::b" gives "a", "" and "b". An empty string gives
// one empty part, so the result has at least one element.
std::vector<std::string> split(const std::string &s, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Guards the std::stoul calls: it rejects empty text, which would throw, and signs and leading
// spaces, which stoul would accept. maxDigits bounds the size of the number.
bool allDigits(const std::string &s, size_t maxDigits)
{
    return !s.empty() && s.size() <= maxDigits
           && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looks at the path itself without following a link, so a dangling link counts as present. The
// error_code overload keeps a failed lookup from throwing.
bool present(const fs::path &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The path as it is on the live system.
std::string live(const std::string &relative)
{
    return "/" + relative;
}

// Rows of an account file (etc/passwd, etc/group): colon-separated fields, one entry a line.
std::vector<std::vector<std::string>> accountRows(const fs::path &file)
{
    std::vector<std::vector<std::string>> rows;
    // Reads up to 4 MiB (4 * 1048576 bytes). An unreadable file gives no rows, so callers see it
    // as a file without the entry they look for.
    const auto text = readFile(file, 4u << 20);
    if (!text)
        return rows;
    for (const std::string &line : split(*text, '\n'))
        if (!line.empty() && line[0] != '#')
            rows.push_back(split(line, ':'));
    return rows;
}

// A recognised device name taken apart. The number is kept apart from the name because sorting by
// text would put ttyS10 before ttyS2.
struct Port
{
    std::string name;
    int kind;              // 0 ttyUSB, 1 ttyACM, 2 ttyS: the order they are listed in
    unsigned long number;
};

// The whole rest of the name after the prefix must be one to six digits: "ttyUSB12" gives kind 0
// and number 12, while "ttyS" and "ttySAC0" match the prefix ttyS but are refused.
std::optional<Port> portOf(const std::string &name)
{
    static const char *const kinds[] = {"ttyUSB", "ttyACM", "ttyS"};
    for (int kind = 0; kind < 3; ++kind) {
        const std::string prefix = kinds[kind];
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (allDigits(digits, 6))
            return Port{name, kind, std::stoul(digits)};
    }
    return std::nullopt;
}

// The serial devices under dev/, in a stable order (ttyS2 before ttyS10). The kernel makes a ttyS
// for every legacy port it might have; those with no UART behind them have type 0 and are left out.
std::vector<Port> serialPorts(const fs::path &root)
{
    std::vector<Port> ports;
    std::error_code ec;
    // A missing dev/ sets ec at once and the loop ends with no ports. is_directory() below writes
    // to the same ec, but increment() sets it anew before the condition reads it.
    for (fs::directory_iterator it(root / "dev", ec), end; !ec && it != end; it.increment(ec)) {
        const auto port = portOf(it->path().filename().string());
        if (!port || it->is_directory(ec))
            continue;
        if (port->kind == 2) {
            // A port is dropped on a readable type of 0 and on nothing else. With no type file, as
            // in a sparse fixture, the port stays in the list.
            const auto type = readFile(root / "sys/class/tty" / port->name / "type", 16);
            if (type && trimmed(*type) == "0")
                continue;
        }
        ports.push_back(*port);
    }
    std::sort(ports.begin(), ports.end(), [](const Port &a, const Port &b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    return ports;
}

// The /dev/serial/by-id names of each device: udev's links, relative or absolute.
std::map<std::string, std::vector<std::string>> byIdNames(const fs::path &root)
{
    std::map<std::string, std::vector<std::string>> names;
    const fs::path folder = root / "dev/serial/by-id";
    // Normalised in the same way as the link targets below, because the two are compared as paths
    // and a spelling such as "./dev" would not match "dev".
    const fs::path dev = (root / "dev").lexically_normal();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError)
            continue;
        // An absolute target is moved under the root, so /dev/ttyUSB0 becomes dev/ttyUSB0 in the
        // fixture, not on the host. A relative one such as ../../ttyUSB0 starts from
        // dev/serial/by-id and ends at the same place. The folding is textual, so the device need
        // not exist.
        const fs::path resolved =
            (target.is_absolute() ? root / target.relative_path() : folder / target).lexically_normal();
        if (resolved.parent_path() == dev)
            names[resolved.filename().string()].push_back(it->path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the report repeatable and fixes which name
    // front() offers in examinePorts().
    for (auto &entry : names)
        std::sort(entry.second.begin(), entry.second.end());
    return names;
}

bool ruleInstalled(const fs::path &root)
{
    return std::any_of(std::begin(kRuleDirs), std::end(kRuleDirs),
                       [&](const char *dir) { return present(root / dir / kRule); });
}

void examinePorts(const fs::path &root, std::vector<Item> &items)
{
    // Works in two passes over the same list, so that all devices are listed before the first
    // latency timer. Without ports there is nothing for either pass, and one failed item takes
    // their place.
    const auto ports = serialPorts(root);
    if (ports.empty()) {
        items.push_back({false, "no serial device: no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS*",
                         "plug the reader in (a USB adapter shows up as /dev/ttyUSB0 or /dev/ttyACM0); "
                         "`sudo dmesg | tail` shows what the kernel made of it. A network reader needs none."});
        return;
    }
    const auto byId = byIdNames(root);
    for (const Port &port : ports) {
        const std::string device = live("dev/" + port.name);
        const auto names = byId.find(port.name);
        if (names == byId.end()) {
            items.push_back({true, "serial device " + device + (port.kind == 2 ? " (built-in port)" : ""), ""});
            continue;
        }
        // udev makes these names from what the adapter says of itself: outside input.
        std::string found = "serial device " + device;
        for (const std::string &name : names->second)
            found += ", also " + live("dev/serial/by-id/" + shown(name));
        items.push_back({true, found,
                         "in config.ini, [Ports] COM1=" + live("dev/serial/by-id/" + shown(names->second.front()))
                             + " finds this adapter whatever order adapters are plugged in"});
    }

    const bool rule = ruleInstalled(root);
    for (const Port &port : ports) {
        // Kind 0 is ttyUSB, the devices that appear on the usb-serial bus; ttyACM and ttyS have no
        // entry there.
        if (port.kind != 0)
            continue;
        // Only the FTDI driver has this attribute.
        const std::string timer = "sys/bus/usb-serial/devices/" + port.name + "/latency_timer";
        if (!present(root / timer))
            continue;
        const std::string device = live("dev/" + port.name);
        const auto text = readFile(root / timer, 16);
        // An unreadable attribute becomes an empty value, which fails allDigits() and ends up in
        // the "unreadable" wording below, so a timer that exists but cannot be read is still
        // reported.
        const std::string value = text ? trimmed(*text) : "";
        // "1" passes and "16" becomes a to-do reading "16 ms". Three digits at most keep
        // std::stoul within range.
        if (allDigits(value, 3) && std::stoul(value) <= 1) {
            items.push_back({true, "FTDI adapter " + device + ": latency timer " + value + " ms", ""});
            continue;
        }
        // This command changes the running device at once; it is given in both cases below as a
        // stopgap until the rule takes effect at the next plugging in.
        const std::string now = "echo 1 | sudo tee " + live(timer);
        items.push_back(
            {false,
             "FTDI adapter " + device + ": latency timer "
                 + (allDigits(value, 3) ? value + " ms" : "unreadable (\"" + shown(value.substr(0, 8)) + "\")")
                 + ", paid on every reply",
             rule ? std::string("unplug the adapter and plug it in again: the installed udev rule ") + kRule
                        + " sets 1 ms. Until then: " + now
                  : std::string("install the udev rule ") + kRule
                        + " (the tagmill package does; the source has it in packaging/) and plug the adapter in "
                          "again. Until then: "
                        + now});
    }
}

Item groupItem(const fs::path &root, const Account &account)
{
    // Both stay unset when passwd has no row for the user, as with an account from a network
    // directory. An unset optional equals neither "0" nor a group id, so the check goes on with
    // the group file.
    std::optional<std::string> uid, primaryGid;
    for (const auto &row : accountRows(root / "etc/passwd"))
        if (row.size() >= 4 && row[0] == account.user) {
            uid = row[2];
            primaryGid = row[3];
            break;
        }
    const std::string user = shown(account.user);
    if (uid == "0")
        return {true, "user " + user + " is the superuser: every serial port is open to it",
                "the operator's account needs the dialout group: `readerlink doctor --user NAME` checks one"};

    std::optional<std::string> gid;
    bool listed = false;
    for (const auto &row : accountRows(root / "etc/group"))
        if (row.size() >= 3 && row[0] == kGroup) {
            gid = row[2];
            if (row.size() >= 4) {
                // Names are compared whole, so "ann" is not found in a list that holds "anna". An
                // empty member field splits into one empty name.
                const auto members = split(row[3], ',');
                listed = std::find(members.begin(), members.end(), account.user) != members.end();
            }
            break;
        }
    // The running user's shell expands $USER; another account is named.
    const std::string who = account.sessionGroups ? "$USER" : shown(shellQuoted(account.user));
    // The name in this command is quoted for the shell first and escaped for the terminal second.
    // Ends in "then log in again" because a running session keeps the groups it began with.
    const std::string join = std::string("sudo usermod -aG ") + kGroup + " " + who + ", then log in again";
    if (!gid || !allDigits(*gid, 10))
        return {false, std::string("there is no ") + kGroup + " group in /etc/group",
                std::string("sudo groupadd --system ") + kGroup + ", then " + join};

    // Membership can come from the member list or from the user's primary group, which /etc/group
    // need not repeat. gid is known to be set by now, so an unset primaryGid does not match it.
    const bool inDatabase = listed || primaryGid == gid;
    // When the process's own groups are known they decide, since they are what the kernel checks.
    // With gid "20", a 20 among them is enough even if the database does not list the user; if it
    // is missing but the database has it, a new login is the remedy. Without session groups the
    // database alone answers.
    if (account.sessionGroups) {
        const auto &groups = *account.sessionGroups;
        const unsigned number = static_cast<unsigned>(std::stoul(*gid));
        if (std::find(groups.begin(), groups.end(), number) != groups.end())
            return {true, "user " + user + " is in the " + kGroup + " group", ""};
        if (inDatabase)
            return {false,
                    "user " + user + " was added to the " + kGroup + " group after this login began",
                    "log out and log in again (or restart), so that the session has the group"};
    } else if (inDatabase) {
        return {true, "user " + user + " is in the " + kGroup + " group",
                "a session begun before the user was added gets the group at the next login"};
    }
    return {false, "user " + user + " is not in the " + kGroup + " group, which the serial ports belong to",
            join};
}

Item brlttyItem(const fs::path &root)
{
    // The program, or the udev rule with which it claims adapters.
    static const char *const traces[] = {"usr/bin/brltty", "bin/brltty", "usr/sbin/brltty", "sbin/brltty",
                                         "usr/lib/udev/rules.d/85-brltty.rules", "lib/udev/rules.d/85-brltty.rules"};
    // One trace is enough. Both usr/lib and lib are tried because not every system has merged them
    // into one.
    const bool installed =
        std::any_of(std::begin(traces), std::end(traces), [&](const char *p) { return present(root / p); });
    if (!installed)
        return {true, "brltty is not installed", ""};
    return {false,
            "brltty is installed: it takes over some USB serial adapters (CH341, CP210x and others) as braille "
            "displays, and their port vanishes right after plugging in",
            "sudo apt-get remove brltty (unless a braille display is used on this machine), then plug the adapter "
            "in again"};
}

} // namespace

std::vector<Item> examine(const fs::path &root, const Account &account)
{
    // The order here is the order of the report. There are at least three items: one or more about
    // ports, then exactly one each for the group and brltty.
    std::vector<Item> items;
    examinePorts(root, items);
    items.push_back(groupItem(root, account));
    items.push_back(brlttyItem(root));
    return items;
}

int report(const std::vector<Item> &items, std::ostream &out)
{
    // Counts the items that are not ok. An empty list gives "Nothing to do." and 0; five failures
    // give the same status 1 as one.
    size_t todo = 0;
    for (const Item &item : items) {
        out << (item.ok ? "[ok]   " : "[todo] ") << item.found << "\n";
        if (!item.action.empty())
            out << "       " << (item.ok ? "tip: " : "do: ") << item.action << "\n";
        todo += item.ok ? 0 : 1;
    }
    if (todo == 0)
        out << "Nothing to do.\n";
    else
        out << todo << (todo == 1 ? " thing" : " things") << " to do.\n";
    return todo == 0 ? 0 : 1;
}

bool knownUser(const fs::path &root, const std::string &user)
{
    if (user.empty())
        return false;
    for (const auto &row : accountRows(root / "etc/passwd"))
        if (!row.empty() && row[0] == user)
            return true;
    // Keeps a fixture apart from the host: the system's user database is consulted for the root
    // "/" and for no other.
    if (root != "/")
        return false;
    // The strings of the entry live in this buffer. A user that does not exist gives a return of 0
    // with found left null, so both are tested; a failed lookup counts as unknown.
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

std::string shown(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        // Without the cast, a negative char would be widened to a negative int and the escape
        // would not be two digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        // Five characters: backslash, x, two hex digits and the closing null. Byte 0x1B becomes
        // \x1B, and a two-byte UTF-8 letter becomes two such escapes.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        out += escape;
    }
    return out;
}

std::string shellQuoted(const std::string &word)
{
    // An empty word counts as not plain and comes out as '', because otherwise it would vanish
    // from the command line.
    const bool plain = !word.empty() && word[0] != '-' && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (plain)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: o'brien becomes 'o'\''brien'.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int portOpenError(const std::string &device)
{
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming this process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Before the lock: a path the library opened but could not set up keeps its lock until it is closed.
    int err = 0;
    if (!isatty(fd))
        err = ENOTTY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno;  // the library takes this lock on every port it opens
    else
        flock(fd, LOCK_UN);
    ::close(fd);
    return err;
}

Account runningAccount()
{
    Account account;
    const uid_t uid = getuid();
    std::vector<char> buffer(16384);
    // The real user id without a passwd entry stands in for the name as decimal text, such as
    // "1000", so user is not left empty.
    passwd entry{}, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        account.user = found->pw_name;
    else
        account.user = std::to_string(uid);

    std::vector<unsigned> groups;
    // Called with size 0, getgroups() returns the number of groups; the second call fetches them.
    // If that one fails it returns -1 and the loop adds nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> ids(static_cast<size_t>(count));
        const int got = getgroups(count, ids.data());
        for (int i = 0; i < got; ++i)
            groups.push_back(ids[static_cast<size_t>(i)]);
    }
    // POSIX leaves open whether getgroups() includes the effective group, so it is added here. A
    // duplicate does no harm, as the list is just searched.
    groups.push_back(getegid());
    // Setting this, even to a short list, tells groupItem() to judge the session and not the
    // account files alone.
    account.sessionGroups = groups;
    return account;
}

} // namespace serialdoctor
