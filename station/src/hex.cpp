#include "station/hex.h"

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// Value of one hexadecimal digit of either case, or -1.
int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString bytesToHex(const unsigned char *bytes, int start, int count)
{
    QString text;
    if (count <= 0)
        return text;
    text.reserve(2 * count);
    for (int i = start; i < start + count; ++i) {
        text.append(QLatin1Char(hexDigits[bytes[i] >> 4]));
        text.append(QLatin1Char(hexDigits[bytes[i] & 0x0F]));
    }
    return text;
}

void hexToBytes(const QString &text, unsigned char *out, int count)
{
    const int length = text.size();
    for (int i = 0; i < count; ++i) {
        const int pos = 2 * i;
        int value = 0;
        if (pos < length) {
            // A pair, or a lone digit at the very end; anything else in it
            // (signs, blanks, other letters) makes the whole byte 0.
            const int high = digitValue(text.at(pos));
            if (pos + 1 < length) {
                const int low = digitValue(text.at(pos + 1));
                value = (high < 0 || low < 0) ? 0 : high * 16 + low;
            } else {
                value = high < 0 ? 0 : high;
            }
        }
        out[i] = static_cast<unsigned char>(value);
    }
}
