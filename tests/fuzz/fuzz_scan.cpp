// Barcode scans on arbitrary input. A refusal names its reason and hands back no scan; an accepted scan holds
// only what its forms allow, reads back the same when written out again in either element-string form, and
// always gives an SGTIN-96 or SSCC-96 identity.
#include <gs1/scan.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzcheck.h"

namespace {

// An empty string is refused before the loop, which would otherwise find nothing wrong and return
// true.
bool digits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Recomputes the GS1 modulo-10 check digit over all but the last character. The string must be
// non-empty and all digits: on an empty one size() - 1 wraps around. Callers therefore test the
// length and digits() first in the same && chain.
bool checkDigitHolds(const std::string &s)
{
    int sum = 0;
    const size_t n = s.size() - 1;
    // Weights run 3, 1, 3, 1 from the digit next to the check digit leftwards, so one loop serves
    // both 14 and 18 digits. For 00012345600012 the sum is 48, and 10 - 8 gives the final 2.
    for (size_t i = 0; i < n; ++i)
        sum += (s[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    // The outer % 10 turns a result of 10 into 0 when the sum is already a multiple of ten.
    return s.back() == static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool sameScan(const gs1::Scan &a, const gs1::Scan &b)
{
    return a.kind == b.kind && a.gtin == b.gtin && a.serial == b.serial && a.sscc == b.sscc && a.others == b.others &&
           a.count == b.count;
}

// The scan written out again, AIs in parentheses or one after the other with a GS after each field.
std::string written(const gs1::Scan &scan, bool parentheses)
{
    std::string out = parentheses ? "" : "]C1";
    // The unbracketed form ends even the last field with a separator, so a value's end never has
    // to be inferred from its AI. GTIN 00012345600012 with serial 7 and count 1 becomes ]C1,
    // 0100012345600012, GS, 217, GS, *1.
    auto field = [&](const std::string &ai, const std::string &value) {
        out += parentheses ? "(" + ai + ")" + value : ai + value + gs1::GroupSeparator;
    };
    if (scan.kind == gs1::ScanKind::Gtin)
        field("01", scan.gtin);
    else
        field("00", scan.sscc);
    if (scan.serial)
        field("21", std::to_string(*scan.serial));
    for (const gs1::ElementField &f : scan.others)
        field(f.ai, f.value);
    // Always a count: a value ending in "*digits" is then never read as one.
    return out + "*" + std::to_string(scan.count);
}

// Needs a result that holds a scan, since it is dereferenced at once; the entry point checks
// has_value() before calling.
void checkAccepted(const gs1::ScanResult &r, unsigned knob)
{
    const gs1::Scan &s = *r.scan;
    FUZZ_CHECK(s.count >= 1 && s.count <= gs1::MaxScanCount, "count %u", s.count);
    if (s.kind == gs1::ScanKind::Gtin) {
        FUZZ_CHECK(s.gtin.size() == 14 && digits(s.gtin) && checkDigitHolds(s.gtin), "GTIN '%s'", s.gtin.c_str());
        FUZZ_CHECK(s.sscc.empty(), "a GTIN scan with SSCC '%s'", s.sscc.c_str());
        FUZZ_CHECK(!s.serial || *s.serial <= gs1::MaxSerial, "serial beyond the field");
    } else {
        FUZZ_CHECK(s.sscc.size() == 18 && digits(s.sscc) && checkDigitHolds(s.sscc), "SSCC '%s'", s.sscc.c_str());
        FUZZ_CHECK(s.gtin.empty() && !s.serial, "an SSCC scan with a GTIN or a serial");
    }
    bool parenthesesHold = true;
    for (const gs1::ElementField &f : s.others) {
        FUZZ_CHECK(f.ai.size() >= 2 && f.ai.size() <= 4 && digits(f.ai), "AI '%s'", f.ai.c_str());
        FUZZ_CHECK(f.ai != "00" && f.ai != "01" && f.ai != "21", "(%s) among the others", f.ai.c_str());
        FUZZ_CHECK(!f.value.empty() && f.value.size() <= 90, "(%s) of %zu bytes", f.ai.c_str(), f.value.size());
        for (char c : f.value) {
            // Bytes from 0x80 up fail whether char is signed or not: they are either negative, so
            // not above a space, or beyond 0x7F.
            FUZZ_CHECK(c > ' ' && c < 0x7F, "(%s) holds byte %02X", f.ai.c_str(), static_cast<unsigned char>(c));
            if (c == '(')
                parenthesesHold = false; // a typed element string cannot carry it
        }
    }

    // The separator form is tried for every accepted scan; the bracketed one is skipped when a
    // value holds an opening parenthesis, which would look like the start of another AI.
    for (bool parentheses : {false, true}) {
        if (parentheses && !parenthesesHold)
            continue;
        const std::string again = written(s, parentheses);
        const gs1::ScanResult back = gs1::parseScan(again);
        FUZZ_CHECK(back.ok() && sameScan(*back.scan, s), "'%s' reads back as error %d, what '%s'",
                   gs1::printableScan(again).c_str(), static_cast<int>(back.error),
                   gs1::printableScan(back.what).c_str());
    }

    // The company prefix length runs from 6 to 12 and the filter from 0 to 7. A scan without a
    // serial takes one from 0 to 999, so a knob of 20 gives 12 prefix digits, serial 20 and filter
    // 4.
    const int prefixDigits = 6 + static_cast<int>(knob % 7);
    gs1::Identity id;
    const gs1::Status st = gs1::identityOf(s, s.serial.value_or(knob % 1000), prefixDigits, knob % 8, id);
    FUZZ_CHECK(st.ok(), "no identity: %s", st.error.c_str());
    if (s.kind == gs1::ScanKind::Gtin)
        FUZZ_CHECK(gs1::gtinOf(id) == s.gtin, "GTIN %s comes back as %s", s.gtin.c_str(), gs1::gtinOf(id).c_str());
    gs1::Epc epc{};
    FUZZ_CHECK(gs1::encode(id, epc).ok(), "identity does not encode");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const gs1::ScanResult r = gs1::parseScan(text);

    // All trailing CR and LF bytes are dropped before the length is measured, so line endings
    // alone cannot make a scan too long.
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A line of exactly MaxScanLength bytes belongs to the other branch. Beyond that, only the
    // first 64 bytes are expected back in the result.
    if (line.size() > gs1::MaxScanLength) {
        FUZZ_CHECK(r.error == gs1::ScanError::TooLong && r.text == line.substr(0, 64), "a long line was read");
    } else {
        FUZZ_CHECK(r.text == line, "the line is not kept as read");
    }

    // Checked for accepted and refused results alike, because these strings may carry raw input
    // bytes such as separators.
    for (const std::string *s : {&r.text, &r.what, &r.ai, &r.expected}) {
        const std::string shown = gs1::printableScan(*s);
        for (char c : shown)
            FUZZ_CHECK(c >= ' ' && c < 0x7F, "printable text holds byte %02X", static_cast<unsigned char>(c));
    }

    if (r.ok()) {
        FUZZ_CHECK(r.scan.has_value(), "accepted without a scan");
        // Unsigned arithmetic wraps on overflow, so the same input gives the same knob and a
        // failure can be replayed.
        unsigned knob = 0;
        for (size_t i = 0; i < size; ++i)
            knob = knob * 31 + data[i];
        checkAccepted(r, knob);
    } else {
        FUZZ_CHECK(!r.scan.has_value(), "refused (%d) with a scan", static_cast<int>(r.error));
    }
    return 0;
}
