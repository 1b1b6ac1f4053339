// Table-driven exchange tests of the command exports: each case is a call, the
// requests it must send byte for byte, the replies the peer gives, and what the
// call must return and copy out.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReaderLink.h"

using Bytes = std::vector<uint8_t>;

// A request frame from its address, length, command and data bytes: head and checksum added.
inline Bytes Frame(Bytes body)
{
    body.insert(body.begin(), 0x0A);
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(256 - sum % 256));
    return body;
}

// A reply frame: head, address 255, length, status, results.
inline Bytes Reply(uint8_t status, const Bytes &results = {})
{
    Bytes r = {0x0B, 0xFF, static_cast<uint8_t>(1 + results.size()), status};
    r.insert(r.end(), results.begin(), results.end());
    return r;
}

inline Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Count(uint8_t first, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(first + i));
    return b;
}

inline Bytes Repeat(uint8_t value, int n)
{
    return Bytes(static_cast<size_t>(n), value);
}

inline TagRecord Record(uint8_t type, uint8_t tag)
{
    TagRecord r;
    r.type = type;
    r.second = static_cast<uint8_t>(0x80 | tag);
    for (int i = 0; i < 32; ++i)
        r.data[i] = static_cast<uint8_t>(tag * 37 + i);
    return r;
}

inline Bytes RecordBytes(const TagRecord &r)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    return Bytes(p, p + sizeof r);
}

// A reply to 0x40 with the given records; `claimed` overrides the count byte.
inline Bytes RecordsReply(const std::vector<TagRecord> &records, std::optional<uint8_t> claimed = {})
{
    Bytes results = {claimed ? *claimed : static_cast<uint8_t>(records.size())};
    for (const TagRecord &r : records)
        results = Concat(results, RecordBytes(r));
    return Reply(0, results);
}

// Records of tags first, first+1, ... of one type.
inline std::vector<TagRecord> Records(uint8_t type, int first, int n)
{
    std::vector<TagRecord> v;
    for (int i = 0; i < n; ++i)
        v.push_back(Record(type, static_cast<uint8_t>(first + i)));
    return v;
}

inline const Bytes kGetTagData = {0x0A, 0xFF, 0x03, 0x40, 0x08, 0xAC};

// What a call may write: a byte area large enough for 255 inventory slots and a
// count, both preset to values no export writes.
struct Outputs {
    static constexpr uint8_t kSentinel = 0xEE;
    static constexpr int32_t kCountSentinel = -7;
    static constexpr size_t kSize = 255 * sizeof(TagRecord);
    Bytes out = Bytes(kSize, kSentinel);
    int32_t count = kCountSentinel;
    TagRecord *slots() { return reinterpret_cast<TagRecord *>(out.data()); }
};

// The leading bytes of `out` a call is expected to write, built from whole 34-byte
// slots of which only `perSlot` bytes are written (ISO inventories write 14).
inline Bytes Slots(const std::vector<TagRecord> &records, size_t perSlot = sizeof(TagRecord))
{
    Bytes b;
    for (const TagRecord &r : records) {
        Bytes one = RecordBytes(r);
        for (size_t i = perSlot; i < one.size(); ++i)
            one[i] = Outputs::kSentinel;
        b = Concat(b, one);
    }
    return b;
}

struct Step {
    Bytes request;  // what the library must send
    Bytes reply;    // what the peer answers
};

struct CommandCase {
    std::string name;
    std::function<uint16_t(int32_t, Outputs &)> call;
    std::vector<Step> steps;  // empty: nothing may be sent
    uint16_t result;
    Bytes out{};                    // expected leading bytes of Outputs::out; the rest keeps the sentinel
    std::optional<int32_t> count{}; // expected count; none: left untouched
};

inline std::ostream &operator<<(std::ostream &os, const CommandCase &c)
{
    return os << c.name;
}

// A case whose first reply carries a non-zero status: over TCP the status is
// returned (and results copied where the export says so) after all steps; on the
// serial line that reply is no valid reply, only the first request goes out and
// nothing is written.
struct StatusCase {
    std::string name;
    std::function<uint16_t(int32_t, Outputs &)> call;
    std::vector<Step> steps;
    uint16_t tcpResult;
    Bytes tcpOut{};
    std::optional<int32_t> tcpCount{};
};

inline std::ostream &operator<<(std::ostream &os, const StatusCase &c)
{
    return os << c.name;
}
