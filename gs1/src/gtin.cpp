// GTIN-14 beside SGTIN, and lists counted by serial.
#include "fields.h"

namespace gs1 {

using namespace detail;

char gtinCheckDigit(std::string_view first13)
{
    // parseDigits() serves here as a digit test, and its value is not used. The refusal below
    // returns the character code 0, not the digit '0'.
    uint64_t unused;
    if (first13.size() != 13 || !parseDigits(first13, unused))
        return 0;
    // Weights 3 and 1 alternate from the rightmost digit, which weighs 3.
    int sum = 0;
    // For 8061414112345 the weighted sum is 102, so the check digit is 10 - 2 = 8.
    for (size_t i = 0; i < 13; ++i)
        sum += (first13[12 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

Status sgtinFromGtin(std::string_view gtin, int prefixDigits, uint64_t serial, unsigned filter, Identity &out)
{
    Status status;
    uint64_t unused;
    if (gtin.size() != 14) {
        status.error = "a GTIN-14 has 14 digits, not " + std::to_string(gtin.size());
        return status;
    }
    if (!parseDigits(gtin, unused)) {
        status.error = "GTIN '" + std::string(gtin) + "' is not all digits";
        return status;
    }
    // The digits are already checked, so this cannot be the 0 that stands for bad input.
    const char check = gtinCheckDigit(gtin.substr(0, 13));
    if (gtin[13] != check) {
        status.error = "the check digit of GTIN " + std::string(gtin) + " is " + gtin[13] + ", it should be " + check;
        return status;
    }
    // Must come before the cast and the substr() calls below: it limits the length to 6 to 12, so
    // `12 - length` cannot wrap around.
    if (!partitionFor(Scheme::Sgtin96, prefixDigits)) {
        status.error = "a company prefix of " + std::to_string(prefixDigits) +
                       " digits has no partition (SGTIN-96 takes 6 to 12)";
        return status;
    }
    // GTIN-14: indicator, company prefix, item reference, check digit. The SGTIN keeps the
    // indicator in front of the item reference and drops the check digit.
    const auto length = static_cast<size_t>(prefixDigits);
    // With a 7-digit prefix, 80614141123458 splits into indicator 8, prefix 0614141, item 12345
    // and check digit 8, so the reference is 812345. With a 12-digit prefix no item digits remain
    // and the reference is the indicator alone.
    Identity id;
    id.scheme = Scheme::Sgtin96;
    id.filter = filter;
    id.companyPrefix = std::string(gtin.substr(1, length));
    id.reference = gtin[0] + std::string(gtin.substr(1 + length, 12 - length));
    id.serial = serial;
    Fields f;
    // The GTIN's parts have the right lengths by now, so what can still be refused is the filter
    // or the serial.
    if (!toFields(id, f, status.error))
        return status;
    status.warning = filterWarning(f);
    out = std::move(id);
    return status;
}

std::string gtinOf(const Identity &sgtin)
{
    Fields f;
    std::string why;
    // Passing toFields() means the reference has 13 minus the prefix length digits, at least one.
    // So the pieces below add up to 13 digits, as gtinCheckDigit() needs. A bad filter or serial
    // also gives an empty result, though neither appears in a GTIN.
    if (sgtin.scheme != Scheme::Sgtin96 || !toFields(sgtin, f, why))
        return {};
    std::string gtin = sgtin.reference.substr(0, 1) + sgtin.companyPrefix + sgtin.reference.substr(1);
    return gtin + gtinCheckDigit(gtin);
}

Status checkSeries(const Identity &first, uint64_t count, Epc &firstEpc)
{
    Status status;
    // An unknown scheme gets the SGTIN-96 row here, passes the serial test, and is then refused by
    // encode().
    const SchemeInfo &s = schemeInfo(first.scheme);
    if (s.serialBits == 0) {
        status.error = std::string(s.name) + " has no serial to count";
        return status;
    }
    Epc epc{};
    // Besides checking the identity, this carries the warning for a reserved filter through to the
    // caller.
    status = encode(first, epc);
    if (!status.ok())
        return status;
    // Compares distances, because first.serial + count could overflow. encode() has ensured that
    // the right side does not wrap, and a count of 0 is let through first because count - 1 would.
    // From serial 274,877,906,940 a list of 4 fits and one of 5 is refused.
    if (count > 0 && count - 1 > MaxSerial - first.serial) {
        status.error = "a list of " + std::to_string(count) + " from serial " + std::to_string(first.serial) +
                       " runs past the 38-bit serial field of " + s.name + ": at most " +
                       std::to_string(MaxSerial - first.serial + 1) + " fit (largest serial " +
                       std::to_string(MaxSerial) + ")";
        return status;
    }
    firstEpc = epc;
    return status;
}

// Looks at the header and the serial alone, so `epc` must point to 12 bytes that encode() or
// decode() would accept. generateSeries() can ignore the result because checkSeries() has already
// ruled out an overrun.
bool nextSerial(uint8_t *epc)
{
    if (!epc)
        return false;
    const SchemeInfo *s = schemeOfHeader(epc[0]);
    if (!s || s->serialBits != SerialBits)
        return false;
    // The serial is the low 38 bits of the last 8 bytes; below its maximum, adding one to those
    // 8 bytes carries no further than the serial.
    uint64_t low = 0;
    for (size_t i = 4; i < EpcBytes; ++i)
        low = low << 8 | epc[i];
    // At the maximum, the carry would run into the reference and name another item.
    if ((low & MaxSerial) == MaxSerial)
        return false;
    ++low;
    // Writes bytes 11 down to 4, lowest first. The bits above the serial go back unchanged: an
    // ending of 1A85 (6789) becomes 1A86.
    for (size_t i = EpcBytes; i-- > 4; low >>= 8)
        epc[i] = static_cast<uint8_t>(low);
    return true;
}

} // namespace gs1
