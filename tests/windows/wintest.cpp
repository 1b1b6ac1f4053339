// ReaderLink.dll under Windows (run under Wine by run.sh):
//
//   readerlink_wintest exports            every export by name and by ordinal,
//                                         nothing else exported, the start-up text
//   readerlink_wintest commands com COM1  the command table on a serial port
//   readerlink_wintest commands tcp PORT  the command table over TCP to 127.0.0.1
//
// The command table expects a fresh simulated reader with one Gen2 tag and one
// ISO 18000-6B tag in its field. Each case prints "ok" or "FAIL" with the
// reason; the last line counts them ("checks N ok, N failed").
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ReaderLink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Report() is the only place that changes these two counters. main() prints them as the closing
// line and takes the exit status from gFailed, so a check that bypasses Report() cannot fail the
// run.
int gPassed = 0;
int gFailed = 0;

// An empty `failure` means the check passed; anything else is the reason printed after FAIL. The
// Expect helpers and the cases return strings by the same convention, so several results can be
// joined with + and stay empty only when all of them passed.
void Report(const std::string &name, const std::string &failure)
{
    if (failure.empty()) {
        ++gPassed;
        std::printf("ok   %s\n", name.c_str());
    } else {
        ++gFailed;
        std::printf("FAIL %s: %s\n", name.c_str(), failure.c_str());
    }
    // Output to a pipe or file is buffered, so without the flush the lines of finished checks
    // would be lost if a later call into the DLL crashed or had to be killed.
    std::fflush(stdout);
}

std::string Hex(const uint8_t *b, size_t n)
{
    std::string s;
    // Two digits and the terminator need three bytes.
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", b[i]);
        s += two;
    }
    return s;
}

// "" when equal, else what differs.
std::string Expect(uint16_t got, uint16_t want, const char *what = "result")
{
    if (got == want)
        return "";
    // Both values are shown as four hex digits, whatever their real width: an antenna power of 10
    // where 20 was set reads "power 000A, expected 0014".
    char text[96];
    std::snprintf(text, sizeof text, "%s %04X, expected %04X", what, got, want);
    return text;
}

// The length comes from `want` alone, so `got` must point at that many readable bytes or more.
// Callers pass `out + 1` where the DLL puts a leading byte before the data.
std::string ExpectBytes(const uint8_t *got, const Bytes &want, const char *what)
{
    if (std::memcmp(got, want.data(), want.size()) == 0)
        return "";
    return std::string(what) + " " + Hex(got, want.size()) + ", expected " + Hex(want.data(), want.size());
}

// ---- exports ---------------------------------------------------------------

struct Export {
    // Looked up exactly as spelled, so the three stdcall-decorated names keep their underscore and
    // @ suffix here.
    const char *name;
    WORD ordinal;
};

// Ordinals follow the alphabetical order of the names without a leading underscore.
const Export kExports[] = {
    {"ClearIDBuffer", 1},      {"CommClose", 2},          {"CommOpen", 3},
    {"Gen2BlockWrite", 4},     {"_Gen2FastWrite@24", 5},  {"Gen2InitEPC", 6},
    {"Gen2KillTag", 7},        {"Gen2LockTag", 8},        {"Gen2MultiTagIdentify", 9},
    {"Gen2Read", 10},          {"Gen2ReadSelectEPC", 11}, {"Gen2Write", 12},
    {"Gen2WriteEPC", 13},      {"Gen2WriteSelectEPC", 14}, {"GetAnt", 15},
    {"GetFirmwareVersion", 16}, {"GetRf", 17},            {"GetTagData", 18},
    {"IsoBlockWrite", 19},     {"IsoLockTag", 20},        {"IsoMultiTagIdentify", 21},
    {"IsoMultiTagRead", 22},   {"IsoQueryLock", 23},      {"IsoReadWithID", 24},
    {"IsoSigleTagRead", 25},   {"IsoWriteTag", 26},       {"IsoWriteWithID", 27},
    {"_NXP_Change_EAS@16", 28}, {"_NXP_EAS_Alarm@12", 29}, {"NetConnect", 30},
    {"NetDisconnect", 31},     {"QueryIDCount", 32},      {"ResetReader", 33},
    {"SetAnt", 34},            {"SetBaudRate", 35},       {"SetOutput", 36},
    {"SetRf", 37},             {"GetResultText", 38},
};

// Returns 1 only when the DLL cannot be loaded. Every other mismatch goes through Report() and
// reaches the exit status by way of gFailed.
int TestExports()
{
    HMODULE dll = LoadLibraryA("ReaderLink.dll");
    if (!dll) {
        Report("load ReaderLink.dll", "LoadLibrary failed");
        return 1;
    }
    for (const Export &e : kExports) {
        FARPROC byName = GetProcAddress(dll, e.name);
        // Both lookups must give the same address. An ordinal that is absent gives null, which
        // differs from byName too and is reported with the same "names another function" text.
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
        std::string failure;
        if (!byName)
            failure = "not found by name";
        else if (byOrdinal != byName)
            failure = "ordinal " + std::to_string(e.ordinal) + " names another function";
        Report(std::string("export ") + e.name, failure);
    }
    // Exactly these: the decorated three have no undecorated twin.
    for (const char *twin : {"Gen2FastWrite", "NXP_Change_EAS", "NXP_EAS_Alarm", "CommOpen@8"})
        Report(std::string("no export ") + twin, GetProcAddress(dll, twin) ? "exported" : "");

    // The module handle is the address at which the image is mapped, so its headers can be read in
    // place. e_lfanew leads from the DOS header to the NT headers, whose data directory locates
    // the export table.
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(dll);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(reinterpret_cast<const BYTE *>(dll) + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // VirtualAddress is relative to the start of the image, hence the addition to `dll`; it is
    // neither a pointer nor a file offset.
    const auto *table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(reinterpret_cast<const BYTE *>(dll) +
                                                                        dir.VirtualAddress);
    char counts[96];
    std::snprintf(counts, sizeof counts, "%lu names, %lu functions, base %lu",
                  static_cast<unsigned long>(table->NumberOfNames),
                  static_cast<unsigned long>(table->NumberOfFunctions), static_cast<unsigned long>(table->Base));
    // The loop above shows that the expected entries exist; the totals show that there are no
    // others. A 39th function exported by ordinal only would leave NumberOfNames at 38 but raise
    // NumberOfFunctions to 39.
    Report("export table holds 38 names at ordinals 1 to 38",
           table->NumberOfNames == 38 && table->NumberOfFunctions == 38 && table->Base == 1 ? "" : counts);

    // Called through the ordinal, as a caller importing by number would.
    using ResultTextFn = const char *(RL_CALL *)(uint16_t);
    // Through void (*)(), the generic function pointer type, as FARPROC names no real signature.
    const auto text38 = reinterpret_cast<ResultTextFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, MAKEINTRESOURCEA(38))));
    std::string failure = text38 ? "" : "ordinal 38 not found";
    if (text38) {
        // For this code only the first 14 characters, "no valid reply", have to match, so the
        // message may go on after them. The text for the unknown code is compared whole.
        const char *noReply = text38(RL_ERR_NO_REPLY);
        const char *unknown = text38(0x1234);
        if (!noReply || std::strncmp(noReply, "no valid reply", 14) != 0)
            failure = std::string("0xFFFD: ") + (noReply ? noReply : "NULL");
        else if (!unknown || std::strcmp(unknown, "unknown result code") != 0)
            failure = std::string("0x1234: ") + (unknown ? unknown : "NULL");
    }
    Report("GetResultText by ordinal: 0xFFFD and an unknown code", failure);

    // The text shown when the socket layer cannot start.
    wchar_t text[128] = L"";
    // Returns the number of characters copied, without the terminator, and 0 when the resource
    // does not exist, which is why n > 0 is tested before the text is compared.
    const int n = LoadStringW(dll, 101, text, 128);
    Report("string resource 101",
           n > 0 && std::wcscmp(text, L"Windows \u901A\u4FE1\u7AEF\u53E3\u521D\u59CB\u5316\u5931\u8D25\u3002") == 0
               ? ""
               : "missing or different");
    // Has to come last: `table` and `text38` point into the mapped image and are invalid once it
    // is unloaded.
    FreeLibrary(dll);
    return 0;
}

// ---- the command table -------------------------------------------------------

const Bytes kEpcA = {0x30, 0x12, 0xD8, 0x9B, 0x70, 0x09, 0xDF, 0xC0, 0x00, 0x00, 0x27, 0x11};
// Differs from kEpcA in every byte, so a block write that changed nothing cannot pass the
// read-back. The tag then carries this EPC, and the two SelectEPC cases address it by that value.
const Bytes kEpcB = {0xE2, 0x00, 0x00, 0x17, 0x22, 0x0B, 0x01, 0x44, 0x17, 0x10, 0x7E, 0x55};
constexpr uint8_t kAddr = 255;

// `run` gets the open handle and returns "" or the reason for failure. A std::function rather than
// a plain function pointer, because some cases capture `serial`.
struct Case {
    const char *name;
    std::function<std::string(int32_t h)> run;
};

// The EPC bank from word 2: 6 words behind the leading byte.
std::string ReadEpc(int32_t h, const Bytes &want)
{
    // One leading byte and 6 words of 2 bytes make 13; the comparison starts behind the leading
    // byte.
    uint8_t out[13] = {};
    std::string f = Expect(Gen2Read(h, 1, 2, 6, out, kAddr), 0, "Gen2Read");
    return f.empty() ? ExpectBytes(out + 1, want, "EPC") : f;
}

// The order of the cases matters, as they share one tag of each kind and the reader's state. An
// inventory fills the buffer that the next case counts, the block write sets the EPC selected
// later, IsoMultiTagIdentify supplies the ID for the WithID calls, and the permanent lock comes
// after every case that has to write the Gen2 tag. Insert new cases with this in mind.
std::vector<Case> Commands(bool serial)
{
    // Static, so that the lambdas can use both without capturing them and they still exist when
    // the cases run, after this function has returned.
    static TagRecord slot[8];
    static uint8_t isoId[8];
    return {
        {"ResetReader", [](int32_t h) { return Expect(ResetReader(h, kAddr), 0); }},
        {"GetFirmwareVersion",
         [](int32_t h) {
             // 0xEE marks the bytes as untouched. The check fails only if both still hold it; the
             // version numbers themselves are not compared.
             uint8_t a = 0xEE, b = 0xEE;
             std::string f = Expect(GetFirmwareVersion(h, &a, &b, kAddr), 0);
             return f.empty() && a == 0xEE && b == 0xEE ? std::string("nothing copied") : f;
         }},
        {"SetRf then GetRf",
         [](int32_t h) {
             // Start values that differ from the ones set, so a GetRf that reports success without
             // filling them in fails on 20 and 1.
             uint8_t power = 0, band = 0;
             std::string f;
             f += Expect(SetRf(h, 20, 1, kAddr), 0, "SetRf");
             f += Expect(GetRf(h, &power, &band, kAddr), 0);
             return f + Expect(power, 20, "power") + Expect(band, 1, "band");
         }},
        {"SetAnt then GetAnt",
         [](int32_t h) {
             uint8_t antenna = 0;
             std::string f;
             f += Expect(SetAnt(h, 1, kAddr), 0, "SetAnt");
             f += Expect(GetAnt(h, &antenna, kAddr), 0);
             return f + Expect(antenna, 1, "antenna");
         }},
        {"SetOutput", [](int32_t h) { return Expect(SetOutput(h, 1, kAddr), 0); }},
        {"Gen2FastWrite then Gen2Read",
         [](int32_t h) {
             std::string f = Expect(Gen2FastWrite(h, 1, 2, 6, kEpcA.data(), kAddr), 0);
             return f + ReadEpc(h, kEpcA);
         }},
        {"Gen2Write then Gen2Read",
         [](int32_t h) {
             // A leading byte and one word. The word goes out high byte first, so 0xABCD must read
             // back as AB CD. It replaces the first word of the EPC, which the next case
             // overwrites again with all six words.
             uint8_t out[3] = {};
             std::string f;
             f += Expect(Gen2Write(h, 1, 2, 0xABCD, kAddr), 0, "Gen2Write");
             f += Expect(Gen2Read(h, 1, 2, 1, out, kAddr), 0, "Gen2Read");
             return f.empty() ? ExpectBytes(out + 1, {0xAB, 0xCD}, "word") : f;
         }},
        {"Gen2BlockWrite then Gen2Read",
         [](int32_t h) {
             std::string f = Expect(Gen2BlockWrite(h, 1, 2, 6, kEpcB.data(), kAddr), 0);
             return f + ReadEpc(h, kEpcB);
         }},
        {"Gen2MultiTagIdentify",
         [](int32_t h) {
             // -1 can be told from a real count of 0, so the failure text shows whether the call
             // set it at all.
             int32_t count = -1;
             std::string f = Expect(Gen2MultiTagIdentify(h, &count, slot, 0, kAddr), 0);
             if (!f.empty())
                 return f;
             if (count != 1)
                 return "count " + std::to_string(count);
             // A Gen2 record carries type 4, while the ISO inventory further down expects type 1.
             return Expect(slot[0].type, 4, "record type");
         }},
        {"QueryIDCount, ClearIDBuffer, QueryIDCount",
         [](int32_t h) {
             // Each start value is wrong for its check. The expected 1 is the tag found by the
             // inventory in the previous case, so this case fails if run on its own against a
             // fresh reader.
             uint8_t before = 0, after = 0xEE;
             std::string f;
             f += Expect(QueryIDCount(h, &before, kAddr), 0, "QueryIDCount");
             f += Expect(ClearIDBuffer(h, kAddr), 0, "ClearIDBuffer");
             f += Expect(QueryIDCount(h, &after, kAddr), 0, "QueryIDCount");
             return f + Expect(before, 1, "count before") + Expect(after, 0, "count after");
         }},
        {"GetTagData after an inventory",
         [](int32_t h) {
             int32_t count = 0;
             TagRecord records[8];
             // The inventory below writes to `slot`, never to `records`, so the 0xEE in the first
             // record's type can only vanish if GetTagData writes there.
             std::memset(records, 0xEE, sizeof records);
             std::string f = Expect(Gen2MultiTagIdentify(h, &count, slot, 0, kAddr), 0, "inventory");
             // The inventory fetched every record: the next fetch is empty and writes nothing.
             f += Expect(GetTagData(h, 1, records, kAddr), 0, "GetTagData");
             return f + Expect(records[0].type, 0xEE, "record written");
         }},
        {"Gen2ReadSelectEPC",
         [](int32_t h) {
             uint8_t out[13] = {};
             std::string f = Expect(Gen2ReadSelectEPC(h, kEpcB.data(), 0, 1, 2, 6, out, kAddr), 0);
             return f.empty() ? ExpectBytes(out + 1, kEpcB, "EPC") : f;
         }},
        {"Gen2WriteSelectEPC then Gen2Read",
         [](int32_t h) {
             uint8_t out[3] = {};
             std::string f;
             // Word 7 is the last of the EPC's words 2 to 7, so the final 7E 55 of kEpcB becomes
             // 12 34. From here on the tag no longer matches kEpcB, and a case that selects by it
             // must stand earlier.
             f += Expect(Gen2WriteSelectEPC(h, kEpcB.data(), 0, 1, 7, 0x1234, kAddr), 0, "write");
             f += Expect(Gen2Read(h, 1, 7, 1, out, kAddr), 0, "Gen2Read");
             return f.empty() ? ExpectBytes(out + 1, {0x12, 0x34}, "word") : f;
         }},
        {"NXP_Change_EAS then NXP_EAS_Alarm",
         [](int32_t h) {
             uint8_t out[9] = {};
             std::string f;
             f += Expect(NXP_Change_EAS(h, 0, 1, kAddr), 0, "NXP_Change_EAS");
             f += Expect(NXP_EAS_Alarm(h, out, kAddr), 0, "NXP_EAS_Alarm");
             // Only the first byte is checked: it must name antenna 1, the one chosen in the
             // SetAnt case.
             return f + Expect(out[0], 1, "antenna");
         }},
        {"IsoMultiTagIdentify",
         [](int32_t h) {
             int32_t count = -1;
             std::string f = Expect(IsoMultiTagIdentify(h, &count, slot, kAddr), 0);
             if (!f.empty())
                 return f;
             if (count != 1)
                 return "count " + std::to_string(count);
             // Kept for IsoReadWithID and IsoWriteWithID in later cases. If this case returns
             // early the ID stays all zero, and those cases then address no tag that was found
             // here.
             std::memcpy(isoId, slot[0].data, sizeof isoId);
             return Expect(slot[0].type, 1, "record type");
         }},
        {"IsoWriteTag then IsoSigleTagRead",
         [](int32_t h) {
             uint8_t out[9] = {};
             std::string f;
             f += Expect(IsoWriteTag(h, 0x20, 0x5A, kAddr), 0, "IsoWriteTag");
             f += Expect(IsoSigleTagRead(h, 0x20, out, kAddr), 0, "IsoSigleTagRead");
             // out[0] is the leading byte, so the byte stored at 0x20 is in out[1].
             return f + Expect(out[1], 0x5A, "byte 0x20");
         }},
        {"IsoBlockWrite then IsoReadWithID",
         [](int32_t h) {
             const uint8_t block[4] = {0x11, 0x22, 0x33, 0x44};
             // IsoReadWithID hands back its leading byte separately, so `data` starts directly
             // with the byte at 0x24. Of its 8 bytes only the four just written are compared.
             uint8_t first = 0, data[8] = {};
             std::string f;
             f += Expect(IsoBlockWrite(h, 0x24, block, kAddr), 0, "IsoBlockWrite");
             f += Expect(IsoReadWithID(h, isoId, 0x24, &first, data, kAddr), 0, "IsoReadWithID");
             return f.empty() ? ExpectBytes(data, {0x11, 0x22, 0x33, 0x44}, "block") : f;
         }},
        {"IsoWriteWithID, IsoLockTag, IsoQueryLock",
         [](int32_t h) {
             uint8_t before = 0xEE, after = 0xEE;
             std::string f;
             f += Expect(IsoWriteWithID(h, isoId, 0x30, 0x77, kAddr), 0, "IsoWriteWithID");
             f += Expect(IsoQueryLock(h, 0x30, &before, kAddr), 0, "IsoQueryLock");
             // The lock comes after the write and between the two queries, so the state must go
             // from 0 to 1. Address 0x30 is used by no other case, so locking it disturbs none of
             // them.
             f += Expect(IsoLockTag(h, 0x30, kAddr), 0, "IsoLockTag");
             f += Expect(IsoQueryLock(h, 0x30, &after, kAddr), 0, "IsoQueryLock");
             f += Expect(before, 0, "state before");
             f += Expect(after, 1, "state after");
             return f;
         }},
        {"SetBaudRate",
         [serial](int32_t h) {
             if (!serial)  // no line settings over TCP
                 return Expect(SetBaudRate(h, 4, kAddr), RL_ERR_NOT_SENT);
             uint8_t antenna = 0;
             std::string f;
             f += Expect(SetBaudRate(h, 4, kAddr), 0, "to 115200");
             // A command that gets its answer here shows that the reader and the port both moved
             // to the new speed. The line then returns to 9600, where the remaining cases find it.
             f += Expect(GetAnt(h, &antenna, kAddr), 0, "GetAnt");
             f += Expect(SetBaudRate(h, 0, kAddr), 0, "back to 9600");
             return f;
         }},
        {"Gen2LockTag permanently, then a write is refused",
         [serial](int32_t h) {
             // On the serial line a refusal is no valid reply; over TCP its status comes back.
             std::string f;
             f += Expect(Gen2LockTag(h, 1, 3, kAddr), 0, "Gen2LockTag");
             f += Expect(Gen2FastWrite(h, 1, 2, 6, kEpcA.data(), kAddr), serial ? RL_ERR_NO_REPLY : 0x0004, "Gen2FastWrite");
             return f;
         }},
        {"a null count is refused", [](int32_t h) { return Expect(Gen2MultiTagIdentify(h, nullptr, slot, 0, kAddr),
                                                                  RL_ERR_ARGUMENT); }},
    };
}

// `target` is a port name such as COM1 for serial, or the TCP port number as text. Returns 1 only
// when the connection cannot be opened; failed cases are counted by Report() and do not stop the
// ones after them.
int TestCommands(bool serial, const char *target)
{
    int32_t h = 0;
    const uint16_t opened = serial ? CommOpen(&h, target)
                                   : NetConnect(&h, "127.0.0.1", static_cast<uint32_t>(std::atoi(target)));
    Report(std::string(serial ? "CommOpen " : "NetConnect ") + target, Expect(opened, 0));
    if (opened != 0)
        return 1;
    for (const Case &c : Commands(serial))
        Report(c.name, c.run(h));

    // The wrong closing function is tried on a copy, so `h` stays usable for the real close even
    // if the call changes what it is given. Comparing the two shows whether it did.
    int32_t copy = h;
    if (serial) {
        std::string f = Expect(NetDisconnect(&copy), RL_ERR_ARGUMENT);
        Report("NetDisconnect refuses a port", f + Expect(copy == h, 1, "handle kept"));
        f = Expect(CommClose(&h), 0);
        Report("CommClose", f + Expect(h == -1, 1, "handle -1"));
    } else {
        std::string f = Expect(CommClose(&copy), RL_ERR_ARGUMENT);
        Report("CommClose refuses a TCP reference", f + Expect(copy == h, 1, "handle kept"));
        f = Expect(NetDisconnect(&h), 0);
        // The first call has already finished in the statement above, so the one in this line is
        // the second and has to be refused.
        Report("NetDisconnect twice", f + Expect(NetDisconnect(&h), RL_ERR_ARGUMENT, "second"));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // 2 stands for a command line that was not understood: the usage goes to stderr and no totals
    // are printed, as nothing was checked.
    int rc = 2;
    if (argc == 2 && std::strcmp(argv[1], "exports") == 0)
        rc = TestExports();
    else if (argc == 4 && std::strcmp(argv[1], "commands") == 0 && std::strcmp(argv[2], "com") == 0)
        rc = TestCommands(true, argv[3]);
    else if (argc == 4 && std::strcmp(argv[1], "commands") == 0 && std::strcmp(argv[2], "tcp") == 0)
        rc = TestCommands(false, argv[3]);
    else
        std::fprintf(stderr, "usage: %s exports | commands com COMn | commands tcp PORT\n", argv[0]);
    if (rc == 2)
        return rc;
    std::printf("checks %d ok, %d failed\n", gPassed, gFailed);
    // 0 needs both a completed run and no failed check, so a DLL that does not load or a port that
    // does not open also ends with 1.
    return rc != 0 || gFailed != 0 ? 1 : 0;
}
