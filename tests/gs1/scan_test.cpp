// Barcode scans as scanners send them: every form read, every refusal with what it names, and the identities
// of accepted scans against the EPC Tag Data Standard's worked examples.
#include <gtest/gtest.h>

#include "gs1/scan.h"

#include <optional>
#include <string>
#include <vector>

namespace gs1 {
// Lives in namespace gs1 because GoogleTest finds PrintTo by argument-dependent lookup on the
// element type. When two lists of fields differ, the message then shows each field as it would be
// written on a label, such as (17)251231, instead of a dump of its bytes.
void PrintTo(const ElementField &f, std::ostream *os) { *os << "(" << f.ai << ")" << f.value; }
} // namespace gs1

namespace {

using gs1::ElementField;
using gs1::ScanError;
using gs1::ScanKind;

// Held as a one-character string, not a char, so it joins with + to the literals and strings
// around it. It must stay above the cases table: objects at namespace scope in one file are built
// in the order they are written, and the rows read it while they are built.
const std::string GS(1, gs1::GroupSeparator);

// One row of the table: a line to read and everything the result must hold. The defaults describe
// a GTIN scan without serial, other fields, identifier or count, so a row states only what
// differs. Which half is compared depends on error: the accepted fields when it is None, the
// refusal's parts otherwise.
struct Case {
    const char *name = "";
    std::string text;
    ScanError error = ScanError::None;
    // Accepted: what the scan holds.
    ScanKind kind = ScanKind::Gtin;
    // Compared with the scan's gtin or its sscc according to kind; the other of the two must then
    // be empty. A GTIN stands here in its padded 14 digits, whatever length was scanned.
    std::string id; // the GTIN-14 or the SSCC
    // No serial and serial 0 are different results: (21)0 must give 0, while a scan without AI 21
    // must give nullopt.
    std::optional<uint64_t> serial = std::nullopt;
    // The fields that are neither the identity nor its serial, in the order they were scanned. In
    // OthersAroundSerial, AI 10 comes before the GTIN and AI 11 after the serial, and the list is
    // 10, 11.
    std::vector<ElementField> others = {};
    // The whole three-character identifier with its bracket, such as ]C1, or empty when the line
    // carried none.
    std::string symbology = "";
    // The number after a trailing star; a line without one counts as 1.
    uint32_t count = 1;
    // Refused: the parts the message names.
    std::string what = "";
    // Empty when the refusal is not about the value of a known AI. For an unknown AI the offending
    // characters are in what, and this stays empty.
    std::string ai = "";
    // What would have been accepted, as text: the right check digit, the lengths allowed, the AI's
    // format, or the limit that was passed.
    std::string expected = "";
};

// Prints the name alone; without it GoogleTest would describe a failing row by the raw bytes of
// the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The part the three builders below share. What a builder does not set keeps the defaults of Case.
Case start(const char *name, std::string text, ScanError error)
{
    Case c;
    c.name = name;
    c.text = std::move(text);
    c.error = error;
    return c;
}

// Builds an accepted GTIN row. In the rows that pass {}, {}, the first pair of braces is an absent
// serial and the second an empty list of other fields; both are there only to reach the symbology
// argument.
Case ok(const char *name, std::string text, std::string gtin, std::optional<uint64_t> serial = std::nullopt,
        std::vector<ElementField> others = {}, std::string symbology = "", uint32_t count = 1)
{
    Case c = start(name, std::move(text), ScanError::None);
    c.id = std::move(gtin);
    c.serial = serial;
    c.others = std::move(others);
    c.symbology = std::move(symbology);
    c.count = count;
    return c;
}

// Builds an accepted SSCC row. It takes no serial, since a serial belongs to a GTIN: the row keeps
// nullopt, and the test checks that the scan has none either.
Case sscc(const char *name, std::string text, std::string sscc, std::vector<ElementField> others = {},
          std::string symbology = "")
{
    Case c = start(name, std::move(text), ScanError::None);
    c.kind = ScanKind::Sscc;
    c.id = std::move(sscc);
    c.others = std::move(others);
    c.symbology = std::move(symbology);
    return c;
}

// Builds a refused row. The arguments left out are still checked: an empty ai or expected demands
// that the parser leaves that part empty.
Case no(const char *name, std::string text, ScanError error, std::string what, std::string ai = "",
        std::string expected = "")
{
    Case c = start(name, std::move(text), error);
    c.what = std::move(what);
    c.ai = std::move(ai);
    c.expected = std::move(expected);
    return c;
}

// Its check digit comes from weighting the first 13 digits 3, 1, 3 and so on from the left: 9 + 15
// + 18 + 3 + 3 + 12 + 3 + 15 = 78, and 2 brings that to 80. Rows that need a wrong check digit end
// in 3 instead. Like GS, it must be defined before the table.
const std::string Gtin = "09506000134352"; // GS1's own example GTIN

// A fixed-length field ends by its length, a variable one at GS or at the end. So in
// BatchTakesTheSerialWithoutSeparator the batch ABC2112345 has 10 characters, fits X..20 and
// swallows the serial. In SerialRunsIntoBatch the serial would be 5 + 2 + 18 = 25 characters,
// which cannot fit, so a missing separator is reported. NulByte passes its length, 14, because a
// string built from the literal alone would stop at the zero byte. Names become test names: keep
// them unique and made of letters and digits.
const Case cases[] = {
    // GTINs alone, as retail barcodes send them.
    ok("Ean13", "4006381333931", "04006381333931"),
    ok("UpcA", "036000291452", "00036000291452"),
    ok("Ean8", "40063812", "00000040063812"),
    ok("Itf14", "10614141000002", "10614141000002"),
    ok("Ean13WithIdentifier", "]E04006381333931", "04006381333931", {}, {}, "]E0"),
    ok("Ean8WithIdentifier", "]E440063812", "00000040063812", {}, {}, "]E4"),
    ok("Itf14WithIdentifier", "]I110614141000002", "10614141000002", {}, {}, "]I1"),
    ok("CrLfStripped", "4006381333931\r\n", "04006381333931"),
    ok("LfStripped", "4006381333931\n", "04006381333931"),
    no("Ean13CheckDigit", "4006381333932", ScanError::GtinCheckDigit, "4006381333932", "", "1"),
    no("UpcACheckDigit", "036000291453", ScanError::GtinCheckDigit, "036000291453", "", "2"),
    no("Ean8CheckDigit", "40063813", ScanError::GtinCheckDigit, "40063813", "", "2"),
    no("Itf14CheckDigit", "10614141000003", ScanError::GtinCheckDigit, "10614141000003", "", "2"),
    no("ElevenDigits", "03600029145", ScanError::GtinLength, "03600029145", "", "8, 12, 13, 14"),
    no("FifteenDigits", "040063813339310", ScanError::GtinLength, "040063813339310", "", "8, 12, 13, 14"),
    no("RetailIdentifierWithElementString", "]E0(01)09506000134352", ScanError::NotAScan, "(01)09506000134352"),

    // Element strings with each symbology identifier, FNC1 sent as GS.
    ok("Gs1128", "]C101" + Gtin + "21123456", Gtin, 123456, {}, "]C1"),
    ok("DataMatrix", "]d201" + Gtin + "21123456" + GS + "17251231", Gtin, 123456, {{"17", "251231"}}, "]d2"),
    ok("QrCode", "]Q301" + Gtin + "2112" + GS + "10LOT-7", Gtin, 12, {{"10", "LOT-7"}}, "]Q3"),
    ok("DataBarGtinOnly", "]e001" + Gtin, Gtin, std::nullopt, {}, "]e0"),
    ok("DotCode", "]J101" + Gtin + "219", Gtin, 9, {}, "]J1"),
    ok("LeadingGs", "]C1" + GS + "01" + Gtin + "21777", Gtin, 777, {}, "]C1"),
    ok("LeadingGsNoIdentifier", GS + "01" + Gtin + "21777", Gtin, 777),
    ok("NoIdentifier", "01" + Gtin + "21777", Gtin, 777),
    ok("NonGs1DataMatrixReadByItsContent", "]d101" + Gtin + "21777", Gtin, 777, {}, "]d1"),
    ok("GsAfterFixedField", "]C101" + Gtin + GS + "21777", Gtin, 777, {}, "]C1"),
    ok("TrailingGs", "]C101" + Gtin + "21777" + GS, Gtin, 777, {}, "]C1"),
    ok("DoubledGs", "]C101" + Gtin + "10A" + GS + GS + "21777", Gtin, 777, {{"10", "A"}}, "]C1"),
    ok("SerialBeforeGtin", "]C121777" + GS + "01" + Gtin, Gtin, 777, {}, "]C1"),
    ok("OthersInOrder", "]C101" + Gtin + "17251231" + "10ABC1" + GS + "3103000750" + "21" + "42", Gtin, 42,
       {{"17", "251231"}, {"10", "ABC1"}, {"3103", "000750"}}, "]C1"),
    ok("OthersAroundSerial", "]d210B7" + GS + "01" + Gtin + "21" + "5" + GS + "11250101", Gtin, 5,
       {{"10", "B7"}, {"11", "250101"}}, "]d2"),
    ok("FixedFieldOutsidePredefinedWithoutGs", "]C101" + Gtin + "70030123456789" + "10X1", Gtin, std::nullopt,
       {{"7003", "0123456789"}, {"10", "X1"}}, "]C1"),
    ok("Cpid", "]C101" + Gtin + "8010AB#1-/C", Gtin, std::nullopt, {{"8010", "AB#1-/C"}}, "]C1"),
    ok("CompanyInternal", "]C101" + Gtin + "99abc!%", Gtin, std::nullopt, {{"99", "abc!%"}}, "]C1"),
    ok("Gdti", "]C101" + Gtin + "2531234567890128" + GS + "21" + "3", Gtin, 3, {{"253", "1234567890128"}}, "]C1"),
    sscc("Sscc", "]C100106141412345678908", "106141412345678908", {}, "]C1"),
    sscc("SsccWithOthers", "]C100376104250021234569" + std::string("4200") + "3210" + GS + "02" + Gtin + "3712",
         "376104250021234569", {{"420", "03210"}, {"02", Gtin}, {"37", "12"}}, "]C1"),

    // Written with parentheses.
    ok("Parentheses", "(01)" + Gtin + "(21)12", Gtin, 12),
    ok("ParenthesesOthers", "(01)" + Gtin + "(17)251231(10)ABC1(3103)000750", Gtin, std::nullopt,
       {{"17", "251231"}, {"10", "ABC1"}, {"3103", "000750"}}),
    ok("ParenthesesWithIdentifier", "]C1(01)" + Gtin + "(21)12", Gtin, 12, {}, "]C1"),
    sscc("ParenthesesSscc", "(00)106141412345678908", "106141412345678908"),
    no("ParenthesesShortGtin", "(01)0950600013435(21)12", ScanError::BadAiValue, "0950600013435", "01", "N14"),
    no("ParenthesesShortDate", "(01)" + Gtin + "(17)2512", ScanError::BadAiValue, "2512", "17", "N6"),
    no("ParenthesesLongBatch", "(01)" + Gtin + "(10)ABCDEFGHIJKLMNOPQRSTU", ScanError::BadAiValue,
       "ABCDEFGHIJKLMNOPQRSTU", "10", "X..20"),
    no("ParenthesesEmptyValue", "(01)" + Gtin + "(10)", ScanError::BadAiValue, "", "10", "X..20"),
    no("ParenthesesUnknownAi", "(01)" + Gtin + "(23)5", ScanError::UnknownAi, "23"),
    no("ParenthesesAiTooShort", "(1)" + Gtin, ScanError::UnknownAi, "1"),
    no("ParenthesesAiOfThreeWhereTwo", "(010)" + Gtin, ScanError::UnknownAi, "010"),
    no("ParenthesesUnclosed", "(01" + Gtin, ScanError::NotAScan, "(01" + Gtin),

    // The identity.
    no("GtinCheckDigit", "]C101095060001343532112", ScanError::GtinCheckDigit, "09506000134353", "01", "2"),
    no("SsccCheckDigit", "]C100106141412345678907", ScanError::SsccCheckDigit, "106141412345678907", "00", "8"),
    no("NoIdentity", "(10)ABC(17)251231", ScanError::NoIdentity, "(10)ABC(17)251231"),
    no("OnlyAContainedGtin", "]C102" + Gtin + "3712", ScanError::NoIdentity, "02" + Gtin + "3712"),
    no("BothGtinAndSscc", "(01)" + Gtin + "(00)106141412345678908", ScanError::BothGtinAndSscc,
       "(01)" + Gtin + "(00)106141412345678908"),
    no("SerialWithSscc", "(00)106141412345678908(21)5", ScanError::SerialWithoutGtin, "5", "21"),
    no("SerialAlone", "(21)5", ScanError::SerialWithoutGtin, "5", "21"),
    no("RepeatedGtin", "(01)" + Gtin + "(01)" + Gtin, ScanError::RepeatedAi, Gtin, "01"),
    no("RepeatedSerial", "(01)" + Gtin + "(21)1(21)2", ScanError::RepeatedAi, "2", "21"),

    // The GS1 keys and dates among the other AIs.
    ok("KeysAmongOthers", "(01)" + Gtin + "(02)" + Gtin + "(410)9506000134352(253)1234567890128ABC(8003)" + Gtin +
       "X(8018)106141412345678908", Gtin, std::nullopt,
       {{"02", Gtin}, {"410", "9506000134352"}, {"253", "1234567890128ABC"}, {"8003", Gtin + "X"},
        {"8018", "106141412345678908"}}),
    no("ContainedGtinCheckDigit", "(01)" + Gtin + "(02)09506000134353", ScanError::AiCheckDigit, "09506000134353",
       "02", "2"),
    no("GlnCheckDigit", "]C101" + Gtin + "4109506000134353", ScanError::AiCheckDigit, "9506000134353", "410", "2"),
    no("GdtiCheckDigit", "(01)" + Gtin + "(253)1234567890127ABC", ScanError::AiCheckDigit, "1234567890127ABC", "253",
       "8"),
    no("GraiCheckDigit", "(01)" + Gtin + "(8003)09506000134353", ScanError::AiCheckDigit, "09506000134353", "8003",
       "2"),
    no("GsrnCheckDigit", "(01)" + Gtin + "(8018)106141412345678907", ScanError::AiCheckDigit, "106141412345678907",
       "8018", "8"),
    ok("DayZeroIsTheMonthsEnd", "(01)" + Gtin + "(17)250200", Gtin, std::nullopt, {{"17", "250200"}}),
    ok("LeapDay", "(01)" + Gtin + "(15)240229", Gtin, std::nullopt, {{"15", "240229"}}),
    no("MonthThirteen", "(01)" + Gtin + "(17)251301", ScanError::BadAiValue, "251301", "17", "N6 (YYMMDD)"),
    no("MonthZero", "]C101" + Gtin + "11250001", ScanError::BadAiValue, "250001", "11", "N6 (YYMMDD)"),
    no("AprilThirtyFirst", "(01)" + Gtin + "(15)250431", ScanError::BadAiValue, "250431", "15", "N6 (YYMMDD)"),
    no("FebruaryThirtieth", "(01)" + Gtin + "(13)250230", ScanError::BadAiValue, "250230", "13", "N6 (YYMMDD)"),

    // The serial: what SGTIN-96 holds.
    ok("SerialZero", "(01)" + Gtin + "(21)0", Gtin, 0),
    ok("SerialLargest", "(01)" + Gtin + "(21)274877906943", Gtin, 274877906943u),
    no("SerialOneTooLarge", "(01)" + Gtin + "(21)274877906944", ScanError::SerialTooLarge, "274877906944", "21",
       "274877906943"),
    no("SerialThirteenDigits", "(01)" + Gtin + "(21)1000000000000", ScanError::SerialTooLarge, "1000000000000", "21",
       "274877906943"),
    no("SerialTwentyDigits", "]C101" + Gtin + "2199999999999999999999", ScanError::SerialTooLarge,
       "99999999999999999999", "21", "274877906943"),
    no("SerialLeadingZero", "(01)" + Gtin + "(21)0123", ScanError::SerialLeadingZero, "0123", "21"),
    no("SerialZeros", "(01)" + Gtin + "(21)00", ScanError::SerialLeadingZero, "00", "21"),
    no("SerialAlphanumeric", "]C101" + Gtin + "21ABC123", ScanError::SerialNotNumeric, "ABC123", "21"),
    no("SerialWithDash", "(01)" + Gtin + "(21)12-3", ScanError::SerialNotNumeric, "12-3", "21"),

    // Fields and separators.
    no("UnknownAi", "]C101" + Gtin + "2391", ScanError::UnknownAi, "2391"),
    no("ReservedPredefinedAi", "]C103" + Gtin, ScanError::UnknownAi, "03" + Gtin.substr(0, 2)),
    no("UnknownAtStart", "]C105" + Gtin, ScanError::UnknownAi, "05" + Gtin.substr(0, 2)),
    no("MeasureWithoutDecimals", "]C101" + Gtin + "3106000750", ScanError::UnknownAi, "3106"),
    no("LettersWhereAnAiIs", "]C101" + Gtin + "AB", ScanError::UnknownAi, "AB"),
    no("SerialRunsIntoBatch", "]C101" + Gtin + "21" "12345" "10ABCDEFGHIJKLMNOPQR", ScanError::MissingSeparator,
       "12345" "10ABCDEFGHIJKLMNOPQR", "21", "X..20"),
    // A variable field within its length takes what follows: only the separator could end it.
    ok("BatchTakesTheSerialWithoutSeparator", "]C101" + Gtin + "10ABC" + "2112345", Gtin, std::nullopt,
       {{"10", "ABC2112345"}}, "]C1"),
    no("GsInsideFixedField", "]C101" + Gtin + "17251" + GS + "231", ScanError::BadAiValue, "251", "17", "N6"),
    no("FixedFieldCutShort", "]C101" + Gtin + "1725", ScanError::BadAiValue, "25", "17", "N6"),
    no("LettersInNumericField", "]C101" + Gtin + "17ABCDEF", ScanError::BadAiValue, "ABCDEF", "17", "N6"),
    no("CutInsideGtin", "]C1010950600013", ScanError::BadAiValue, "0950600013", "01", "N14"),
    no("HashOutsideCpid", "]C101" + Gtin + "10A#B", ScanError::BadAiValue, "A#B", "10", "X..20"),
    no("EmptyVariableField", "]C101" + Gtin + "10" + GS + "21777", ScanError::BadAiValue, "", "10", "X..20"),

    // The count of tags.
    ok("Count", Gtin + "*5", Gtin, std::nullopt, {}, "", 5),
    ok("CountLargest", Gtin + "*10000", Gtin, std::nullopt, {}, "", 10000),
    ok("CountAfterElementString", "]C101" + Gtin + "10ABC*3\r\n", Gtin, std::nullopt, {{"10", "ABC"}}, "]C1", 3),
    ok("CountAfterParentheses", "(01)" + Gtin + "(21)7*2", Gtin, 7, {}, "", 2),
    ok("StarInsideValue", "(01)" + Gtin + "(10)A*B", Gtin, std::nullopt, {{"10", "A*B"}}),
    no("CountZero", Gtin + "*0", ScanError::BadCount, "0", "", "1-10000"),
    no("CountTooLarge", Gtin + "*10001", ScanError::BadCount, "10001", "", "1-10000"),
    no("CountHuge", Gtin + "*99999999999999999999", ScanError::BadCount, "99999999999999999999", "", "1-10000"),
    no("CountMissing", Gtin + "*", ScanError::BadCount, "", "", "1-10000"),
    no("CountLeadingZero", Gtin + "*05", ScanError::BadCount, "05", "", "1-10000"),
    no("CountNotANumber", Gtin + "*x", ScanError::BadCount, "x", "", "1-10000"),
    no("CountAlone", "*5", ScanError::NotAScan, "*5"),

    // Not a scan.
    no("Empty", "", ScanError::Empty, ""),
    no("OnlyLineEnd", "\r\n", ScanError::Empty, ""),
    no("OnlyIdentifier", "]C1", ScanError::NotAScan, "]C1"),
    no("BrokenIdentifier", "]C", ScanError::NotAScan, "]C"),
    no("IdentifierWithBadModifier", "]C#01" + Gtin, ScanError::NotAScan, "]C#"),
    no("Word", "hello", ScanError::NotAScan, "hello"),
    no("Space", "40063 81333931", ScanError::BadCharacter, " "),
    no("Tab", "4006381333931\t", ScanError::BadCharacter, "\\x09"),
    no("NonAscii", "400638133393\xC3\xA9", ScanError::BadCharacter, "\\xC3"),
    no("NulByte", std::string("40063\0" "81333931", 14), ScanError::BadCharacter, "\\x00"),
    no("Escape", "\x1B[A", ScanError::BadCharacter, "\\x1B"),
    no("CrInside", "40063\r81333931", ScanError::BadCharacter, "\\x0D"),
    no("TooLong", std::string(513, '1'), ScanError::TooLong, "513", "", "512"),
    no("TooLongBeforeLineEnd", std::string(600, 'x') + "\r\n", ScanError::TooLong, "600", "", "512"),
};

// Empty because each row brings all it needs; no state passes from one row to the next.
class ScanTable : public ::testing::TestWithParam<Case>
{};

// Runs once per row. A refused row is compared by its error and the three parts of the message, an
// accepted one by every field of the scan.
TEST_P(ScanTable, ReadsAsExpected)
{
    const Case &c = GetParam();
    const gs1::ScanResult r = gs1::parseScan(c.text);
    // Stops the row here on the wrong outcome, as the comparisons below would only add noise. The
    // offending text goes through printableScan since it may hold control bytes.
    ASSERT_EQ(r.error, c.error) << "what: " << gs1::printableScan(r.what) << " ai: " << r.ai;
    // A refusal must leave no scan behind, so a caller cannot go on with a half-read one.
    if (c.error != ScanError::None) {
        EXPECT_FALSE(r.scan.has_value());
        EXPECT_EQ(r.what, c.what);
        EXPECT_EQ(r.ai, c.ai);
        EXPECT_EQ(r.expected, c.expected);
        return;
    }
    // Has to be an ASSERT: the next statement dereferences the optional.
    ASSERT_TRUE(r.scan.has_value());
    const gs1::Scan &s = *r.scan;
    EXPECT_EQ(s.kind, c.kind);
    // Exactly one of the two keys may be filled, so the unused one is checked to be empty as well.
    if (c.kind == ScanKind::Gtin) {
        EXPECT_EQ(s.gtin, c.id);
        EXPECT_TRUE(s.sscc.empty());
    } else {
        EXPECT_EQ(s.sscc, c.id);
        EXPECT_TRUE(s.gtin.empty());
    }
    // Compares the optionals themselves, so a serial of 0 does not pass for a missing one.
    EXPECT_EQ(s.serial, c.serial);
    EXPECT_EQ(s.others, c.others);
    EXPECT_EQ(s.symbology, c.symbology);
    EXPECT_EQ(s.count, c.count);
}

// The lambda names each instance after its row, which gives
// RealWorld/ScanTable.ReadsAsExpected/Ean13 instead of a bare index. GoogleTest requires these
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(RealWorld, ScanTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The result's text is the line without its line end, kept for refused lines as well as accepted
// ones.
TEST(Scan, KeepsTheLineAsRead)
{
    // Only the line end goes: the text keeps the 13 digits as scanned, not the GTIN padded to 14.
    EXPECT_EQ(gs1::parseScan("4006381333931\r\n").text, "4006381333931");
    EXPECT_EQ(gs1::parseScan("(21)5").text, "(21)5");
    // Holds a GS and two bytes outside printable ASCII. The text must give them back raw; making
    // them readable is left to printableScan.
    const std::string hostile = "]C1" + GS + "\xFF\x01";
    EXPECT_EQ(gs1::parseScan(hostile).text, hostile);
    // A line too long is kept only in part, for the message.
    EXPECT_EQ(gs1::parseScan(std::string(100000, '7')).text, std::string(64, '7'));
}

// Fills a line to the limit exactly, then passes it by one byte, so that an error of one in either
// direction shows.
TEST(Scan, LongestLineIsRead)
{
    // A serial and company-internal fields up to exactly the longest line.
    std::string line = "]C101" + Gtin + "21123";
    // The last digit of the AI, counted up as a character, so that no AI is used twice in the
    // line.
    char internal = '1'; // (91) to (99), each once
    // Each turn adds 93 bytes: GS, two AI digits and 90 characters. The line starts at 5 + 14 + 5
    // = 24 bytes and, with a limit of 512, five turns take it to 489.
    while (gs1::MaxScanLength - line.size() > 3 + 90)
        line += GS + "9" + internal++ + std::string(90, 'a');
    // The 3 stands for the GS and the two AI digits. The size is read before anything is appended,
    // so 512 - 489 - 3 leaves 20 characters, the 20 checked below. With the five fields from the
    // loop that makes six others.
    line += GS + "9" + internal + std::string(gs1::MaxScanLength - line.size() - 3, 'b');
    // Guards the arithmetic above: if the line missed the limit, the checks that follow would
    // prove nothing about it.
    ASSERT_EQ(line.size(), gs1::MaxScanLength);
    // The line end brings the input to 514 bytes and must not count towards the limit.
    gs1::ScanResult r = gs1::parseScan(line + "\r\n");
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.error) << " " << r.what;
    EXPECT_EQ(r.scan->serial, 123u);
    EXPECT_EQ(r.scan->others.size(), 6u);
    EXPECT_EQ(r.scan->others.back().value, std::string(20, 'b'));
    // The last field would have just 21 characters, far fewer than the 90 the fields before it
    // were accepted with, so only the length of the whole line can be the reason for the refusal.
    r = gs1::parseScan(line + "b");
    EXPECT_EQ(r.error, ScanError::TooLong);
    EXPECT_EQ(r.what, "513");
}

TEST(Scan, PrintableNamesEveryByte)
{
    // The separator is shown by name, as it is the one control character that belongs in a scan;
    // the other unprintable bytes appear as \x and two capital hex digits.
    EXPECT_EQ(gs1::printableScan("]C101" + GS + "x"), "]C101<GS>x");
    // The length 4 is needed because the second byte is zero.
    EXPECT_EQ(gs1::printableScan(std::string("a\0\x7F\xFF", 4)), "a\\x00\\x7F\\xFF");
    // The second argument limits how many characters are shown, and the dots mark that something
    // was cut.
    EXPECT_EQ(gs1::printableScan(std::string(100, 'z'), 10), std::string(10, 'z') + "...");
    // Text of exactly the limit is complete and must not get the dots.
    EXPECT_EQ(gs1::printableScan(std::string(10, 'z'), 10), std::string(10, 'z'));
}

// ---- The identities, against the EPC Tag Data Standard's worked examples ----

std::string hexOf(const gs1::Identity &id)
{
    gs1::Epc epc{};
    const gs1::Status s = gs1::encode(id, epc);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the helper still returns a string, and the caller's
    // comparison goes on.
    EXPECT_TRUE(s.ok()) << s.error;
    return gs1::toHex(epc);
}

// The digits split as indicator 8, prefix 0614141, item 12345 and check digit 8. The indicator
// moves in front of the item, giving 812345, and the check digit is left out of the EPC. Both ways
// of writing the scan must lead to the same tag.
TEST(ScanIdentity, SgtinOfTheStandardsExample)
{
    // urn:epc:tag:sgtin-96:3.0614141.812345.6789 = 3074257BF7194E4000001A85 (GTIN 80614141123458, prefix 7).
    for (const std::string text : {"]C10180614141123458216789", "(01)80614141123458(21)6789"}) {
        const gs1::ScanResult r = gs1::parseScan(text);
        ASSERT_TRUE(r.ok()) << text;
        // Also ensures that the serial is present before it is dereferenced for identityOf.
        ASSERT_EQ(r.scan->serial, 6789u);
        gs1::Identity id;
        // The 7 is the length of the company prefix, which the barcode does not tell, and the 3 is
        // the filter value, the first number in the URI.
        const gs1::Status s = gs1::identityOf(*r.scan, *r.scan->serial, 7, 3, id);
        ASSERT_TRUE(s.ok()) << s.error;
        EXPECT_EQ(gs1::tagUri(id), "urn:epc:tag:sgtin-96:3.0614141.812345.6789");
        EXPECT_EQ(hexOf(id), "3074257BF7194E4000001A85");
    }
}

// Here the extension digit 1 moves behind the prefix to lead the reference, giving 1234567890, and
// the final 8 is dropped as the check digit.
TEST(ScanIdentity, SsccOfTheStandardsExample)
{
    // urn:epc:tag:sscc-96:3.0614141.1234567890 = 3174257BF4499602D2000000: SSCC 1 0614141 234567890 8.
    const gs1::ScanResult r = gs1::parseScan("]C100106141412345678908");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.scan->kind, ScanKind::Sscc);
    gs1::Identity id;
    // An SSCC scan has no serial, so 0 is passed in its place.
    const gs1::Status s = gs1::identityOf(*r.scan, 0, 7, 3, id);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(id.scheme, gs1::Scheme::Sscc96);
    EXPECT_EQ(gs1::tagUri(id), "urn:epc:tag:sscc-96:3.0614141.1234567890");
    EXPECT_EQ(hexOf(id), "3174257BF4499602D2000000");
}

TEST(ScanIdentity, ShortGtinsKeepTheirDigitsInEveryPartition)
{
    // A padded GTIN gives back the GTIN it came from, whatever the prefix length, with the serial and filter given.
    for (const char *text : {"40063812", "036000291452", "4006381333931", "10614141000002"}) {
        const gs1::ScanResult r = gs1::parseScan(text);
        ASSERT_TRUE(r.ok()) << text;
        // Lengths 6 to 12 are all that the partitions provide for. The GTIN-8 becomes
        // 00000040063812, which splits into prefix 000004 and reference 0006381 at length 6, and
        // into 000004006381 and 0 at length 12.
        for (int prefix = 6; prefix <= 12; ++prefix) {
            gs1::Identity id;
            const gs1::Status s = gs1::identityOf(*r.scan, gs1::MaxSerial, prefix, 1, id);
            ASSERT_TRUE(s.ok()) << text << " " << prefix << ": " << s.error;
            // The identity does not carry the check digit, so this also shows that gtinOf computes
            // it again and puts the indicator back in front.
            EXPECT_EQ(gs1::gtinOf(id), r.scan->gtin);
            // A prefix may begin with zeros, as 000004 does; its length must count them.
            EXPECT_EQ(id.companyPrefix.size(), static_cast<size_t>(prefix));
            EXPECT_EQ(id.serial, gs1::MaxSerial);
            EXPECT_EQ(id.filter, 1u);
        }
    }
    gs1::Identity id;
    const gs1::ScanResult r = gs1::parseScan("4006381333931");
    ASSERT_TRUE(gs1::identityOf(*r.scan, 5, 7, 1, id).ok());
    // The padded GTIN is 0 4006381 33393 1: the padding zero acts as the indicator and leads the
    // reference, hence 033393 and not 33393.
    EXPECT_EQ(gs1::tagUri(id), "urn:epc:tag:sgtin-96:1.4006381.033393.5");
}

// Each call breaks one rule and keeps the others, so a refusal can only come from that rule.
TEST(ScanIdentity, RefusesWhatNoPartitionHolds)
{
    const gs1::ScanResult gtin = gs1::parseScan("4006381333931");
    const gs1::ScanResult unit = gs1::parseScan("(00)106141412345678908");
    ASSERT_TRUE(gtin.ok() && unit.ok());
    // 5 and 13 lie just outside the range 6 to 12; 0 and -1 would give an empty or negative length
    // if used to cut the digits.
    for (int prefix : {0, 5, 13, -1}) {
        gs1::Identity id;
        // A marker to show that a refused call leaves the caller's identity as it was, rather than
        // partly filled.
        id.companyPrefix = "untouched";
        EXPECT_FALSE(gs1::identityOf(*gtin.scan, 1, prefix, 1, id).ok()) << prefix;
        EXPECT_FALSE(gs1::identityOf(*unit.scan, 0, prefix, 1, id).ok()) << prefix;
        EXPECT_EQ(id.companyPrefix, "untouched");
    }
    gs1::Identity id;
    // One past the largest serial, which the test above accepts.
    EXPECT_FALSE(gs1::identityOf(*gtin.scan, gs1::MaxSerial + 1, 7, 1, id).ok());
    // The filter has three bits in the EPC, so 7 is the largest and 8 would not fit.
    EXPECT_FALSE(gs1::identityOf(*gtin.scan, 1, 7, 8, id).ok());
    EXPECT_FALSE(gs1::identityOf(*unit.scan, 0, 7, 8, id).ok());
    // A scan made by hand, not by the parser, is held to the same forms.
    gs1::Scan forged;
    forged.kind = ScanKind::Sscc;
    // Only the check digit is wrong, 7 where 8 is right; prefix length and filter are acceptable.
    // The GTIN below likewise ends in 3 instead of 2.
    forged.sscc = "106141412345678907";
    EXPECT_FALSE(gs1::identityOf(forged, 0, 7, 1, id).ok());
    forged.kind = ScanKind::Gtin;
    forged.gtin = "09506000134353";
    EXPECT_FALSE(gs1::identityOf(forged, 0, 7, 1, id).ok());
}

TEST(ScanIdentity, SsccInEveryPartition)
{
    const gs1::ScanResult r = gs1::parseScan("(00)376104250021234569");
    ASSERT_TRUE(r.ok());
    for (int prefix = 6; prefix <= 12; ++prefix) {
        gs1::Identity id;
        const gs1::Status s = gs1::identityOf(*r.scan, 0, prefix, 2, id);
        ASSERT_TRUE(s.ok()) << prefix << ": " << s.error;
        // The extension digit leads the reference; prefix and reference hold the SSCC's 17 digits.
        EXPECT_EQ(id.reference[0], '3');
        // Skipping the extension digit leaves the 16 digits between it and the check digit 9. At
        // length 6 they are 761042 and 5002123456, at length 12 they are 761042500212 and 3456.
        EXPECT_EQ(id.companyPrefix + id.reference.substr(1), "7610425002123456");
        gs1::Epc epc{};
        ASSERT_TRUE(gs1::encode(id, epc).ok());
        gs1::Identity back;
        // Decoding gets no prefix length: it has to recover it from the partition stored in the
        // EPC, so a wrong partition would show as a different split between prefix and reference.
        ASSERT_TRUE(gs1::decode(epc.data(), epc.size(), back).ok());
        EXPECT_EQ(back, id);
    }
}

} // namespace
