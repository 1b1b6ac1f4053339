#pragma once
// `readerlink doctor`: checks this machine's serial-port set-up for a reader; needs no reader.

#include <CLI/CLI.hpp>

#include <string>

struct DoctorCommand
{
    CLI::App *doctor = nullptr;
    CLI::Option *userOption = nullptr;
    std::string user;
    std::string root = "/";
};

// Adds the `doctor` subcommand to `app`; the options land in `cmd`.
void addDoctorCommand(CLI::App &app, DoctorCommand &cmd);
// Prints the findings, each with what to do about it. Returns 0 when nothing needs doing, 1 otherwise; 2 for
// an empty or unknown --user (nothing is checked).
int runDoctorCommand(const DoctorCommand &cmd);
