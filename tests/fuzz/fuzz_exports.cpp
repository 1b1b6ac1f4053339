// Every export that makes one exchange, on arbitrary replies: out-buffers sized
// exactly as a careful caller sizes them (on the heap, so ASan sees any write
// past them), replies with length bytes that lie, both transports' reply rules.
// Checked: the request sent, the result code, the bytes copied out, and that
// nothing is written when the exchange failed or an argument was refused.
#include <cstdint>
#include <initializer_list>

#include "ReaderLink.h"
#include "fuzzcheck.h"
#include "fuzzlink.h"

namespace {

constexpr int32_t kHandle = 7;
// This and kArgument lie above 0xFF, so neither can be mistaken for a status byte that an export
// passes on.
constexpr uint16_t kNoReply = 0xFFFD;
// The result for an argument refused before anything is sent.
constexpr uint16_t kArgument = 0xFFFF;

// What an export returns after a complete reply: Status passes on the reply's status byte, Zero
// gives 0 whatever that byte says.
enum Returns { Status, Zero };

// One piece that an export copies out of the reply. The index counts from the start of the reply,
// where byte 2 is the length and byte 3 the status, so data starts at byte 4. The number of bytes
// is the size of the out-buffer itself.
struct Copy {
    size_t from;  // first reply byte
    OutBuffer *out;
};

// One exchange was made with `code` and `length` request bytes; the result and
// the out-buffers follow from the reply as the transport's check leaves it. A
// reply whose length byte does not count every byte an out-buffer takes is
// short: nothing is written, and the result is 0xFFFD (a non-zero status an
// export passes on is returned instead).
void checkExchange(const FuzzLink &link, uint8_t code, int length, uint8_t addr, uint16_t result,
                   std::initializer_list<Copy> outs, Returns returns)
{
    // Exactly one: an export that tried again after a failure would be caught here.
    FUZZ_CHECK(link.exchanges() == 1, "%zu exchanges", link.exchanges());
    const std::vector<uint8_t> &req = link.request(0);
    // The size is checked before single bytes are looked at; byte 1 is the reader's address and
    // byte 3 the command code.
    FUZZ_CHECK(static_cast<int>(req.size()) == length, "request of %zu bytes, %d expected", req.size(), length);
    FUZZ_CHECK(req[1] == addr && req[3] == code, "request %02x to %02x", req[3], req[1]);
    const FuzzReply reply = link.replyFor(0);
    // A failed exchange gives 0xFFFD for both kinds of export, so `returns` plays no part here.
    if (reply.result != ExchangeOutcome::Ok) {
        FUZZ_CHECK(result == kNoReply, "result %04x after a failed exchange", result);
        for (const Copy &c : outs)
            FUZZ_CHECK(c.out->untouched(), "out-buffer written after a failed exchange");
        return;
    }
    // On the serial transport a non-zero status already makes the exchange fail, so an Ok there
    // must carry status 0. Over TCP the exchange can be Ok with any status, and the export has to
    // deal with it.
    FUZZ_CHECK(link.tcp() || reply.area[3] == 0, "serial exchange passed a status");
    bool carried = true;
    // The length byte counts what follows it, so the reply ends at 3 + area[2]. Nine bytes from
    // byte 4 need 13 <= 3 + length, a length of at least 10. One piece that does not fit makes the
    // whole reply short, and then none may be written. Without out-buffers a reply is never short.
    for (const Copy &c : outs)
        carried = carried && c.from + c.out->size() <= 3u + reply.area[2];
    if (!carried) {
        // Status 0x15 in a short reply comes back as 0x0015 from a Status export and as 0xFFFD
        // from a Zero one; with status 0 both give 0xFFFD, so a short reply never looks like
        // success.
        const uint16_t expected = returns == Status && reply.area[3] != 0 ? reply.area[3] : kNoReply;
        FUZZ_CHECK(result == expected, "result %04x for a short reply, expected %04x", result, expected);
        for (const Copy &c : outs)
            FUZZ_CHECK(c.out->untouched(), "out-buffer written from a short reply");
        return;
    }
    const uint16_t expected = returns == Status ? reply.area[3] : 0;
    FUZZ_CHECK(result == expected, "result %04x, expected %04x", result, expected);
    for (const Copy &c : outs)
        FUZZ_CHECK(c.out->holds(reply.area.data() + c.from, c.out->size()), "copied bytes differ from reply byte %zu",
                   c.from);
}

// A refusal has to come before the exchange: no request may have gone out and no buffer may have
// been touched. `outs` is empty for exports that have no out-parameter.
void checkRefused(const FuzzLink &link, uint16_t result, std::initializer_list<const OutBuffer *> outs)
{
    FUZZ_CHECK(result == kArgument, "result %04x for a refused argument", result);
    FUZZ_CHECK(link.exchanges() == 0, "request sent for a refused argument");
    for (const OutBuffer *o : outs)
        FUZZ_CHECK(o->untouched(), "out-buffer written for a refused argument");
}

// An input array of exactly n bytes taken from the fuzz input.
OutBuffer inputBytes(FuzzInput &in, size_t n)
{
    // Exactly n bytes and none to spare, so an export that reads past its input array is noticed
    // as well.
    OutBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b.data()[i] = in.byte();
    return b;
}

// Each case reads its arguments from the fuzz input first and only then hands the input to the
// FuzzLink. Changing that order, or the case numbers, changes what an already saved input tests.
void readExports(uint8_t which, uint8_t addr, FuzzInput &in)
{
    switch (which) {
    case 0: {  // Gen2Read
        // Separate initializers run from left to right, so the input bytes always land in the same
        // variables; as arguments of one call their order would be open.
        const uint8_t bank = in.byte(), pointer = in.byte(), count = in.byte();
        // Two bytes for each word and one byte before them: a count of 3 needs 7. A count above
        // the limit gets its full buffer too, so a write despite the refusal shows up as a changed
        // buffer.
        OutBuffer out(2u * count + 1);
        FuzzLink link(in);
        const uint16_t r = Gen2Read(kHandle, bank, pointer, count, out.data(), addr);
        if (count > RL_READ_MAX_WORDS)
            return checkRefused(link, r, {&out});
        checkExchange(link, 0x85, 8, addr, r, {{4, &out}}, Status);
        const std::vector<uint8_t> &req = link.request(0);
        FUZZ_CHECK(req[4] == bank && req[5] == pointer && req[6] == count, "Gen2Read request");
        return;
    }
    case 1: {  // Gen2ReadSelectEPC
        OutBuffer epc = inputBytes(in, 12);
        const uint8_t parameter = in.byte(), bank = in.byte(), pointer = in.byte(), count = in.byte();
        OutBuffer out(2u * count + 1);
        FuzzLink link(in);
        const uint16_t r = Gen2ReadSelectEPC(kHandle, epc.data(), parameter, bank, pointer, count, out.data(), addr);
        if (count > RL_READ_MAX_WORDS)
            return checkRefused(link, r, {&out});
        checkExchange(link, 0x8C, 21, addr, r, {{4, &out}}, Status);
        const std::vector<uint8_t> &req = link.request(0);
        // The request carries the parameter in byte 4, the 12 EPC bytes in 5 to 16, then bank,
        // pointer and count in 17 to 19.
        FUZZ_CHECK(req[4] == parameter && std::memcmp(&req[5], epc.data(), 12) == 0 && req[17] == bank &&
                       req[18] == pointer && req[19] == count,
                   "Gen2ReadSelectEPC request");
        return;
    }
    case 2: {  // NXP_EAS_Alarm
        OutBuffer out(9);
        FuzzLink link(in);
        const uint16_t r = NXP_EAS_Alarm(kHandle, out.data(), addr);
        return checkExchange(link, 0x8E, 5, addr, r, {{4, &out}}, Status);
    }
    case 3: {  // IsoReadWithID
        OutBuffer id = inputBytes(in, 8);
        const uint8_t start = in.byte();
        // Two buffers filled from neighbouring places of one reply: byte 4 goes to the first,
        // bytes 5 to 12 to the second. Both must fit, or neither is written.
        OutBuffer first(1), bytes(8);
        FuzzLink link(in);
        const uint16_t r = IsoReadWithID(kHandle, id.data(), start, first.data(), bytes.data(), addr);
        checkExchange(link, 0x63, 14, addr, r, {{4, &first}, {5, &bytes}}, Status);
        FUZZ_CHECK(std::memcmp(&link.request(0)[4], id.data(), 8) == 0 && link.request(0)[12] == start,
                   "IsoReadWithID request");
        return;
    }
    case 4: {  // IsoSigleTagRead: copies only with status 0
        const uint8_t start = in.byte();
        OutBuffer out(9);
        FuzzLink link(in);
        const uint16_t r = IsoSigleTagRead(kHandle, start, out.data(), addr);
        const FuzzReply reply = link.replyFor(0);
        // checkExchange expects the copy after any complete reply, whatever its status, so the
        // failing status of this export has to be handled before it is called.
        if (reply.result == ExchangeOutcome::Ok && reply.area[3] != 0) {
            FUZZ_CHECK(r == reply.area[3], "status %02x returned as %04x", reply.area[3], r);
            FUZZ_CHECK(out.untouched(), "copied with a failing status");
            return;
        }
        return checkExchange(link, 0x68, 6, addr, r, {{4, &out}}, Status);
    }
    case 5: {  // IsoQueryLock
        const uint8_t address = in.byte();
        OutBuffer state(1);
        FuzzLink link(in);
        const uint16_t r = IsoQueryLock(kHandle, address, state.data(), addr);
        return checkExchange(link, 0x66, 6, addr, r, {{4, &state}}, Status);
    }
    case 6: {  // GetFirmwareVersion
        OutBuffer first(1), second(1);
        FuzzLink link(in);
        const uint16_t r = GetFirmwareVersion(kHandle, first.data(), second.data(), addr);
        return checkExchange(link, 0x22, 5, addr, r, {{4, &first}, {5, &second}}, Status);
    }
    case 7: {  // GetRf
        OutBuffer power(1), band(1);
        FuzzLink link(in);
        const uint16_t r = GetRf(kHandle, power.data(), band.data(), addr);
        // With Zero the caller does not see a non-zero status: if both bytes are there, they are
        // copied and the result is 0.
        return checkExchange(link, 0x26, 5, addr, r, {{4, &power}, {5, &band}}, Zero);
    }
    case 8: {  // GetAnt
        OutBuffer antenna(1);
        FuzzLink link(in);
        const uint16_t r = GetAnt(kHandle, antenna.data(), addr);
        return checkExchange(link, 0x28, 5, addr, r, {{4, &antenna}}, Zero);
    }
    default: {  // QueryIDCount
        OutBuffer count(1);
        FuzzLink link(in);
        const uint16_t r = QueryIDCount(kHandle, count.data(), addr);
        return checkExchange(link, 0x43, 5, addr, r, {{4, &count}}, Status);
    }
    }
}

// The exports without out-parameters: their result and their request.
void statusExports(uint8_t which, uint8_t addr, FuzzInput &in)
{
    // Read for every export, even where a case uses only some of them, so the bytes after them
    // start at the same place whichever export is chosen.
    const uint8_t a = in.byte(), b = in.byte(), c = in.byte();
    const uint16_t word = in.word();
    const uint32_t password = static_cast<uint32_t>(in.word()) << 16 | in.word();
    switch (which % 19) {
    case 0: {
        FuzzLink link(in);
        // The export runs while the arguments of checkExchange are evaluated; the link is passed
        // by reference, so the check already sees the request that was sent.
        return checkExchange(link, 0x86, 9, addr, Gen2Write(kHandle, a, b, word, addr), {}, Status);
    }
    case 1: {
        // For a refused count the array is empty: the export must reject the count without looking
        // at the data, and any read would run past the end.
        OutBuffer data = inputBytes(in, c <= RL_FAST_WRITE_MAX_WORDS ? 2u * c : 0);
        FuzzLink link(in);
        const uint16_t r = Gen2FastWrite(kHandle, a, b, c, data.data(), addr);
        if (c > RL_FAST_WRITE_MAX_WORDS)
            return checkRefused(link, r, {});
        checkExchange(link, 0x86, 20, addr, r, {}, Status);
        const std::vector<uint8_t> &req = link.request(0);
        FUZZ_CHECK(std::memcmp(&req[7], data.data(), data.size()) == 0, "Gen2FastWrite data");
        // This request is always 20 bytes long, and what the data leaves free up to byte 18 must
        // be zero. With c = 2 the data fills bytes 7 to 10 and the zeros run from 11 to 18.
        for (size_t i = 7 + data.size(); i < 19; ++i)
            FUZZ_CHECK(req[i] == 0, "Gen2FastWrite padding byte %zu is %02x", i, req[i]);
        return;
    }
    case 2: {
        OutBuffer data = inputBytes(in, c <= RL_BLOCK_WRITE_MAX_WORDS ? 2u * c : 0);
        FuzzLink link(in);
        const uint16_t r = Gen2BlockWrite(kHandle, a, b, c, data.data(), addr);
        if (c > RL_BLOCK_WRITE_MAX_WORDS)
            return checkRefused(link, r, {});
        // Unlike the fast write, this request grows with the data: 8 bytes and two for each word,
        // so 14 for three words.
        checkExchange(link, 0x87, 8 + 2 * c, addr, r, {}, Status);
        FUZZ_CHECK(std::memcmp(&link.request(0)[7], data.data(), data.size()) == 0, "Gen2BlockWrite data");
        return;
    }
    case 3: {
        FuzzLink link(in);
        return checkExchange(link, 0x81, 8, addr, Gen2WriteEPC(kHandle, a, word, addr), {}, Status);
    }
    case 4: {
        FuzzLink link(in);
        return checkExchange(link, 0x82, 7, addr, Gen2LockTag(kHandle, a, b, addr), {}, Status);
    }
    case 5: {
        FuzzLink link(in);
        return checkExchange(link, 0x83, 9, addr, Gen2KillTag(kHandle, password, addr), {}, Status);
    }
    case 6: {
        FuzzLink link(in);
        return checkExchange(link, 0x84, 6, addr, Gen2InitEPC(kHandle, a, addr), {}, Status);
    }
    case 7: {
        OutBuffer epc = inputBytes(in, 12);
        FuzzLink link(in);
        return checkExchange(link, 0x8D, 22, addr, Gen2WriteSelectEPC(kHandle, epc.data(), a, b, c, word, addr), {},
                             Status);
    }
    case 8: {
        FuzzLink link(in);
        // Uses the same command code as Gen2WriteSelectEPC above; the length, 10 bytes against 22,
        // is what tells the two requests apart here.
        return checkExchange(link, 0x8D, 10, addr, NXP_Change_EAS(kHandle, password, a, addr), {}, Status);
    }
    case 9: {
        FuzzLink link(in);
        return checkExchange(link, 0x62, 7, addr, IsoWriteTag(kHandle, a, b, addr), {}, Status);
    }
    case 10: {
        OutBuffer id = inputBytes(in, 8);
        FuzzLink link(in);
        return checkExchange(link, 0x64, 15, addr, IsoWriteWithID(kHandle, id.data(), a, b, addr), {}, Status);
    }
    case 11: {
        FuzzLink link(in);
        return checkExchange(link, 0x65, 6, addr, IsoLockTag(kHandle, a, addr), {}, Status);
    }
    case 12: {
        OutBuffer data = inputBytes(in, 4);
        FuzzLink link(in);
        const uint16_t r = IsoBlockWrite(kHandle, a, data.data(), addr);
        // The address must be at least 8 and a multiple of 4: 8 and 12 are sent, 4 and 10 are
        // refused.
        if (a < 8 || a % 4 != 0)
            return checkRefused(link, r, {});
        return checkExchange(link, 0x67, 10, addr, r, {}, Status);
    }
    case 13: {
        FuzzLink link(in);
        return checkExchange(link, 0x44, 5, addr, ClearIDBuffer(kHandle, addr), {}, Status);
    }
    case 14: {
        FuzzLink link(in);
        return checkExchange(link, 0x21, 5, addr, ResetReader(kHandle, addr), {}, Zero);
    }
    case 15: {
        FuzzLink link(in);
        return checkExchange(link, 0x25, 7, addr, SetRf(kHandle, a, b, addr), {}, Zero);
    }
    case 16: {
        FuzzLink link(in);
        return checkExchange(link, 0x27, 6, addr, SetAnt(kHandle, a, addr), {}, Zero);
    }
    case 17: {
        FuzzLink link(in);
        return checkExchange(link, 0x2D, 6, addr, SetOutput(kHandle, a, addr), {}, Zero);
    }
    default: {
        // Selectors 0..4 and the five speeds themselves are known; anything else is refused.
        const uint16_t selector = word % 8 < 6 ? word % 8 : word;
        FuzzLink link(in);
        const uint16_t r = SetBaudRate(kHandle, selector, addr);
        const bool known = selector <= 4 || selector == 9600 || selector == 19200 || selector == 38400 ||
                           selector == 57600;
        if (!known)
            return checkRefused(link, r, {});
        return checkExchange(link, 0x20, 6, addr, r, {}, Status);
    }
    }
}

}  // namespace

// The first byte chooses the export and the second is the reader's address; the rest feeds the
// arguments and the link. The lowest bit of the first byte picks the group and the other bits the
// case: 24 is even, and 12 % 10 gives case 2 of readExports; 7 is odd and gives case 3 of
// statusExports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t which = in.byte();
    const uint8_t addr = in.byte();
    if (which % 2 == 0)
        readExports(static_cast<uint8_t>((which / 2) % 10), addr, in);
    else
        statusExports(static_cast<uint8_t>(which / 2), addr, in);
    return 0;
}
