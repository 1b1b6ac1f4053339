/*
 * Turns command-line text into checked numbers, bytes and an IPv4 endpoint, and turns bytes and
 * result codes into text for messages. The parsers refuse bad input by throwing
 * std::invalid_argument with a label in front, while the describing functions have a text for
 * every code. Number and hex parsing share one digit lookup, the endpoint parser hands its port to
 * parseNumber, and describeConnectResult falls back on describeResult. No call depends on an
 * earlier one.
 */
#include "numbers.h"

#include <ReaderLink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {
// Gives -1 for a character that is no digit in the base, so callers test only for a negative
// value. 'a' gives 10, which passes in base 16 but not in base 10.
int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}
} // namespace

uint64_t parseNumber(const std::string &text, uint64_t max, const std::string &what)
{
    int base = 10;
    size_t pos = 0;
    // The prefix counts only when something follows it: "0x" alone stays decimal and is refused at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    // Only empty text is caught here; without this test it would skip the loop and come back as 0.
    if (pos >= text.size())
        throw std::invalid_argument(what + ": not a number: '" + text + "'");
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        int d = digitValue(text[pos], base);
        if (d < 0)
            throw std::invalid_argument(what + ": not a number: '" + text + "'");
        // value * base + d > max, asked without overflowing 64 bits.
        if (static_cast<uint64_t>(d) > max || value > (max - static_cast<uint64_t>(d)) / base)
            throw std::invalid_argument(what + ": " + text + " is above " + std::to_string(max));
        value = value * base + d;
    }
    return value;
}

std::vector<uint8_t> parseHexBytes(const std::string &text, const std::string &what)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (digitValue(c, 16) < 0)
            throw std::invalid_argument(what + ": not hexadecimal: '" + text + "'");
        digits += c;
    }
    if (digits.size() % 2 != 0)
        throw std::invalid_argument(what + ": odd number of hex digits");
    std::vector<uint8_t> bytes;
    // The even count keeps digits[i + 1] in range, and each character has already passed
    // digitValue, so no -1 enters the sum. "1B" becomes 1 * 16 + 11 = 27.
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(digitValue(digits[i], 16) * 16 + digitValue(digits[i + 1], 16)));
    return bytes;
}

std::string toHex(const uint8_t *bytes, size_t count)
{
    static const char table[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += table[bytes[i] >> 4];
        out += table[bytes[i] & 0x0F];
    }
    return out;
}

std::string describeResult(uint16_t code)
{
    const char *words;
    switch (code) {
    case RL_OK: words = "success"; break;
    case RL_ERR_NO_CONNECTION: words = "no connection"; break;
    case RL_ERR_NO_REPLY: words = "no valid reply"; break;
    case RL_ERR_NOT_SENT: words = "not sent or port settings failed"; break;
    case RL_ERR_ARGUMENT: words = "argument refused"; break;
    default: words = code <= 0xFF ? "reader status" : "unknown result"; break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", code);
    return std::string(words) + " (" + hex + ")";
}

TcpEndpoint parseTcpEndpoint(const std::string &text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("--tcp: '" + text + "' is not IPv4:port (e.g. 127.0.0.1:6000)");
    const std::string host = text.substr(0, colon);
    // Four decimal numbers 0..255: the library takes dotted IPv4 text and nothing else.
    size_t parts = 0, start = 0;
    bool dotted = true;
    for (;;) {
        const size_t dot = host.find('.', start);
        const std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool digits = !part.empty() && part.size() <= 3 &&
                            part.find_first_not_of("0123456789") == std::string::npos;
        // The order matters: std::stoi throws on text without digits, so it runs only once digits
        // holds, and three digits at most cannot overflow an int.
        dotted = dotted && digits && std::stoi(part) <= 255;
        ++parts;
        if (dot == std::string::npos || !dotted)
            break;
        start = dot + 1;
    }
    // The count catches "1.2.3" and "1.2.3.4.5", whose pieces are all valid by themselves.
    if (!dotted || parts != 4)
        throw std::invalid_argument("--tcp: '" + host + "' is not a dotted IPv4 address (e.g. 127.0.0.1)");
    // The limit 0xFFFF keeps the cast from cutting anything off. A hexadecimal port works too:
    // 0x1770 is 6000.
    const auto port = static_cast<uint16_t>(parseNumber(text.substr(colon + 1), 0xFFFF, "--tcp port"));
    if (port == 0)
        throw std::invalid_argument("--tcp port: 0 is no TCP port");
    return {host, port};
}

std::string describeConnectResult(uint16_t code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%04X)", code);
    // Cases here win over the wording of describeResult: RL_ERR_ARGUMENT reads "no socket could be
    // set up" instead of "argument refused".
    switch (code) {
    case 1: return std::string("connection refused") + hex;
    case 3: return std::string("no connection within 5 s") + hex;
    case RL_ERR_ARGUMENT: return std::string("no socket could be set up") + hex;
    default: return describeResult(code);
    }
}

std::string describeOpenError(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device (is the reader plugged in?)";
    case EACCES:
    case EPERM: return "permission denied (`readerlink doctor` checks the dialout group)";
    case ENOTTY: return "not a serial port";
    case EBUSY:
    case EWOULDBLOCK: return "in use by another program (close that program first)";
    default: return std::strerror(err);
    }
}
