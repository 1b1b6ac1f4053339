// The one encoder and the one decoder of the 96 bits, driven by the scheme tables.
#include "fields.h"

#include <cstdio>

namespace gs1 {
namespace detail {

namespace {

// These three fields fill the first 14 bits in each scheme, so the company prefix starts at bit
// 14, inside byte 1.
constexpr int HeaderBits = 8, FilterBits = 3, PartitionBits = 3;

// Most significant bit first, as the EPC bank holds them.
void putBits(uint8_t *bytes, int offset, int width, uint64_t value)
{
    // Each bit is cleared as well as set, so what the bytes held before does not matter. Bits of
    // `value` above `width` are dropped silently, so ranges must be checked beforehand. Filter 3
    // at offset 8 clears bit 8 and sets bits 9 and 10, which makes byte 1 0x60 so far.
    for (int i = 0; i < width; ++i) {
        const int bit = offset + i;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((value >> (width - 1 - i)) & 1u)
            bytes[bit / 8] |= mask;
        else
            bytes[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

// A field of 1 to 40 bits spans at most 6 bytes, so the bytes it touches fit in 64 bits. Byte-wise,
// as a table view decodes every row it shows.
uint64_t getBits(const uint8_t *bytes, int offset, int width)
{
    const int first = offset / 8, last = (offset + width - 1) / 8;
    uint64_t value = 0;
    for (int i = first; i <= last; ++i)
        value = value << 8 | bytes[i];
    // The shift drops the bits after the field, the mask those before it. A 24-bit prefix at
    // offset 14 lies in bytes 1 to 4: 74 25 7B F7 shifted right by 2 and masked to 24 bits is
    // 0x095EFD, or 614141.
    value >>= (last + 1) * 8 - (offset + width);
    return value & ((uint64_t{1} << width) - 1);
}

// Zero digits give 1, so a field without digits can hold nothing but 0.
uint64_t powerOfTen(int digits)
{
    uint64_t p = 1;
    while (digits-- > 0)
        p *= 10;
    return p;
}

std::string hexByte(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

} // namespace

// Relies on toFields() having checked the ranges. Each `at +=` steps over the field before, so the
// order of the calls is the layout. The widths add up to 96 bits (14 + 44 + 38, or 14 + 58 + 24),
// so every bit of `out` gets written.
void packFields(const Fields &f, uint8_t *out)
{
    const Partition &p = *f.partition;
    int at = 0;
    putBits(out, at, HeaderBits, f.scheme->header);
    putBits(out, at += HeaderBits, FilterBits, f.filter);
    putBits(out, at += FilterBits, PartitionBits, p.value);
    putBits(out, at += PartitionBits, p.prefixBits, f.prefix);
    putBits(out, at += p.prefixBits, p.referenceBits, f.reference);
    at += p.referenceBits;
    if (f.scheme->serialBits)
        putBits(out, at, f.scheme->serialBits, f.serial);
    else
        putBits(out, at, f.scheme->zeroBits, 0);
}

// Each check guards the step after it: the size before any byte is read, the header before the
// table is picked, the partition before it indexes a row. `out` is filled in at the end, so a
// refusal leaves it alone.
bool unpackFields(const uint8_t *bytes, size_t size, Fields &out, std::string *why)
{
    if (!bytes || size != EpcBytes) {
        if (why)
            *why = "an EPC-96 has 12 bytes, not " + std::to_string(bytes ? size : 0);
        return false;
    }
    const SchemeInfo *s = schemeOfHeader(bytes[0]);
    if (!s) {
        if (why)
            *why = "header " + hexByte(bytes[0]) + " is none of SGTIN-96 (0x30), SSCC-96 (0x31), GRAI-96 (0x33)";
        return false;
    }
    int at = HeaderBits;
    const auto filter = static_cast<unsigned>(getBits(bytes, at, FilterBits));
    const auto partition = static_cast<unsigned>(getBits(bytes, at += FilterBits, PartitionBits));
    // Three bits can say 7, but the rows run from 0 to 6.
    if (partition >= sizeof s->partitions / sizeof s->partitions[0]) {
        if (why)
            *why = "partition " + std::to_string(partition) + " does not exist in " + s->name;
        return false;
    }
    const Partition &p = s->partitions[partition];
    const uint64_t prefix = getBits(bytes, at += PartitionBits, p.prefixBits);
    const uint64_t reference = getBits(bytes, at += p.prefixBits, p.referenceBits);
    at += p.referenceBits;
    // The field has room for more than its digits: 24 bits reach 16,777,215, while 7 digits stop
    // at 9,999,999. Without this check zeroPadded() would cut off the leading digit and yield a
    // different prefix.
    if (prefix >= powerOfTen(p.prefixDigits)) {
        if (why)
            *why = "company prefix " + std::to_string(prefix) + " has more than the " +
                   std::to_string(p.prefixDigits) + " digits of partition " + std::to_string(partition);
        return false;
    }
    // For a GRAI-96 with a 12-digit prefix the limit is 1, so its 4 reference bits must be zero.
    if (reference >= powerOfTen(p.referenceDigits)) {
        if (why)
            *why = std::string(s->referenceName) + " " + std::to_string(reference) + " has more than the " +
                   std::to_string(p.referenceDigits) + " digits of partition " + std::to_string(partition);
        return false;
    }
    uint64_t serial = 0;
    if (s->serialBits) {
        serial = getBits(bytes, at, s->serialBits);
    } else if (getBits(bytes, at, s->zeroBits) != 0) {
        if (why)
            *why = "the last " + std::to_string(s->zeroBits) + " bits of an " + s->name + " must be zero";
        return false;
    }
    out.scheme = s;
    // Points into the static scheme tables, so the fields stay valid after this call returns.
    out.partition = &p;
    out.filter = filter;
    out.prefix = prefix;
    out.reference = reference;
    out.serial = serial;
    return true;
}

} // namespace detail

using namespace detail;

Status encode(const Identity &id, Epc &out)
{
    Status status;
    Fields f;
    // An empty `error` is what ok() tests, and toFields() writes to it just when it refuses.
    if (!toFields(id, f, status.error))
        return status;
    Epc epc{};
    packFields(f, epc.data());
    out = epc;
    status.warning = filterWarning(f);
    return status;
}

Status decode(const uint8_t *bytes, size_t size, Identity &out)
{
    Status status;
    Fields f;
    if (!unpackFields(bytes, size, f, &status.error))
        return status;
    out = toIdentity(f);
    status.warning = filterWarning(f);
    return status;
}

std::string toHex(const Epc &epc)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * EpcBytes);
    for (uint8_t b : epc) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Checks the spelling alone: any 24 hex digits pass, whatever their header. decode() judges the
// content.
Status parseHex(std::string_view text, Epc &out)
{
    Status status;
    if (text.size() != 2 * EpcBytes) {
        status.error = "an EPC-96 is 24 hex digits, not " + std::to_string(text.size()) + " characters";
        return status;
    }
    Epc epc{};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else {
            status.error = "character " + std::to_string(i + 1) + " of the EPC is not a hex digit";
            return status;
        }
        // The first digit of a pair lands in the low half and the second pushes it up: '7' then
        // '4' gives 0x07, then 0x74. This needs `epc` to start zeroed.
        epc[i / 2] = static_cast<uint8_t>(epc[i / 2] << 4 | v);
    }
    out = epc;
    return status;
}

} // namespace gs1
