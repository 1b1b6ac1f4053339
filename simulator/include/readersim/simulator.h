#pragma once
// A simulated UHF reader: the request/reply protocol of the reader, a field of virtual tags and a fault
// injector, served on a pseudo-terminal or a loopback TCP port. Used in-process by tests and by the
// `readersim` program.
//
// Frames. Request: 0A, address, length (bytes after it), command, data, checksum (all bytes sum to 0).
// Reply: 0B, the request's address, length, status, results, checksum (all bytes sum to 0). The reply's
// length byte counts status, results and the checksum, so a bare success reply is 0B FF 02 00 F4.
//
// Reply results chosen for this simulator (the meaning of these values is the device's):
//   0x21 reset            status                      (baud back to 9600, tag buffer cleared)
//   0x22 firmware         status, major, minor
//   0x26 GetRf            status, power, band
//   0x28 GetAnt           status, antenna
//   0x80/0x60/0x61 inv.   status, number of tags found (the tag buffer is cleared and refilled)
//   0x40 buffer fetch     status, k (<= 7), k * 34 record bytes; each fetch hands out the next records,
//                         an inventory or a clear starts again at the first
//   0x43 count            status, number of records in the buffer
//   0x85/0x8C read        status, antenna, the words (two bytes each, most significant first)
//   0x63/0x68 ISO read    status, antenna, 8 memory bytes
//   0x66 ISO query lock   status, 1 locked / 0 unlocked
//   0x8E EAS alarm        status, antenna, 8-byte EAS alarm code (status NoTag when no tag has EAS set)
//   everything else       status
// Tag buffer records (34 bytes): Gen2: 4, EPC byte count, EPC bytes (zero padded);
// ISO: 1, 8, the 8 bytes read (0x60: the ID; 0x61: memory from the start address).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace readersim {

using Clock = std::chrono::steady_clock;

// Reply status bytes of the simulated reader.
namespace status {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t NoTag = 0x01;          // no (matching) tag in the field
constexpr uint8_t BadParameter = 0x02;   // malformed request or parameter out of the reader's range
constexpr uint8_t OutOfRange = 0x03;     // memory address or count beyond the bank / tag memory
constexpr uint8_t Locked = 0x04;         // the area or byte is locked against this operation
constexpr uint8_t BadPassword = 0x05;    // kill / access password wrong (or zero kill password)
constexpr uint8_t UnknownCommand = 0x0E; // command code this reader does not know
}  // namespace status

// The Gen2 lock bits of a bank (its writes) or of a password (its reads and writes):
//   Unlocked      "open":       in the open and the secured state
//   Locked        "secured":    only in the secured state
//   PermaUnlocked "perma-open": always, and never to be locked
//   PermaLocked   "never":      never, and never to be unlocked
// The EPC, TID and user banks are readable whatever their bits. The lock command needs the secured state and leaves
// a permanent state as it is (asking for the same state again is no change and is accepted).
enum class LockState : uint8_t { Unlocked, Locked, PermaLocked, PermaUnlocked };
// The name of a state in the --stats lines: open, secured, never, perma-open.
const char *lockStateName(LockState s);

// Gen2 memory banks and lock areas share their numbering: 0 reserved, 1 EPC, 2 TID, 3 user.
struct Gen2Tag {
    std::vector<uint16_t> reserved;  // 4 words: kill password (2), access password (2)
    std::vector<uint16_t> epc;       // CRC, PC, EPC words (PC length bits follow the EPC length)
    std::vector<uint16_t> tid;       // E2, maker/model, unique serial
    std::vector<uint16_t> user;
    // By lock area code: 0 the access password, 1 EPC, 2 TID, 3 user. The lock command's area 0 (the reserved
    // bank) sets the bits of both passwords, lock[0] and killLock.
    std::array<LockState, 4> lock{};
    LockState killLock = LockState::Unlocked;
    bool killed = false;
    bool eas = false;

    // Fresh tag: 96-bit factory EPC, 6-word TID with a unique serial (TID permalocked, as on real chips),
    // 32 words of user memory, passwords 0.
    static Gen2Tag blank(uint32_t serial);
    std::vector<uint8_t> epcBytes() const;           // the EPC words after the PC, as bytes (12 for 96 bits)
    void setEpcBytes(const std::vector<uint8_t> &);  // sets EPC words and the PC length bits (even byte count)
    std::vector<uint8_t> tidBytes() const;
    void setTidBytes(const std::vector<uint8_t> &);
    uint32_t killPassword() const;
    uint32_t accessPassword() const;
    void setAccessPassword(uint32_t);
    void setKillPassword(uint32_t);
    std::vector<uint16_t> *bank(uint8_t b);
    const std::vector<uint16_t> *bank(uint8_t b) const;
    void updateCrc();                                // recompute the stored CRC over PC and EPC words
    // Without a password in this protocol's commands, the tag reaches the secured state only while its access
    // password is 0.
    bool secured() const { return accessPassword() == 0; }
    // May words [ptr, ptr + count) of `bank` be written now (reserved bank: also read)? Banks 1-3 are always read.
    bool mayAccess(uint8_t bank, size_t ptr, size_t count) const;
    // "RESERVED=<16 hex digits> LOCK=<kill>,<access>,<epc>,<tid>,<user>", what --stats appends to a tag's line.
    std::string lockText() const;
};

struct IsoTag {
    std::array<uint8_t, 8> id{};
    std::vector<uint8_t> memory;     // whole byte memory; bytes 0..7 hold the ID
    std::vector<bool> locked;        // one flag per memory byte

    // 224 bytes of memory, bytes 0..7 the ID (locked), the rest zero and unlocked.
    static IsoTag blank(uint32_t serial);
};

enum class FaultKind { NoReply, WrongHead, BadStatus, ShortReply, ZeroLength, Delay, Split, Garbage, Late, ShortResults };
struct Fault { FaultKind kind; int param = 0; };   // param: ms for Delay/Late/Split pause, status for BadStatus,
                                                   // byte count for Garbage, bytes cut for ShortReply,
                                                   // result bytes cut for ShortResults;
                                                   // 0 = a default: Delay 500, Split 30, Garbage 5,
                                                   // BadStatus 5, ShortReply half the bytes after the head,
                                                   // Late 3000 (past the TCP wait, not past the 8 s serial
                                                   // head read: give Late a param above the host's wait),
                                                   // ShortResults every result byte.
// ShortResults is a whole, well-formed frame that says "done" (status 0) and lacks results: length byte and
// checksum are made for the shorter frame. A reply without result bytes (a write's) goes out as it is.
// The model carries out a request whatever its fault: a lost reply is a reply lost, not a command skipped.
// Delayed and late replies hold back the replies after them (the reader answers one request at a time).
// Names used on the command line: no-reply wrong-head bad-status short zero-length delay split garbage late
// short-reply.
const char *faultKindName(FaultKind k);
// True for the kinds after which a host has no good reply to go by (nothing, a broken or refused frame, or one that
// comes after the host gave up); Delay and Split deliver the reply whole to a host that waits long enough.
bool faultLosesReply(FaultKind k);
// The same for one reply: a ShortResults fault loses only a reply that has result bytes to cut.
bool faultLosesReply(const Fault &f, const std::vector<uint8_t> &reply);
std::optional<FaultKind> faultKindFromName(const std::string &name);
std::vector<FaultKind> allFaultKinds();

struct Options {
    bool realisticTiming = true;  // wire time of request+reply at the current speed + processingMs before replying
    int processingMs = 20;        // like a reader working on a tag; also keeps a reply clear of the host's
                                  // discard of input right after its request on a busy machine
    // The operator (see Device for the whole model).
    int operatorSwapMs = -1;      // >= 0: operator mode, a fresh blank tag replaces the tag this long after each
                                  //        successful EPC write (the field is empty in between)
    int operatorJitterMs = 0;     // a slow operator: each swap takes operatorSwapMs plus a random 0..this ms
    double doubleTagRate = 0;     // probability that a swap lays two fresh tags down; the operator takes one of
                                  // them away again one swap delay after they arrived
    bool operatorSwapOnWrite = true;  // false: an EPC write starts no swap, the tag stays on the antenna until
                                      // SimulatedReader::swapTag() (the "tag left on the antenna" case)
    int operatorDwellMs = 0;      // a written tag stays this long on the antenna before the operator takes it (a
                                  // station reads it back meanwhile); the fresh tag arrives a swap delay after that
    double strayTagRate = 0;      // probability that an unselected write to the EPC bank is taken by a second tag
                                  // that enters right before it and leaves right after it
    double putBackRate = 0;       // probability that the written tag just taken away is laid back alone a moment
                                  // after the fresh tag arrived (the fresh tag is taken off meanwhile, see Device)
    bool randomAnswer = false;    // several tags in the field: a command that names no tag goes to one of them
                                  // at random, as a real reader's singulation; false: to the first one.
                                  // Always random while doubleTagRate > 0.
    uint64_t seed = 1;            // seeds the fault injector and, apart from it, the operator
    uint32_t firstSerial = 1;     // serial of the first blank tag: simulators beside one another give distinct TIDs
    double randomFaultRate = 0;   // random faults from randomFaultKinds (all kinds when empty) at this rate
    std::vector<FaultKind> randomFaultKinds;
    std::map<FaultKind, int> randomFaultParams;  // param of the random faults by kind (absent: the default)
    bool verbose = false;         // print every frame in hex to stderr
    bool strictLineSpeed = false; // pty: bytes sent while the host's line speed differs from the reader's are
                                  //      noise to the reader (counted as bad bytes, never answered)
    int fastestBaudIndex = 4;     // 0..4: the fastest line speed the reader takes; 0x20 refuses any above it
};

// Frame helpers.
uint8_t checksum(const uint8_t *data, size_t n);            // two's complement of the 8-bit sum
bool isValidRequest(const std::vector<uint8_t> &frame);     // head 0A, length byte matches, sum 0, length >= 2
std::vector<uint8_t> makeRequest(uint8_t addr, uint8_t cmd, const std::vector<uint8_t> &data);
std::vector<uint8_t> makeReply(uint8_t addr, uint8_t statusByte, const std::vector<uint8_t> &results);
std::string toHex(const std::vector<uint8_t> &bytes);       // "0A FF 02 21 D4"
std::vector<uint8_t> fromHex(const std::string &text);      // spaces allowed; throws std::invalid_argument

int baudRateOfIndex(int index);                              // 0..4 -> 9600..115200, else 0

// Cuts a byte stream into request frames. Garbage is skipped byte by byte until a 0x0A head whose frame
// checks; a partial frame left alone longer than staleMs is given up one byte at a time.
class FrameReader {
public:
    explicit FrameReader(int staleMs = 200) : staleMs_(staleMs) {}
    std::vector<std::vector<uint8_t>> feed(const uint8_t *data, size_t n, Clock::time_point now = Clock::now());
    std::vector<std::vector<uint8_t>> expire(Clock::time_point now = Clock::now());
    int badBytes() const { return bad_; }
    size_t pending() const { return buf_.size(); }
    void reset() { buf_.clear(); }

private:
    std::vector<std::vector<uint8_t>> scan();
    std::deque<uint8_t> buf_;
    Clock::time_point lastByte_{};
    int staleMs_;
    int bad_ = 0;
};

namespace detail {
struct Request;
}

// The reader model, without I/O. The commands live in tables by family (reader settings, tag buffer,
// ISO 18000-6B, EPC Gen2); see src/commands.h.
class Device {
public:
    struct FieldGen2 {
        Gen2Tag tag;
        Clock::time_point appearsAt;
        Clock::time_point leavesAt = Clock::time_point::max();
        uint64_t arrival = 0;   // order of addition, for tags that appear at the same moment
        bool epcTouched = false; // an EPC write landed since the EPC last counted as written
    };
    struct FieldIso { IsoTag tag; Clock::time_point appearsAt; };
    using Record = std::array<uint8_t, 34>;
    static constexpr size_t kMaxBufferRecords = 255;

    explicit Device(const Options &o = {});

    // Handles one request frame. Returns the reply frame, or nothing for a frame that does not check
    // (bad head, length or checksum): a reader ignores those.
    std::optional<std::vector<uint8_t>> handle(const std::vector<uint8_t> &request,
                                               Clock::time_point now = Clock::now());

    // Reader state.
    uint8_t power = 30;
    uint8_t band = 1;
    uint8_t antenna = 1;
    uint8_t output = 0;
    std::array<uint8_t, 2> firmware{{3, 1}};
    int baudIndex = 0;                              // 0..4: 9600..115200; changed by 0x20 after its reply
    int fastestBaudIndex = 4;                       // 0x20 refuses a speed above this one
    int baudRate() const { return baudRateOfIndex(baudIndex); }

    // The field. Tags whose appearsAt lies in the future are not there yet, Gen2 tags whose leavesAt has
    // passed are gone; killed tags never answer. Gen2 tags taken out of gen2 by the model (a swap, an
    // operator's removal, clearField) stay in tagHistory().
    std::vector<FieldGen2> gen2;
    std::vector<FieldIso> iso;
    void clearField(Clock::time_point now = Clock::now());
    Gen2Tag &addGen2Tag(const Gen2Tag &t, int appearAfterMs = 0, Clock::time_point now = Clock::now());
    IsoTag &addIsoTag(const IsoTag &t, int appearAfterMs = 0, Clock::time_point now = Clock::now());
    Gen2Tag &addBlankGen2Tag(int appearAfterMs = 0, Clock::time_point now = Clock::now());
    IsoTag &addBlankIsoTag(int appearAfterMs = 0, Clock::time_point now = Clock::now());
    std::vector<Gen2Tag *> gen2InField(Clock::time_point now = Clock::now());
    std::vector<IsoTag *> isoInField(Clock::time_point now = Clock::now());
    // The tag that answers a command naming no tag (nullptr: none in the field): the first one, or with
    // randomAnswer / doubleTagRate > 0 one of them at random.
    Gen2Tag *answeringGen2Tag(Clock::time_point now = Clock::now());
    IsoTag *answeringIsoTag(Clock::time_point now = Clock::now());
    uint32_t nextSerial = 1;                        // serial of the next blank tag; it makes TID and EPC

    // The operator, set from Options and changeable at any time.
    // A swap: every Gen2 tag in the field leaves at once (tags still on their way are dropped), and a fresh
    // blank tag (own serial, so own TID) arrives a swap delay later: operatorSwapMs (0 if < 0) plus a random
    // 0..operatorJitterMs. With probability doubleTagRate two fresh tags arrive together; the operator
    // notices and takes one of them (at random) away another swap delay after their arrival.
    // Operator mode (operatorSwapMs >= 0) with operatorSwapOnWrite: each successful write of the EPC words
    // takes the written tag away at once, the other tags stay, and the next fresh tag(s) arrive as in a swap.
    // With operatorDwellMs > 0 the written tag stays that long first (a second write meanwhile starts no second
    // swap), and the fresh tag(s) arrive a swap delay after it left.
    int operatorSwapMs = -1;
    int operatorJitterMs = 0;
    double doubleTagRate = 0;
    bool operatorSwapOnWrite = true;
    int operatorDwellMs = 0;
    bool randomAnswer = false;
    void swapTag(Clock::time_point now = Clock::now());
    // Called (under the caller's lock on the model) each time the operator lays fresh tag(s) down, before they
    // arrive: the operator's scanner sends the item's scan then (see scanner.h).
    std::function<void()> onTagLaid;

    // Faults of the shop floor, seeded from Options::seed on a stream of their own.
    // A stray tag: with probability strayTagRate an unselected write to the EPC bank (0x81, 0x86 and 0x87 on bank 1)
    // goes into a fresh tag that enters right before it and leaves right after it; the tags that were there are not
    // touched, the reply is the stray tag's, and the operator does not take the tag on the antenna away.
    // A put-back: with probability putBackRate, when the operator lays a single fresh tag after taking a written one
    // away, the fresh tag is taken off at a random moment within kPutBackWithinMs of its arrival (unless it was
    // written by then) and the written tag is laid back alone a swap delay later; it lies there a dwell and a
    // swap delay, is taken away again, and the fresh tag comes back a swap delay later. A write while it lies there
    // changes none of that (the operator is busy putting things right); a write before the put-back is due calls
    // it off.
    static constexpr int kPutBackWithinMs = 300;
    double strayTagRate = 0;
    double putBackRate = 0;
    int strayTags() const { return strays_; }       // stray tags that took a write
    int putBacks() const { return putBacks_; }      // written tags laid back

    // Every Gen2 tag that has been in the field by `now`, in order of arrival, as it is now or as it left.
    std::vector<Gen2Tag> tagHistory(Clock::time_point now = Clock::now()) const;

    // Tag buffer, filled by the inventories, handed out by 0x40 from readCursor on.
    std::vector<Record> tagBuffer;
    size_t readCursor = 0;
    void clearTagBuffer();

    // EPC of each successful write touching the EPC words of bank 1 (the whole EPC after the write).
    std::vector<std::vector<uint8_t>> writtenEpcs;

private:
    friend struct detail::Request;
    void epcWritten(Gen2Tag &t);
    void epcTouched(Gen2Tag &t);
    void readBack(Gen2Tag &t);
    FieldGen2 *fieldOf(const Gen2Tag &t);
    void settle(Clock::time_point now);        // tags whose leavesAt has passed go to departed_
    void depart(FieldGen2 &f, Clock::time_point now);
    // `written`: the arrival of the tag the operator has just taken away, if any (a put-back may bring it again).
    void layFreshTags(Clock::time_point now, std::optional<uint64_t> written = std::nullopt);
    long long swapDelayMs();
    bool strikes(double rate);                 // a draw of the shop floor's stream
    bool strayTakesWrite(const std::vector<uint8_t> &request);
    void layBack(Clock::time_point now);       // a put-back that has fallen due
    void endPutBack(Clock::time_point now);    // a swap asked for: no put-back, no fresh tag coming back
    FieldGen2 *inField(uint64_t arrival);

    struct PutBack {
        uint64_t written;                       // arrival of the written tag to lay back
        uint64_t fresh;                         // arrival of the fresh tag it stands in for
        Clock::time_point at;
    };

    std::mt19937_64 rng_;
    std::mt19937_64 floorRng_;                  // stray tags and put-backs
    uint64_t arrivals_ = 0;
    std::vector<FieldGen2> departed_;           // left the field after being in it, in order of leaving
    Gen2Tag *swapDue_ = nullptr;                // written tag the operator takes away after this request
    std::optional<uint64_t> stray_;             // arrival of the stray tag that answers this request
    std::optional<PutBack> putBack_;            // due, not yet done
    struct Returning {
        uint64_t arrival;
        Clock::time_point since, until;         // when it lay there before the put-back
    };
    std::optional<Returning> returning_;        // a fresh tag off the antenna during a put-back
    int strays_ = 0;
    int putBacks_ = 0;
};

// Decides which requests get a fault and turns a reply into the pieces to write.
class FaultInjector {
public:
    struct Chunk { int atMs; std::vector<uint8_t> bytes; };   // atMs after the reply is due

    explicit FaultInjector(uint64_t seed = 1, double rate = 0, std::vector<FaultKind> kinds = {},
                           std::map<FaultKind, int> params = {});
    void failNext(Fault f, int count = 1);
    void failCommand(uint8_t cmd, Fault f, int count = 1);   // count -1: always
    void clear();
    std::optional<Fault> pick(uint8_t cmd);                   // consumes one use of the fault it returns
    std::vector<Chunk> apply(const std::optional<Fault> &f, const std::vector<uint8_t> &reply);

private:
    struct Pending { Fault f; int count; };
    std::deque<Pending> next_;
    std::map<uint8_t, Pending> byCommand_;
    std::mt19937_64 rng_;
    double rate_;
    std::vector<FaultKind> kinds_;
    std::map<FaultKind, int> params_;
};

class SimulatedReader {
public:
    // Opens a pseudo-terminal; linkPath, when given, becomes a symlink to the slave (replaced if present).
    static std::unique_ptr<SimulatedReader> startPty(const Options &o, const std::string &linkPath = {});
    // Listens on 127.0.0.1; 0 = a free port. One client at a time.
    static std::unique_ptr<SimulatedReader> startTcp(const Options &o, uint16_t port = 0);
    ~SimulatedReader();                       // stops the thread, closes everything
    SimulatedReader(const SimulatedReader &) = delete;
    SimulatedReader &operator=(const SimulatedReader &) = delete;

    std::string devicePath() const;           // pty slave path (or the link path when given)
    std::string slavePath() const;            // pty slave path
    uint16_t port() const;                    // TCP port
    // Run f with the model under the simulator's lock (read or change state and field).
    void withDevice(const std::function<void(Device &)> &f);
    // Fault injection, as "the reader loses this reply".
    void failNext(Fault f, int count = 1);                 // the next `count` requests
    void failCommand(uint8_t cmd, Fault f, int count = 1); // next `count` requests with this command; -1 = always
    void clearFaults();
    // The reply to the next request that arrives waits, with every reply after it, until releaseReplies(): a test
    // keeps the host inside that exchange for as long as it needs (up to the host's own wait). The requests are
    // carried out as they come.
    void holdNextReply();
    void releaseReplies();
    // Blocks until a reply is held or the time runs out; the index in requests() of the request whose reply is held.
    std::optional<size_t> waitForHeldReply(int timeoutMs = 10000) const;
    // Observation
    std::vector<std::vector<uint8_t>> requests() const;    // every whole, valid request frame received, in order
    std::vector<std::vector<uint8_t>> replies() const;     // every reply frame the model produced, in order
                                                           // (before faults)
    int badBytes() const;                                  // bytes received that did not form a valid frame
    std::vector<std::vector<uint8_t>> writtenEpcs() const; // EPC (12 bytes) of each successful EPC-bank write of the
                                                           // EPC field, in order, across tag swaps
    std::vector<Gen2Tag> tagHistory() const;               // every Gen2 tag that was in the field, in order of
                                                           // arrival, with what it holds now or held on leaving
    // The operator swaps now (see Device::swapTag): with Options::operatorSwapOnWrite false, a test leaves the
    // written tag on the antenna and calls this when the next tag is due.
    void swapTag();
    // EPC writes the model carried out whose reply the host never got whole (a fault of a kind that loses the
    // reply): each one leaves the host believing the write failed, so it writes the same EPC again.
    int lostWriteReplies() const;
    int strayTags() const;                                 // see Device::strayTagRate
    int putBacks() const;                                  // see Device::putBackRate
    int lineSpeed() const;                                 // the pty's current baud rate as the host set it (0 on TCP)
    // Blocks until `n` valid requests have arrived or the time runs out; true when they did.
    bool waitForRequests(size_t n, int timeoutMs = 10000) const;

    struct Impl;
private:
    SimulatedReader();
    std::unique_ptr<Impl> d;
};

}  // namespace readersim
