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
    : fastestBaudIndex(o.fastestBaudIndex),
      operatorSwapMs(o.operatorSwapMs),
      operatorJitterMs(o.operatorJitterMs),
      doubleTagRate(o.doubleTagRate),
      operatorSwapOnWrite(o.operatorSwapOnWrite),
      operatorDwellMs(o.operatorDwellMs),
      randomAnswer(o.randomAnswer),
      strayTagRate(o.strayTagRate),
      putBackRate(o.putBackRate),
      rng_(o.seed ^ 0x6F70657261746F72ULL),   // a stream of its own: the fault injector's stays as it was
      floorRng_(o.seed ^ 0x666C6F6F72ULL)     // and one for the shop floor, so the operator's stays too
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
    if (stray_)
        if (FieldGen2 *f = inField(*stray_))
            return &f->tag;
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
    if (putBack_ && putBack_->at <= now)
        layBack(now);
    if (returning_) {
        const FieldGen2 *fresh = inField(returning_->arrival);
        if (!fresh || fresh->appearsAt <= now)
            returning_.reset(); // back on the antenna (or taken for good)
    }
}

Device::FieldGen2 *Device::inField(uint64_t arrival)
{
    for (FieldGen2 &f : gen2)
        if (f.arrival == arrival)
            return &f;
    return nullptr;
}

bool Device::strikes(double rate)
{
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(floorRng_) < rate;
}

bool Device::strayTakesWrite(const std::vector<uint8_t> &rq)
{
    const uint8_t cmd = rq[3];
    // A write selected by EPC (0x8D with its 17 data bytes, the bank after the parameter and the 12-byte EPC) meets
    // the passing tag too; it takes the write only if it holds that EPC.
    const bool epcBank = cmd == 0x81 || ((cmd == 0x86 || cmd == 0x87) && rq.size() > 5 && rq[4] == 1) ||
                         (cmd == 0x8D && rq.size() == 17 + 5 && rq[4 + 13] == 1);
    return epcBank && strikes(strayTagRate);
}

void Device::layBack(Clock::time_point now)
{
    const PutBack due = *putBack_;
    putBack_.reset();
    FieldGen2 *fresh = inField(due.fresh);
    // Written meanwhile: the operator takes it away as usual, and the put-back is off.
    if (!fresh || fresh->leavesAt != Clock::time_point::max())
        return;
    auto written = std::find_if(departed_.begin(), departed_.end(),
                                [&](const FieldGen2 &f) { return f.arrival == due.written; });
    if (written == departed_.end())
        return;
    // The hand takes the fresh tag off at `at` and lays the written one down a swap delay later.
    const Clock::time_point lays = due.at + std::chrono::milliseconds(swapDelayMs());
    const Clock::time_point leaves = lays + std::chrono::milliseconds(std::max(0, operatorDwellMs) + swapDelayMs());
    returning_ = Returning{due.fresh, fresh->appearsAt, due.at};
    fresh->appearsAt = std::max(leaves, now) + std::chrono::milliseconds(swapDelayMs());
    FieldGen2 back = std::move(*written);
    departed_.erase(written);
    back.appearsAt = lays;
    back.leavesAt = leaves;
    gen2.push_back(std::move(back));
    ++putBacks_;
}

void Device::endPutBack(Clock::time_point now)
{
    // A put-back not yet due is off; a fresh tag off the antenna is taken for good.
    putBack_.reset();
    if (!returning_)
        return;
    auto it = std::find_if(gen2.begin(), gen2.end(),
                           [&](const FieldGen2 &f) { return f.arrival == returning_->arrival; });
    if (it != gen2.end() && it->appearsAt > now) {
        // Never comes back: it was in the field until the put-back.
        it->appearsAt = returning_->since;
        it->leavesAt = returning_->until;
        depart(*it, now);
        gen2.erase(it);
    }
    returning_.reset();
}

long long Device::swapDelayMs()
{
    long long ms = std::max(0, operatorSwapMs);
    if (operatorJitterMs > 0)
        ms += std::uniform_int_distribution<int>(0, operatorJitterMs)(rng_);
    return ms;
}

void Device::layFreshTags(Clock::time_point now, std::optional<uint64_t> written)
{
    if (onTagLaid)
        onTagLaid();
    const Clock::time_point arrives = now + std::chrono::milliseconds(swapDelayMs());
    const bool two = doubleTagRate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < doubleTagRate;
    addGen2Tag(Gen2Tag::blank(nextSerial++), 0, arrives);
    if (!two) {
        if (written && strikes(putBackRate)) {
            const int within = std::uniform_int_distribution<int>(0, kPutBackWithinMs)(floorRng_);
            putBack_ = PutBack{*written, gen2.back().arrival, arrives + std::chrono::milliseconds(within)};
        }
        return;
    }
    addGen2Tag(Gen2Tag::blank(nextSerial++), 0, arrives);
    // The operator notices the second tag only once both lie there, and takes one of them away.
    FieldGen2 &taken = gen2[gen2.size() - 1 - std::uniform_int_distribution<size_t>(0, 1)(rng_)];
    taken.leavesAt = taken.appearsAt + std::chrono::milliseconds(swapDelayMs());
}

void Device::swapTag(Clock::time_point now)
{
    endPutBack(now);
    settle(now);
    for (FieldGen2 &f : gen2)
        depart(f, now);
    gen2.clear();
    layFreshTags(now);
}

Device::FieldGen2 *Device::fieldOf(const Gen2Tag &t)
{
    for (FieldGen2 &f : gen2)
        if (&f.tag == &t)
            return &f;
    return nullptr;
}

void Device::epcTouched(Gen2Tag &t)
{
    if (FieldGen2 *f = fieldOf(t))
        f->epcTouched = true;
}

// A host that stops short of the first word of its EPC (a reply that seemed to refuse the word before it) may find the
// tag holding the whole EPC all the same, when the first word was the tag's already. Its reading of the TID after the
// write is the read-back the lamp follows: the operator counts the tag as written then.
void Device::readBack(Gen2Tag &t)
{
    FieldGen2 *f = fieldOf(t);
    if (f && f->epcTouched)
        epcWritten(t);
}

void Device::epcWritten(Gen2Tag &t)
{
    if (FieldGen2 *f = fieldOf(t))
        f->epcTouched = false;
    writtenEpcs.push_back(t.epcBytes());
    // The operator never saw the stray tag: when it took the write, the tag on the antenna stays.
    if (stray_) {
        const FieldGen2 *stray = inField(*stray_);
        if (stray && &stray->tag == &t)
            return;
    }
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
    if (strayTakesWrite(rq)) {
        addBlankGen2Tag(0, now);
        stray_ = gen2.back().arrival;
        ++strays_;
    }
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
    if (stray_) {
        // Gone before the next request.
        auto it = std::find_if(gen2.begin(), gen2.end(), [&](const FieldGen2 &f) { return f.arrival == *stray_; });
        if (it != gen2.end()) {
            depart(*it, now);
            gen2.erase(it);
        }
        stray_.reset();
    }
    if (swapDue_) {
        // The operator takes the written tag away (after the dwell) and lays the next one down.
        Clock::time_point takenAt = now;
        bool alreadyGoing = false;
        std::optional<uint64_t> taken;
        for (auto it = gen2.begin(); it != gen2.end(); ++it) {
            if (&it->tag == swapDue_) {
                taken = it->arrival;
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
        // A put-back not yet due is off: the operator's work goes on from this write. A tag laid back and written
        // over leaves, and the fresh tag comes back after it: no other is laid down.
        putBack_.reset();
        if (!alreadyGoing && !returning_)
            layFreshTags(takenAt, taken);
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
