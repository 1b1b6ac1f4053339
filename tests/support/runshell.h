#pragma once

// Runs a shell command line and collects what it prints, for tests of the command-line programs.
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ShellOutcome
{
    int exitCode; // -1 when it did not end normally
    std::string output;
};

inline ShellOutcome runShell(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
