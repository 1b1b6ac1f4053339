#pragma once
// `readerlink epc encode|decode`: GS1 identities in 96-bit EPCs, with no reader.

#include <CLI/CLI.hpp>

#include <string>

struct EpcCommand
{
    CLI::App *epc = nullptr;
    CLI::App *encode = nullptr;
    CLI::App *decode = nullptr;
    std::string uri, gtin, serial, prefixDigits, filter, hex;
};

// Adds the `epc` subcommand and its own two to `app`; the options land in `cmd`.
void addEpcCommand(CLI::App &app, EpcCommand &cmd);
// Runs the parsed `epc` subcommand: results on stdout, warnings and errors on stderr.
// Returns the exit status: 0, or 2 for anything refused.
int runEpcCommand(const EpcCommand &cmd);
