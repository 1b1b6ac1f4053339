// Reading one barcode scan: GTINs alone and GS1 element strings.
#include "gs1/scan.h"

#include <algorithm>
#include <cstring>

namespace gs1 {

namespace {

// ---- The GS1 application identifiers (GS1 General Specifications) ----

// AIs whose digits each lie between those of `lo` and `hi` (so "3100"-"3165" is 3100 to 3105, 3110 to 3115, ...
// 3160 to 3165: the fourth digit gives the decimals), with their value's format in GS1 notation: components
// joined by '+', each a character set (N digits, X the 82 characters, Y the 39 of a CPID, Z base64url) and a
// fixed length n or a longest length ..n. A variable component after a fixed one may be left out.
struct AiRange {
    const char *lo;
    const char *hi;
    const char *format;
};

constexpr AiRange aiTable[] = {
    {"00", "00", "N18"},           {"01", "02", "N14"},           {"10", "10", "X..20"},
    {"11", "13", "N6"},            {"15", "17", "N6"},            {"20", "20", "N2"},
    {"21", "22", "X..20"},         {"235", "235", "X..28"},       {"240", "241", "X..30"},
    {"242", "242", "N..6"},        {"243", "243", "X..20"},       {"250", "251", "X..30"},
    {"253", "253", "N13+X..17"},   {"254", "254", "X..20"},       {"255", "255", "N13+N..12"},
    {"30", "30", "N..8"},          {"3100", "3165", "N6"},        {"3200", "3295", "N6"},
    {"3300", "3375", "N6"},        {"3400", "3495", "N6"},        {"3500", "3575", "N6"},
    {"3600", "3695", "N6"},        {"37", "37", "N..8"},          {"3900", "3909", "N..15"},
    {"3910", "3919", "N3+N..15"},  {"3920", "3929", "N..15"},     {"3930", "3939", "N3+N..15"},
    {"3940", "3943", "N4"},        {"3950", "3955", "N6"},        {"400", "401", "X..30"},
    {"402", "402", "N17"},         {"403", "403", "X..30"},       {"410", "417", "N13"},
    {"420", "420", "X..20"},       {"421", "421", "N3+X..9"},     {"422", "422", "N3"},
    {"423", "423", "N3+N..12"},    {"424", "424", "N3"},          {"425", "425", "N3+N..12"},
    {"426", "426", "N3"},          {"427", "427", "X..3"},        {"4300", "4301", "X..35"},
    {"4302", "4306", "X..70"},     {"4307", "4307", "X2"},        {"4308", "4308", "X..30"},
    {"4309", "4309", "N20"},       {"4310", "4311", "X..35"},     {"4312", "4316", "X..70"},
    {"4317", "4317", "X2"},        {"4318", "4318", "X..20"},     {"4319", "4319", "X..30"},
    {"4320", "4320", "X..35"},     {"4321", "4323", "N1"},        {"4324", "4325", "N10"},
    {"4326", "4326", "N6"},        {"4330", "4333", "N6+X..1"},   {"7001", "7001", "N13"},
    {"7002", "7002", "X..30"},     {"7003", "7003", "N10"},       {"7004", "7004", "N..4"},
    {"7005", "7005", "X..12"},     {"7006", "7006", "N6"},        {"7007", "7007", "N6+N..6"},
    {"7008", "7008", "X..3"},      {"7009", "7009", "X..10"},     {"7010", "7010", "X..2"},
    {"7011", "7011", "N6+N..4"},   {"7020", "7022", "X..20"},     {"7023", "7023", "X..30"},
    {"7030", "7039", "N3+X..27"},  {"7040", "7040", "N1+X3"},     {"710", "716", "X..20"},
    {"7230", "7239", "X2+X..28"},  {"7240", "7240", "X..20"},     {"7241", "7241", "N2"},
    {"7242", "7242", "X..25"},     {"7250", "7250", "N8"},        {"7251", "7251", "N12"},
    {"7252", "7252", "N1"},        {"7253", "7254", "X..40"},     {"7255", "7255", "X..10"},
    {"7256", "7256", "X..90"},     {"7257", "7257", "X..70"},     {"7258", "7258", "N1+X1+N1"},
    {"7259", "7259", "X..40"},     {"8001", "8001", "N14"},       {"8002", "8002", "X..20"},
    {"8003", "8003", "N14+X..16"}, {"8004", "8004", "X..30"},     {"8005", "8005", "N6"},
    {"8006", "8006", "N18"},       {"8007", "8007", "X..34"},     {"8008", "8008", "N8+N..4"},
    {"8009", "8009", "X..50"},     {"8010", "8010", "Y..30"},     {"8011", "8011", "N..12"},
    {"8012", "8012", "X..20"},     {"8013", "8014", "X..25"},     {"8017", "8018", "N18"},
    {"8019", "8019", "N..10"},     {"8020", "8020", "X..25"},     {"8026", "8026", "N18"},
    {"8030", "8030", "Z..90"},     {"8110", "8110", "X..70"},     {"8111", "8111", "N4"},
    {"8112", "8112", "X..70"},     {"8200", "8200", "X..70"},     {"90", "90", "X..30"},
    {"91", "99", "X..90"},
};

// The AIs whose value begins with a GS1 key, and the digits of that key, its check digit last ((00) and (01) are
// read as the identity).
struct KeyAi {
    const char *lo;
    const char *hi;
    size_t digits;
};
constexpr KeyAi keyTable[] = {
    {"02", "02", 14},     {"253", "253", 13},   {"255", "255", 13},   {"402", "402", 17},   {"410", "417", 13},
    {"8003", "8003", 14}, {"8006", "8006", 14}, {"8017", "8018", 18}, {"8026", "8026", 14},
};

// The AIs whose value is a date, YYMMDD; a day of 00 stands for the month's end.
constexpr AiRange dateTable[] = {{"11", "13", "N6"}, {"15", "17", "N6"}};

// The table of predefined lengths, by an AI's first two digits: these element strings are never ended by a
// separator (03, 04, 14, 18 and 19 are reserved). The AIs above are read by their own formats; this table holds
// them to it.
struct Predefined {
    const char *firstTwo;
    size_t valueLength;
};
constexpr Predefined predefinedTable[] = {
    {"00", 18}, {"01", 14}, {"02", 14}, {"03", 14}, {"04", 16}, {"11", 6}, {"12", 6}, {"13", 6},
    {"14", 6},  {"15", 6},  {"16", 6},  {"17", 6},  {"18", 6},  {"19", 6}, {"20", 2}, {"31", 6},
    {"32", 6},  {"33", 6},  {"34", 6},  {"35", 6},  {"36", 6},  {"41", 13},
};

// The length of a format with no variable component, else 0.
constexpr size_t fixedFormatLength(const char *f)
{
    size_t total = 0;
    while (*f) {
        if (*f == '+')
            ++f;
        ++f; // the character set
        if (f[0] == '.' && f[1] == '.')
            return 0;
        size_t n = 0;
        while (*f >= '0' && *f <= '9')
            n = n * 10 + static_cast<size_t>(*f++ - '0');
        total += n;
    }
    return total;
}

constexpr bool predefinedLengthsHold()
{
    for (const AiRange &range : aiTable)
        for (char a = range.lo[0]; a <= range.hi[0]; ++a)
            for (char b = range.lo[1]; b <= range.hi[1]; ++b)
                for (const Predefined &p : predefinedTable)
                    if (a == p.firstTwo[0] && b == p.firstTwo[1] && fixedFormatLength(range.format) != p.valueLength)
                        return false;
    return true;
}
static_assert(predefinedLengthsHold(), "an AI of predefined length has another format");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// GS1 AI encodable character set 82.
bool inSet82(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c))
        return true;
    return c != '\0' && std::strchr("!\"%&'()*+,-./:;<=>?_", c) != nullptr;
}

bool inSet(char set, char c)
{
    switch (set) {
    case 'N':
        return isDigit(c);
    case 'X':
        return inSet82(c);
    case 'Y': // set 39
        return isDigit(c) || (c >= 'A' && c <= 'Z') || c == '#' || c == '-' || c == '/';
    case 'Z': // set 64, padding included
        return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '=';
    default:
        return false;
    }
}

// Anything a scan may carry outside its symbology identifier.
bool scannable(char c) { return c == GroupSeparator || inSet82(c) || c == '#'; }

struct Component {
    char set;
    bool variable;
    size_t length; // fixed length, or the longest
};

// Reads the next component of a format; false at its end.
bool nextComponent(const char *&f, Component &out)
{
    if (*f == '+')
        ++f;
    if (!*f)
        return false;
    out.set = *f++;
    out.variable = f[0] == '.' && f[1] == '.';
    if (out.variable)
        f += 2;
    out.length = 0;
    while (isDigit(*f))
        out.length = out.length * 10 + static_cast<size_t>(*f++ - '0');
    return true;
}

size_t longestValue(const char *format)
{
    size_t total = 0;
    Component c;
    while (nextComponent(format, c))
        total += c.length;
    return total;
}

bool fixedLength(const char *format)
{
    Component c;
    while (nextComponent(format, c))
        if (c.variable)
            return false;
    return true;
}

bool valueMatches(std::string_view value, const char *format)
{
    size_t at = 0;
    bool first = true;
    Component c;
    while (nextComponent(format, c)) {
        size_t take = c.length;
        if (c.variable) {
            take = std::min(c.length, value.size() - at);
            if (first && take == 0)
                return false;
        } else if (value.size() - at < take) {
            return false;
        }
        for (size_t i = 0; i < take; ++i)
            if (!inSet(c.set, value[at + i]))
                return false;
        at += take;
        first = false;
    }
    return at == value.size();
}

// Whether the AI at the start of `text` has each digit between those of `lo` and `hi`.
bool inBox(std::string_view text, const char *lo, const char *hi)
{
    const size_t length = std::strlen(lo);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < lo[i] || text[i] > hi[i])
            return false;
    return true;
}

// The entry of the AI at the start of `text`, whose length then is strlen(lo); nullptr when none matches.
const AiRange *aiAt(std::string_view text)
{
    for (const AiRange &range : aiTable)
        if (inBox(text, range.lo, range.hi))
            return &range;
    return nullptr;
}

// Of an AI exactly: the digits of the GS1 key its value begins with, or 0.
size_t keyDigitsOf(const std::string &ai)
{
    for (const KeyAi &key : keyTable)
        if (std::strlen(key.lo) == ai.size() && inBox(ai, key.lo, key.hi))
            return key.digits;
    return 0;
}

bool isDate(const std::string &ai)
{
    for (const AiRange &date : dateTable)
        if (std::strlen(date.lo) == ai.size() && inBox(ai, date.lo, date.hi))
            return true;
    return false;
}

bool validDate(const std::string &yymmdd)
{
    const int month = (yymmdd[2] - '0') * 10 + (yymmdd[3] - '0');
    const int day = (yymmdd[4] - '0') * 10 + (yymmdd[5] - '0');
    static constexpr int longest[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February 29th is taken in any year: the century of YY is not known here.
    return month >= 1 && month <= 12 && day <= longest[month - 1];
}

// The GS1 mod-10 check digit of all of `digits` but the last.
char checkDigitOf(std::string_view digits)
{
    int sum = 0;
    const size_t n = digits.size() - 1;
    for (size_t i = 0; i < n; ++i)
        sum += (digits[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

ScanResult refused(ScanError error, std::string what, std::string ai = {}, std::string expected = {})
{
    ScanResult r;
    r.error = error;
    r.what = std::move(what);
    r.ai = std::move(ai);
    r.expected = std::move(expected);
    return r;
}

// A GTIN alone: 8, 12, 13 or 14 digits.
ScanResult readGtin(std::string_view digits, Scan &scan)
{
    const size_t n = digits.size();
    if (!allDigits(digits))
        return refused(ScanError::NotAScan, std::string(digits));
    if (n != 8 && n != 12 && n != 13 && n != 14)
        return refused(ScanError::GtinLength, std::string(digits), {}, "8, 12, 13, 14");
    const char check = checkDigitOf(digits);
    if (digits.back() != check)
        return refused(ScanError::GtinCheckDigit, std::string(digits), {}, std::string(1, check));
    scan.kind = ScanKind::Gtin;
    scan.gtin = std::string(14 - n, '0') + std::string(digits);
    return {};
}

struct Field {
    std::string ai;
    std::string value;
};

// An element string with its AIs one after the other.
ScanResult readConcatenated(std::string_view s, std::vector<Field> &fields)
{
    size_t at = 0;
    while (at < s.size()) {
        if (s[at] == GroupSeparator) { // a leading one, or one after a fixed-length field
            ++at;
            continue;
        }
        const std::string_view rest = s.substr(at);
        const AiRange *range = aiAt(rest);
        if (!range)
            return refused(ScanError::UnknownAi, std::string(rest.substr(0, std::min<size_t>(4, rest.size()))));
        const size_t aiLength = std::strlen(range->lo);
        std::string ai(rest.substr(0, aiLength));
        const std::string_view after = rest.substr(aiLength);
        size_t end = after.find(GroupSeparator);
        if (end == std::string_view::npos)
            end = after.size();
        std::string_view value;
        if (fixedLength(range->format)) {
            value = after.substr(0, std::min(longestValue(range->format), end));
        } else {
            value = after.substr(0, end);
            if (value.size() > longestValue(range->format))
                return refused(ScanError::MissingSeparator, std::string(value), ai, range->format);
        }
        if (!valueMatches(value, range->format))
            return refused(ScanError::BadAiValue, std::string(value), ai, range->format);
        fields.push_back({std::move(ai), std::string(value)});
        at += aiLength + value.size();
    }
    return {};
}

// An element string written with parentheses: (01)09506000134352(21)12.
ScanResult readParenthesised(std::string_view s, std::vector<Field> &fields)
{
    size_t at = 0;
    while (at < s.size()) {
        if (s[at] != '(')
            return refused(ScanError::NotAScan, std::string(s));
        const size_t close = s.find(')', at + 1);
        if (close == std::string_view::npos)
            return refused(ScanError::NotAScan, std::string(s));
        const std::string_view ai = s.substr(at + 1, close - at - 1);
        const AiRange *range = ai.size() >= 2 && ai.size() <= 4 && allDigits(ai) ? aiAt(ai) : nullptr;
        if (!range || std::strlen(range->lo) != ai.size())
            return refused(ScanError::UnknownAi, std::string(ai.substr(0, std::min<size_t>(ai.size(), 8))));
        size_t next = s.find('(', close + 1);
        if (next == std::string_view::npos)
            next = s.size();
        const std::string_view value = s.substr(close + 1, next - close - 1);
        if (!valueMatches(value, range->format))
            return refused(ScanError::BadAiValue, std::string(value), std::string(ai), range->format);
        fields.push_back({std::string(ai), std::string(value)});
        at = next;
    }
    return {};
}

// The identity of an element string and its other AIs.
ScanResult readElementString(std::string_view s, Scan &scan)
{
    std::vector<Field> fields;
    ScanResult r;
    if (!s.empty() && s[0] == '(') {
        r = readParenthesised(s, fields);
    } else {
        if (s.empty() || !(isDigit(s[0]) || s[0] == GroupSeparator))
            return refused(ScanError::NotAScan, std::string(s));
        r = readConcatenated(s, fields);
    }
    if (!r.ok())
        return r;
    if (fields.empty())
        return refused(ScanError::NotAScan, std::string(s));

    const Field *gtin = nullptr, *sscc = nullptr, *serial = nullptr;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        for (size_t j = 0; j < i; ++j)
            if (fields[j].ai == f.ai)
                return refused(ScanError::RepeatedAi, f.value, f.ai);
        if (f.ai == "01") {
            const char check = checkDigitOf(f.value);
            if (f.value.back() != check)
                return refused(ScanError::GtinCheckDigit, f.value, f.ai, std::string(1, check));
            gtin = &f;
        } else if (f.ai == "00") {
            const char check = checkDigitOf(f.value);
            if (f.value.back() != check)
                return refused(ScanError::SsccCheckDigit, f.value, f.ai, std::string(1, check));
            sscc = &f;
        } else if (f.ai == "21") {
            serial = &f;
        } else {
            if (const size_t key = keyDigitsOf(f.ai)) {
                const std::string digits = f.value.substr(0, key);
                const char check = checkDigitOf(digits);
                if (digits.back() != check)
                    return refused(ScanError::AiCheckDigit, f.value, f.ai, std::string(1, check));
            }
            if (isDate(f.ai) && !validDate(f.value))
                return refused(ScanError::BadAiValue, f.value, f.ai, "N6 (YYMMDD)");
            scan.others.push_back({f.ai, f.value});
        }
    }
    if (gtin && sscc)
        return refused(ScanError::BothGtinAndSscc, std::string(s));
    if (serial && !gtin)
        return refused(ScanError::SerialWithoutGtin, serial->value, serial->ai);
    if (!gtin && !sscc)
        return refused(ScanError::NoIdentity, std::string(s));
    if (sscc) {
        scan.kind = ScanKind::Sscc;
        scan.sscc = sscc->value;
        return {};
    }
    scan.kind = ScanKind::Gtin;
    scan.gtin = gtin->value;
    if (serial) {
        // SGTIN-96 holds the serial as a number: only digits, written without leading zeros, in 38 bits.
        const std::string &v = serial->value;
        if (!allDigits(v))
            return refused(ScanError::SerialNotNumeric, v, serial->ai);
        if (v.size() > 1 && v[0] == '0')
            return refused(ScanError::SerialLeadingZero, v, serial->ai);
        const std::string largest = std::to_string(MaxSerial);
        if (v.size() > largest.size() || (v.size() == largest.size() && v > largest))
            return refused(ScanError::SerialTooLarge, v, serial->ai, largest);
        scan.serial = std::stoull(v);
    }
    return {};
}

bool gs1Symbology(std::string_view id)
{
    return id == "]C1" || id == "]d2" || id == "]Q3" || id == "]e0" || id == "]J1";
}

bool retailSymbology(std::string_view id)
{
    return id == "]E0" || id == "]E4" || id == "]I0" || id == "]I1";
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::string printableScan(std::string_view text, size_t limit)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    const size_t n = std::min(text.size(), limit);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == static_cast<unsigned char>(GroupSeparator)) {
            out += "<GS>";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

ScanResult parseScan(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    ScanResult r;
    if (text.size() > MaxScanLength) {
        r = refused(ScanError::TooLong, std::to_string(text.size()), {}, std::to_string(MaxScanLength));
        r.text = std::string(text.substr(0, 64));
        return r;
    }
    r = [&]() -> ScanResult {
        if (text.empty())
            return refused(ScanError::Empty, {});
        Scan scan;
        std::string_view body = text;
        if (body[0] == ']') {
            if (body.size() < 3 || !isLetter(body[1]) || !(isLetter(body[2]) || isDigit(body[2])))
                return refused(ScanError::NotAScan, std::string(body.substr(0, 3)));
            scan.symbology = std::string(body.substr(0, 3));
            body.remove_prefix(3);
        }
        for (char c : body)
            if (!scannable(c))
                return refused(ScanError::BadCharacter, printableScan(std::string_view(&c, 1)));

        // The count: a trailing "*digits".
        const size_t star = body.rfind('*');
        if (star != std::string_view::npos) {
            const std::string_view after = body.substr(star + 1);
            const std::string_view before = body.substr(0, star);
            if (after.empty() || allDigits(after)) {
                const bool inRange = after.size() <= 5 && !after.empty() && after[0] != '0' &&
                                     std::stoul(std::string(after)) <= MaxScanCount;
                if (!inRange)
                    return refused(ScanError::BadCount, std::string(after), {}, "1-" + std::to_string(MaxScanCount));
                scan.count = static_cast<uint32_t>(std::stoul(std::string(after)));
                body = before;
            } else if (allDigits(before)) {
                return refused(ScanError::BadCount, std::string(after), {}, "1-" + std::to_string(MaxScanCount));
            }
        }
        if (body.empty())
            return refused(ScanError::NotAScan, std::string(text));

        ScanResult read;
        if (retailSymbology(scan.symbology)) {
            read = readGtin(body, scan);
        } else if (gs1Symbology(scan.symbology)) {
            read = readElementString(body, scan);
        } else if (allDigits(body) && body.size() < 16) {
            // An element string that names a product or a unit has at least 16 digits: (01) and 14.
            read = readGtin(body, scan);
        } else {
            read = readElementString(body, scan);
        }
        if (read.ok())
            read.scan = std::move(scan);
        return read;
    }();
    r.text = std::string(text);
    return r;
}

Status identityOf(const Scan &scan, uint64_t serial, int prefixDigits, unsigned filter, Identity &out)
{
    if (scan.kind == ScanKind::Gtin)
        return sgtinFromGtin(scan.gtin, prefixDigits, serial, filter, out);
    Status status;
    const std::string &s = scan.sscc;
    if (s.size() != 18 || !allDigits(s) || checkDigitOf(s) != s.back()) {
        status.error = "SSCC '" + s + "' is not 18 digits with their check digit";
        return status;
    }
    if (!partitionFor(Scheme::Sscc96, prefixDigits)) {
        status.error = "a company prefix of " + std::to_string(prefixDigits) +
                       " digits has no partition (SSCC-96 takes 6 to 12)";
        return status;
    }
    // SSCC: extension digit, company prefix, serial reference, check digit. SSCC-96 puts the extension digit in
    // front of the serial reference and drops the check digit.
    const auto length = static_cast<size_t>(prefixDigits);
    Identity id;
    id.scheme = Scheme::Sscc96;
    id.filter = filter;
    id.companyPrefix = s.substr(1, length);
    id.reference = s[0] + s.substr(1 + length, 16 - length);
    id.serial = 0;
    Epc unused{};
    status = encode(id, unused);
    if (status.ok())
        out = std::move(id);
    return status;
}

} // namespace gs1
