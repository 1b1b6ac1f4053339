// The reader model: the field of tags, the tag buffer, and the lookup of a request in the command tables.
#include "commands.h"

#include <algorithm>
#include <array>

namespace readersim {

namespace {

using detail::Command;

// Every command of every family by code, built once.
const std::array<std::vector<Command>, 256> &commandsByCode()
{
    static const std::array<std::vector<Command>, 256> byCode = [] {
        std::array<std::vector<Command>, 256> t;
        for (const detail::CommandTable &family : {detail::readerSettingCommands(), detail::tagBufferCommands(),
                                                   detail::isoCommands(), detail::gen2Commands()})
            for (const Command *c = family.begin; c != family.end; ++c)
                t[c->code].push_back(*c);
        return t;
    }();
    return byCode;
}

}  // namespace

Device::Device(const Options &o)
    : operatorSwapMs(o.operatorSwapMs),
      operatorJitterMs(o.operatorJitterMs),
      doubleTagRate(o.doubleTagRate),
      operatorSwapOnWrite(o.operatorSwapOnWrite),
      operatorDwellMs(o.operatorDwellMs),
      randomAnswer(o.randomAnswer),
      rng_(o.seed ^ 0x6F70657261746F72ULL)   // a stream of its own: the fault injector's stays as it was
{
    nextSerial = o.firstSerial;
}

Gen2Tag &Device::addGen2Tag(const Gen2Tag &t, int appearAfterMs, Clock::time_point now)
{
    FieldGen2 f{t, now + std::chrono::milliseconds(std::max(0, appearAfterMs))};
    f.arrival = arrivals_++;
    gen2.push_back(std::move(f));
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
        if (f.appearsAt <= now && now < f.leavesAt && !f.tag.killed)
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

Gen2Tag *Device::answeringGen2Tag(Clock::time_point now)
{
    auto tags = gen2InField(now);
    if (tags.empty())
        return nullptr;
    if (tags.size() > 1 && (randomAnswer || doubleTagRate > 0))
        return tags[std::uniform_int_distribution<size_t>(0, tags.size() - 1)(rng_)];
    return tags.front();
}

IsoTag *Device::answeringIsoTag(Clock::time_point now)
{
    auto tags = isoInField(now);
    return tags.empty() ? nullptr : tags.front();
}

void Device::clearTagBuffer()
{
    tagBuffer.clear();
    readCursor = 0;
}

void Device::clearField(Clock::time_point now)
{
    for (FieldGen2 &f : gen2)
        depart(f, now);
    gen2.clear();
    iso.clear();
}

// Takes f out of the field for good (the caller erases it from gen2); a tag that was there is remembered.
void Device::depart(FieldGen2 &f, Clock::time_point now)
{
    bool wasThere;
    if (f.leavesAt <= now) {
        wasThere = f.appearsAt < f.leavesAt;   // its time came: it was there in between
    } else {
        wasThere = f.appearsAt <= now;         // taken away now: there if it had arrived
        f.leavesAt = now;
    }
    if (wasThere)
        departed_.push_back(std::move(f));
}

void Device::settle(Clock::time_point now)
{
    auto gone = std::stable_partition(gen2.begin(), gen2.end(), [&](const FieldGen2 &f) { return now < f.leavesAt; });
    for (auto it = gone; it != gen2.end(); ++it)
        depart(*it, now);
    gen2.erase(gone, gen2.end());
}

long long Device::swapDelayMs()
{
    long long ms = std::max(0, operatorSwapMs);
    if (operatorJitterMs > 0)
        ms += std::uniform_int_distribution<int>(0, operatorJitterMs)(rng_);
    return ms;
}

void Device::layFreshTags(Clock::time_point now)
{
    const Clock::time_point arrives = now + std::chrono::milliseconds(swapDelayMs());
    const bool two = doubleTagRate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < doubleTagRate;
    addGen2Tag(Gen2Tag::blank(nextSerial++), 0, arrives);
    if (!two)
        return;
    addGen2Tag(Gen2Tag::blank(nextSerial++), 0, arrives);
    // The operator notices the second tag only once both lie there, and takes one of them away.
    FieldGen2 &taken = gen2[gen2.size() - 1 - std::uniform_int_distribution<size_t>(0, 1)(rng_)];
    taken.leavesAt = taken.appearsAt + std::chrono::milliseconds(swapDelayMs());
}

void Device::swapTag(Clock::time_point now)
{
    settle(now);
    for (FieldGen2 &f : gen2)
        depart(f, now);
    gen2.clear();
    layFreshTags(now);
}

void Device::epcWritten(Gen2Tag &t)
{
    writtenEpcs.push_back(t.epcBytes());
    if (operatorSwapMs >= 0 && operatorSwapOnWrite)
        swapDue_ = &t;   // after the request: the handler may still hold the tag
}

std::vector<Gen2Tag> Device::tagHistory(Clock::time_point now) const
{
    std::vector<const FieldGen2 *> seen;
    for (const FieldGen2 &f : departed_)
        seen.push_back(&f);
    for (const FieldGen2 &f : gen2)
        if (f.appearsAt <= now && f.appearsAt < f.leavesAt)
            seen.push_back(&f);
    std::stable_sort(seen.begin(), seen.end(), [](const FieldGen2 *a, const FieldGen2 *b) {
        return a->appearsAt != b->appearsAt ? a->appearsAt < b->appearsAt : a->arrival < b->arrival;
    });
    std::vector<Gen2Tag> out;
    for (const FieldGen2 *f : seen)
        out.push_back(f->tag);
    return out;
}

std::optional<std::vector<uint8_t>> Device::handle(const std::vector<uint8_t> &rq, Clock::time_point now)
{
    if (!isValidRequest(rq))
        return std::nullopt;
    settle(now);
    const uint8_t cmd = rq[3];
    const size_t n = rq.size() - 5;   // data bytes between command and checksum
    detail::Result r{status::UnknownCommand, {}};
    const std::vector<Command> &entries = commandsByCode()[cmd];
    if (!entries.empty()) {
        r = {status::BadParameter, {}};
        for (const Command &c : entries) {
            if (c.length == detail::kAnyLength || c.length == n) {
                r = c.handler(detail::Request{*this, cmd, rq.data() + 4, n, now});
                break;
            }
        }
    }
    if (swapDue_) {
        // The operator takes the written tag away (after the dwell) and lays the next one down.
        Clock::time_point takenAt = now;
        bool alreadyGoing = false;
        for (auto it = gen2.begin(); it != gen2.end(); ++it) {
            if (&it->tag == swapDue_) {
                if (operatorDwellMs <= 0) {
                    depart(*it, now);
                    gen2.erase(it);
                } else if (it->leavesAt == Clock::time_point::max()) {
                    it->leavesAt = takenAt = now + std::chrono::milliseconds(operatorDwellMs);
                } else {
                    // Written again while the operator is already reaching for it: one swap, not two.
                    alreadyGoing = true;
                }
                break;
            }
        }
        swapDue_ = nullptr;
        if (!alreadyGoing)
            layFreshTags(takenAt);
    }
    std::vector<uint8_t> reply = makeReply(rq[1], r.status, r.data);
    // The reader answers at its old speed and switches afterwards.
    if (cmd == 0x20 && r.status == status::Ok)
        baudIndex = rq[4];
    if (cmd == 0x21)
        baudIndex = 0;
    return reply;
}

}  // namespace readersim
