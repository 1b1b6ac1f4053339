// hexToBytes on arbitrary text and counts: exactly `count` bytes are written
// (the buffer is exactly that large, on the heap), each from its own pair of
// characters, and bytesToHex gives back the digits of whatever was stored.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "hex.h"

namespace {

// Value of an ASCII hex digit of either case, or -1 for anything else.
int digit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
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
