// The EPC URIs, parsed and printed here only:
//   urn:epc:tag:<scheme>-96:FILTER.PREFIX.REFERENCE[.SERIAL]
//   urn:epc:id:<scheme>:PREFIX.REFERENCE[.SERIAL]
#include "fields.h"

#include <vector>

namespace gs1 {
namespace detail {

namespace {

constexpr std::string_view TagStart = "urn:epc:tag:", IdStart = "urn:epc:id:";

// Appends to `out` with no bounds check and no terminating zero. The buffer must hold the whole
// URI, which MaxUriLength ensures for checked fields.
struct Writer {
    char *out;
    size_t length = 0;

    void text(std::string_view s)
    {
        for (char c : s)
            out[length++] = c;
    }
    void number(uint64_t value, int digits) // at least `digits` digits, zero-padded
    {
        // 20 digits are enough for any 64-bit value, and the padding asked for here is 12 at most.
        char reversed[20];
        int n = 0;
        // The digits come out lowest first, so 614141 is stored as 141416, padded to 1414160 and
        // copied backwards as 0614141. The loop runs at least once, so that 0 prints as "0".
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n < digits)
            reversed[n++] = '0';
        while (n > 0)
            out[length++] = reversed[--n];
    }
};

// Gives one part more than there are dots, empty parts included, so a missing field shows up as
// empty instead of shifting the others. The parts are views into the caller's text, which must
// outlive them.
std::vector<std::string_view> splitDots(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        s.remove_prefix(dot + 1);
    }
}

// A 96-bit serial: the decimal digits of a number below 2^38, no leading zeros.
bool parseSerial(std::string_view text, const SchemeInfo &s, uint64_t &serial, std::string &why)
{
    const std::string quoted = "serial '" + std::string(text) + "'";
    if (text.empty()) {
        why = "the serial is empty";
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            why = quoted + " is not a number, which " + s.name + " needs";
            return false;
        }
    }
    // A serial is kept as a number, so 0042 would be printed back as 42. A single "0" is fine.
    if (text.size() > 1 && text[0] == '0') {
        why = quoted + " has leading zeros, which " + s.name + " cannot keep";
        return false;
    }
    // The text is known to be digits, so parseDigits() can fail here just for more than 19 of
    // them; `serial` is then not looked at.
    if (!parseDigits(text, serial) || serial > MaxSerial) {
        why = serialBeyond(text, s);
        return false;
    }
    return true;
}

} // namespace

// The longest case is an SGTIN-96 tag URI: 12 characters of start, 8 of name, a colon, the filter,
// three dots, 13 digits of prefix and reference and 12 of serial make 50. A larger filter or
// serial would break that bound, so the fields must be checked ones.
size_t printUri(const Fields &f, UriKind kind, char *out)
{
    const SchemeInfo &s = *f.scheme;
    Writer w{out};
    if (kind == UriKind::Tag) {
        w.text(TagStart);
        w.text(s.tagName);
        w.text(":");
        w.number(f.filter, 1);
        w.text(".");
    } else {
        w.text(IdStart);
        w.text(s.idName);
        w.text(":");
    }
    w.number(f.prefix, f.partition->prefixDigits);
    w.text(".");
    // A reference of no digits (GRAI with a 12-digit prefix) leaves its field empty.
    if (f.partition->referenceDigits > 0)
        w.number(f.reference, f.partition->referenceDigits);
    // SSCC has no serial, so its URI ends after the reference without a trailing dot.
    if (s.serialBits) {
        w.text(".");
        w.number(f.serial, 1);
    }
    return w.length;
}

} // namespace detail

using namespace detail;

// Peels the URI from the left: start, scheme name, then the dotted fields. Spelling is judged here
// and in parseSerial(), lengths and digits in toFields(). `out` and `kind` are written after the
// last check, so a refusal changes neither.
Status parseUri(std::string_view uri, Identity &out, UriKind *kind)
{
    Status status;
    bool tag;
    if (uri.substr(0, TagStart.size()) == TagStart) {
        tag = true;
        uri.remove_prefix(TagStart.size());
    } else if (uri.substr(0, IdStart.size()) == IdStart) {
        tag = false;
        uri.remove_prefix(IdStart.size());
    } else {
        status.error = "not an EPC URI: it starts with neither urn:epc:tag: nor urn:epc:id:";
        return status;
    }
    const size_t colon = uri.find(':');
    // Without a colon there is no scheme name to look up, and the message below then quotes all
    // the remaining text.
    const SchemeInfo *s = colon == std::string_view::npos ? nullptr : schemeOfUriName(uri.substr(0, colon), tag);
    if (!s) {
        status.error = "unknown scheme '" + std::string(uri.substr(0, colon)) + "' (" +
                       (tag ? "sgtin-96, sscc-96 or grai-96" : "sgtin, sscc or grai") + ")";
        return status;
    }
    const std::vector<std::string_view> parts = splitDots(uri.substr(colon + 1));
    const size_t wanted = (tag ? 1 : 0) + 2 + (s->serialBits ? 1 : 0);
    // Has to come before any indexing of `parts`. An SGTIN tag URI needs 4 fields, an SSCC
    // pure-identity URI 2.
    if (parts.size() != wanted) {
        status.error = std::string(tag ? "a tag URI of " : "a pure-identity URI of ") + s->name + " has " +
                       std::to_string(wanted) + " fields separated by dots (" + (tag ? "filter, " : "") +
                       "company prefix, " + s->referenceName + (s->serialBits ? ", serial" : "") + "), not " +
                       std::to_string(parts.size());
        return status;
    }
    Identity id;
    id.scheme = s->scheme;
    size_t next = 0;
    if (tag) {
        const std::string_view filter = parts[next++];
        // Exactly one character, so "03" is refused although its value would be in range.
        if (filter.size() != 1 || filter[0] < '0' || filter[0] > '7') {
            status.error = "filter '" + std::string(filter) + "' is not 0 to 7";
            return status;
        }
        id.filter = static_cast<unsigned>(filter[0] - '0');
    }
    id.companyPrefix = std::string(parts[next++]);
    id.reference = std::string(parts[next++]);
    // Runs before toFields(), so a bad serial is reported ahead of a bad prefix or reference.
    if (s->serialBits && !parseSerial(parts[next], *s, id.serial, status.error))
        return status;
    Fields f;
    if (!toFields(id, f, status.error))
        return status;
    status.warning = filterWarning(f);
    out = std::move(id);
    if (kind)
        *kind = tag ? UriKind::Tag : UriKind::PureIdentity;
    return status;
}

namespace {

// The toFields() check is what lets printUri() write into a buffer of fixed size.
std::string printed(const Identity &id, UriKind kind)
{
    Fields f;
    std::string why;
    if (!toFields(id, f, why))
        return {};
    char text[MaxUriLength];
    // The text has no terminating zero, so the string is built from the returned length.
    return std::string(text, printUri(f, kind, text));
}

} // namespace

std::string tagUri(const Identity &id)
{
    return printed(id, UriKind::Tag);
}

std::string pureIdentityUri(const Identity &id)
{
    return printed(id, UriKind::PureIdentity);
}

size_t writePureIdentityUri(const uint8_t *bytes, size_t size, char *out, size_t capacity)
{
    Fields f;
    // Goes from the bytes to Fields to text without an Identity, whose strings could allocate. The
    // null reason keeps unpackFields() from building a message.
    if (!out || !unpackFields(bytes, size, f, nullptr))
        return 0;
    // Printed into a local buffer first, so that a URI too long for `capacity` leaves `out`
    // untouched rather than half written.
    char text[MaxUriLength];
    const size_t length = printUri(f, UriKind::PureIdentity, text);
    if (length > capacity)
        return 0;
    for (size_t i = 0; i < length; ++i)
        out[i] = text[i];
    return length;
}

} // namespace gs1
