// Inside the module: the scheme tables and an identity as numbers, the form the encoder, the
// decoder and the URI printer share.
#pragma once

#include "gs1/epc.h"

#include <string>

namespace gs1 {
namespace detail {

struct SchemeInfo {
    Scheme scheme;
    uint8_t header;
    const char *name;          // in messages: "SGTIN-96"
    const char *tagName;       // urn:epc:tag:<tagName>:
    const char *idName;        // urn:epc:id:<idName>:
    const char *referenceName; // in messages
    uint8_t serialBits;        // 38, or 0 for none
    uint8_t zeroBits;          // bits after the reference that must be zero
    uint8_t reservedFilters;   // bit f set: filter value f is reserved
    Partition partitions[7];   // by partition value
};

const SchemeInfo &schemeInfo(Scheme scheme);
// The scheme of a header byte, or nullptr.
const SchemeInfo *schemeOfHeader(uint8_t header);
// The scheme whose tag URI name (tag == true) or pure-identity name is `name`, or nullptr.
const SchemeInfo *schemeOfUriName(std::string_view name, bool tag);

// An identity as numbers; digit counts come from the partition.
struct Fields {
    const SchemeInfo *scheme = nullptr;
    const Partition *partition = nullptr;
    unsigned filter = 0;
    uint64_t prefix = 0;
    uint64_t reference = 0;
    uint64_t serial = 0;
};

// Checks an identity and turns it into numbers; false with the reason in `why`.
bool toFields(const Identity &id, Fields &out, std::string &why);
Identity toIdentity(const Fields &f);

// The 96 bits of checked fields.
void packFields(const Fields &f, uint8_t *out);
// Reads 12 bytes; false when they are no identity here. `why` (may be null) gets the reason,
// so that a caller that only wants to know pays for no message.
bool unpackFields(const uint8_t *bytes, size_t size, Fields &out, std::string *why);

// The refusal of a serial too large for the field.
std::string serialBeyond(std::string_view serial, const SchemeInfo &s);

// The warning for a reserved filter value, or empty.
std::string filterWarning(const Fields &f);

// Prints a URI of checked fields into `out`, which holds at least MaxUriLength characters; returns
// its length.
size_t printUri(const Fields &f, UriKind kind, char *out);

// Value of `digits` decimal digits; false for anything that is not all digits or longer than 19.
bool parseDigits(std::string_view digits, uint64_t &value);

} // namespace detail
} // namespace gs1
