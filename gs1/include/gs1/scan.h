#pragma once
// One barcode scan, as a scanner sends it: the product (or the logistic unit) of the next tag.
//
// Forms read:
//   - a GTIN-8, GTIN-12, GTIN-13 or GTIN-14 alone, digits only (EAN-8, UPC-A, EAN-13, ITF-14), also after the
//     symbology identifiers ]E0, ]E4, ]I0, ]I1;
//   - a GS1 element string as GS1-128, GS1 DataMatrix, GS1 QR, GS1 DataBar and GS1 DotCode send it, with or
//     without a symbology identifier (]C1, ]d2, ]Q3, ]e0, ]J1; any other ]Xm is read by the form of what
//     follows): AIs one after the other, a variable-length field ended by the group separator (GS, ASCII 29,
//     for FNC1) unless it is the last, a leading GS allowed;
//   - the same written with parentheses as a person types it: (01)09506000134352(21)12.
// A fixed-length AI needs no separator; a GS after one is taken as a separator all the same. AIs outside the
// GS1 list are refused: their length cannot be known. AI (01) gives the GTIN, (21) its serial, (00) an SSCC;
// every other AI is kept, in the order scanned, with the check digits of the GS1 keys in it checked and the dates
// of (11) to (17) read as YYMMDD.
//
// A count after the scan: a line ending in *N (N = 1 to MaxScanCount) names the next N tags. A trailing
// "*digits" is always read as the count, so the last value of an element string cannot end that way.
//
// Nothing here throws (beyond std::bad_alloc) or keeps state.
#include "gs1/epc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs1 {

// Longest line read (without its line end); a longer one is refused unread.
constexpr size_t MaxScanLength = 512;
// Most tags one scan may name.
constexpr uint32_t MaxScanCount = 10000;
// The group separator that stands for FNC1.
constexpr char GroupSeparator = '\x1D';

// An AI besides (00), (01) and (21), as scanned.
struct ElementField {
    std::string ai;
    std::string value;

    bool operator==(const ElementField &o) const { return ai == o.ai && value == o.value; }
    bool operator!=(const ElementField &o) const { return !(*this == o); }
};

enum class ScanKind : uint8_t { Gtin, Sscc };

struct Scan {
    ScanKind kind = ScanKind::Gtin;
    std::string gtin;                 // Gtin: the GTIN-14 (shorter GTINs left-padded with zeros), check digit checked
    std::optional<uint64_t> serial;   // Gtin: AI (21) when given (numeric, no leading zero, <= MaxSerial)
    std::string sscc;                 // Sscc: the 18 digits of AI (00), check digit checked
    std::vector<ElementField> others; // every other AI, in the order scanned
    std::string symbology;            // "]C1", "]d2", "]Q3", "]e0" ... as sent, or empty
    uint32_t count = 1;               // tags this scan names
};

enum class ScanError : uint8_t {
    None,
    Empty,
    TooLong,          // what: the length read; expected: MaxScanLength
    BadCharacter,     // what: the character, printable (see printableScan)
    NotAScan,         // neither a GTIN nor an element string; what: the text
    GtinLength,       // digits only, but not 8, 12, 13 or 14 of them; what: the digits
    GtinCheckDigit,   // what: the GTIN as read; expected: the check digit it should have
    SsccCheckDigit,   // what: the SSCC as read; expected: the check digit it should have
    UnknownAi,        // what: the digits where an AI was expected (2 to 4)
    BadAiValue,       // ai; what: the value; expected: the AI's format in GS1 notation ("N6", "X..20")
    MissingSeparator, // ai: a variable field runs past its longest value; what: the field as read; expected: its format
    RepeatedAi,       // ai; what: the second value
    SerialNotNumeric, // what: the serial (SGTIN-96 holds numbers only)
    SerialLeadingZero,
    SerialTooLarge,   // expected: MaxSerial
    SerialWithoutGtin, // (21) without (01); what: the serial
    NoIdentity,       // an element string with neither (01) nor (00); what: the text
    BothGtinAndSscc,
    BadCount,         // what: what follows the '*'; expected: "1-10000"
    AiCheckDigit,     // an AI whose value begins with a GS1 key ((02), (410), ...): ai; what: the value;
                      // expected: the key's right check digit
};

struct ScanResult {
    std::optional<Scan> scan; // set when accepted
    ScanError error = ScanError::None;
    std::string what;         // the offending part as read, for the message
    std::string ai;           // the AI concerned, where there is one
    std::string expected;     // what it should be, where that can be said
    std::string text;         // the line as read (line end stripped; at most its first 64 bytes when TooLong)

    bool ok() const { return error == ScanError::None; }
};

// One scan as a scanner sends one line (a trailing CR/LF is stripped).
ScanResult parseScan(std::string_view text);

// Scanned bytes for a message or a log: printable ASCII as it is, GS as "<GS>", any other byte as "\xHH",
// cut after `limit` bytes of input with "...".
std::string printableScan(std::string_view text, size_t limit = 80);

// The SGTIN-96 (with `serial`) or SSCC-96 (`serial` unused) identity of an accepted scan, with the company
// prefix length and filter. Refused for a prefix length with no partition and whatever encode() refuses.
Status identityOf(const Scan &scan, uint64_t serial, int prefixDigits, unsigned filter, Identity &out);

} // namespace gs1
