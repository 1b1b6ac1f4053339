#pragma once
// GS1 identities in 96-bit EPCs (EPC Tag Data Standard): SGTIN-96, SSCC-96 and GRAI-96.
//
// One identity has four spellings, all handled here:
//   - 12 bytes (24 hex digits):        3074257BF7194E4000001A85
//   - the tag URI (with the filter):   urn:epc:tag:sgtin-96:3.0614141.812345.6789
//   - the pure-identity URI:           urn:epc:id:sgtin:0614141.812345.6789
//   - for SGTIN, a GTIN-14 and a serial with the company prefix length: 80614141123458, 6789, 7
//
// Layout of the 96 bits, most significant first:
//   header 8 | filter 3 | partition 3 | company prefix | reference | serial 38   (SGTIN-96, GRAI-96)
//   header 8 | filter 3 | partition 3 | company prefix | reference | 24 zero bits (SSCC-96)
// The partition gives the bits and digits of the company prefix and the reference; the prefix and
// the reference together always take 44 bits (SGTIN, GRAI) or 58 bits (SSCC).
//
// Nothing here throws (beyond std::bad_alloc) or keeps state; every function may be called from
// any thread. What is refused comes back as a Status whose message says why.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gs1 {

enum class Scheme : uint8_t {
    Sgtin96, // header 0x30
    Sscc96,  // header 0x31
    Grai96,  // header 0x33
};

constexpr size_t EpcBytes = 12;
using Epc = std::array<uint8_t, EpcBytes>;

// The SGTIN-96 and GRAI-96 serial field: 38 bits.
constexpr int SerialBits = 38;
constexpr uint64_t MaxSerial = (uint64_t{1} << SerialBits) - 1; // 274,877,906,943

// Longest URI printed here (an SGTIN-96 tag URI with a 12-digit serial), for a caller's buffer.
constexpr size_t MaxUriLength = 50;

// One row of a scheme's partition table.
struct Partition {
    uint8_t value;           // the 3-bit partition field
    uint8_t prefixBits;      // company prefix
    uint8_t prefixDigits;
    uint8_t referenceBits;   // SGTIN: indicator + item reference; SSCC: extension + serial reference;
    uint8_t referenceDigits; // GRAI: asset type (no digits with a 12-digit prefix)
};

// The partition of a scheme for a company prefix of `prefixDigits` digits; nullptr when there is
// none (the tables hold 6 to 12 digits).
const Partition *partitionFor(Scheme scheme, int prefixDigits);

// A GS1 identity as the URIs spell it. Digit strings keep their leading zeros: their lengths pick
// the partition.
struct Identity {
    Scheme scheme = Scheme::Sgtin96;
    unsigned filter = 0;       // 0 to 7
    std::string companyPrefix; // 6 to 12 digits
    std::string reference;     // the digits the partition gives: 13 - prefix (SGTIN, the indicator
                               // digit first), 17 - prefix (SSCC, the extension digit first),
                               // 12 - prefix (GRAI asset type, may be empty)
    uint64_t serial = 0;       // SGTIN, GRAI: 0 to MaxSerial; SSCC: has none, must be 0

    bool operator==(const Identity &o) const
    {
        return scheme == o.scheme && filter == o.filter && companyPrefix == o.companyPrefix &&
               reference == o.reference && serial == o.serial;
    }
    bool operator!=(const Identity &o) const { return !(*this == o); }
};

// The outcome of a call that may refuse. `error` says why it was refused (empty: accepted);
// `warning` flags something accepted but doubtful (a reserved filter value).
struct Status {
    std::string error;
    std::string warning;

    bool ok() const { return error.empty(); }
};

// ---- The 96 bits ----

// Encodes `id`; refused for a filter above 7, a prefix length with no partition, fields of the wrong
// length or not all digits, a serial beyond the 38-bit field. `out` is written only when accepted.
Status encode(const Identity &id, Epc &out);

// Decodes `size` bytes (an EPC-96 has 12); refused for another size, a header no scheme here knows,
// partition 7, a field whose value has more digits than its partition allows, SSCC-96 bits after
// the serial reference that are not zero. `out` is written only when accepted.
Status decode(const uint8_t *bytes, size_t size, Identity &out);

// 24 upper-case hex digits.
std::string toHex(const Epc &epc);
// Exactly 24 hex digits of either case, nothing else.
Status parseHex(std::string_view text, Epc &out);

// ---- URIs ----

enum class UriKind : uint8_t { Tag, PureIdentity };

// urn:epc:tag:sgtin-96:F.PREFIX.REFERENCE.SERIAL, urn:epc:tag:sscc-96:F.PREFIX.REFERENCE,
// urn:epc:tag:grai-96:F.PREFIX.REFERENCE.SERIAL and their pure-identity forms urn:epc:id:sgtin:...,
// urn:epc:id:sscc:..., urn:epc:id:grai:... (no filter; `out.filter` is then 0). Refused unless
// encode() would take the result: a 96-bit serial is a number with no leading zeros. `kind`, when
// given, tells which form it was.
Status parseUri(std::string_view uri, Identity &out, UriKind *kind = nullptr);

// The URIs of an identity; empty when encode() refuses it.
std::string tagUri(const Identity &id);
std::string pureIdentityUri(const Identity &id);

// For a table cell: the pure-identity URI of `size` EPC bytes, written into `out` without a
// terminating zero. Returns its length, or 0 when decode() would refuse the bytes or the URI does
// not fit `capacity` (MaxUriLength always fits). Allocates nothing and builds no message.
size_t writePureIdentityUri(const uint8_t *bytes, size_t size, char *out, size_t capacity);

// ---- GTIN-14 (SGTIN) ----

// The check digit of the first 13 digits of a GTIN-14 ('0' to '9'); 0 when `first13` is not
// 13 digits.
char gtinCheckDigit(std::string_view first13);

// The SGTIN of GTIN-14 `gtin`, a serial and a filter, its company prefix `prefixDigits` long.
// Refused for a GTIN that is not 14 digits or whose check digit is wrong, and for whatever
// encode() refuses.
Status sgtinFromGtin(std::string_view gtin, int prefixDigits, uint64_t serial, unsigned filter, Identity &out);

// The GTIN-14 of an SGTIN, check digit included; empty for another scheme or an identity that
// encode() refuses.
std::string gtinOf(const Identity &sgtin);

// ---- Lists counted by serial (SGTIN-96, GRAI-96) ----

// Checks a whole list before anything is made: `count` EPCs whose serials run from first.serial
// up by one. Refused for SSCC-96 (no serial field), for whatever encode() refuses, and when the
// last serial would be beyond MaxSerial. When accepted, `firstEpc` holds the first EPC.
Status checkSeries(const Identity &first, uint64_t count, Epc &firstEpc);

// Adds one to the serial of 12 SGTIN-96 or GRAI-96 bytes in place. Returns false, leaving the
// bytes as they are, for another header or a serial already at MaxSerial.
bool nextSerial(uint8_t *epc);

// Calls sink(const Epc &) for each EPC of the list checkSeries() accepts, in order; nothing when
// it refuses.
template <class Sink>
Status generateSeries(const Identity &first, uint64_t count, Sink &&sink)
{
    Epc epc{};
    Status status = checkSeries(first, count, epc);
    if (!status.ok())
        return status;
    for (uint64_t i = 0; i < count; ++i) {
        if (i > 0)
            nextSerial(epc.data());
        sink(static_cast<const Epc &>(epc));
    }
    return status;
}

} // namespace gs1
