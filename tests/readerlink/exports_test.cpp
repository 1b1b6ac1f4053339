// The shared library exports exactly the 37 reader functions and GetResultText, undecorated, and nothing else.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testpaths.h"

namespace {

const std::set<std::string> kExports = {
    "ClearIDBuffer",      "CommClose",          "CommOpen",           "Gen2BlockWrite",     "Gen2FastWrite",
    "Gen2InitEPC",        "Gen2KillTag",        "Gen2LockTag",        "Gen2MultiTagIdentify",
    "Gen2Read",           "Gen2ReadSelectEPC",  "Gen2Write",          "Gen2WriteEPC",       "Gen2WriteSelectEPC",
    "GetAnt",             "GetFirmwareVersion", "GetRf",              "GetTagData",         "IsoBlockWrite",
    "IsoLockTag",         "IsoMultiTagIdentify", "IsoMultiTagRead",   "IsoQueryLock",       "IsoReadWithID",
    "IsoSigleTagRead",    "IsoWriteTag",        "IsoWriteWithID",     "NXP_Change_EAS",     "NXP_EAS_Alarm",
    "NetConnect",         "NetDisconnect",      "QueryIDCount",       "ResetReader",        "SetAnt",
    "SetBaudRate",        "SetOutput",          "SetRf",              "GetResultText",
};

// One line of nm output without its address; type is the letter nm prints for the kind of symbol.
struct Symbol {
    std::string type;
    std::string name;
};

// Runs nm on the library and parses its output. The exit status is -1 if the pipe cannot be
// opened, otherwise what pclose returns, so callers must check it before trusting an empty list.
std::vector<Symbol> DefinedDynamicSymbols(const std::string &path, int *exitStatus)
{
    // The option -D reads the dynamic table and --defined-only leaves out imported symbols. The
    // quotes keep a path with spaces in one piece.
    const std::string command = "nm -D --defined-only '" + path + "'";
    std::vector<Symbol> symbols;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *exitStatus = -1;
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields is skipped.
        if (fields >> address >> type >> name)
            symbols.push_back({type, name});
    }
    *exitStatus = pclose(pipe);
    return symbols;
}

// A set silently drops duplicates, so a name entered twice in the list would show up here as a
// smaller size.
TEST(Exports, ThereAre38)
{
    EXPECT_EQ(kExports.size(), 38u);
}

TEST(Exports, EveryNameResolvesThroughDlsym)
{
    // RTLD_NOW resolves undefined symbols at load time, so a missing dependency fails here and not
    // at a later call.
    void *library = dlopen(readerLinkLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string &name : kExports)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // The decorated stdcall names of the Windows build do not exist here.
    for (const char *decorated : {"_Gen2FastWrite@24", "_NXP_Change_EAS@16", "_NXP_EAS_Alarm@12"})
        EXPECT_EQ(dlsym(library, decorated), nullptr) << decorated;
    dlclose(library);
}

// The two sets are compared in both directions, so an extra name and a missing one are each
// reported by name.
TEST(Exports, NothingElseIsExported)
{
    int status = 0;
    const std::vector<Symbol> symbols = DefinedDynamicSymbols(readerLinkLibraryPath(), &status);
    ASSERT_EQ(status, 0) << "nm failed on " << readerLinkLibraryPath();
    std::set<std::string> names;
    for (const Symbol &s : symbols) {
        // T marks a global function in the text section; exported data or a weak symbol has
        // another letter and fails.
        EXPECT_EQ(s.type, "T") << s.name << " is not a function in the text section";
        EXPECT_TRUE(names.insert(s.name).second) << s.name << " listed twice";
    }
    for (const std::string &name : names)
        EXPECT_TRUE(kExports.count(name)) << "unexpected export " << name;
    for (const std::string &name : kExports)
        EXPECT_TRUE(names.count(name)) << "missing export " << name;
}

}  // namespace
