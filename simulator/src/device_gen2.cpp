// EPC Gen2: inventory, reads and writes by bank, lock, kill, EPC init, EAS.
#include "commands.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace readersim::detail {

namespace {

constexpr size_t kMaxReadWords = 126;   // status, antenna, 2 x 126 bytes and checksum fill the length byte
// The 64-bit alarm code NXP EAS tags answer with.
constexpr uint8_t kEasAlarmCode[8] = {0x69, 0x0A, 0xEC, 0x7C, 0xD2, 0x15, 0xD8, 0xF9};

bool isPermanent(LockState s) { return s == LockState::PermaLocked || s == LockState::PermaUnlocked; }


Gen2Tag *byEpc(const Request &r, const uint8_t *epc12)
{
    for (Gen2Tag *t : r.dev.gen2InField(r.now)) {
        std::vector<uint8_t> e = t->epcBytes();
        if (e.size() == 12 && std::memcmp(e.data(), epc12, 12) == 0)
            return t;
    }
    return nullptr;
}

std::vector<uint16_t> wordsAt(const Request &r, size_t from, size_t count)
{
    std::vector<uint16_t> w;
    for (size_t i = 0; i < count; ++i)
        w.push_back(r.word(from + 2 * i));
    return w;
}

Result readWords(const Request &r, Gen2Tag *t, uint8_t bankNo, uint8_t ptr, uint8_t count)
{
    if (!t)
        return fail(status::NoTag);
    const std::vector<uint16_t> *b = t->bank(bankNo);
    if (!b || count == 0 || count > kMaxReadWords)
        return fail(status::BadParameter);
    if (size_t(ptr) + count > b->size())
        return fail(status::OutOfRange);
    // A password is read under its lock bits; the other banks are always readable.
    if (bankNo == 0 && !t->mayAccess(0, ptr, count))
        return fail(status::Locked);
    std::vector<uint8_t> data{r.dev.antenna};
    for (size_t i = ptr; i < size_t(ptr) + count; ++i) {
        data.push_back(static_cast<uint8_t>((*b)[i] >> 8));
        data.push_back(static_cast<uint8_t>((*b)[i]));
    }
    // The TID read after a write is the host's read-back.
    if (bankNo == 2)
        r.readBack(*t);
    return ok(std::move(data));
}

Result writeWords(const Request &r, Gen2Tag *t, uint8_t bankNo, uint8_t ptr, const std::vector<uint16_t> &words)
{
    if (!t)
        return fail(status::NoTag);
    std::vector<uint16_t> *b = t->bank(bankNo);
    if (!b || words.empty())
        return fail(status::BadParameter);
    if (size_t(ptr) + words.size() > b->size())
        return fail(status::OutOfRange);
    if (!t->mayAccess(bankNo, ptr, words.size()))
        return fail(status::Locked);
    if (bankNo == 1 && ptr == 0)   // the stored CRC is the tag's own
        return fail(status::Locked);
    std::copy(words.begin(), words.end(), b->begin() + ptr);
    if (bankNo == 1) {
        t->updateCrc();
        // Past CRC and PC: the EPC itself changed. Written word by word, each selected by the EPC (0x8D), it is
        // whole once its first word is written: a host writing that way ends there.
        if (r.cmd == 0x8D ? ptr == 2 : size_t(ptr) + words.size() > 2)
            r.epcWritten(*t);
        else if (size_t(ptr) + words.size() > 2)
            r.epcTouched(*t);
    }
    return ok();
}

Result inventory(const Request &r)
{
    Device &dev = r.dev;
    dev.clearTagBuffer();
    for (Gen2Tag *t : dev.gen2InField(r.now)) {
        if (dev.tagBuffer.size() >= Device::kMaxBufferRecords)
            break;
        Device::Record rec{};
        std::vector<uint8_t> e = t->epcBytes();
        if (e.size() > 32)
            e.resize(32);
        rec[0] = 4;
        rec[1] = static_cast<uint8_t>(e.size());
        std::copy(e.begin(), e.end(), rec.begin() + 2);
        dev.tagBuffer.push_back(rec);
    }
    return ok({static_cast<uint8_t>(dev.tagBuffer.size())});
}

// Writes one word of the EPC, counted from the first EPC word.
Result writeEpcWord(const Request &r)
{
    if (r.data[0] > 253)   // EPC word index past the last addressable bank word
        return fail(status::OutOfRange);
    return writeWords(r, r.gen2Tag(), 1, static_cast<uint8_t>(r.data[0] + 2), {r.word(1)});
}

Result lock(const Request &r)
{
    Gen2Tag *t = r.gen2Tag();
    const uint8_t area = r.data[0], type = r.data[1];
    if (!t)
        return fail(status::NoTag);
    if (area > 3 || type > 3)
        return fail(status::BadParameter);
    if (!t->secured())   // Lock needs the secured state, and this command carries no password
        return fail(status::BadPassword);
    static const LockState byType[4] = {LockState::Unlocked, LockState::PermaUnlocked, LockState::Locked,
                                        LockState::PermaLocked};
    const LockState want = byType[type];
    // The reserved bank's area holds both passwords: both take the new bits, or neither does.
    LockState *bits[2] = {&t->lock[area], area == 0 ? &t->killLock : nullptr};
    for (LockState *cur : bits)
        if (cur && isPermanent(*cur) && *cur != want)
            return fail(status::Locked);
    for (LockState *cur : bits)
        if (cur)
            *cur = want;
    return ok();
}

Result kill(const Request &r)
{
    Gen2Tag *t = r.gen2Tag();
    if (!t)
        return fail(status::NoTag);
    const uint32_t pw = r.password(0);
    // A tag with a zero kill password cannot be killed.
    if (t->killPassword() == 0 || pw != t->killPassword())
        return fail(status::BadPassword);
    t->killed = true;
    return ok();
}

// Sets the EPC length (0: 6 words) and zeroes the EPC.
Result initEpc(const Request &r)
{
    Gen2Tag *t = r.gen2Tag();
    if (!t)
        return fail(status::NoTag);
    const size_t words = r.data[0] == 0 ? 6 : r.data[0];
    if (words > 31)
        return fail(status::BadParameter);
    if (!t->mayAccess(1, 2, 1))
        return fail(status::Locked);
    t->setEpcBytes(std::vector<uint8_t>(words * 2, 0));
    return ok();
}

Result read(const Request &r) { return readWords(r, r.gen2Tag(), r.data[0], r.data[1], r.data[2]); }

Result writeWord(const Request &r) { return writeWords(r, r.gen2Tag(), r.data[0], r.data[1], {r.word(2)}); }

// Bank, pointer, word count (1..6), then six words' room whatever the count.
Result fastWrite(const Request &r)
{
    const uint8_t count = r.data[2];
    if (count == 0 || count > 6)
        return fail(status::BadParameter);
    return writeWords(r, r.gen2Tag(), r.data[0], r.data[1], wordsAt(r, 3, count));
}

// Bank, pointer, word count, then exactly that many words.
Result blockWrite(const Request &r)
{
    if (r.size < 3 || r.data[2] == 0 || r.size != 3 + 2 * size_t(r.data[2]))
        return fail(status::BadParameter);
    return writeWords(r, r.gen2Tag(), r.data[0], r.data[1], wordsAt(r, 3, r.data[2]));
}

// Selection by EPC: parameter byte, 12 EPC bytes, then bank, pointer and count or word.
Result readByEpc(const Request &r)
{
    return readWords(r, byEpc(r, r.data + 1), r.data[13], r.data[14], r.data[15]);
}

Result writeByEpc(const Request &r)
{
    return writeWords(r, byEpc(r, r.data + 1), r.data[13], r.data[14], {r.word(15)});
}

// Access password, then the EAS bit to set.
Result changeEas(const Request &r)
{
    Gen2Tag *t = r.gen2Tag();
    if (!t)
        return fail(status::NoTag);
    if (r.password(0) != t->accessPassword())
        return fail(status::BadPassword);
    t->eas = r.data[4] != 0;
    return ok();
}

Result easAlarm(const Request &r)
{
    for (Gen2Tag *t : r.dev.gen2InField(r.now)) {
        if (t->eas) {
            std::vector<uint8_t> data{r.dev.antenna};
            data.insert(data.end(), std::begin(kEasAlarmCode), std::end(kEasAlarmCode));
            return ok(std::move(data));
        }
    }
    return fail(status::NoTag);
}

const Command kCommands[] = {
    {0x80, 1, inventory},  {0x81, 3, writeEpcWord}, {0x82, 2, lock},          {0x83, 4, kill},
    {0x84, 1, initEpc},    {0x85, 3, read},         {0x86, 4, writeWord},     {0x86, 15, fastWrite},
    {0x87, kAnyLength, blockWrite},                 {0x8C, 16, readByEpc},    {0x8D, 17, writeByEpc},
    {0x8D, 5, changeEas},  {0x8E, 0, easAlarm},
};

}  // namespace

CommandTable gen2Commands() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace readersim::detail
