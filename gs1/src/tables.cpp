// The schemes as data: one partition table each, and the checks that turn an identity's digit
// strings into the numbers the encoder and the printer use.
#include "fields.h"

#include <algorithm>

namespace gs1 {
namespace detail {

namespace {

// EPC Tag Data Standard, the partition tables of SGTIN, SSCC and GRAI. The filter values
// reserved there: SGTIN 3 and 5, SSCC 3 to 7, GRAI 1 to 7.
const SchemeInfo schemes[] = {
    {Scheme::Sgtin96, 0x30, "SGTIN-96", "sgtin-96", "sgtin", "indicator and item reference", 38, 0,
     (1u << 3) | (1u << 5),
     {{0, 40, 12, 4, 1},
      {1, 37, 11, 7, 2},
      {2, 34, 10, 10, 3},
      {3, 30, 9, 14, 4},
      {4, 27, 8, 17, 5},
      {5, 24, 7, 20, 6},
      {6, 20, 6, 24, 7}}},
    {Scheme::Sscc96, 0x31, "SSCC-96", "sscc-96", "sscc", "extension and serial reference", 0, 24, 0xF8,
     {{0, 40, 12, 18, 5},
      {1, 37, 11, 21, 6},
      {2, 34, 10, 24, 7},
      {3, 30, 9, 28, 8},
      {4, 27, 8, 31, 9},
      {5, 24, 7, 34, 10},
      {6, 20, 6, 38, 11}}},
    {Scheme::Grai96, 0x33, "GRAI-96", "grai-96", "grai", "asset type", 38, 0, 0xFE,
     {{0, 40, 12, 4, 0},
      {1, 37, 11, 7, 1},
      {2, 34, 10, 10, 2},
      {3, 30, 9, 14, 3},
      {4, 27, 8, 17, 4},
      {5, 24, 7, 20, 5},
      {6, 20, 6, 24, 6}}},
};

// An empty string passes, as the empty GRAI asset type beside a 12-digit prefix needs. An empty
// company prefix is caught by the partition lookup instead.
bool allDigits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fills from the right, so 614141 in 7 digits gives 0614141, and 0 digits give an empty string.
// Digits that do not fit are lost, so the value must already be below the matching power of ten.
std::string zeroPadded(uint64_t value, int digits)
{
    std::string s(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        s[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    return s;
}

} // namespace

// An unknown value falls back to the SGTIN-96 row, so callers that must tell the difference test
// the scheme themselves.
const SchemeInfo &schemeInfo(Scheme scheme)
{
    for (const SchemeInfo &s : schemes)
        if (s.scheme == scheme)
            return s;
    return schemes[0];
}

const SchemeInfo *schemeOfHeader(uint8_t header)
{
    for (const SchemeInfo &s : schemes)
        if (s.header == header)
            return &s;
    return nullptr;
}

// The two names are not interchangeable: sgtin-96 matches with `tag` set, sgtin without it. Case
// matters.
const SchemeInfo *schemeOfUriName(std::string_view name, bool tag)
{
    for (const SchemeInfo &s : schemes)
        if (name == (tag ? s.tagName : s.idName))
            return &s;
    return nullptr;
}

bool parseDigits(std::string_view digits, uint64_t &value)
{
    // 19 digits reach 9,999,999,999,999,999,999, which is below 2^64, while 20 digits could
    // overflow. The limit counts leading zeros too. An empty string is accepted with the value 0.
    if (digits.size() > 19 || !allDigits(digits))
        return false;
    value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return true;
}

// The single gate from digit strings to numbers: encoding, both GTIN conversions, URI parsing and
// URI printing pass through it, so they refuse the same identities. On refusal `out` is untouched;
// on success `why` is, which lets callers pass status.error directly.
bool toFields(const Identity &id, Fields &out, std::string &why)
{
    // An enum variable can hold a value outside its list. This has to precede schemeInfo(), which
    // would treat such a value as SGTIN-96.
    if (id.scheme != Scheme::Sgtin96 && id.scheme != Scheme::Sscc96 && id.scheme != Scheme::Grai96) {
        why = "unknown scheme";
        return false;
    }
    const SchemeInfo &s = schemeInfo(id.scheme);
    const std::string name = s.name;
    if (id.filter > 7) {
        why = "filter " + std::to_string(id.filter) + " is not 0 to 7";
        return false;
    }
    if (!allDigits(id.companyPrefix)) {
        why = "company prefix '" + id.companyPrefix + "' is not all digits";
        return false;
    }
    // The cap keeps an enormous length from wrapping, in the cast to int, to a number that has a
    // partition. 99 matches no row, so such a prefix is still refused.
    const Partition *p = partitionFor(id.scheme, static_cast<int>(std::min<size_t>(id.companyPrefix.size(), 99)));
    if (!p) {
        why = "a company prefix of " + std::to_string(id.companyPrefix.size()) + " digits has no partition (" +
              name + " takes 6 to 12)";
        return false;
    }
    if (!allDigits(id.reference)) {
        why = std::string("the ") + s.referenceName + " '" + id.reference + "' is not all digits";
        return false;
    }
    // The exact length also settles the numeric range, as each row has enough bits for its digits:
    // 7 digits stay below 2^24, 12 digits below 2^40. That is why packFields() needs no further
    // check.
    if (id.reference.size() != p->referenceDigits) {
        why = std::string("the ") + s.referenceName + " must have " + std::to_string(p->referenceDigits) +
              " digits beside a " + std::to_string(p->prefixDigits) + "-digit company prefix, not " +
              std::to_string(id.reference.size());
        return false;
    }
    // Refused rather than ignored, since the serial would be lost in the 96 bits.
    if (s.serialBits == 0 && id.serial != 0) {
        why = name + " has no serial field beside its " + s.referenceName;
        return false;
    }
    if (s.serialBits != 0 && id.serial > MaxSerial) {
        why = serialBeyond(std::to_string(id.serial), s);
        return false;
    }
    Fields f;
    f.scheme = &s;
    f.partition = p;
    f.filter = id.filter;
    // The results can be ignored: both strings are known to be digits, 12 at most. The leading
    // zeros vanish here (0614141 becomes 614141), and toIdentity() restores them from the
    // partition's digit counts.
    parseDigits(id.companyPrefix, f.prefix);
    parseDigits(id.reference, f.reference);
    f.serial = id.serial;
    out = f;
    return true;
}

// The reverse of toFields(), for fields that unpackFields() has checked.
Identity toIdentity(const Fields &f)
{
    Identity id;
    id.scheme = f.scheme->scheme;
    id.filter = f.filter;
    id.companyPrefix = zeroPadded(f.prefix, f.partition->prefixDigits);
    id.reference = zeroPadded(f.reference, f.partition->referenceDigits);
    id.serial = f.serial;
    return id;
}

// Takes the serial as text because one from a URI may be too long for 64 bits.
std::string serialBeyond(std::string_view serial, const SchemeInfo &s)
{
    return "serial " + std::string(serial) + " is beyond the 38-bit serial field of " + s.name + " (largest " +
           std::to_string(MaxSerial) + ")";
}

std::string filterWarning(const Fields &f)
{
    // The mask has one bit per filter value from 0 to 7. For SGTIN-96 it is 0x28, so filter 3 (bit
    // value 8) gives a warning and filter 1 (bit value 2) none.
    if (!(f.scheme->reservedFilters & (1u << f.filter)))
        return {};
    return "filter value " + std::to_string(f.filter) + " is reserved for " + f.scheme->name;
}

} // namespace detail

const Partition *partitionFor(Scheme scheme, int prefixDigits)
{
    // Without this test, schemeInfo() would hand out SGTIN-96 rows for an unknown scheme.
    if (scheme != Scheme::Sgtin96 && scheme != Scheme::Sscc96 && scheme != Scheme::Grai96)
        return nullptr;
    // A 7-digit SSCC-96 prefix finds the row with partition 5, 24 prefix bits and a 34-bit
    // reference of 10 digits. The pointer refers to static data and needs no freeing.
    for (const Partition &p : detail::schemeInfo(scheme).partitions)
        if (p.prefixDigits == prefixDigits)
            return &p;
    return nullptr;
}

} // namespace gs1
