/*
 * Keeps the memory of simulated tags and answers what may be accessed in it. A Gen2 bank is a
 * vector of 16-bit words, turned into bytes high byte first. Its EPC bank holds the CRC, the PC
 * word and then the EPC, and the top five bits of the PC word give the EPC's length in words,
 * which reading, writing and the CRC all go by. Words changed through bank() leave the stored CRC
 * as it was until updateCrc() runs.
 */
#include "readersim/simulator.h"

#include <cstdio>

namespace readersim {

namespace {

// Gen2 StoredCRC: CRC-16/CCITT, preset 0xFFFF, complemented, over PC and EPC words.
uint16_t crc16(const std::vector<uint16_t> &words, size_t from, size_t count)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < from + count && i < words.size(); ++i) {
        // The high byte of each word goes in first, the order in which wordsToBytes() lays them
        // out.
        for (int shift = 8; shift >= 0; shift -= 8) {
            crc ^= static_cast<uint16_t>(((words[i] >> shift) & 0xFF) << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> wordsToBytes(const std::vector<uint16_t> &w, size_t from, size_t count)
{
    std::vector<uint8_t> out;
    for (size_t i = from; i < from + count && i < w.size(); ++i) {
        out.push_back(static_cast<uint8_t>(w[i] >> 8));
        out.push_back(static_cast<uint8_t>(w[i]));
    }
    return out;
}

// An odd last byte fills the high half of its word: 12 34 56 becomes 0x1234, 0x5600.
std::vector<uint16_t> bytesToWords(const std::vector<uint8_t> &b)
{
    std::vector<uint16_t> w((b.size() + 1) / 2, 0);
    for (size_t i = 0; i < b.size(); ++i)
        w[i / 2] = static_cast<uint16_t>(w[i / 2] | (i % 2 ? b[i] : b[i] << 8));
    return w;
}

}  // namespace

Gen2Tag Gen2Tag::blank(uint32_t serial)
{
    Gen2Tag t;
    t.reserved.assign(4, 0);
    const uint16_t hi = static_cast<uint16_t>(serial >> 16), lo = static_cast<uint16_t>(serial);
    t.epc = {0, 0, 0xE280, 0x1160, 0x6000, 0x0000, hi, lo};
    // A length of six words, a 96-bit EPC: the PC word becomes 0x3000.
    t.epc[1] = 6 << 11;
    t.tid = {0xE280, 0x1160, 0x2000, 0x5A5A, hi, lo};
    t.user.assign(32, 0);
    // Indexed by bank number, with entry 0 for the access password; the kill password has killLock
    // instead.
    t.lock = {LockState::Unlocked, LockState::Unlocked, LockState::PermaLocked, LockState::Unlocked};
    // Must follow the PC and EPC words, which the CRC covers.
    t.updateCrc();
    return t;
}

std::vector<uint8_t> Gen2Tag::epcBytes() const
{
    if (epc.size() < 2)
        return {};
    // The PC word may claim more words than the bank holds, so the length is cut to what is there.
    size_t words = epc[1] >> 11;
    if (words > epc.size() - 2)
        words = epc.size() - 2;
    return wordsToBytes(epc, 2, words);
}

// The bank grows when needed but does not shrink: after a shorter EPC the old words stay behind
// it, outside the length in the PC word.
void Gen2Tag::setEpcBytes(const std::vector<uint8_t> &bytes)
{
    // 31 words is the most the five length bits can state; anything longer is cut off.
    std::vector<uint16_t> w = bytesToWords(bytes);
    if (w.size() > 31)
        w.resize(31);
    if (epc.size() < 2)
        epc.resize(2, 0);
    if (epc.size() < w.size() + 2)
        epc.resize(w.size() + 2, 0);
    for (size_t i = 0; i < w.size(); ++i)
        epc[2 + i] = w[i];
    // Only the length bits change; the lower 11 bits of the PC word are kept.
    epc[1] = static_cast<uint16_t>((w.size() << 11) | (epc[1] & 0x07FF));
    updateCrc();
}

std::vector<uint8_t> Gen2Tag::tidBytes() const { return wordsToBytes(tid, 0, tid.size()); }

void Gen2Tag::setTidBytes(const std::vector<uint8_t> &bytes) { tid = bytesToWords(bytes); }

// High word first; 0 when the bank is too short to hold the password.
uint32_t Gen2Tag::killPassword() const
{
    return reserved.size() >= 2 ? uint32_t(reserved[0]) << 16 | reserved[1] : 0;
}

uint32_t Gen2Tag::accessPassword() const
{
    return reserved.size() >= 4 ? uint32_t(reserved[2]) << 16 | reserved[3] : 0;
}

void Gen2Tag::setKillPassword(uint32_t p)
{
    // Grows to all four words, so the access password behind this one exists too, as zero.
    if (reserved.size() < 4)
        reserved.resize(4, 0);
    reserved[0] = static_cast<uint16_t>(p >> 16);
    reserved[1] = static_cast<uint16_t>(p);
}

void Gen2Tag::setAccessPassword(uint32_t p)
{
    if (reserved.size() < 4)
        reserved.resize(4, 0);
    reserved[2] = static_cast<uint16_t>(p >> 16);
    reserved[3] = static_cast<uint16_t>(p);
}

std::vector<uint16_t> *Gen2Tag::bank(uint8_t b)
{
    switch (b) {
    case 0: return &reserved;
    case 1: return &epc;
    case 2: return &tid;
    case 3: return &user;
    default: return nullptr;
    }
}

const std::vector<uint16_t> *Gen2Tag::bank(uint8_t b) const
{
    // The cast only shares the switch; the other overload changes nothing in the tag.
    return const_cast<Gen2Tag *>(this)->bank(b);
}

void Gen2Tag::updateCrc()
{
    if (epc.size() < 2)
        return;
    size_t words = epc[1] >> 11;
    // The same cut as in epcBytes(), so the CRC covers the words that are reported.
    if (words > epc.size() - 2)
        words = epc.size() - 2;
    // One word more than the EPC, for the PC word: with six EPC words, words 1 to 7.
    epc[0] = crc16(epc, 1, words + 1);
}

const char *lockStateName(LockState s)
{
    switch (s) {
    case LockState::Unlocked: return "open";
    case LockState::Locked: return "secured";
    case LockState::PermaUnlocked: return "perma-open";
    case LockState::PermaLocked: return "never";
    }
    return "?";
}

namespace {

// Locked opens only in the secured state; PermaLocked refuses even then.
bool allows(LockState s, bool secured)
{
    return s == LockState::Unlocked || s == LockState::PermaUnlocked || (s == LockState::Locked && secured);
}

}  // namespace

bool Gen2Tag::mayAccess(uint8_t b, size_t ptr, size_t count) const
{
    if (b == 0) {
        // Words 0-1 the kill password, 2-3 the access password, each under its own bits.
        const bool kill = ptr < 2 && count > 0, access = ptr + count > 2;
        return (!kill || allows(killLock, secured())) && (!access || allows(lock[0], secured()));
    }
    // A bank number past the lock table is refused.
    return b < lock.size() && allows(lock[b], secured());
}

std::string Gen2Tag::lockText() const
{
    std::string text = "RESERVED=";
    for (size_t i = 0; i < 4; ++i) {
        char word[8];
        // Words the bank lacks print as 0000, so the text has four words whatever the bank's size.
        std::snprintf(word, sizeof word, "%04X", i < reserved.size() ? unsigned(reserved[i]) : 0u);
        text += word;
    }
    text += std::string(" LOCK=") + lockStateName(killLock) + "," + lockStateName(lock[0]) + "," +
            lockStateName(lock[1]) + "," + lockStateName(lock[2]) + "," + lockStateName(lock[3]);
    return text;
}

// The serial fills the last four bytes of the ID, high byte first, so different serials give
// different IDs.
IsoTag IsoTag::blank(uint32_t serial)
{
    IsoTag t;
    t.id = {0xE0, 0x04, 0x01, 0x00, static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
            static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)};
    t.memory.assign(224, 0);
    t.locked.assign(224, false);
    // The first eight bytes of memory repeat the ID and are locked; the rest starts zeroed and
    // unlocked.
    for (size_t i = 0; i < 8; ++i) {
        t.memory[i] = t.id[i];
        t.locked[i] = true;
    }
    return t;
}

}  // namespace readersim
