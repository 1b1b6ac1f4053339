/*
 * Makes the text values an EPCIS event carries out of raw journal data: EPC URIs, event IDs, read
 * points, UTC times and zone offsets. The functions keep no state between calls beyond constants,
 * so they can be called in any order. Both kinds of event ID hash a name under one shared
 * namespace, so the same journal row gives the same ID at each export. Input that cannot be
 * expressed is reported by an empty string or false, and callers have to test for it.
 */
#include "epcis/epcisevent.h"

#include <gs1/epc.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <vector>

namespace Epcis {

namespace {

const QString bizStepPrefix = QStringLiteral("urn:epcglobal:cbv:bizstep:");
const QString dispositionPrefix = QStringLiteral("urn:epcglobal:cbv:disp:");
// The web forms the JSON-LD context expands the bare words to.
const QString bizStepWebPrefix = QStringLiteral("https://ref.gs1.org/cbv/BizStep-");
const QString dispositionWebPrefix = QStringLiteral("https://ref.gs1.org/cbv/Disp-");

// The namespace of this project's event IDs.
const QUuid eventIdNamespace(QStringLiteral("19f1016e-c06c-4c5a-a051-400470f85730"));

// SHA-1 of a short message, for the name-based UUIDs: an export makes one per event, and a hash object of the
// library costs more than the hash itself.
void sha1(const unsigned char *message, size_t size, unsigned char digest[20])
{
    quint32 h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    auto rotl = [](quint32 x, int n) { return (x << n) | (x >> (32 - n)); };
    auto block = [&](const unsigned char *b) {
        quint32 w[80];
        // Shifts read each word high byte first, so the result does not depend on the host's byte
        // order or on the message's alignment.
        for (int i = 0; i < 16; ++i)
            w[i] = quint32(b[4 * i]) << 24 | quint32(b[4 * i + 1]) << 16 | quint32(b[4 * i + 2]) << 8 | b[4 * i + 3];
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        quint32 a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
        // Every register takes its neighbour's old value, so t is worked out first and the
        // assignments run from e up to a; another order would copy values already replaced.
        auto step = [&](quint32 f, quint32 k, int i) {
            const quint32 t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(bb, 30);
            bb = a;
            a = t;
        };
        for (int i = 0; i < 20; ++i)
            step((bb & c) | (~bb & d), 0x5A827999u, i);
        for (int i = 20; i < 40; ++i)
            step(bb ^ c ^ d, 0x6ED9EBA1u, i);
        for (int i = 40; i < 60; ++i)
            step((bb & c) | (bb & d) | (c & d), 0x8F1BBCDCu, i);
        for (int i = 60; i < 80; ++i)
            step(bb ^ c ^ d, 0xCA62C1D6u, i);
        // Added to the state rather than replacing it, which chains the blocks; the unsigned sums
        // wrap modulo 2^32, as SHA-1 requires.
        h[0] += a;
        h[1] += bb;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    };
    size_t done = 0;
    for (; size - done >= 64; done += 64)
        block(message + done);
    // The rest, the 1 bit, zeros and the length in bits: one block or two.
    unsigned char tail[128] = {};
    const size_t rest = size - done;
    std::memcpy(tail, message + done, rest);
    tail[rest] = 0x80;
    // The 9 is the 0x80 byte plus eight bytes of length. A rest of 55 just fills one block; 56
    // needs 65 bytes and so takes two.
    const size_t tailSize = rest + 9 <= 64 ? 64 : 128;
    const quint64 bits = quint64(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = (unsigned char)(bits >> (8 * i));
    for (size_t at = 0; at < tailSize; at += 64)
        block(tail + at);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = (unsigned char)(h[i] >> (24 - 8 * j));
}

// Writes exactly two characters and no terminator; the value must be 0 to 99, so 7 gives "07".
void twoDigits(char *out, int value)
{
    out[0] = char('0' + value / 10);
    out[1] = char('0' + value % 10);
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString bizStepUri(const QString &word)
{
    return bizStepPrefix + word;
}

QString dispositionUri(const QString &word)
{
    return dispositionPrefix + word;
}

QString cbvWord(const QString &value)
{
    // No prefix here begins another, so at most one matches. A bare word or a foreign URI comes
    // back unchanged.
    for (const QString &prefix : {bizStepPrefix, dispositionPrefix, bizStepWebPrefix, dispositionWebPrefix}) {
        if (value.startsWith(prefix))
            return value.mid(prefix.size());
    }
    return value;
}

Format formatForPath(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? Format::Xml : Format::JsonLd;
}

bool Event::operator==(const Event &o) const
{
    // A field added to Event has to join this chain, or events that differ only in it compare
    // equal.
    return eventId == o.eventId && eventTime == o.eventTime && offsetSeconds == o.offsetSeconds && epc == o.epc
           && tid == o.tid && lock == o.lock && readPoint == o.readPoint && bizLocation == o.bizLocation && action == o.action
           && bizStep == o.bizStep && disposition == o.disposition && writtenBy == o.writtenBy
           && listName == o.listName && gtin == o.gtin && serial == o.serial && serialSource == o.serialSource
           && scanText == o.scanText && otherAis == o.otherAis && lotNumber == o.lotNumber
           && expiryDate == o.expiryDate;
}

QString epcUri(const QString &hex)
{
    // Longer than any EPC a Gen2 tag holds (496 bits): refused.
    if (hex.isEmpty() || hex.size() % 2 != 0 || hex.size() > 124)
        return QString();
    // Room for the 124 digits admitted above, two to a byte: the size check is also what keeps the
    // loop inside this array, so change both together.
    uint8_t bytes[62];
    const int size = int(hex.size() / 2);
    for (int i = 0; i < size; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return QString();
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    char uri[gs1::MaxUriLength];
    const size_t length = gs1::writePureIdentityUri(bytes, size_t(size), uri, sizeof uri);
    // Zero means no pure identity URI was written, and the bytes go out raw with their length in
    // bits: 24 digits give "urn:epc:raw:96.x" and the digits in upper case, so the case of the
    // input does not matter.
    if (length > 0)
        return QString::fromLatin1(uri, qsizetype(length));
    return QStringLiteral("urn:epc:raw:%1.x%2").arg(size * 8).arg(hex.toUpper());
}

QString eventId(const QString &journalName, qint64 rowId)
{
    // Version 5 (RFC 4122): SHA-1 of the namespace's 16 bytes and the name in UTF-8, as QUuid::createUuidV5 makes it.
    static const QByteArray space = eventIdNamespace.toRfc4122();
    const QByteArray name = journalName.toUtf8();
    char number[24];
    // The slash and the longest 64-bit number take 21 characters and a terminator, so 24 are
    // enough. The count returned leaves out the terminator, which must not be hashed.
    const int digits = std::snprintf(number, sizeof number, "/%lld", static_cast<long long>(rowId));
    unsigned char stack[256];
    std::vector<unsigned char> heap;
    const size_t size = size_t(space.size()) + size_t(name.size()) + size_t(digits);
    unsigned char *message = stack;
    if (size > sizeof stack) {
        heap.resize(size);
        message = heap.data();
    }
    std::memcpy(message, space.constData(), size_t(space.size()));
    std::memcpy(message + space.size(), name.constData(), size_t(name.size()));
    std::memcpy(message + space.size() + name.size(), number, size_t(digits));
    unsigned char digest[20];
    sha1(message, size, digest);
    // Sets version 5 in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xA7 becomes 0x57, 0xE1 becomes 0xA1. The last four digest bytes are dropped.
    digest[6] = (unsigned char)((digest[6] & 0x0F) | 0x50);
    digest[8] = (unsigned char)((digest[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    char text[9 + 36];
    std::memcpy(text, "urn:uuid:", 9);
    char *out = text + 9;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = '-';
        *out++ = hex[digest[i] >> 4];
        *out++ = hex[digest[i] & 15];
    }
    return QString::fromLatin1(text, qsizetype(sizeof text));
}

QString handEventId(const QString &journalName, qint64 writeId)
{
    // The "/hand/" part keeps write 7 of a journal apart from its row 7, which eventId() names
    // with "/7" alone.
    const QString name = journalName + QStringLiteral("/hand/") + QString::number(writeId);
    return QStringLiteral("urn:uuid:") + QUuid::createUuidV5(eventIdNamespace, name).toString(QUuid::WithoutBraces);
}

QString stationReadPoint(const QString &station)
{
    // Percent-encoding leaves only ASCII, so Latin-1 loses nothing; "Dock 1" ends up as
    // "Dock%201".
    return QStringLiteral("urn:tagmill:station:") + QString::fromLatin1(QUrl::toPercentEncoding(station));
}

bool isUri(const QString &text)
{
    // Demands a scheme and something after it, so "dock/1" is refused; the length is tested first
    // to spare the pattern overlong text.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:[^\\s\\x00-\\x1f\\x7f]+$"));
    return text.size() <= 2048 && form.match(text).hasMatch() && QUrl(text, QUrl::StrictMode).isValid();
}

QString timeText(const QDateTime &utc)
{
    const qint64 ms = utc.toMSecsSinceEpoch();
    // Years 0001 to 9999 by hand, one event at a time; any other the library's way.
    const qint64 first = -62135596800000LL, last = 253402300799999LL;
    if (!utc.isValid() || ms < first || ms > last)
        return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    qint64 days = ms / 86400000;
    qint64 inDay = ms % 86400000;
    // Division truncates towards zero, so times before 1970 need a step back: -1 ms gives day 0
    // and -1, corrected to day -1 and 86399999, the last millisecond of 1969.
    if (inDay < 0) {
        inDay += 86400000;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const qint64 z = days + 719468;
    // Eras are 400 years of 146097 days, counted from 1 March of year 0. Day 0 of 1970 has z =
    // 719468, which gives era 4 and doe 135080.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: 135080 - 92 + 3 - 0 is 134991, so yoe is 369
    // and doy below is 306.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the year's end and lets 153 days per
    // five months fit. For doy 306, mp is 10, so the day is 1 and the month January.
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before, hence the added one:
    // 369 + 1600 + 1 = 1970.
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    char text[24];
    twoDigits(text, year / 100);
    twoDigits(text + 2, year % 100);
    text[4] = '-';
    twoDigits(text + 5, month);
    text[7] = '-';
    twoDigits(text + 8, day);
    text[10] = 'T';
    const int secs = int(inDay / 1000);
    twoDigits(text + 11, secs / 3600);
    text[13] = ':';
    twoDigits(text + 14, secs / 60 % 60);
    text[16] = ':';
    twoDigits(text + 17, secs % 60);
    text[19] = '.';
    const int milli = int(inDay % 1000);
    text[20] = char('0' + milli / 100);
    twoDigits(text + 21, milli % 100);
    text[23] = 'Z';
    return QString::fromLatin1(text, 24);
}

QString offsetText(int seconds)
{
    // The sign is written separately, so the parts must come from the absolute value: -19800 gives
    // 330 minutes and "-05:30". Seconds short of a whole minute are dropped.
    const int minutes = qAbs(seconds) / 60;
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60,
                                   minutes % 60);
    return QString::fromLatin1(text, size);
}

bool parseOffset(const QString &text, int &seconds)
{
    static const QRegularExpression form(QStringLiteral("^([+-])(\\d\\d):(\\d\\d)$"));
    const QRegularExpressionMatch m = form.match(text);
    // Hours stop at 14, with any minutes up to 59. On failure the caller's seconds keep their old
    // value.
    if (!m.hasMatch() || m.captured(2).toInt() > 14 || m.captured(3).toInt() > 59)
        return false;
    // The sign applies to hours and minutes together: "-05:30" is -(18000 + 1800) = -19800, the
    // reverse of offsetText().
    seconds = (m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60) * (m.captured(1) == QLatin1String("-") ? -1 : 1);
    return true;
}

} // namespace Epcis
