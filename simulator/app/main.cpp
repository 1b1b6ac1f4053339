// readersim: a simulated UHF reader on a pseudo-terminal or a loopback TCP port.
#include "readersim/scanner.h"
#include "readersim/simulator.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <cstdio>
#include <iostream>
#include <pthread.h>

using namespace readersim;

// Turns the command line into Options, tag contents and scans, starts the optional scanner and
// then the reader, and lays the first tags into the reader's model. It prints where to connect on
// stdout and then sleeps until SIGINT, SIGTERM or SIGHUP arrives, while the started objects do the
// serving. After the signal it writes the statistics, which have to be read from the reader before
// it is destroyed, and takes down the reader ahead of the scanner. The exit code is 2 for unusable
// arguments caught here, 1 for a failed start or an unwritable statistics file, and 0 otherwise.
int main(int argc, char **argv)
{
    CLI::App app{"Simulated UHF RFID reader: answers the reader protocol on a pseudo-terminal or a TCP port"};
    bool usePty = false;
    std::string link;
    // -1 stands for "no --tcp given": the option's own range starts at 0, where 0 asks for any
    // free port, so a given port can't be mistaken for it.
    int tcpPort = -1;
    uint32_t firstSerial = 1;
    // operatorMs keeps -1 unless --operator-mode is given, and that option takes no negative
    // number, so 0 remains a valid swap time distinct from "not set".
    int tags = 1, isoTags = 0, operatorMs = -1, operatorJitterMs = 0, operatorDwellMs = 0, appearMs = 0, processingMs = 20;
    double doubleTagRate = 0, strayTagRate = 0, putBackRate = 0;
    std::vector<std::string> epcs, tids;
    double faultRate = 0;
    std::vector<std::string> faultKinds;
    uint64_t seed = 1;
    bool verbose = false, instant = false, strictSpeed = false;
    int fastestBaud = 115200;
    std::string statsPath;
    std::string scansPath, scannerPath;
    int refusalPauseMs = 500;

    auto *ptyOpt = app.add_flag("--pty", usePty, "Serve on a pseudo-terminal and print the slave device path");
    app.add_option("--link", link, "Also make a symbolic link to the pty slave at this path")->needs(ptyOpt);
    auto *tcpOpt = app.add_option("--tcp", tcpPort, "Serve on 127.0.0.1 at this TCP port (0: any free port)")
                       ->check(CLI::Range(0, 65535));
    // Exactly one transport is served: CLI11 refuses both options together here, and the check
    // after parsing refuses neither.
    ptyOpt->excludes(tcpOpt);
    app.add_option("--tags", tags, "Number of Gen2 tags in the field")->check(CLI::Range(0, 255));
    app.add_option("--iso-tags", isoTags, "Number of ISO 18000-6B tags in the field")->check(CLI::Range(0, 255));
    app.add_option("--appear-after", appearMs, "The tags enter the field this many ms after the start")
        ->check(CLI::NonNegativeNumber);
    auto *operatorOpt =
        app.add_option("--operator-mode", operatorMs,
                       "Operator mode: a fresh blank tag replaces each tag this many ms after its EPC was written")
            ->check(CLI::NonNegativeNumber);
    app.add_option("--operator-jitter", operatorJitterMs,
                   "A slow operator: each swap takes --operator-mode plus a random 0 to this many ms (see --seed)")
        ->check(CLI::NonNegativeNumber)
        ->needs(operatorOpt);
    app.add_option("--first-serial", firstSerial,
                   "Serial of the first blank tag, which makes its TID and factory EPC; simulators that stand for "
                   "several stations take distinct ranges")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    app.add_option("--operator-dwell", operatorDwellMs,
                   "A written tag stays this many ms on the antenna before the operator takes it away; "
                   "--operator-mode then counts from its leaving")
        ->check(CLI::Range(0, 600000))
        ->needs(operatorOpt);
    app.add_option("--double-tag-rate", doubleTagRate,
                   "Fraction of swaps that lay two fresh tags down; the operator takes one away a swap later. "
                   "While several tags are there, a command naming no tag goes to one of them at random")
        ->check(CLI::Range(0.0, 1.0))
        ->needs(operatorOpt);
    app.add_option("--stray-tag-rate", strayTagRate,
                   "Fraction of unselected EPC writes taken by a second tag that enters right before the write and "
                   "leaves right after it (see --seed)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--put-back-rate", putBackRate,
                   "Fraction of written tags the operator lays back alone, a moment after the next fresh tag "
                   "arrived, before that fresh tag (see --seed)")
        ->check(CLI::Range(0.0, 1.0))
        ->needs(operatorOpt);
    app.add_option("--epc", epcs, "EPC of the tags in hex (repeat for the second, third, ... tag)");
    app.add_option("--tid", tids, "TID of the tags in hex (repeat for the second, third, ... tag)");
    app.add_option("--fault-rate", faultRate, "Fraction of replies that get a random fault")
        ->check(CLI::Range(0.0, 1.0));
    // The delimiter lets one argument carry several kinds, as in no-reply,delay:200; each piece
    // arrives as its own string and is taken apart after parsing.
    app.add_option("--fault-kinds", faultKinds,
                   "Fault kinds to pick from: no-reply,wrong-head,bad-status,short,zero-length,delay,split,"
                   "garbage,late,short-reply (default: all); kind:N gives the kind's parameter (ms, status or bytes)")
        ->delimiter(',');
    app.add_option("--seed", seed, "Seed of the fault injector and of the operator");
    app.add_option("--processing-ms", processingMs, "Processing time added to the wire time of each exchange")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--instant", instant, "Answer at once, without the wire time of the exchange");
    app.add_flag("--strict-speed", strictSpeed,
                 "Ignore what the host sends while its line speed differs from the reader's, as a real line would");
    app.add_option("--fastest-baud", fastestBaud, "The fastest line speed the reader takes (9600 to 115200)")
        ->check(CLI::IsMember({9600, 19200, 38400, 57600, 115200}));
    auto *scansOpt =
        app.add_option("--scans", scansPath,
                       "A barcode scanner in the operator's hand: before each tag the operator lays down, it sends "
                       "the next scan of this file (one a line, CR LF; '#' comments; a line ending in *N names N "
                       "tags; a line starting with '!' is one the station refuses, sent without the '!', and the "
                       "next follows after --refusal-pause) on the pty given by --scanner")
            ->needs(operatorOpt);
    auto *scannerOpt = app.add_option("--scanner", scannerPath,
                                      "Symbolic link to the scanner's pty (the path is also printed on a second line)")
                           ->needs(scansOpt);
    // The two options require each other. This half has to wait until here because scannerOpt does
    // not exist yet when scansOpt is declared.
    scansOpt->needs(scannerOpt);
    app.add_option("--refusal-pause", refusalPauseMs, "Ms the operator looks at a refusal before scanning again")
        ->check(CLI::Range(0, 600000))
        ->needs(scansOpt);
    app.add_option("--stats", statsPath,
                   "On exit, write the counts, every EPC written (in hex, in order) and every tag that was in "
                   "the field (TID and final EPC, in order of arrival) to this file");
    app.add_flag("-v,--verbose", verbose, "Print every frame received (<-) and sent (->) in hex on stderr");
    // The macro returns from main by itself on a parse error and after --help, so the code below
    // sees only values that passed the checks above.
    CLI11_PARSE(app, argc, argv);

    if (!usePty && tcpPort < 0) {
        std::cerr << "readersim: give --pty or --tcp PORT\n" << app.help();
        return 2;
    }

    Options o;
    o.verbose = verbose;
    o.seed = seed;
    o.randomFaultRate = faultRate;
    o.operatorSwapMs = operatorMs;
    o.operatorJitterMs = operatorJitterMs;
    o.operatorDwellMs = operatorDwellMs;
    o.firstSerial = firstSerial;
    o.doubleTagRate = doubleTagRate;
    o.strayTagRate = strayTagRate;
    o.putBackRate = putBackRate;
    o.processingMs = processingMs;
    o.realisticTiming = !instant;
    o.strictLineSpeed = strictSpeed;
    // Options holds an index, not a rate, so the index whose rate equals the chosen one is looked
    // up. If none matched, the default in Options would stay.
    for (int i = 0; i <= 4; ++i)
        if (baudRateOfIndex(i) == fastestBaud)
            o.fastestBaudIndex = i;
    for (const auto &k : faultKinds) {
        // Without a colon, find gives npos and substr(0, npos) is the whole text, so a bare kind
        // name goes through the same call as kind:N.
        const size_t colon = k.find(':');
        auto kind = faultKindFromName(k.substr(0, colon));
        int param = 0;
        if (kind && colon != std::string::npos) {
            const std::string text = k.substr(colon + 1);
            char *end = nullptr;
            long v = std::strtol(text.c_str(), &end, 10);
            // The whole text after the colon must be a number from 1 to 600000: "delay:200"
            // passes, while "delay:", "delay:20x" and "delay:0" clear the kind and end in the
            // error below. A number too large for long is clamped by strtol and fails the upper
            // limit. The empty check is needed because strtol leaves end on the terminator for
            // empty text too.
            if (text.empty() || *end != '\0' || v < 1 || v > 600000)
                kind.reset();
            param = int(v);
        }
        if (!kind) {
            std::cerr << "readersim: unknown fault kind '" << k << "'\n";
            return 2;
        }
        // A kind enters the list once however often it is named, but its parameter is overwritten
        // by each later one: "delay:100,delay:200" leaves one entry with 200. A later bare "delay"
        // keeps the 200, since param is then 0.
        if (std::find(o.randomFaultKinds.begin(), o.randomFaultKinds.end(), *kind) == o.randomFaultKinds.end())
            o.randomFaultKinds.push_back(*kind);
        if (param > 0)
            o.randomFaultParams[*kind] = param;
    }
    std::vector<std::vector<uint8_t>> epcBytes, tidBytes;
    std::vector<ScanLine> scans;
    // All input is read and checked before a pty or port is opened, so a bad scans file, EPC or
    // TID ends the program with 2 and nothing to undo.
    try {
        if (!scansPath.empty())
            scans = readScansFile(scansPath);
        for (const auto &e : epcs) {
            epcBytes.push_back(fromHex(e));
            // Twelve bytes (24 hex digits) pass; 11 fail as odd and 64 as too long. The empty
            // check is separate because 0 is even and would pass the other two.
            if (epcBytes.back().empty() || epcBytes.back().size() % 2 || epcBytes.back().size() > 62)
                throw std::invalid_argument("an EPC has 2 to 62 bytes, an even number: " + e);
        }
        for (const auto &t : tids) {
            tidBytes.push_back(fromHex(t));
            if (tidBytes.back().empty() || tidBytes.back().size() % 2)
                throw std::invalid_argument("a TID has an even number of bytes: " + t);
        }
    } catch (const std::exception &e) {
        std::cerr << "readersim: " << e.what() << "\n";
        return 2;
    }

    // Signals are taken by sigwait below; block them before any thread starts so none of them gets one.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // Threads started later inherit this mask, and sigwait requires its signals to be blocked. A
    // signal arriving during start-up stays pending and is taken as soon as sigwait is reached, so
    // the program still stops in order.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    // Declared ahead of sim on purpose to keep: locals are destroyed in reverse order, so any
    // return before the explicit resets at the end also takes the reader down first.
    std::unique_ptr<ScannerPty> scanner;
    std::unique_ptr<SimulatedReader> sim;
    try {
        if (!scansPath.empty())
            scanner = ScannerPty::start(std::move(scans), scannerPath, refusalPauseMs);
        // The cast loses nothing: without --pty the port was checked to be given, and its range is
        // 0 to 65535. By now scans has been moved from, so the code asks scansPath or scanner, not
        // scans, whether a scanner is wanted.
        sim = usePty ? SimulatedReader::startPty(o, link) : SimulatedReader::startTcp(o, uint16_t(tcpPort));
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    sim->withDevice([&](Device &dev) {
        // One time for all tags, so that --appear-after counts from the same instant for each of
        // them.
        auto now = Clock::now();
        if (scanner) {
            // The hook copies the raw pointer and owns nothing, so the scanner must live as long
            // as the model can call it.
            dev.onTagLaid = [s = scanner.get()] { s->tagLaid(); };
            // The first item is scanned before its tag goes down.
            if (tags > 0)
                scanner->tagLaid();
        }
        for (int i = 0; i < tags; ++i) {
            Gen2Tag &t = dev.addBlankGen2Tag(appearMs, now);
            // The lists are matched to tags by position. With --tags 3 and two --epc values, the
            // third tag keeps the EPC it was created with; the TIDs work the same way.
            if (size_t(i) < epcBytes.size())
                t.setEpcBytes(epcBytes[size_t(i)]);
            if (size_t(i) < tidBytes.size())
                t.setTidBytes(tidBytes[size_t(i)]);
        }
        for (int i = 0; i < isoTags; ++i)
            dev.addBlankIsoTag(appearMs, now);
    });

    // This output is an interface: a calling program reads the device path or, with --tcp 0, the
    // port that was picked. std::endl flushes it, which matters because the program blocks next
    // and a pipe would otherwise hold the line back.
    if (usePty)
        std::cout << sim->devicePath() << std::endl;
    else
        std::cout << sim->port() << std::endl;
    if (scanner)
        std::cout << scanner->devicePath() << std::endl;

    int sig = 0;
    // The main thread sleeps here for the whole run; one of the three blocked signals ends the
    // wait and is stored in sig.
    sigwait(&sigs, &sig);
    if (verbose)
        std::cerr << "readersim: stopping on signal " << sig << "\n";
    int status = 0;
    if (!statsPath.empty()) {
        std::ofstream out(statsPath, std::ios::trunc);
        out << "requests " << sim->requests().size() << "\n"
            << "bad-bytes " << sim->badBytes() << "\n"
            << "lost-write-replies " << sim->lostWriteReplies() << "\n"
            << "stray-tags " << sim->strayTags() << "\n"
            << "put-backs " << sim->putBacks() << "\n";
        std::map<int, int> byCommand;
        // Requests are grouped by their fourth byte. A frame of three bytes or fewer has none and
        // is counted under -1, which sorts first in the map.
        for (const auto &rq : sim->requests())
            ++byCommand[rq.size() > 3 ? rq[3] : -1];
        for (const auto &[cmd, count] : byCommand) {
            char code[8];
            // The mask keeps the code at two hex digits: 0x40 prints as 40, and the -1 group as
            // FF.
            std::snprintf(code, sizeof code, "%02X", unsigned(cmd) & 0xFF);
            out << "command " << code << " " << count << "\n";
        }
        // Spaces are taken out of the hex so that each EPC or TID stays a single field in the
        // space-separated lines.
        auto plainHex = [](const std::vector<uint8_t> &bytes) {
            std::string hex = toHex(bytes);
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            return hex;
        };
        for (const auto &epc : sim->writtenEpcs())
            out << "written " << plainHex(epc) << "\n";
        for (const Gen2Tag &t : sim->tagHistory())
            out << "tag TID=" << plainHex(t.tidBytes()) << " EPC=" << plainHex(t.epcBytes()) << " "
                << t.lockText() << "\n";
        // Written text may still sit in the stream's buffer, so it is flushed before the state is
        // tested. The test also catches a file that could not be opened, since a failed open
        // leaves the stream in a failed state and the writes above then do nothing.
        out.flush();
        if (!out) {
            std::cerr << "readersim: cannot write " << statsPath << "\n";
            status = 1;
        }
    }
    // The model's hook calls into the scanner: the reader goes first.
    sim.reset();
    scanner.reset();
    return status;
}
