// GetResultText: a text of its own for every code the header names, one text shared by the other reader
// statuses, "unknown result code" for the rest, and never NULL.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "testpaths.h"

namespace {

const char kUnknown[] = "unknown result code";
const char kStatus[] = "the reader refused the command: its reply's status byte was not 0 (TCP)";

struct Named {
    uint16_t code;
    const char *text;
};

const Named kNamed[] = {
    {RL_OK, "success"},
    {RL_ERR_NO_CONNECTION, "no connection: the handle is 0"},
    {RL_ERR_NO_REPLY, "no valid reply: no answer, a broken or short reply, a refusal on the serial line, or no tags"},
    {RL_ERR_NOT_SENT, "request not sent (TCP), or the port's settings could not be changed"},
    {RL_ERR_ARGUMENT, "argument refused before anything was sent, or nothing to close"},
    // NetConnect's codes, which are reader statuses too.
    {0x0001, "reader status 0x01 (TCP); from NetConnect: the connection failed or was refused"},
    {0x0003, "reader status 0x03 (TCP); from NetConnect: no connection within 5 s"},
};

// What a code must give: its own text when named, the statuses' text, or the unknown one.
std::string Expected(uint16_t code)
{
    for (const Named &n : kNamed)
        if (n.code == code)
            return n.text;
    return code <= 0x00FF ? kStatus : kUnknown;
}

TEST(ResultText, EveryNamedCodeHasItsOwnText)
{
    std::set<std::string> seen{kUnknown, kStatus};
    for (const Named &n : kNamed) {
        const char *text = GetResultText(n.code);
        ASSERT_NE(text, nullptr) << n.code;
        EXPECT_STREQ(text, n.text) << std::hex << n.code;
        EXPECT_TRUE(seen.insert(text).second) << "text shared by 0x" << std::hex << n.code << ": " << text;
    }
}

TEST(ResultText, EveryValueGivesAPrintableText)
{
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const char *text = GetResultText(static_cast<uint16_t>(code));
        ASSERT_NE(text, nullptr) << code;
        ASSERT_EQ(text, Expected(static_cast<uint16_t>(code))) << std::hex << code;
        for (const char *c = text; *c; ++c)
            ASSERT_TRUE(*c >= 0x20 && *c < 0x7F) << "code 0x" << std::hex << code << ": byte " << int(*c);
    }
}

TEST(ResultText, SameTextEveryTimeFromAStaticString)
{
    // Static: the same storage on every call, so a caller may keep the pointer.
    for (const uint16_t code : {uint16_t(RL_ERR_NO_REPLY), uint16_t(0x0042), uint16_t(0x8000)})
        EXPECT_EQ(GetResultText(code), GetResultText(code)) << code;
}

TEST(ResultText, ExportedFromTheSharedLibrary)
{
    void *library = dlopen(readerLinkLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Fn = const char *(*)(uint16_t);
    const auto shared = reinterpret_cast<Fn>(dlsym(library, "GetResultText"));
    ASSERT_NE(shared, nullptr);
    for (const uint16_t code : {uint16_t(RL_OK), uint16_t(RL_ERR_NO_CONNECTION), uint16_t(RL_ERR_NO_REPLY),
                                uint16_t(RL_ERR_NOT_SENT), uint16_t(RL_ERR_ARGUMENT), uint16_t(0x0001),
                                uint16_t(0x0003), uint16_t(0x0005), uint16_t(0x0100), uint16_t(0xFFFB)})
        EXPECT_EQ(shared(code), Expected(code)) << std::hex << code;
    dlclose(library);
}

}  // namespace
