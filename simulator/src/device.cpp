#include "readersim/simulator.h"

#include <algorithm>
#include <cstring>

namespace readersim {

namespace {

constexpr size_t kMaxReadWords = 126;   // status, antenna, 2 x 126 bytes and checksum fill the length byte
constexpr size_t kRecordsPerFetch = 7;  // 1 + 1 + 7 x 34 + 1 <= 255
constexpr size_t kMaxBufferRecords = 255;
// The 64-bit alarm code NXP EAS tags answer with.
constexpr uint8_t kEasAlarmCode[8] = {0x69, 0x0A, 0xEC, 0x7C, 0xD2, 0x15, 0xD8, 0xF9};

bool isPermanent(LockState s) { return s == LockState::PermaLocked || s == LockState::PermaUnlocked; }

// Without a password in the commands, a tag is in the secured state only when its access password is 0.
bool secured(const Gen2Tag &t) { return t.accessPassword() == 0; }

}  // namespace

Device::Device(const Options &o) : operatorSwapMs(o.operatorSwapMs) {}

Gen2Tag &Device::addGen2Tag(const Gen2Tag &t, int appearAfterMs, Clock::time_point now)
{
    gen2.push_back({t, now + std::chrono::milliseconds(std::max(0, appearAfterMs))});
    return gen2.back().tag;
}

IsoTag &Device::addIsoTag(const IsoTag &t, int appearAfterMs, Clock::time_point now)
{
    iso.push_back({t, now + std::chrono::milliseconds(std::max(0, appearAfterMs))});
    return iso.back().tag;
}

Gen2Tag &Device::addBlankGen2Tag(int appearAfterMs, Clock::time_point now)
{
    return addGen2Tag(Gen2Tag::blank(nextSerial++), appearAfterMs, now);
}

IsoTag &Device::addBlankIsoTag(int appearAfterMs, Clock::time_point now)
{
    return addIsoTag(IsoTag::blank(nextSerial++), appearAfterMs, now);
}

std::vector<Gen2Tag *> Device::gen2InField(Clock::time_point now)
{
    std::vector<Gen2Tag *> out;
    for (auto &f : gen2)
        if (f.appearsAt <= now && !f.tag.killed)
            out.push_back(&f.tag);
    return out;
}

std::vector<IsoTag *> Device::isoInField(Clock::time_point now)
{
    std::vector<IsoTag *> out;
    for (auto &f : iso)
        if (f.appearsAt <= now)
            out.push_back(&f.tag);
    return out;
}

Gen2Tag *Device::gen2ByEpc(const uint8_t *epc12, Clock::time_point now)
{
    for (Gen2Tag *t : gen2InField(now)) {
        std::vector<uint8_t> e = t->epcBytes();
        if (e.size() == 12 && std::memcmp(e.data(), epc12, 12) == 0)
            return t;
    }
    return nullptr;
}

IsoTag *Device::isoById(const uint8_t *id8, Clock::time_point now)
{
    for (IsoTag *t : isoInField(now))
        if (std::memcmp(t->id.data(), id8, 8) == 0)
            return t;
    return nullptr;
}

std::optional<std::vector<uint8_t>> Device::handle(const std::vector<uint8_t> &rq, Clock::time_point now)
{
    if (!isValidRequest(rq))
        return std::nullopt;
    Result r = dispatch(rq, now);
    std::vector<uint8_t> reply = makeReply(rq[1], r.status, r.data);
    // The reader answers at its old speed and switches afterwards.
    if (rq[3] == 0x20 && r.status == status::Ok)
        baudIndex = rq[4];
    if (rq[3] == 0x21)
        baudIndex = 0;
    return reply;
}

Device::Result Device::gen2Read(Gen2Tag *t, uint8_t bankNo, uint8_t ptr, uint8_t count)
{
    if (!t)
        return {status::NoTag, {}};
    const std::vector<uint16_t> *b = t->bank(bankNo);
    if (!b || count == 0 || count > kMaxReadWords)
        return {status::BadParameter, {}};
    if (size_t(ptr) + count > b->size())
        return {status::OutOfRange, {}};
    // A locked password bank is hidden unless the tag is secured; permalocked, always.
    if (bankNo == 0 && (t->lock[0] == LockState::PermaLocked || (t->lock[0] == LockState::Locked && !secured(*t))))
        return {status::Locked, {}};
    std::vector<uint8_t> data{antenna};
    for (size_t i = ptr; i < size_t(ptr) + count; ++i) {
        data.push_back(static_cast<uint8_t>((*b)[i] >> 8));
        data.push_back(static_cast<uint8_t>((*b)[i]));
    }
    return {status::Ok, data};
}

Device::Result Device::gen2Write(Gen2Tag *t, uint8_t bankNo, uint8_t ptr, const std::vector<uint16_t> &words,
                                 Clock::time_point now)
{
    if (!t)
        return {status::NoTag, {}};
    std::vector<uint16_t> *b = t->bank(bankNo);
    if (!b || words.empty())
        return {status::BadParameter, {}};
    if (size_t(ptr) + words.size() > b->size())
        return {status::OutOfRange, {}};
    const LockState ls = t->lock[bankNo];
    if (ls == LockState::PermaLocked || (ls == LockState::Locked && !secured(*t)))
        return {status::Locked, {}};
    if (bankNo == 1 && ptr == 0)   // the stored CRC is the tag's own
        return {status::Locked, {}};
    std::copy(words.begin(), words.end(), b->begin() + ptr);
    if (bankNo == 1) {
        t->updateCrc();
        if (size_t(ptr) + words.size() > 2) {
            writtenEpcs.push_back(t->epcBytes());
            if (operatorSwapMs >= 0) {
                // The operator takes the written tag away and lays the next blank one down.
                for (auto &f : gen2) {
                    if (&f.tag == t) {
                        f.tag = Gen2Tag::blank(nextSerial++);
                        f.appearsAt = now + std::chrono::milliseconds(operatorSwapMs);
                        break;
                    }
                }
            }
        }
    }
    return {status::Ok, {}};
}

Device::Result Device::gen2Lock(Gen2Tag *t, uint8_t area, uint8_t type)
{
    if (!t)
        return {status::NoTag, {}};
    if (area > 3 || type > 3)
        return {status::BadParameter, {}};
    if (!secured(*t))   // Lock needs the secured state, and this command carries no password
        return {status::BadPassword, {}};
    static const LockState byType[4] = {LockState::Unlocked, LockState::PermaUnlocked, LockState::Locked,
                                        LockState::PermaLocked};
    LockState &cur = t->lock[area];
    if (isPermanent(cur) && cur != byType[type])
        return {status::Locked, {}};
    cur = byType[type];
    return {status::Ok, {}};
}

Device::Result Device::isoRead(IsoTag *t, uint8_t addr)
{
    if (!t)
        return {status::NoTag, {}};
    if (size_t(addr) + 8 > t->memory.size())
        return {status::OutOfRange, {}};
    std::vector<uint8_t> data{antenna};
    data.insert(data.end(), t->memory.begin() + addr, t->memory.begin() + addr + 8);
    return {status::Ok, data};
}

Device::Result Device::isoWrite(IsoTag *t, uint8_t addr, const std::vector<uint8_t> &bytes)
{
    if (!t)
        return {status::NoTag, {}};
    if (size_t(addr) + bytes.size() > t->memory.size())
        return {status::OutOfRange, {}};
    if (t->locked.size() < t->memory.size())
        t->locked.resize(t->memory.size(), false);
    for (size_t i = 0; i < bytes.size(); ++i)
        if (t->locked[addr + i])
            return {status::Locked, {}};
    std::copy(bytes.begin(), bytes.end(), t->memory.begin() + addr);
    return {status::Ok, {}};
}

Device::Result Device::dispatch(const std::vector<uint8_t> &rq, Clock::time_point now)
{
    const uint8_t cmd = rq[3];
    const size_t n = rq.size() - 5;     // data bytes between command and checksum
    const uint8_t *d = rq.data() + 4;
    auto need = [&](size_t k) { return n == k; };
    auto word = [&](size_t i) { return static_cast<uint16_t>(d[i] << 8 | d[i + 1]); };
    const Result bad{status::BadParameter, {}};
    Gen2Tag *first = nullptr;
    if (cmd >= 0x80) {
        auto tags = gen2InField(now);
        first = tags.empty() ? nullptr : tags.front();
    }
    IsoTag *firstIso = nullptr;
    if (cmd >= 0x60 && cmd < 0x70) {
        auto tags = isoInField(now);
        firstIso = tags.empty() ? nullptr : tags.front();
    }

    switch (cmd) {
    // Reader settings.
    case 0x20:
        if (!need(1) || d[0] > 4)
            return bad;
        return {status::Ok, {}};
    case 0x21:
        if (!need(0))
            return bad;
        tagBuffer.clear();
        readCursor = 0;
        return {status::Ok, {}};
    case 0x22:
        return need(0) ? Result{status::Ok, {firmware[0], firmware[1]}} : bad;
    case 0x25:
        if (!need(2))
            return bad;
        power = d[0];
        band = d[1];
        return {status::Ok, {}};
    case 0x26:
        return need(0) ? Result{status::Ok, {power, band}} : bad;
    case 0x27:
        if (!need(1))
            return bad;
        antenna = d[0];
        return {status::Ok, {}};
    case 0x28:
        return need(0) ? Result{status::Ok, {antenna}} : bad;
    case 0x2D:
        if (!need(1))
            return bad;
        output = d[0];
        return {status::Ok, {}};

    // Tag buffer.
    case 0x40: {
        if (!need(1))
            return bad;
        std::vector<uint8_t> data{0};
        size_t k = 0;
        while (k < kRecordsPerFetch && readCursor < tagBuffer.size()) {
            data.insert(data.end(), tagBuffer[readCursor].begin(), tagBuffer[readCursor].end());
            ++readCursor;
            ++k;
        }
        data[0] = static_cast<uint8_t>(k);
        return {status::Ok, data};
    }
    case 0x43:
        return need(0) ? Result{status::Ok, {static_cast<uint8_t>(std::min(tagBuffer.size(), kMaxBufferRecords))}}
                       : bad;
    case 0x44:
        if (!need(0))
            return bad;
        tagBuffer.clear();
        readCursor = 0;
        return {status::Ok, {}};

    // ISO 18000-6B.
    case 0x60:
    case 0x61: {
        if (!need(cmd == 0x60 ? 0 : 1))
            return bad;
        const size_t start = cmd == 0x61 ? d[0] : 0;
        tagBuffer.clear();
        readCursor = 0;
        for (IsoTag *t : isoInField(now)) {
            if (tagBuffer.size() >= kMaxBufferRecords)
                break;
            Record r{};
            r[0] = 1;
            r[1] = 8;
            if (cmd == 0x60) {
                std::copy(t->id.begin(), t->id.end(), r.begin() + 2);
            } else {
                if (start + 8 > t->memory.size())
                    return {status::OutOfRange, {}};
                std::copy(t->memory.begin() + start, t->memory.begin() + start + 8, r.begin() + 2);
            }
            tagBuffer.push_back(r);
        }
        return {status::Ok, {static_cast<uint8_t>(tagBuffer.size())}};
    }
    case 0x62:
        return need(2) ? isoWrite(firstIso, d[0], {d[1]}) : bad;
    case 0x63:
        return need(9) ? isoRead(isoById(d, now), d[8]) : bad;
    case 0x64:
        return need(10) ? isoWrite(isoById(d, now), d[8], {d[9]}) : bad;
    case 0x65: {
        if (!need(1))
            return bad;
        if (!firstIso)
            return {status::NoTag, {}};
        if (d[0] >= firstIso->memory.size())
            return {status::OutOfRange, {}};
        if (firstIso->locked.size() < firstIso->memory.size())
            firstIso->locked.resize(firstIso->memory.size(), false);
        if (firstIso->locked[d[0]])
            return {status::Locked, {}};
        firstIso->locked[d[0]] = true;
        return {status::Ok, {}};
    }
    case 0x66: {
        if (!need(1))
            return bad;
        if (!firstIso)
            return {status::NoTag, {}};
        if (d[0] >= firstIso->memory.size())
            return {status::OutOfRange, {}};
        const bool locked = d[0] < firstIso->locked.size() && firstIso->locked[d[0]];
        return {status::Ok, {static_cast<uint8_t>(locked ? 1 : 0)}};
    }
    case 0x67:
        if (!need(5) || d[0] % 4 != 0)
            return bad;
        return isoWrite(firstIso, d[0], {d[1], d[2], d[3], d[4]});
    case 0x68:
        return need(1) ? isoRead(firstIso, d[0]) : bad;

    // EPC Gen2.
    case 0x80: {
        if (!need(1))
            return bad;
        tagBuffer.clear();
        readCursor = 0;
        for (Gen2Tag *t : gen2InField(now)) {
            if (tagBuffer.size() >= kMaxBufferRecords)
                break;
            Record r{};
            std::vector<uint8_t> e = t->epcBytes();
            if (e.size() > 32)
                e.resize(32);
            r[0] = 4;
            r[1] = static_cast<uint8_t>(e.size());
            std::copy(e.begin(), e.end(), r.begin() + 2);
            tagBuffer.push_back(r);
        }
        return {status::Ok, {static_cast<uint8_t>(tagBuffer.size())}};
    }
    case 0x81:
        if (!need(3))
            return bad;
        if (d[0] > 253)   // EPC word index past the last addressable bank word
            return {status::OutOfRange, {}};
        return gen2Write(first, 1, static_cast<uint8_t>(d[0] + 2), {word(1)}, now);
    case 0x82:
        return need(2) ? gen2Lock(first, d[0], d[1]) : bad;
    case 0x83: {
        if (!need(4))
            return bad;
        if (!first)
            return {status::NoTag, {}};
        const uint32_t pw = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
        // A tag with a zero kill password cannot be killed.
        if (first->killPassword() == 0 || pw != first->killPassword())
            return {status::BadPassword, {}};
        first->killed = true;
        return {status::Ok, {}};
    }
    case 0x84: {
        if (!need(1))
            return bad;
        if (!first)
            return {status::NoTag, {}};
        const size_t words = d[0] == 0 ? 6 : d[0];
        if (words > 31)
            return bad;
        const LockState ls = first->lock[1];
        if (ls == LockState::PermaLocked || (ls == LockState::Locked && !secured(*first)))
            return {status::Locked, {}};
        first->setEpcBytes(std::vector<uint8_t>(words * 2, 0));
        return {status::Ok, {}};
    }
    case 0x85:
        return need(3) ? gen2Read(first, d[0], d[1], d[2]) : bad;
    case 0x86:
        if (need(4))
            return gen2Write(first, d[0], d[1], {word(2)}, now);
        if (need(15)) {
            const uint8_t count = d[2];
            if (count == 0 || count > 6)
                return bad;
            std::vector<uint16_t> w;
            for (size_t i = 0; i < count; ++i)
                w.push_back(word(3 + 2 * i));
            return gen2Write(first, d[0], d[1], w, now);
        }
        return bad;
    case 0x87: {
        if (n < 3 || d[2] == 0 || n != 3 + 2 * size_t(d[2]))
            return bad;
        std::vector<uint16_t> w;
        for (size_t i = 0; i < d[2]; ++i)
            w.push_back(word(3 + 2 * i));
        return gen2Write(first, d[0], d[1], w, now);
    }
    case 0x8C:
        return need(16) ? gen2Read(gen2ByEpc(d + 1, now), d[13], d[14], d[15]) : bad;
    case 0x8D:
        if (need(17))
            return gen2Write(gen2ByEpc(d + 1, now), d[13], d[14], {word(15)}, now);
        if (need(5)) {
            if (!first)
                return {status::NoTag, {}};
            const uint32_t pw = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
            if (pw != first->accessPassword())
                return {status::BadPassword, {}};
            first->eas = d[4] != 0;
            return {status::Ok, {}};
        }
        return bad;
    case 0x8E: {
        if (!need(0))
            return bad;
        for (Gen2Tag *t : gen2InField(now)) {
            if (t->eas) {
                std::vector<uint8_t> data{antenna};
                data.insert(data.end(), std::begin(kEasAlarmCode), std::end(kEasAlarmCode));
                return {status::Ok, data};
            }
        }
        return {status::NoTag, {}};
    }
    default:
        return {status::UnknownCommand, {}};
    }
}

}  // namespace readersim
