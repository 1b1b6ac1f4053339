/*
 * Encodes GS1 identities to hex and decodes them back for the command line, leaving the coding to
 * the gs1 library. The options are bound to an EpcCommand that must outlive the parse, and
 * runEpcCommand() reads it afterwards. Values stay text until then, so an empty string means "not
 * given". A gs1 status that is not ok becomes std::invalid_argument, caught in one place, while a
 * warning goes to stderr beside the result.
 */
#include "epccmd.h"

#include "numbers.h"

#include <gs1/epc.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

void addEpcCommand(CLI::App &app, EpcCommand &cmd)
{
    cmd.epc = app.add_subcommand("epc", "GS1 identities in 96-bit EPCs (SGTIN-96, SSCC-96, GRAI-96); needs no reader");
    // Exactly one of the two must be named, which is why runEpcCommand() can take "not encode" to
    // mean decode.
    cmd.epc->require_subcommand(1);

    cmd.encode = cmd.epc->add_subcommand(
        "encode", "Print the 24 hex digits of a URI (urn:epc:tag:sgtin-96:3.0614141.812345.6789), or of an SGTIN "
                  "given as --gtin, --serial and --prefix-digits");
    cmd.encode->add_option("uri", cmd.uri, "Tag URI, or pure-identity URI (filter 0 unless --filter)");
    cmd.encode->add_option("--gtin", cmd.gtin, "GTIN-14, check digit included");
    cmd.encode->add_option("--serial", cmd.serial, "Serial, 0 to 274877906943");
    cmd.encode->add_option("--prefix-digits", cmd.prefixDigits, "Length of the GS1 company prefix in the GTIN, 6 to 12");
    cmd.encode->add_option("--filter", cmd.filter, "Filter value 0 to 7 (default 0)");

    cmd.decode = cmd.epc->add_subcommand("decode", "Print the tag URI, then the pure-identity URI, of 24 hex digits");
    cmd.decode->add_option("hex", cmd.hex, "The EPC, 24 hex digits")->required();
}

namespace {

unsigned filterOf(const EpcCommand &cmd)
{
    return cmd.filter.empty() ? 0 : static_cast<unsigned>(parseNumber(cmd.filter, 255, "--filter"));
}

// The identity `epc encode` was given, or throws std::invalid_argument saying what is wrong.
gs1::Identity identityToEncode(const EpcCommand &cmd)
{
    gs1::Identity id;
    gs1::Status status;
    // One of the three is enough to count as an SGTIN request, so an incomplete set gets its own
    // message. --filter is left out because it also goes with a URI.
    const bool bySgtinParts = !cmd.gtin.empty() || !cmd.serial.empty() || !cmd.prefixDigits.empty();
    if (!cmd.uri.empty()) {
        if (bySgtinParts)
            throw std::invalid_argument("give either a URI or --gtin, --serial and --prefix-digits");
        gs1::UriKind kind;
        status = gs1::parseUri(cmd.uri, id, &kind);
        // The filter is considered after a successful parse, when kind is known. A failed parse
        // falls through to the common status check below.
        if (status.ok() && !cmd.filter.empty()) {
            if (kind == gs1::UriKind::Tag)
                throw std::invalid_argument("a tag URI carries its own filter; --filter goes with a pure-identity URI");
            id.filter = filterOf(cmd);
        }
    } else if (bySgtinParts) {
        if (cmd.gtin.empty() || cmd.serial.empty() || cmd.prefixDigits.empty())
            throw std::invalid_argument("an SGTIN needs all of --gtin, --serial and --prefix-digits");
        // Parsed at full 64-bit width, although the help's upper limit of 274877906943 is 2^38 -
        // 1; the value is then handed to sgtinFromGtin(), whose status is checked below.
        const uint64_t serial = parseNumber(cmd.serial, std::numeric_limits<uint64_t>::max(), "--serial");
        const int prefixDigits = static_cast<int>(parseNumber(cmd.prefixDigits, 255, "--prefix-digits"));
        status = gs1::sgtinFromGtin(cmd.gtin, prefixDigits, serial, filterOf(cmd), id);
    } else {
        throw std::invalid_argument("give a URI, or --gtin, --serial and --prefix-digits");
    }
    if (!status.ok())
        throw std::invalid_argument(status.error);
    return id;
}

void warn(const gs1::Status &status)
{
    if (!status.warning.empty())
        std::cerr << "warning: " << status.warning << "\n";
}

} // namespace

int runEpcCommand(const EpcCommand &cmd)
{
    try {
        if (cmd.encode->parsed()) {
            gs1::Epc epc{};
            // identityToEncode() throws before encode() runs, so a bad identity reaches the
            // handler below with nothing printed on stdout.
            const gs1::Status status = gs1::encode(identityToEncode(cmd), epc);
            if (!status.ok())
                throw std::invalid_argument(status.error);
            warn(status);
            std::cout << gs1::toHex(epc) << "\n";
        } else {
            gs1::Epc epc{};
            gs1::Status status = gs1::parseHex(cmd.hex, epc);
            gs1::Identity id;
            // Decoding needs a filled epc, so it waits for a good parse. status then holds the
            // outcome of the last step that ran, and one check covers both.
            if (status.ok())
                status = gs1::decode(epc.data(), epc.size(), id);
            if (!status.ok())
                throw std::invalid_argument(status.error);
            warn(status);
            std::cout << gs1::tagUri(id) << "\n" << gs1::pureIdentityUri(id) << "\n";
        }
    } catch (const std::invalid_argument &e) {
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
