#pragma once

#include <QStringView>

// True when every character of `text` is a hex digit, 0-9, A-F or a-f (so also
// for an empty text). Signs, blanks, "0x" and full-width digits are not.
inline bool isHexDigits(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

// True when every character of `text` is a decimal digit, 0-9 (so also for an empty text).
inline bool isDecimalDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
