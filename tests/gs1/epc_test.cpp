// GS1 identities in 96-bit EPCs: published vectors both ways, round trips over every partition,
// serial boundaries, refusals and their reasons, and lists counted by serial.
#include <gtest/gtest.h>

#include "gs1/epc.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using gs1::Epc;
using gs1::Identity;
using gs1::MaxSerial;
using gs1::Scheme;
using gs1::Status;
using gs1::UriKind;

// Turns a literal in a test into bytes. The check is EXPECT because gtest's ASSERT macros return
// from the function and so need one that returns void; after a failed parse the caller goes on
// with whatever epc holds, and the message names the hex that was at fault.
Epc hexEpc(const std::string &hex)
{
    Epc epc{};
    const Status s = gs1::parseHex(hex, epc);
    EXPECT_TRUE(s.ok()) << hex << ": " << s.error;
    return epc;
}

// Builds an identity through the parser, so a test using it as a starting point relies on parseUri
// as well. A URI that is meant to be refused goes through parse() further down instead, since a
// refusal here counts as a failure.
Identity fromUri(const std::string &uri)
{
    Identity id;
    const Status s = gs1::parseUri(uri, id);
    EXPECT_TRUE(s.ok()) << uri << ": " << s.error;
    return id;
}

// Encodes and prints in one step, for comparing EPCs as text. A warning is not looked at; tests
// that care about it call gs1::encode themselves.
std::string encodedHex(const Identity &id)
{
    Epc epc{};
    const Status s = gs1::encode(id, epc);
    EXPECT_TRUE(s.ok()) << s.error;
    return gs1::toHex(epc);
}

// ---- Published vectors ----

struct Published {
    const char *name;
    const char *source;
    const char *tagUri;
    // Carries no filter, so both rows below share the same text although their tag URIs and hex
    // differ.
    const char *pureUri;
    const char *hex;
    const char *gtin; // with the company prefix length and serial below
    int prefixDigits;
    uint64_t serial;
    unsigned filter;
    const char *warning; // the example's filter 3 is a reserved value: accepted, with a warning
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a parameter is printed as raw bytes, pointers included.
void PrintTo(const Published &p, std::ostream *os) { *os << p.name; }

// The two rows differ in the second byte alone. 0x74 is 011 101 00: filter 3, partition 5 (a
// 7-digit prefix), then the first two prefix bits. 0x34 is 001 101 00: filter 1 and the rest the
// same.
const Published published[] = {
    {"SgtinFilter3", "GS1 EPC Tag Data Standard, Appendix E (SGTIN-96 encoding example)",
     "urn:epc:tag:sgtin-96:3.0614141.812345.6789", "urn:epc:id:sgtin:0614141.812345.6789", "3074257BF7194E4000001A85",
     "80614141123458", 7, 6789, 3, "filter value 3 is reserved for SGTIN-96"},
    {"SgtinFilter1", "GS1 EPC Tag Data Standard, Appendix E: the same identity with filter 1 (POS trade item)",
     "urn:epc:tag:sgtin-96:1.0614141.812345.6789", "urn:epc:id:sgtin:0614141.812345.6789", "3034257BF7194E4000001A85",
     "80614141123458", 7, 6789, 1, ""},
};

class PublishedVector : public ::testing::TestWithParam<Published>
{};

TEST_P(PublishedVector, TagUriEncodesToTheHex)
{
    const Published &p = GetParam();
    SCOPED_TRACE(p.source);
    // Starts as the other kind, so the check for Tag below passes only if parseUri really stored a
    // value.
    UriKind kind = UriKind::PureIdentity;
    Identity id;
    ASSERT_TRUE(gs1::parseUri(p.tagUri, id, &kind).ok());
    EXPECT_EQ(kind, UriKind::Tag);
    Epc epc{};
    const Status s = gs1::encode(id, epc);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.warning, p.warning);
    EXPECT_EQ(gs1::toHex(epc), p.hex);
}

TEST_P(PublishedVector, HexDecodesToBothUris)
{
    const Published &p = GetParam();
    SCOPED_TRACE(p.source);
    const Epc epc = hexEpc(p.hex);
    Identity id;
    const Status s = gs1::decode(epc.data(), epc.size(), id);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.warning, p.warning);
    EXPECT_EQ(gs1::tagUri(id), p.tagUri);
    EXPECT_EQ(gs1::pureIdentityUri(id), p.pureUri);

    // The call returns the number of characters, and the string is built from that count, so the
    // test needs no terminating zero in the cell.
    char cell[gs1::MaxUriLength];
    const size_t n = gs1::writePureIdentityUri(epc.data(), epc.size(), cell, sizeof cell);
    EXPECT_EQ(std::string(cell, n), p.pureUri);
}

TEST_P(PublishedVector, GtinAndSerialGiveTheSameEpcAndBack)
{
    const Published &p = GetParam();
    SCOPED_TRACE(p.source);
    Identity id;
    // A GTIN does not show where its company prefix ends, so the length is passed in. With 7
    // digits, 80614141123458 splits into indicator 8, prefix 0614141, item 12345 and check digit
    // 8; the indicator moves in front of the item to give the reference 812345.
    const Status s = gs1::sgtinFromGtin(p.gtin, p.prefixDigits, p.serial, p.filter, id);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(encodedHex(id), p.hex);
    EXPECT_EQ(id, fromUri(p.tagUri));
    EXPECT_EQ(gs1::gtinOf(id), p.gtin);
}

// The generator's strings become part of the test names, so they must be unique within the suite
// and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Gs1, PublishedVector, ::testing::ValuesIn(published),
                         [](const ::testing::TestParamInfo<Published> &i) { return std::string(i.param.name); });

// ---- Bit layout of the other schemes ----
// Computed here field by field from the layout (no published hex): catches fields in the wrong
// place or of the wrong width, which a round trip through the same code would not.

struct Layout {
    const char *name;
    const char *tagUri;
    std::vector<std::pair<uint64_t, int>> fields; // value, bits, most significant first
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

// Writes every field as binary digits, high bit first, and then reads the string four digits at a
// time: {0x30, 8} gives 00110000 and so "30". Bits of a value above its width are dropped without
// notice, so a row's values must fit their widths.
std::string hexOfFields(const std::vector<std::pair<uint64_t, int>> &fields)
{
    std::string bits;
    for (const auto &[value, width] : fields)
        for (int i = width - 1; i >= 0; --i)
            bits += ((value >> i) & 1u) ? '1' : '0';
    // Catches a row whose widths do not add up to a whole EPC, such as 8 + 3 + 3 + 40 + 4 + 37,
    // before its hex is blamed on the encoder.
    EXPECT_EQ(bits.size(), 96u);
    std::string hex;
    for (size_t i = 0; i + 4 <= bits.size(); i += 4)
        hex += "0123456789ABCDEF"[std::stoi(bits.substr(i, 4), nullptr, 2)];
    return hex;
}

class BitLayout : public ::testing::TestWithParam<Layout>
{};

TEST_P(BitLayout, FieldsSitWhereTheLayoutPutsThem)
{
    const Layout &l = GetParam();
    // The one expected value serves both directions: the encoder must produce it and the decoder
    // must read it. Two errors that cancel each other out in a round trip therefore still show.
    const std::string hex = hexOfFields(l.fields);
    EXPECT_EQ(encodedHex(fromUri(l.tagUri)), hex);
    Identity id;
    const Epc epc = hexEpc(hex);
    ASSERT_TRUE(gs1::decode(epc.data(), epc.size(), id).ok());
    EXPECT_EQ(gs1::tagUri(id), l.tagUri);
}

// Fields run header, filter, partition, company prefix, reference, then a 38-bit serial or, for
// SSCC, 24 zero bits. Leading zeros vanish in the number: 061414112345 is stored as 61414112345,
// and partition 0 is what tells the decoder to print 12 digits again.
INSTANTIATE_TEST_SUITE_P(
    Gs1, BitLayout,
    ::testing::Values(
        Layout{"SgtinPartition0", "urn:epc:tag:sgtin-96:2.061414112345.8.400",
               {{0x30, 8}, {2, 3}, {0, 3}, {61414112345, 40}, {8, 4}, {400, 38}}},
        Layout{"SgtinPartition6", "urn:epc:tag:sgtin-96:6.061414.1234567.274877906943",
               {{0x30, 8}, {6, 3}, {6, 3}, {61414, 20}, {1234567, 24}, {MaxSerial, 38}}},
        Layout{"Sscc", "urn:epc:tag:sscc-96:2.0614141.1234567890",
               {{0x31, 8}, {2, 3}, {5, 3}, {614141, 24}, {1234567890, 34}, {0, 24}}},
        Layout{"SsccPartition6", "urn:epc:tag:sscc-96:0.999999.99999999999",
               {{0x31, 8}, {0, 3}, {6, 3}, {999999, 20}, {99999999999, 38}, {0, 24}}},
        Layout{"Grai", "urn:epc:tag:grai-96:0.0614141.12345.400",
               {{0x33, 8}, {0, 3}, {5, 3}, {614141, 24}, {12345, 20}, {400, 38}}},
        Layout{"GraiNoAssetTypeDigits", "urn:epc:tag:grai-96:0.061414112345..5678",
               {{0x33, 8}, {0, 3}, {0, 3}, {61414112345, 40}, {0, 4}, {5678, 38}}}),
    [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

// ---- Round trips over every partition ----

struct PartitionCase {
    Scheme scheme;
    int prefixDigits;
};

void PrintTo(const PartitionCase &c, std::ostream *os)
{
    *os << static_cast<int>(c.scheme) << "/" << c.prefixDigits;
}

// Three schemes with seven prefix lengths each give 21 cases.
std::vector<PartitionCase> everyPartition()
{
    std::vector<PartitionCase> cases;
    for (Scheme s : {Scheme::Sgtin96, Scheme::Sscc96, Scheme::Grai96})
        for (int digits = 6; digits <= 12; ++digits)
            cases.push_back({s, digits});
    return cases;
}

// The digits left for the reference, worked out apart from the library's table so that the two can
// be compared. Prefix and reference share 13 digits in a GTIN-14, 17 in an SSCC and 12 in a GRAI,
// check digit excluded. A 12-digit prefix leaves a GRAI no reference digits at all.
int referenceDigits(const PartitionCase &c)
{
    switch (c.scheme) {
    case Scheme::Sgtin96: return 13 - c.prefixDigits;
    case Scheme::Sscc96: return 17 - c.prefixDigits;
    case Scheme::Grai96: return 12 - c.prefixDigits;
    }
    return -1;
}

class EveryPartition : public ::testing::TestWithParam<PartitionCase>
{};

// Takes three identities per partition through the bytes, both URI forms, the cell writer and, for
// SGTIN, the GTIN, and expects to get the same identity back from each route that can carry it.
TEST_P(EveryPartition, EncodeDecodeAndBothUrisRoundTrip)
{
    const PartitionCase &c = GetParam();
    const gs1::Partition *partition = gs1::partitionFor(c.scheme, c.prefixDigits);
    // Must stop the test here, since the lines below dereference the pointer.
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->value, 12 - c.prefixDigits); // 12 digits: partition 0, 6 digits: 6
    EXPECT_EQ(partition->referenceDigits, referenceDigits(c));
    const bool hasSerial = c.scheme != Scheme::Sscc96;
    const size_t refDigits = static_cast<size_t>(referenceDigits(c));

    // Smallest, largest and a leading-zero mix of each field.
    for (int variant = 0; variant < 3; ++variant) {
        Identity id;
        id.scheme = c.scheme;
        // Variants 0, 1 and 2 use filters 7, 0 and 4. The mask turns them all into 0 for GRAI, the
        // one filter value that scheme does not reserve. For SSCC, 7 and 4 are reserved, which
        // brings a warning but leaves ok() true.
        id.filter = static_cast<unsigned>(variant == 1 ? 0 : variant == 2 ? 4 : 7) & (c.scheme == Scheme::Grai96 ? 0 : 7);
        const char fill = variant == 0 ? '0' : '9';
        id.companyPrefix = std::string(static_cast<size_t>(c.prefixDigits), fill);
        id.reference = std::string(refDigits, fill);
        if (variant == 2) {
            // A leading zero is lost in the binary number and has to come back from the
            // partition's digit count: for 7 digits the prefix is 0777777, stored as 777777.
            id.companyPrefix = "0" + std::string(static_cast<size_t>(c.prefixDigits - 1), '7');
            // With no reference digits, refDigits - 1 would wrap round to a huge size_t and the
            // string constructor would throw.
            if (refDigits > 0)
                id.reference = "0" + std::string(refDigits - 1, '3');
        }
        // SSCC has no place for a serial and encode refuses one that is not 0, so its identities
        // keep 0. The other schemes get both ends of the range and a value between them.
        id.serial = !hasSerial ? 0 : variant == 0 ? 0 : variant == 1 ? MaxSerial : 1234567;
        SCOPED_TRACE(id.companyPrefix + "." + id.reference + "." + std::to_string(id.serial));

        Epc epc{};
        const Status enc = gs1::encode(id, epc);
        ASSERT_TRUE(enc.ok()) << enc.error;
        // The second byte: filter 3 bits, partition 3 bits, the start of the company prefix.
        EXPECT_EQ((epc[1] >> 2) & 0x07, partition->value);

        Identity back;
        const Status dec = gs1::decode(epc.data(), epc.size(), back);
        ASSERT_TRUE(dec.ok()) << dec.error;
        EXPECT_EQ(back, id);

        Identity fromTag;
        UriKind kind = UriKind::PureIdentity;
        ASSERT_TRUE(gs1::parseUri(gs1::tagUri(id), fromTag, &kind).ok()) << gs1::tagUri(id);
        EXPECT_EQ(kind, UriKind::Tag);
        EXPECT_EQ(fromTag, id);

        const std::string pure = gs1::pureIdentityUri(id);
        Identity fromPure;
        ASSERT_TRUE(gs1::parseUri(pure, fromPure, &kind).ok()) << pure;
        EXPECT_EQ(kind, UriKind::PureIdentity);
        // The pure-identity form has no filter field, so parsing it gives filter 0 whatever the
        // identity had. The comparison has to drop the filter first, or variants 0 and 2 would
        // fail for SGTIN and SSCC.
        Identity unfiltered = id;
        unfiltered.filter = 0;
        EXPECT_EQ(fromPure, unfiltered);

        char cell[gs1::MaxUriLength];
        EXPECT_EQ(std::string(cell, gs1::writePureIdentityUri(epc.data(), epc.size(), cell, sizeof cell)), pure);
        // Callers size their cells with MaxUriLength, so it must cover the longest text. The tag
        // URI is the one measured, and variant 1 has the widest serial.
        EXPECT_LE(gs1::tagUri(id).size(), gs1::MaxUriLength);

        // Only an SGTIN has a GTIN. The 14 digits hold neither serial nor filter, so both are
        // handed over again for the way back.
        if (c.scheme == Scheme::Sgtin96) {
            const std::string gtin = gs1::gtinOf(id);
            ASSERT_EQ(gtin.size(), 14u);
            Identity viaGtin;
            const Status g = gs1::sgtinFromGtin(gtin, c.prefixDigits, id.serial, id.filter, viaGtin);
            ASSERT_TRUE(g.ok()) << g.error;
            EXPECT_EQ(viaGtin, id);
        }
    }
}

// The array is indexed by the scheme's numeric value, so its order and length must follow the
// Scheme enumerators. A 7-digit SGTIN case is called SgtinPrefix7.
std::string partitionCaseName(const ::testing::TestParamInfo<PartitionCase> &i)
{
    const char *names[] = {"Sgtin", "Sscc", "Grai"};
    return std::string(names[static_cast<int>(i.param.scheme)]) + "Prefix" + std::to_string(i.param.prefixDigits);
}

INSTANTIATE_TEST_SUITE_P(Gs1, EveryPartition, ::testing::ValuesIn(everyPartition()), partitionCaseName);

TEST(Partitions, EveryTableRowHoldsItsDigitsInItsBits)
{
    for (Scheme s : {Scheme::Sgtin96, Scheme::Sscc96, Scheme::Grai96}) {
        // Prefix and reference share what the other fields leave of 96 bits. After 14 bits of
        // header, filter and partition, SSCC keeps 24 zero bits at the end (96 - 14 - 24 = 58),
        // the others a 38-bit serial (96 - 14 - 38 = 44).
        const int total = s == Scheme::Sscc96 ? 58 : 44;
        for (int digits = 6; digits <= 12; ++digits) {
            const gs1::Partition *p = gs1::partitionFor(s, digits);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->prefixBits + p->referenceBits, total);
            uint64_t largestPrefix = 1, largestReference = 1;
            for (int i = 0; i < p->prefixDigits; ++i)
                largestPrefix *= 10;
            for (int i = 0; i < p->referenceDigits; ++i)
                largestReference *= 10;
            // The largest number of the row's digits must fit its bits: twelve nines,
            // 999999999999, lie below 2^40 = 1099511627776. With no digits the loop leaves 1, so
            // the largest value is 0.
            EXPECT_LT(largestPrefix - 1, uint64_t{1} << p->prefixBits);
            EXPECT_LT(largestReference - 1, uint64_t{1} << p->referenceBits);
        }
        // 5 and 13 lie just outside the accepted lengths and must give no row, not the nearest
        // one.
        EXPECT_EQ(gs1::partitionFor(s, 5), nullptr);
        EXPECT_EQ(gs1::partitionFor(s, 13), nullptr);
    }
}

// ---- Serial boundaries ----

TEST(Serial, ZeroAndTheLargestFitAndOneMoreIsRefused)
{
    for (const char *scheme : {"sgtin-96:0.0614141.812345.", "grai-96:0.0614141.12345."}) {
        SCOPED_TRACE(scheme);
        const std::string start = std::string("urn:epc:tag:") + scheme;
        for (uint64_t serial : {uint64_t{0}, MaxSerial}) {
            const Identity id = fromUri(start + std::to_string(serial));
            Epc epc{};
            ASSERT_TRUE(gs1::encode(id, epc).ok());
            // The serial is the last 38 bits.
            uint64_t low = 0;
            // Bytes 4 to 11 fill the 64-bit value exactly. Its upper 26 bits belong to fields
            // before the serial, and the mask with MaxSerial takes them off.
            for (size_t i = 4; i < 12; ++i)
                low = low << 8 | epc[i];
            EXPECT_EQ(low & MaxSerial, serial);
            Identity back;
            ASSERT_TRUE(gs1::decode(epc.data(), epc.size(), back).ok());
            EXPECT_EQ(gs1::tagUri(back), start + std::to_string(serial));
        }

        Identity beyond = fromUri(start + "0");
        // Set on the struct because the parser would refuse such a URI; this way encode's own
        // range check is reached.
        beyond.serial = MaxSerial + 1;
        // A recognisable pattern instead of zeros, so the comparison after the refusal also
        // notices an encoder that clears or partly fills its output.
        Epc untouched = hexEpc("00112233445566778899AABB"), before = untouched;
        Status s = gs1::encode(beyond, untouched);
        EXPECT_NE(s.error.find("serial 274877906944 is beyond the 38-bit serial field"), std::string::npos) << s.error;
        EXPECT_EQ(untouched, before);

        Identity unchanged;
        s = gs1::parseUri(start + "274877906944", unchanged);
        EXPECT_NE(s.error.find("serial 274877906944 is beyond the 38-bit serial field"), std::string::npos) << s.error;
        // This number does not fit in 64 bits either. A parser that let it wrap could end up with
        // a small serial and accept it, so the refusal must come before the overflow does harm.
        s = gs1::parseUri(start + "99999999999999999999999", unchanged);
        EXPECT_NE(s.error.find("is beyond the 38-bit serial field"), std::string::npos) << s.error;
        // Covers both refused parses above: neither may leave a half-filled identity behind.
        EXPECT_EQ(unchanged, Identity{});
    }
    Identity id;
    const Status s = gs1::sgtinFromGtin("80614141123458", 7, MaxSerial + 1, 0, id);
    EXPECT_NE(s.error.find("beyond the 38-bit serial field"), std::string::npos) << s.error;
}

// ---- GTIN check digits ----

TEST(Gtin, EveryWrongCheckDigitIsRefusedAndNamesTheRightOne)
{
    // GTIN (01)80614141123458 of the Tag Data Standard's example: check digit 8.
    EXPECT_EQ(gs1::gtinCheckDigit("8061414112345"), '8');
    // From the left the digits weigh 3, 1, 3 and so on: 24+0+18+1+12+1+12+1+3+2+9+4+15 = 102, and
    // 8 more reach 110. The nine other endings must be refused, with a message that gives the
    // digit found and the right one.
    for (char wrong = '0'; wrong <= '9'; ++wrong) {
        if (wrong == '8')
            continue;
        Identity id;
        const Status s = gs1::sgtinFromGtin(std::string("8061414112345") + wrong, 7, 6789, 3, id);
        EXPECT_NE(s.error.find(std::string("check digit of GTIN 8061414112345") + wrong + " is " + wrong +
                               ", it should be 8"),
                  std::string::npos)
            << s.error;
        EXPECT_EQ(id, Identity{});
    }
}

TEST(Gtin, OneCheckDigitInTenIsAccepted)
{
    // Any single changed digit changes the check digit; exactly one of ten endings passes.
    for (const char *first13 : {"0000000000000", "9999999999999", "1234567890123", "0950600013435"}) {
        int accepted = 0;
        for (char d = '0'; d <= '9'; ++d) {
            Identity id;
            // The bool counts as 0 or 1, so the sum is the number of endings that passed.
            accepted += gs1::sgtinFromGtin(std::string(first13) + d, 7, 1, 0, id).ok();
        }
        EXPECT_EQ(accepted, 1) << first13;
        for (size_t i = 0; i < 13; ++i) {
            std::string changed = first13;
            // Raises one digit by 1, with 9 going to 0. Modulo 10 the weighted sum then moves by 3
            // or 1 depending on the position, never by 0, so the check digit has to change.
            changed[i] = changed[i] == '9' ? '0' : static_cast<char>(changed[i] + 1);
            EXPECT_NE(gs1::gtinCheckDigit(changed), gs1::gtinCheckDigit(first13)) << changed;
        }
    }
}

// ---- Refusals say why ----

struct Refusal {
    const char *name;
    // Held as a function so that the work runs inside the test body, where a failed EXPECT in one
    // of the helpers is reported against the right case, and not while the table is being built.
    std::function<Status()> call;
    const char *reason; // part of the message
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

// The hex itself must be well formed; otherwise hexEpc reports its own failure and the refusal
// tested is no longer the decoder's.
Status decodeHex(const std::string &hex)
{
    const Epc epc = hexEpc(hex);
    Identity id;
    return gs1::decode(epc.data(), epc.size(), id);
}

Status parse(const std::string &uri)
{
    Identity id;
    return gs1::parseUri(uri, id);
}

// Starts from a valid identity and lets the caller spoil one field, so the refusal can only come
// from that field. It reaches states that the parser would not let through.
Status encodeWith(std::function<void(Identity &)> change)
{
    Identity id = fromUri("urn:epc:tag:sgtin-96:3.0614141.812345.6789");
    change(id);
    Epc epc{};
    return gs1::encode(id, epc);
}

Status fromGtin(const std::string &gtin, int prefixDigits)
{
    Identity id;
    return gs1::sgtinFromGtin(gtin, prefixDigits, 1, 0, id);
}

// The spoiled bytes are built field by field. 0x7C is 011 111 00, partition 7. In 3063FFFFFFFFFC
// the 40 prefix bits are all ones, 2^40 - 1 = 1099511627775, which takes 13 digits. In
// 30600000000003C0 the four reference bits are ones, 15, where partition 0 has one digit. The SSCC
// row sets the last of the 24 bits that must be zero.
const Refusal refusals[] = {
    {"UnknownHeader", [] { return decodeHex("3574257BF7194E4000001A85"); },
     "header 0x35 is none of SGTIN-96 (0x30), SSCC-96 (0x31), GRAI-96 (0x33)"},
    {"ZeroHeader", [] { return decodeHex("000000000000000000000000"); }, "header 0x00 is none of"},
    {"Partition7", [] { return decodeHex("307C257BF7194E4000001A85"); }, "partition 7 does not exist in SGTIN-96"},
    {"PrefixOverItsDigits", [] { return decodeHex("3063FFFFFFFFFC0000000001"); },
     "company prefix 1099511627775 has more than the 12 digits of partition 0"},
    {"ItemReferenceOverItsDigits", [] { return decodeHex("30600000000003C000000001"); },
     "indicator and item reference 15 has more than the 1 digits of partition 0"},
    {"SsccTrailingBitsSet", [] { return decodeHex("3174257BF4499602D2000001"); },
     "the last 24 bits of an SSCC-96 must be zero"},
    {"ElevenBytes",
     [] {
         // The array has its full 12 bytes and only the stated length is short, so the length
         // check is what answers.
         const Epc epc{};
         Identity id;
         return gs1::decode(epc.data(), 11, id);
     },
     "an EPC-96 has 12 bytes, not 11"},
    {"HexTooShort",
     [] {
         Epc epc{};
         return gs1::parseHex("3074257BF7194E4000001A8", epc);
     },
     "24 hex digits, not 23"},
    {"HexNotDigit",
     [] {
         Epc epc{};
         return gs1::parseHex("3074257BF7194E4000001A8G", epc);
     },
     "character 24 of the EPC is not a hex digit"},
    {"NotUrn", [] { return parse("urn:epc:raw:96.x3074257BF7194E4000001A85"); }, "not an EPC URI"},
    {"UnknownScheme", [] { return parse("urn:epc:tag:sgtin-198:3.0614141.812345.6789"); },
     "unknown scheme 'sgtin-198'"},
    {"PureNameInTagUri", [] { return parse("urn:epc:tag:sgtin:3.0614141.812345.6789"); }, "unknown scheme 'sgtin'"},
    {"MissingSerial", [] { return parse("urn:epc:tag:sgtin-96:3.0614141.812345"); },
     "a tag URI of SGTIN-96 has 4 fields separated by dots"},
    {"SsccWithSerial", [] { return parse("urn:epc:id:sscc:0614141.1234567890.1"); },
     "a pure-identity URI of SSCC-96 has 2 fields"},
    {"Filter8", [] { return parse("urn:epc:tag:sgtin-96:8.0614141.812345.6789"); }, "filter '8' is not 0 to 7"},
    {"SerialLeadingZero", [] { return parse("urn:epc:tag:sgtin-96:3.0614141.812345.06789"); },
     "serial '06789' has leading zeros, which SGTIN-96 cannot keep"},
    {"SerialOfTwoZeros", [] { return parse("urn:epc:id:grai:0614141.12345.00"); },
     "serial '00' has leading zeros, which GRAI-96 cannot keep"},
    {"SerialLetters", [] { return parse("urn:epc:id:grai:0614141.12345.ABC"); },
     "serial 'ABC' is not a number, which GRAI-96 needs"},
    {"SerialEmpty", [] { return parse("urn:epc:id:sgtin:0614141.812345."); }, "the serial is empty"},
    {"ReferenceOneShort", [] { return parse("urn:epc:tag:sgtin-96:3.0614141.81234.6789"); },
     "the indicator and item reference must have 6 digits beside a 7-digit company prefix, not 5"},
    {"PrefixNotDigits", [] { return parse("urn:epc:id:sscc:06x4141.1234567890"); },
     "company prefix '06x4141' is not all digits"},
    {"PrefixOf5Digits", [] { return parse("urn:epc:id:grai:06141.1234567.1"); },
     "a company prefix of 5 digits has no partition (GRAI-96 takes 6 to 12)"},
    {"PrefixOf13Digits", [] { return encodeWith([](Identity &id) { id.companyPrefix = "0614141123456"; }); },
     "a company prefix of 13 digits has no partition (SGTIN-96 takes 6 to 12)"},
    {"EncodeFilter8", [] { return encodeWith([](Identity &id) { id.filter = 8; }); }, "filter 8 is not 0 to 7"},
    {"SsccWithSerialField",
     [] {
         Identity id = fromUri("urn:epc:id:sscc:0614141.1234567890");
         // The pure URI cannot carry a serial for this scheme, so it is put in afterwards to reach
         // the check in encode.
         id.serial = 1;
         Epc epc{};
         return gs1::encode(id, epc);
     },
     "SSCC-96 has no serial field"},
    {"GtinOf13Digits", [] { return fromGtin("8061414112345", 7); }, "a GTIN-14 has 14 digits, not 13"},
    {"GtinLetters", [] { return fromGtin("80614141I23458", 7); }, "GTIN '80614141I23458' is not all digits"},
    {"GtinPrefix5", [] { return fromGtin("80614141123458", 5); },
     "a company prefix of 5 digits has no partition (SGTIN-96 takes 6 to 12)"},
    {"GtinPrefix13", [] { return fromGtin("80614141123458", 13); }, "has no partition"},
};

class Refused : public ::testing::TestWithParam<Refusal>
{};

TEST_P(Refused, WithItsReason)
{
    const Status s = GetParam().call();
    EXPECT_FALSE(s.ok());
    // Looks for a part of the message, so wording around the reason may change without touching
    // the table.
    EXPECT_NE(s.error.find(GetParam().reason), std::string::npos) << s.error;
}

INSTANTIATE_TEST_SUITE_P(Gs1, Refused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// The parameterised tests are registered as Gs1/Refused, so this plain test can share the name
// without mixing two kinds of fixture in one suite.
TEST(Refused, UndecodableBytesGiveNoCellText)
{
    char cell[gs1::MaxUriLength] = {};
    // A foreign header, a partition that does not exist and a set bit in the SSCC's zero tail:
    // each must give length 0, so a caller has no text to show.
    for (const char *hex : {"3574257BF7194E4000001A85", "307C257BF7194E4000001A85", "3174257BF4499602D2000001"}) {
        const Epc epc = hexEpc(hex);
        EXPECT_EQ(gs1::writePureIdentityUri(epc.data(), epc.size(), cell, sizeof cell), 0u) << hex;
    }
    const Epc epc = hexEpc("3074257BF7194E4000001A85");
    // A valid EPC whose URI needs more than 10 characters gives 0 as well, not a shortened URI
    // that could pass for another identity.
    EXPECT_EQ(gs1::writePureIdentityUri(epc.data(), epc.size(), cell, 10), 0u);
    EXPECT_EQ(gs1::writePureIdentityUri(epc.data(), 11, cell, sizeof cell), 0u);
    EXPECT_EQ(gs1::writePureIdentityUri(nullptr, 12, cell, sizeof cell), 0u);
}

TEST(Refused, InvalidIdentitiesPrintNoUriAndNoGtin)
{
    Identity id = fromUri("urn:epc:tag:sgtin-96:3.0614141.812345.6789");
    // Five digits beside a 7-digit prefix, where SGTIN needs six. The printing functions return
    // text and no Status, so an empty string is their way to refuse.
    id.reference = "81234";
    EXPECT_EQ(gs1::tagUri(id), "");
    EXPECT_EQ(gs1::pureIdentityUri(id), "");
    EXPECT_EQ(gs1::gtinOf(id), "");
    EXPECT_EQ(gs1::gtinOf(fromUri("urn:epc:id:grai:0614141.12345.400")), "");
}

// ---- Reserved filter values ----

TEST(Filter, ReservedValuesAreAcceptedWithAWarning)
{
    struct Case {
        const char *uriStart;
        unsigned reserved; // bit f: filter f reserved
        const char *name;
    };
    // Bit f of the mask stands for filter f: 0x28 marks 3 and 5, 0xF8 marks 3 to 7, 0xFE marks 1
    // to 7. The % is replaced by the filter digit in the loop.
    for (const Case &c : {Case{"urn:epc:tag:sgtin-96:%.0614141.812345.6789", 0x28, "SGTIN-96"},
                          Case{"urn:epc:tag:sscc-96:%.0614141.1234567890", 0xF8, "SSCC-96"},
                          Case{"urn:epc:tag:grai-96:%.0614141.12345.400", 0xFE, "GRAI-96"}}) {
        for (unsigned f = 0; f < 8; ++f) {
            std::string uri = c.uriStart;
            uri[uri.find('%')] = static_cast<char>('0' + f);
            SCOPED_TRACE(uri);
            const bool reserved = c.reserved & (1u << f);
            const std::string expected =
                reserved ? "filter value " + std::to_string(f) + " is reserved for " + c.name : "";
            Identity id;
            // The same warning is expected from parsing, encoding and decoding, so a caller sees
            // it whichever way the identity came in. The URI must still come back unchanged: a
            // reserved filter is kept, not replaced.
            Status s = gs1::parseUri(uri, id);
            ASSERT_TRUE(s.ok()) << s.error;
            EXPECT_EQ(s.warning, expected);
            Epc epc{};
            s = gs1::encode(id, epc);
            ASSERT_TRUE(s.ok()) << s.error;
            EXPECT_EQ(s.warning, expected);
            Identity back;
            s = gs1::decode(epc.data(), epc.size(), back);
            ASSERT_TRUE(s.ok()) << s.error;
            EXPECT_EQ(s.warning, expected);
            EXPECT_EQ(gs1::tagUri(back), uri);
        }
    }
}

// ---- Lists counted by serial ----

std::vector<Epc> generated(const Identity &first, uint64_t count, Status &status)
{
    std::vector<Epc> list;
    // Each EPC is copied as it is handed over. An empty list together with a refusal therefore
    // shows that the callback was not called at all.
    status = gs1::generateSeries(first, count, [&](const Epc &epc) { list.push_back(epc); });
    return list;
}

TEST(Series, CountsTheSerialAcrossByteCarries)
{
    // 254 runs to 258 and carries out of the last byte. 4294967294 is 2^32 - 2, so its third EPC
    // carries through all four low bytes into the six serial bits of byte 7, whose upper two bits
    // belong to the reference and must stay.
    for (const char *start : {"urn:epc:tag:sgtin-96:1.0614141.812345.254", "urn:epc:tag:grai-96:0.0614141.12345.4294967294"}) {
        SCOPED_TRACE(start);
        const Identity first = fromUri(start);
        Status s;
        const std::vector<Epc> list = generated(first, 5, s);
        ASSERT_TRUE(s.ok()) << s.error;
        ASSERT_EQ(list.size(), 5u);
        for (uint64_t i = 0; i < list.size(); ++i) {
            // Every entry is compared with a separate encoding of its own serial, so an error in
            // counting up the bytes cannot hide in the entries after it.
            Identity expected = first;
            expected.serial += i;
            EXPECT_EQ(gs1::toHex(list[i]), encodedHex(expected)) << i;
        }
    }
}

TEST(Series, RunningPastTheSerialFieldIsRefusedBeforeAnythingIsMade)
{
    for (const char *scheme : {"sgtin-96:3.0614141.812345.", "grai-96:0.0614141.12345."}) {
        // Leaves room for exactly three serials: 274877906941, 274877906942 and 274877906943.
        const Identity first = fromUri(std::string("urn:epc:tag:") + scheme + std::to_string(MaxSerial - 2));
        Status s;
        std::vector<Epc> list = generated(first, 3, s);
        ASSERT_TRUE(s.ok()) << s.error;
        ASSERT_EQ(list.size(), 3u);
        Identity last;
        ASSERT_TRUE(gs1::decode(list.back().data(), 12, last).ok());
        EXPECT_EQ(last.serial, MaxSerial);

        list = generated(first, 4, s);
        EXPECT_TRUE(list.empty());
        EXPECT_NE(s.error.find("a list of 4 from serial 274877906941 runs past the 38-bit serial field"),
                  std::string::npos)
            << s.error;
        EXPECT_NE(s.error.find("at most 3 fit"), std::string::npos) << s.error;

        // A count near 2^64 must not wrap round into acceptance.
        list = generated(first, ~uint64_t{0}, s);
        // In 64 bits, 274877906941 plus 2^64 - 1 wraps to 274877906940, which looks as if it were
        // in range. The limit has to be tested by the room left, not by a plain sum.
        EXPECT_TRUE(list.empty());
        EXPECT_FALSE(s.ok());
    }
}

TEST(Series, EmptySsccAndInvalidFirstAreHandled)
{
    Status s;
    const Identity first = fromUri("urn:epc:tag:sgtin-96:3.0614141.812345.0");
    // A count of 0 is a valid request with nothing to make, so the status stays ok.
    EXPECT_TRUE(generated(first, 0, s).empty());
    EXPECT_TRUE(s.ok()) << s.error;

    EXPECT_TRUE(generated(fromUri("urn:epc:tag:sscc-96:2.0614141.1234567890"), 2, s).empty());
    EXPECT_NE(s.error.find("SSCC-96 has no serial to count"), std::string::npos) << s.error;

    Identity bad = first;
    // Five digits have no partition. The series must report that reason from the first identity
    // and hand out nothing.
    bad.companyPrefix = "06141";
    EXPECT_TRUE(generated(bad, 2, s).empty());
    EXPECT_NE(s.error.find("no partition"), std::string::npos) << s.error;

    // The whole-list check gives the first EPC.
    Epc firstEpc{};
    s = gs1::checkSeries(fromUri("urn:epc:tag:sgtin-96:3.0614141.812345.6789"), 1, firstEpc);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(gs1::toHex(firstEpc), "3074257BF7194E4000001A85");
}

// nextSerial changes the bytes in place and returns whether it could. On false the bytes must be
// as they were, which is why each case is compared with a copy.
TEST(Series, NextSerialStopsAtTheTopAndAtForeignHeaders)
{
    Epc top{};
    ASSERT_TRUE(gs1::encode(fromUri("urn:epc:tag:sgtin-96:3.0614141.812345.274877906943"), top).ok());
    Epc epc = top;
    // Adding 1 to 38 one-bits would carry into the reference above them and turn the EPC into one
    // for a different item.
    EXPECT_FALSE(gs1::nextSerial(epc.data()));
    EXPECT_EQ(epc, top);

    // SSCC-96 (no serial), an SGTIN-96 whose serial bits are all ones, a header of no scheme here.
    for (const char *hex : {"3174257BF4499602D2000000", "3012D89B7FFFFFFFFFFFFFFF", "E2003412B802011C1F1A0000"}) {
        epc = hexEpc(hex);
        const Epc before = epc;
        EXPECT_FALSE(gs1::nextSerial(epc.data())) << hex;
        EXPECT_EQ(epc, before) << hex;
    }
    EXPECT_FALSE(gs1::nextSerial(nullptr));
}

} // namespace
