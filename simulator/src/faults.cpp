/*
 * Picks a fault for a reply and turns the reply into the bytes and delays that act it out. For
 * each reply the injector's pick chooses a fault or none, and apply then makes timed chunks of it,
 * from no chunk at all to three. One name table serves the lookups in both directions and the
 * default set of random kinds. The random choice, the split points and the garbage bytes draw from
 * one generator, so the same seed and the same sequence of calls repeat the same faults.
 */
#include "readersim/simulator.h"

#include <algorithm>
#include <cstddef>

namespace readersim {

namespace {
struct KindName { FaultKind kind; const char *name; };
const KindName kNames[] = {
    {FaultKind::NoReply, "no-reply"},       {FaultKind::WrongHead, "wrong-head"},
    {FaultKind::BadStatus, "bad-status"},   {FaultKind::ShortReply, "short"},
    {FaultKind::ZeroLength, "zero-length"}, {FaultKind::Delay, "delay"},
    {FaultKind::Split, "split"},            {FaultKind::Garbage, "garbage"},
    {FaultKind::Late, "late"},              {FaultKind::ShortResults, "short-reply"},
};

// Head, address, length, status and checksum: a reply frame without result bytes.
constexpr size_t kFrameWithoutResults = 5;
}  // namespace

const char *faultKindName(FaultKind k)
{
    for (const auto &n : kNames)
        if (n.kind == k)
            return n.name;
    return "?";
}

std::optional<FaultKind> faultKindFromName(const std::string &name)
{
    for (const auto &n : kNames)
        if (name == n.name)
            return n.kind;
    return std::nullopt;
}

// Delay and Split still bring the whole reply, so they do not count as a loss. Late does count,
// although its bytes go out in the end.
bool faultLosesReply(FaultKind k)
{
    return k != FaultKind::Delay && k != FaultKind::Split;
}

bool faultLosesReply(const Fault &f, const std::vector<uint8_t> &reply)
{
    // A reply without result bytes has nothing to cut and apply passes it on unchanged, so nothing
    // is lost then.
    if (f.kind == FaultKind::ShortResults)
        return reply.size() > kFrameWithoutResults;
    return faultLosesReply(f.kind);
}

std::vector<FaultKind> allFaultKinds()
{
    std::vector<FaultKind> v;
    for (const auto &n : kNames)
        v.push_back(n.kind);
    return v;
}

FaultInjector::FaultInjector(uint64_t seed, double rate, std::vector<FaultKind> kinds,
                             std::map<FaultKind, int> params)
    : rng_(seed), rate_(rate), kinds_(kinds.empty() ? allFaultKinds() : std::move(kinds)), params_(std::move(params))
{
}

// A negative count never runs down: such an entry stays at the front of the queue and hides those
// behind it until clear. Zero queues nothing.
void FaultInjector::failNext(Fault f, int count)
{
    if (count != 0)
        next_.push_back({f, count});
}

void FaultInjector::failCommand(uint8_t cmd, Fault f, int count)
{
    if (count != 0)
        byCommand_[cmd] = {f, count};
    else
        byCommand_.erase(cmd);
}

void FaultInjector::clear()
{
    next_.clear();
    byCommand_.clear();
}

// The command's own fault comes first, then the queue, then chance. While a command has its own
// fault, its picks leave the queue's counts alone.
std::optional<Fault> FaultInjector::pick(uint8_t cmd)
{
    auto it = byCommand_.find(cmd);
    if (it != byCommand_.end()) {
        Fault f = it->second.f;
        if (it->second.count > 0 && --it->second.count == 0)
            byCommand_.erase(it);
        return f;
    }
    if (!next_.empty()) {
        Fault f = next_.front().f;
        if (next_.front().count > 0 && --next_.front().count == 0)
            next_.pop_front();
        return f;
    }
    // The draw lies in [0, 1), so a rate of 1 hits each time, and a rate of 0 takes no number from
    // the generator.
    if (rate_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < rate_) {
        size_t i = std::uniform_int_distribution<size_t>(0, kinds_.size() - 1)(rng_);
        auto param = params_.find(kinds_[i]);
        return Fault{kinds_[i], param != params_.end() ? param->second : 0};
    }
    return std::nullopt;
}

std::vector<FaultInjector::Chunk> FaultInjector::apply(const std::optional<Fault> &f,
                                                        const std::vector<uint8_t> &reply)
{
    if (!f)
        return {{0, reply}};
    std::vector<uint8_t> r = reply;
    auto fixChecksum = [&] {
        if (r.size() >= 4)
            r.back() = checksum(r.data(), r.size() - 1);
    };
    switch (f->kind) {
    case FaultKind::NoReply:
        return {};
    case FaultKind::WrongHead:
        // 0x0B is the correct reply head, so that parameter falls back to 0x0A, the head of a
        // request.
        r[0] = static_cast<uint8_t>(f->param > 0 && f->param != 0x0B ? f->param : 0x0A);
        return {{0, r}};
    case FaultKind::BadStatus:
        if (r.size() >= 5) {
            r[3] = static_cast<uint8_t>(f->param > 0 ? f->param : 5);
            fixChecksum();
        }
        return {{0, r}};
    case FaultKind::ShortReply: {
        // The length byte stays as it was, so the host waits for bytes that never come. By default
        // a reply of 25 bytes loses (25 - 3) / 2 = 11 and keeps 14.
        size_t cut = f->param > 0 ? size_t(f->param) : std::max<size_t>(1, (r.size() - 3) / 2);
        r.resize(r.size() > cut ? r.size() - cut : 1);
        return {{0, r}};
    }
    case FaultKind::ShortResults: {
        if (r.size() <= kFrameWithoutResults)
            return {{0, r}};
        const size_t results = r.size() - kFrameWithoutResults;
        const size_t cut = f->param > 0 ? std::min(size_t(f->param), results) : results;
        // Cuts from the end of the results but keeps the checksum's place. With 12 bytes and a
        // parameter of 3, 9 remain and the length becomes 6, so the frame is well formed and just
        // lacks data.
        r.erase(r.end() - 1 - std::ptrdiff_t(cut), r.end() - 1);
        r[2] = static_cast<uint8_t>(r.size() - 3);
        r[3] = 0;
        fixChecksum();
        return {{0, r}};
    }
    case FaultKind::ZeroLength:
        return {{0, {r[0], r[1], 0}}};
    case FaultKind::Delay:
        return {{f->param > 0 ? f->param : 500, r}};
    case FaultKind::Late:
        return {{f->param > 0 ? f->param : 3000, r}};
    case FaultKind::Split: {
        const int pause = f->param > 0 ? f->param : 30;
        std::vector<Chunk> out;
        size_t pieces = std::min<size_t>(r.size(), 3);
        size_t pos = 0;
        for (size_t i = 0; i < pieces; ++i) {
            size_t left = r.size() - pos;
            // Leaves at least one byte for each later piece: of 10 bytes the first piece takes 1
            // to 8. The last takes the rest, so the pieces add up to the reply.
            size_t len = i + 1 == pieces ? left
                                         : std::uniform_int_distribution<size_t>(1, left - (pieces - i - 1))(rng_);
            out.push_back({int(i) * pause, std::vector<uint8_t>(r.begin() + pos, r.begin() + pos + len)});
            pos += len;
        }
        return out;
    }
    case FaultKind::Garbage: {
        const int count = f->param > 0 ? f->param : 5;
        std::vector<uint8_t> g;
        std::uniform_int_distribution<int> byte(0, 255);
        while (int(g.size()) < count) {
            int b = byte(rng_);
            if (b != 0x0A && b != 0x0B)   // not a head byte, so the garbage cannot pass for a frame start
                g.push_back(static_cast<uint8_t>(b));
        }
        g.insert(g.end(), r.begin(), r.end());
        return {{0, g}};
    }
    }
    return {{0, r}};
}

}  // namespace readersim
