/*
 * Registers the doctor subcommand and runs it: picks the account to check, examines the root and
 * prints the report. The parser writes into the DoctorCommand given at registration, so that
 * object must outlive the parse.
 */
#include "doctorcmd.h"

#include "serialdoctor.h"

#include <iostream>

void addDoctorCommand(CLI::App &app, DoctorCommand &cmd)
{
    cmd.doctor = app.add_subcommand("doctor", "Check this machine's serial set-up for a reader; needs no reader");
    cmd.doctor->footer("Lists the serial devices and their /dev/serial/by-id names, whether the user is in the dialout "
                       "group, each FTDI adapter's latency timer and whether brltty is installed, each with what to "
                       "do about it. Exit status 0 when nothing needs doing, 1 otherwise.");
    cmd.userOption =
        cmd.doctor->add_option("--user", cmd.user, "Check this account's groups instead of the running user's");
    // For tests: a folder standing for / (dev/, sys/, etc/, usr/).
    cmd.doctor->add_option("--root", cmd.root)->group("");
}

int runDoctorCommand(const DoctorCommand &cmd)
{
    serialdoctor::Account account;
    // The count tells whether --user was given; an empty string could not, since `--user ""` has
    // to be refused.
    if (cmd.userOption->count() == 0) {
        account = serialdoctor::runningAccount();
    } else if (cmd.user.empty()) {
        std::cerr << "error: --user: the user name is empty\n";
        return 2;
    } else if (!serialdoctor::knownUser(cmd.root, cmd.user)) {
        std::cerr << "error: --user: there is no user " << serialdoctor::shown(cmd.user) << " on this machine\n";
        return 2;
    } else {
        // sessionGroups stays unset, so the check rests on the account files and not on this
        // process's groups.
        account.user = cmd.user;
    }
    return serialdoctor::report(serialdoctor::examine(cmd.root, account), std::cout);
}
