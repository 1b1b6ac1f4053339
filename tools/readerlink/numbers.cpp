#include "numbers.h"

#include <ReaderLink.h>

#include <cstdio>
#include <stdexcept>

namespace {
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
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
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
