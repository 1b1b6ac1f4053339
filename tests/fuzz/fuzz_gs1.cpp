// The GS1 module on arbitrary input: the first 12 bytes as an EPC, the whole input as URI text,
// as 24 hex digits and as a GTIN-14. Whatever is accepted must come back unchanged through the
// other spellings; whatever is refused must say why and print nothing.
#include <gs1/epc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzzcheck.h"

namespace {

void checkBytes(const uint8_t *bytes)
{
    gs1::Identity id;
    const gs1::Status status = gs1::decode(bytes, gs1::EpcBytes, id);
    char cell[gs1::MaxUriLength];
    const size_t cellLength = gs1::writePureIdentityUri(bytes, gs1::EpcBytes, cell, sizeof cell);
    if (!status.ok()) {
        FUZZ_CHECK(cellLength == 0, "refused bytes (%s) gave cell text", status.error.c_str());
        return;
    }
    const std::string tag = gs1::tagUri(id), pure = gs1::pureIdentityUri(id);
    FUZZ_CHECK(!tag.empty() && tag.size() <= gs1::MaxUriLength, "tag URI '%s'", tag.c_str());
    FUZZ_CHECK(std::string(cell, cellLength) == pure, "cell '%.*s' is not '%s'", static_cast<int>(cellLength), cell,
               pure.c_str());

    // The tag URI carries every bit: it reads back and encodes to the same bytes.
    gs1::Identity again;
    gs1::Status s = gs1::parseUri(tag, again);
    FUZZ_CHECK(s.ok() && again == id, "'%s' does not read back: %s", tag.c_str(), s.error.c_str());
    gs1::Epc epc{};
    s = gs1::encode(again, epc);
    FUZZ_CHECK(s.ok() && std::memcmp(epc.data(), bytes, gs1::EpcBytes) == 0, "'%s' encodes to %s", tag.c_str(),
               gs1::toHex(epc).c_str());
    FUZZ_CHECK(s.warning == status.warning, "warnings differ: '%s', '%s'", s.warning.c_str(), status.warning.c_str());

    // The pure-identity URI: the same identity with filter 0.
    s = gs1::parseUri(pure, again);
    gs1::Identity unfiltered = id;
    unfiltered.filter = 0;
    FUZZ_CHECK(s.ok() && again == unfiltered, "'%s' does not read back: %s", pure.c_str(), s.error.c_str());

    if (id.scheme == gs1::Scheme::Sgtin96) {
        const std::string gtin = gs1::gtinOf(id);
        s = gs1::sgtinFromGtin(gtin, static_cast<int>(id.companyPrefix.size()), id.serial, id.filter, again);
        FUZZ_CHECK(s.ok() && again == id, "GTIN %s does not give '%s' back: %s", gtin.c_str(), tag.c_str(),
                   s.error.c_str());
    }

    // Counting the serial: one step on, everything else the same, never past the field.
    epc = gs1::Epc{};
    std::memcpy(epc.data(), bytes, gs1::EpcBytes);
    const bool counts = id.scheme != gs1::Scheme::Sscc96 && id.serial < gs1::MaxSerial;
    FUZZ_CHECK(gs1::nextSerial(epc.data()) == counts, "nextSerial of '%s'", tag.c_str());
    if (counts) {
        gs1::Identity next = id;
        ++next.serial;
        s = gs1::decode(epc.data(), epc.size(), again);
        FUZZ_CHECK(s.ok() && again == next, "the serial after '%s' is %s", tag.c_str(), gs1::tagUri(again).c_str());
    } else {
        FUZZ_CHECK(std::memcmp(epc.data(), bytes, gs1::EpcBytes) == 0, "nextSerial changed '%s'", tag.c_str());
    }
}

void checkText(std::string_view text, unsigned knob)
{
    // A URI is accepted only in the form this module prints, and then always encodes.
    gs1::Identity id;
    gs1::UriKind kind;
    gs1::Status s = gs1::parseUri(text, id, &kind);
    if (s.ok()) {
        const std::string printed = kind == gs1::UriKind::Tag ? gs1::tagUri(id) : gs1::pureIdentityUri(id);
        FUZZ_CHECK(printed == text, "'%.*s' printed as '%s'", static_cast<int>(text.size()), text.data(),
                   printed.c_str());
        gs1::Epc epc{};
        s = gs1::encode(id, epc);
        FUZZ_CHECK(s.ok(), "'%s' does not encode: %s", printed.c_str(), s.error.c_str());
        gs1::Identity back;
        s = gs1::decode(epc.data(), epc.size(), back);
        FUZZ_CHECK(s.ok() && back == id, "'%s' does not decode back: %s", printed.c_str(), s.error.c_str());
    } else {
        FUZZ_CHECK(!s.error.empty(), "refused with no reason");
    }

    gs1::Epc epc{};
    if (gs1::parseHex(text, epc).ok()) {
        std::string upper(text);
        for (char &c : upper)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        FUZZ_CHECK(gs1::toHex(epc) == upper, "hex '%s' reads as %s", upper.c_str(), gs1::toHex(epc).c_str());
    }

    // As a GTIN-14, with prefix lengths in and out of the table.
    const int prefixDigits = 4 + static_cast<int>(knob % 10);
    const uint64_t serial = (uint64_t{knob} * 2654435761u) % (gs1::MaxSerial + 2);
    s = gs1::sgtinFromGtin(text, prefixDigits, serial, knob % 9, id);
    if (s.ok()) {
        FUZZ_CHECK(gs1::gtinOf(id) == text, "GTIN '%.*s' comes back as %s", static_cast<int>(text.size()), text.data(),
                   gs1::gtinOf(id).c_str());
        FUZZ_CHECK(id.serial == serial && serial <= gs1::MaxSerial, "serial %llu", static_cast<unsigned long long>(serial));
    } else {
        FUZZ_CHECK(!s.error.empty(), "GTIN refused with no reason");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= gs1::EpcBytes)
        checkBytes(data);
    unsigned knob = 0;
    for (size_t i = 0; i < size; ++i)
        knob = knob * 31 + data[i];
    checkText(std::string_view(reinterpret_cast<const char *>(data), size), knob);
    return 0;
}
