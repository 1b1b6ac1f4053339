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

Gen2Tag *Device::answeringGen2Tag(Clock::time_point now)
{
    auto tags = gen2InField(now);
    return tags.empty() ? nullptr : tags.front();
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

void Device::epcWritten(Gen2Tag &t, Clock::time_point now)
{
    writtenEpcs.push_back(t.epcBytes());
    if (operatorSwapMs < 0)
        return;
    // The operator takes the written tag away and lays the next blank one down.
    for (auto &f : gen2) {
        if (&f.tag == &t) {
            f.tag = Gen2Tag::blank(nextSerial++);
            f.appearsAt = now + std::chrono::milliseconds(operatorSwapMs);
            break;
        }
    }
}

std::optional<std::vector<uint8_t>> Device::handle(const std::vector<uint8_t> &rq, Clock::time_point now)
{
    if (!isValidRequest(rq))
        return std::nullopt;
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
    std::vector<uint8_t> reply = makeReply(rq[1], r.status, r.data);
    // The reader answers at its old speed and switches afterwards.
    if (cmd == 0x20 && r.status == status::Ok)
        baudIndex = rq[4];
    if (cmd == 0x21)
        baudIndex = 0;
    return reply;
}

}  // namespace readersim
