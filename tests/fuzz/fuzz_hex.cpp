// hexToBytes on arbitrary text and counts: exactly `count` bytes are written
// (the buffer is exactly that large, on the heap), each from its own pair of
// characters, and bytesToHex gives back the digits of whatever was stored.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "station/hex.h"

namespace {

// The 22 hexadecimal digits, written out with their values: the oracle shares
// no code with the parser under test.
struct Digit {
    char16_t text;
    int value;
};
constexpr Digit kDigits[22] = {
    {u'0', 0},   {u'1', 1},   {u'2', 2},   {u'3', 3},   {u'4', 4},   {u'5', 5},   {u'6', 6},   {u'7', 7},
    {u'8', 8},   {u'9', 9},   {u'a', 10},  {u'b', 11},  {u'c', 12},  {u'd', 13},  {u'e', 14},  {u'f', 15},
    {u'A', 10},  {u'B', 11},  {u'C', 12},  {u'D', 13},  {u'E', 14},  {u'F', 15},
};

// Value of a digit, or -1 for any other code unit.
int digit(char16_t c)
{
    for (const Digit &d : kDigits)
        if (d.text == c)
            return d.value;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // Count from -16 to 495; the text as UTF-8 or as raw UTF-16 (any code unit).
    const int count = static_cast<int>((data[0] << 8 | data[1]) % 512) - 16;
    const bool utf16 = data[2] & 1;
    const char *rest = reinterpret_cast<const char *>(data + 3);
    const qsizetype restSize = static_cast<qsizetype>(size - 3);
    const QString text = utf16 ? QString(reinterpret_cast<const QChar *>(QByteArray(rest, restSize).constData()),
                                         restSize / 2)
                               : QString::fromUtf8(rest, restSize);

    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
    std::memset(out.get(), 0xEE, n);
    hexToBytes(text, out.get(), count);

    for (size_t i = 0; i < n; ++i) {
        const qsizetype pos = static_cast<qsizetype>(2 * i);
        int expected = 0;
        if (pos + 1 < text.size()) {
            const int hi = digit(text.at(pos).unicode()), lo = digit(text.at(pos + 1).unicode());
            expected = hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
        } else if (pos < text.size()) {
            expected = digit(text.at(pos).unicode()) < 0 ? 0 : digit(text.at(pos).unicode());
        }
        FUZZ_CHECK(out[i] == expected, "byte %zu is %02x, expected %02x", i, out[i], expected);
    }

    // And back: two upper-case digits per byte, which read in again give the same bytes.
    const QString hex = bytesToHex(out.get(), 0, count);
    FUZZ_CHECK(hex.size() == static_cast<qsizetype>(2 * n), "%lld digits for %zu bytes",
               static_cast<long long>(hex.size()), n);
    std::unique_ptr<unsigned char[]> again(new unsigned char[n]);
    hexToBytes(hex, again.get(), count);
    FUZZ_CHECK(n == 0 || std::memcmp(out.get(), again.get(), n) == 0, "bytesToHex does not read back");
    FUZZ_CHECK(hex == hex.toUpper(), "lower-case digits");
    return 0;
}
