// readerlink: runs one reader command through the ReaderLink library and prints its results.
#include "epccmd.h"
#include "numbers.h"
#ifdef __linux__
#include "doctorcmd.h"
#include "serialdoctor.h"
#endif

#include <ReaderLink.h>

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <iostream>
#include <string>
#include <vector>

namespace {

// What one run of a command works with. The arguments are text, addressed by their position in the
// command's params, and are held by reference, so the strings must outlive the Call. The
// converters take a name for the error message, and a refused value leaves as
// std::invalid_argument, which main() catches.
struct Call
{
    int32_t handle;
    uint8_t addr;
    const std::vector<std::string> &args;

    // The limit is handed to the parser ahead of the narrowing cast. A caller can lower it, as the
    // read commands do for their word count with RL_READ_MAX_WORDS.
    uint8_t byte(size_t i, const char *what, uint8_t max = 0xFF) const
    {
        return static_cast<uint8_t>(parseNumber(args[i], max, what));
    }
    uint16_t word(size_t i, const char *what) const
    {
        return static_cast<uint16_t>(parseNumber(args[i], 0xFFFF, what));
    }
    uint32_t dword(size_t i, const char *what) const
    {
        return static_cast<uint32_t>(parseNumber(args[i], 0xFFFFFFFFu, what));
    }
    // An exact of 0 accepts any length. Commands whose library call takes a bare pointer with no
    // length, such as an 8-byte ISO ID or a 12-byte EPC, pass the size here, because the call
    // reads a fixed number of bytes.
    std::vector<uint8_t> bytes(size_t i, const char *what, size_t exact = 0) const
    {
        auto b = parseHexBytes(args[i], what);
        if (exact && b.size() != exact)
            throw std::invalid_argument(std::string(what) + ": needs " + std::to_string(exact) + " bytes");
        return b;
    }
};

// One row of the command table. main() makes a required option of each name in params, and the
// name at position p supplies args[p] in run. run is called twice for one command line, first with
// handle 0 and then with the open connection, so it must check its arguments before the library
// call, print just on RL_OK and keep nothing between calls.
struct Command
{
    const char *name;
    const char *help;
    std::vector<const char *> params;
    std::function<uint16_t(const Call &)> run;
};

void print(const char *name, const uint8_t *bytes, size_t count)
{
    std::cout << name << ": " << toHex(bytes, count) << "\n";
}

// Prints records as raw bytes in the order they have in memory, numbered from 1. bytesEach may be
// less than the record: the ISO inventories show the first 14 bytes, the others all of it. A count
// of 0 prints the count line alone.
void printRecords(const TagRecord *records, int32_t count, size_t bytesEach)
{
    std::cout << "count: " << count << "\n";
    for (int32_t i = 0; i < count; ++i)
        print(("tag " + std::to_string(i + 1)).c_str(), reinterpret_cast<const uint8_t *>(&records[i]), bytesEach);
}

// Shared by the two read commands. count is in words, so for 3 words the buffer holds 7 bytes and
// the 6 from out + 1 are printed. The result code passes through unchanged, and a failed read
// prints nothing.
uint16_t readWords(uint16_t rc, const uint8_t *out, int count)
{
    // The first byte of a read reply is not tag data.
    if (rc == RL_OK)
        print("data", out + 1, 2 * static_cast<size_t>(count));
    return rc;
}

// The table from which main() builds its subcommands. A new command needs just an entry here, as
// long as the indexes used in its lambda follow the order of its params. The lambdas capture
// nothing: all they need comes in the Call.
std::vector<Command> commands()
{
    return {
        {"set-baud-rate", "Change reader and port speed (0x20); selector 0-4 or 9600..57600", {"selector"},
         [](const Call &c) {
             // Read as a word because the speeds do not fit a byte. The word range lets through
             // values between the selectors and the speeds, hence the explicit list; a refusal
             // happens in the trial run, before a port is opened.
             const uint16_t selector = c.word(0, "selector");
             if (selector > 4 && selector != 9600 && selector != 19200 && selector != 38400 && selector != 57600)
                 throw std::invalid_argument("selector: 0 to 4, or 9600, 19200, 38400 or 57600");
             return SetBaudRate(c.handle, selector, c.addr);
         }},
        {"reset-reader", "Reset the reader (0x21); the port returns to 9600", {},
         [](const Call &c) { return ResetReader(c.handle, c.addr); }},
        {"firmware-version", "Read the firmware version (0x22)", {},
         [](const Call &c) {
             // Two separate outputs of the call are placed side by side so that they print as one
             // value.
             uint8_t v[2];
             uint16_t rc = GetFirmwareVersion(c.handle, &v[0], &v[1], c.addr);
             if (rc == RL_OK)
                 print("version", v, 2);
             return rc;
         }},
        {"set-rf", "Set RF power and band (0x25)", {"power", "band"},
         [](const Call &c) { return SetRf(c.handle, c.byte(0, "power"), c.byte(1, "band"), c.addr); }},
        {"get-rf", "Read RF power and band (0x26)", {},
         [](const Call &c) {
             // Left uninitialised, like the outputs of the other commands, so they may be read
             // after RL_OK and not otherwise.
             uint8_t power, band;
             uint16_t rc = GetRf(c.handle, &power, &band, c.addr);
             if (rc == RL_OK) {
                 print("power", &power, 1);
                 print("band", &band, 1);
             }
             return rc;
         }},
        {"set-ant", "Select the antenna (0x27)", {"antenna"},
         [](const Call &c) { return SetAnt(c.handle, c.byte(0, "antenna"), c.addr); }},
        {"get-ant", "Read the antenna (0x28)", {},
         [](const Call &c) {
             uint8_t ant;
             uint16_t rc = GetAnt(c.handle, &ant, c.addr);
             if (rc == RL_OK)
                 print("antenna", &ant, 1);
             return rc;
         }},
        {"set-output", "Set the output (0x2D)", {"output"},
         [](const Call &c) { return SetOutput(c.handle, c.byte(0, "output"), c.addr); }},
        {"get-tag-data", "Fetch records from the reader's tag buffer (0x40)", {"wanted"},
         [](const Call &c) {
             // The limit of 1000 also bounds the allocation below: 10 wanted records make 17
             // slots, 1000 make 1007.
             int32_t wanted = static_cast<int32_t>(parseNumber(c.args[0], 1000, "wanted"));
             // Room for the surplus of the last reply; zeroed, so unfilled slots show type 0.
             std::vector<TagRecord> records(static_cast<size_t>(wanted) + 7);
             uint16_t rc = GetTagData(c.handle, wanted, records.data(), c.addr);
             if (rc == RL_OK) {
                 // GetTagData() is given no place for a count, so the records are counted up to
                 // the first slot with type 0. This relies on the zeroed vector; the size test
                 // stops the count when every slot is filled.
                 int32_t n = 0;
                 while (n < static_cast<int32_t>(records.size()) && records[n].type != 0)
                     ++n;
                 printRecords(records.data(), n, sizeof(TagRecord));
             }
             return rc;
         }},
        {"query-id-count", "Count the records in the tag buffer (0x43)", {},
         [](const Call &c) {
             uint8_t n;
             uint16_t rc = QueryIDCount(c.handle, &n, c.addr);
             if (rc == RL_OK)
                 print("count", &n, 1);
             return rc;
         }},
        {"clear-id-buffer", "Clear the tag buffer (0x44)", {},
         [](const Call &c) { return ClearIDBuffer(c.handle, c.addr); }},
        {"iso-inventory", "ISO 18000-6B inventory (0x60)", {},
         [](const Call &c) {
             // Room for 256 records. The call reports through n how many it stored, and n, not the
             // vector's size, decides how many are printed.
             std::vector<TagRecord> slots(256);
             int32_t n = 0;
             uint16_t rc = IsoMultiTagIdentify(c.handle, &n, slots.data(), c.addr);
             if (rc == RL_OK)
                 printRecords(slots.data(), n, 14);
             return rc;
         }},
        {"iso-inventory-read", "ISO 18000-6B inventory with read (0x61)", {"start"},
         [](const Call &c) {
             std::vector<TagRecord> slots(256);
             int32_t n = 0;
             // The argument is converted while the call is being prepared, so a bad value throws
             // before the library is entered.
             uint16_t rc = IsoMultiTagRead(c.handle, c.byte(0, "start"), &n, slots.data(), c.addr);
             if (rc == RL_OK)
                 printRecords(slots.data(), n, 14);
             return rc;
         }},
        {"iso-write", "Write one byte of an ISO tag (0x62)", {"address", "value"},
         [](const Call &c) { return IsoWriteTag(c.handle, c.byte(0, "address"), c.byte(1, "value"), c.addr); }},
        {"iso-read-with-id", "Read 8 bytes of the ISO tag with this ID (0x63)", {"id", "start"},
         [](const Call &c) {
             // Kept in a named vector because the call receives a pointer into it, which must stay
             // valid until the call returns.
             auto id = c.bytes(0, "id", 8);
             uint8_t first, data[8];
             uint16_t rc = IsoReadWithID(c.handle, id.data(), c.byte(1, "start"), &first, data, c.addr);
             if (rc == RL_OK) {
                 print("first", &first, 1);
                 print("data", data, 8);
             }
             return rc;
         }},
        {"iso-write-with-id", "Write one byte of the ISO tag with this ID (0x64)", {"id", "address", "value"},
         [](const Call &c) {
             auto id = c.bytes(0, "id", 8);
             return IsoWriteWithID(c.handle, id.data(), c.byte(1, "address"), c.byte(2, "value"), c.addr);
         }},
        {"iso-lock", "Lock one byte of an ISO tag (0x65)", {"address"},
         [](const Call &c) { return IsoLockTag(c.handle, c.byte(0, "address"), c.addr); }},
        {"iso-query-lock", "Ask whether a byte of an ISO tag is locked (0x66)", {"address"},
         [](const Call &c) {
             uint8_t state;
             uint16_t rc = IsoQueryLock(c.handle, c.byte(0, "address"), &state, c.addr);
             if (rc == RL_OK)
                 print("state", &state, 1);
             return rc;
         }},
        {"iso-block-write", "Write 4 bytes of an ISO tag (0x67); start a multiple of 4, at least 8",
         {"start", "data"},
         [](const Call &c) {
             const uint8_t start = c.byte(0, "start");
             // 8, 12 and 16 pass; 4 is too low and 10 is not a multiple of 4.
             if (start < 8 || start % 4 != 0)
                 throw std::invalid_argument("start: a multiple of 4, at least 8");
             // Exactly 4 bytes, since the call takes no length.
             auto data = c.bytes(1, "data", 4);
             return IsoBlockWrite(c.handle, start, data.data(), c.addr);
         }},
        {"iso-single-read", "Read 9 bytes of the single ISO tag (0x68)", {"start"},
         [](const Call &c) {
             uint8_t out[9];
             uint16_t rc = IsoSigleTagRead(c.handle, c.byte(0, "start"), out, c.addr);
             if (rc == RL_OK)
                 print("data", out, 9);
             return rc;
         }},
        {"inventory", "Gen2 inventory (0x80)", {"parameter"},
         [](const Call &c) {
             std::vector<TagRecord> slots(256);
             int32_t n = 0;
             uint16_t rc = Gen2MultiTagIdentify(c.handle, &n, slots.data(), c.byte(0, "parameter"), c.addr);
             if (rc == RL_OK)
                 printRecords(slots.data(), n, sizeof(TagRecord));
             return rc;
         }},
        {"gen2-write-epc", "Write one EPC word (0x81)", {"index", "word"},
         [](const Call &c) { return Gen2WriteEPC(c.handle, c.byte(0, "index"), c.word(1, "word"), c.addr); }},
        {"gen2-lock", "Lock an area (0x82): area 0-3, type 0 unlock, 1 perm. unlock, 2 lock, 3 perm. lock",
         {"area", "type"},
         [](const Call &c) { return Gen2LockTag(c.handle, c.byte(0, "area"), c.byte(1, "type"), c.addr); }},
        {"gen2-kill", "Kill the tag (0x83)", {"password"},
         [](const Call &c) { return Gen2KillTag(c.handle, c.dword(0, "password"), c.addr); }},
        {"gen2-init-epc", "Initialise the EPC (0x84)", {"parameter"},
         [](const Call &c) { return Gen2InitEPC(c.handle, c.byte(0, "parameter"), c.addr); }},
        {"gen2-read", "Read words of a bank (0x85): bank 0 reserved, 1 EPC, 2 TID, 3 user", {"bank", "pointer", "count"},
         [](const Call &c) {
             // Converted ahead of the other arguments because it sizes the buffer the library
             // fills.
             uint8_t count = c.byte(2, "count", RL_READ_MAX_WORDS);
             // Two bytes a word and one for the byte in front that readWords() skips.
             std::vector<uint8_t> out(2 * static_cast<size_t>(count) + 1);
             // The read is an argument of readWords(), so the buffer is filled before anything is
             // printed. The pointer beside it does not change, whichever argument is evaluated
             // first.
             return readWords(Gen2Read(c.handle, c.byte(0, "bank"), c.byte(1, "pointer"), count, out.data(), c.addr),
                              out.data(), count);
         }},
        {"gen2-write", "Write one word of a bank (0x86)", {"bank", "pointer", "word"},
         [](const Call &c) {
             return Gen2Write(c.handle, c.byte(0, "bank"), c.byte(1, "pointer"), c.word(2, "word"), c.addr);
         }},
        {"gen2-fast-write", "Write up to 6 words (hex data, 4 digits a word) of a bank (0x86)",
         {"bank", "pointer", "data"},
         [](const Call &c) {
             auto data = c.bytes(2, "data");
             // Counts bytes: 2 to 12 and even. "11112222" is 4 bytes, so 2 words; 3 bytes would
             // leave half a word and are refused.
             if (data.empty() || data.size() % 2 != 0 || data.size() > 12)
                 throw std::invalid_argument("data: 1 to 6 whole words");
             // Has to be taken before the resize below, after which the size would give 6 words
             // for any input.
             auto words = static_cast<uint8_t>(data.size() / 2);
             // Pads with zeros so that the library gets a full 12-byte buffer; words still says
             // how many of them were asked for.
             data.resize(12, 0);
             return Gen2FastWrite(c.handle, c.byte(0, "bank"), c.byte(1, "pointer"), words, data.data(), c.addr);
         }},
        {"gen2-block-write", "Write up to 12 words (hex data) of a bank (0x87)", {"bank", "pointer", "data"},
         [](const Call &c) {
             // Up to 24 bytes, or 12 words. Unlike the fast write, the data goes out unpadded,
             // with its own length in words.
             auto data = c.bytes(2, "data");
             if (data.empty() || data.size() % 2 != 0 || data.size() > 24)
                 throw std::invalid_argument("data: 1 to 12 whole words");
             return Gen2BlockWrite(c.handle, c.byte(0, "bank"), c.byte(1, "pointer"),
                                   static_cast<uint8_t>(data.size() / 2), data.data(), c.addr);
         }},
        {"gen2-read-select", "Read words of the tag with this EPC (0x8C)",
         {"epc", "parameter", "bank", "pointer", "count"},
         [](const Call &c) {
             // 12 bytes are the 96 bits of the EPC that picks the tag.
             auto epc = c.bytes(0, "epc", 12);
             // The last of the five arguments, converted first for the same reason as in
             // gen2-read: the buffer depends on it.
             uint8_t count = c.byte(4, "count", RL_READ_MAX_WORDS);
             std::vector<uint8_t> out(2 * static_cast<size_t>(count) + 1);
             return readWords(Gen2ReadSelectEPC(c.handle, epc.data(), c.byte(1, "parameter"), c.byte(2, "bank"),
                                                c.byte(3, "pointer"), count, out.data(), c.addr),
                              out.data(), count);
         }},
        {"gen2-write-select", "Write one word of the tag with this EPC (0x8D)",
         {"epc", "parameter", "bank", "pointer", "word"},
         [](const Call &c) {
             auto epc = c.bytes(0, "epc", 12);
             return Gen2WriteSelectEPC(c.handle, epc.data(), c.byte(1, "parameter"), c.byte(2, "bank"),
                                       c.byte(3, "pointer"), c.word(4, "word"), c.addr);
         }},
        {"nxp-change-eas", "Set or clear the EAS bit of an NXP tag (0x8D)", {"password", "eas"},
         [](const Call &c) { return NXP_Change_EAS(c.handle, c.dword(0, "password"), c.byte(1, "eas"), c.addr); }},
        {"nxp-eas-alarm", "Check for an EAS alarm (0x8E)", {},
         [](const Call &c) {
             uint8_t out[9];
             uint16_t rc = NXP_EAS_Alarm(c.handle, out, c.addr);
             if (rc == RL_OK)
                 print("data", out, 9);
             return rc;
         }},
    };
}

} // namespace

// Builds the command line from the table, parses it, and hands epc and doctor to their own
// functions. Any other command is tried without a connection, then run over the port or network
// connection, which is closed at the end. The status is 0 for success, 1 when the connection or
// the reader fails and 2 for a refused command line or value; doctor also uses 1 for things left
// to do.
int main(int argc, char **argv)
{
    CLI::App app{"Runs one reader command through ReaderLink. Numbers are decimal or 0x hex; results print in hex.\n"
                 "The connection is opened with --port (CommOpen/CommClose) or --tcp (NetConnect/NetDisconnect).\n"
                 "The epc subcommands encode and decode GS1 identities and need no reader."};
    app.require_subcommand(1);
    std::string port, tcp;
    // Kept as text, like the command arguments, so that a bad value is reported by the same
    // handler as theirs and 0x hex works too.
    std::string address = "255";
    app.add_option("--port", port, "Serial port (e.g. /dev/ttyUSB0, COM1)");
    app.add_option("--tcp", tcp, "Reader on the network, IPv4:port (e.g. 127.0.0.1:6000)");
    app.add_option("--address", address, "Reader address byte")->capture_default_str();

    const auto table = commands();
    // The parser keeps references to these strings and fills them in parse(). The outer vector
    // therefore gets its final size here, and each inner one before its options are added; growing
    // one later would leave the references dangling.
    std::vector<std::vector<std::string>> values(table.size());
    std::vector<CLI::App *> subs;
    for (size_t i = 0; i < table.size(); ++i) {
        CLI::App *sub = app.add_subcommand(table[i].name, table[i].help);
        values[i].resize(table[i].params.size());
        for (size_t p = 0; p < table[i].params.size(); ++p)
            sub->add_option(table[i].params[p], values[i][p])->required();
        // table, values and subs run in parallel: the same index means the same command in all
        // three.
        subs.push_back(sub);
    }
    EpcCommand epc;
    addEpcCommand(app, epc);
#ifdef __linux__
    DoctorCommand doctor;
    addDoctorCommand(app, doctor);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help exits 0; every malformed command line exits 2, like a refused value.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Computation only: no port, no reader.
    if (epc.epc->parsed())
        return runEpcCommand(epc);
#ifdef __linux__
    if (doctor.doctor->parsed())
        return runDoctorCommand(doctor);
#endif

    // Equal means both are empty or both are given; either way there is not exactly one connection
    // to use.
    if (port.empty() == tcp.empty()) {
        std::cerr << "error: give exactly one of --port and --tcp\n";
        return 2;
    }

    // One subcommand is required, and epc and doctor have returned by now, so the search stops at
    // a valid index.
    size_t chosen = 0;
    while (chosen < subs.size() && !subs[chosen]->parsed())
        ++chosen;

    // Every argument is checked before anything is opened. Handle 0 is "no connection": every export refuses it
    // before sending, so this run of the command parses its arguments and sends nothing.
    uint8_t addr = 0;
    // Stays zeroed when --port is used, and is not read in that case.
    TcpEndpoint endpoint{};
    try {
        addr = static_cast<uint8_t>(parseNumber(address, 0xFF, "--address"));
        if (!tcp.empty())
            endpoint = parseTcpEndpoint(tcp);
        // Just RL_ERR_ARGUMENT is treated as a refusal. Another failure code is what handle 0 is
        // expected to give, and it is ignored because nothing was sent.
        if (table[chosen].run(Call{0, addr, values[chosen]}) == RL_ERR_ARGUMENT)
            throw std::invalid_argument(std::string(table[chosen].name) + ": the library refused the arguments");
    } catch (const std::invalid_argument &e) {
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }

    int32_t handle = 0;
    if (!port.empty()) {
        const uint16_t rc = CommOpen(&handle, port.c_str());
        if (rc != RL_OK) {
            // A port opened but not set up stays open until closed; the cause is looked for after that.
            CommClose(&handle);
            // The library's own description is the default. If the probe below finds an errno, its
            // text replaces the words, while the part from the last opening bracket on is kept.
            // That needs a bracket in the description: substr() throws when rfind() finds none.
            std::string cause = describeResult(rc);
#ifdef __linux__
            // The library opens a name beginning with / as it is (COMn it maps to a device of its own).
            if (const int err = port[0] == '/' ? serialdoctor::portOpenError(port) : 0)
                cause = describeOpenError(err) + " " + cause.substr(cause.rfind('('));
#endif
            std::cerr << "error: cannot open the port " << port << ": " << cause << "\n";
            return 1;
        }
    } else {
        const uint16_t rc = NetConnect(&handle, endpoint.host.c_str(), endpoint.port);
        if (rc != RL_OK) {
            std::cerr << "error: cannot connect to " << endpoint.host << ":" << endpoint.port << ": "
                      << describeConnectResult(rc) << "\n";
            return 1;
        }
    }

    // Failures from here on set status and do not return, so that control reaches the close at the
    // end.
    int status = 0;
    try {
        // The same command and arguments as in the trial run, now with an open connection; this is
        // the run that sends and prints.
        const uint16_t rc = table[chosen].run(Call{handle, addr, values[chosen]});
        if (rc != RL_OK) {
            std::cerr << "error: " << describeResult(rc) << "\n";
            status = 1;
        }
    } catch (const std::invalid_argument &e) {
        // Refused values were caught in the trial run for the most part; the handler stays so that
        // one thrown here cannot skip the close below.
        std::cerr << "error: " << e.what() << "\n";
        status = 2;
    }
    // The handle has to go back to the family of calls that opened it. port decides, as it did at
    // the opening, since exactly one of the two options is set.
    if (!port.empty())
        CommClose(&handle);
    else
        NetDisconnect(&handle);
    return status;
}
