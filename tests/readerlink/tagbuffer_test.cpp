// Tag buffer commands: the fetch loop of GetTagData and the two housekeeping
// commands, over a pseudo-terminal and a loopback socket.
#include <gtest/gtest.h>

#include "cmdtable.h"
#include "exchange.h"

namespace {

// Taking the first list by value means the insert grows a private copy, so a row can pass two
// temporaries. The order is kept: seven records joined with seven more give fourteen, the first
// reply's ahead of the second's, as successive fetches store them.
std::vector<TagRecord> Join(std::vector<TagRecord> a, const std::vector<TagRecord> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A row holds a name, the call, the expected requests paired with scripted replies, the result and
// the expected output. With ten wanted, seven arrive, three are still missing, a second fetch
// brings seven more and all fourteen are stored. Output space must therefore allow for the whole
// last reply and not just the wanted number: one wanted may store seven. The loop ends on enough
// records, on an empty reply or on a failure, and a failure leaves the records stored before it in
// place.
std::vector<CommandCase> TagBufferCases()
{
    // An empty exchange list stands for a call that must fail before anything is sent. The codes
    // differ by command: on handle 0 GetTagData answers RL_ERR_NO_REPLY, while QueryIDCount
    // answers RL_ERR_NO_CONNECTION. QueryIDCount takes the first result byte and ignores a second
    // one, here 0x99.
    return {
        {"TenWantedRepliesOfSevenAndSeven",
         [](int32_t h, Outputs &o) { return GetTagData(h, 10, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 7))}, {kGetTagData, RecordsReply(Records(1, 8, 7))}},
         0,
         Slots(Join(Records(4, 1, 7), Records(1, 8, 7)))},
        {"FirstReplyWithoutRecords",
         [](int32_t h, Outputs &o) { return GetTagData(h, 10, o.slots(), 255); },
         {{kGetTagData, RecordsReply({})}},
         0},
        {"StopsOnceTheWantedRecordsArrived",
         [](int32_t h, Outputs &o) { return GetTagData(h, 7, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 7))}},
         0,
         Slots(Records(4, 1, 7))},
        {"OneWantedMayBringSeven",
         [](int32_t h, Outputs &o) { return GetTagData(h, 1, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 7))}},
         0,
         Slots(Records(4, 1, 7))},
        {"StopsAtAnEmptyReply",
         [](int32_t h, Outputs &o) { return GetTagData(h, 20, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 3))}, {kGetTagData, RecordsReply({})}},
         0,
         Slots(Records(4, 1, 3))},
        {"FailedSecondFetchKeepsTheFirstRecords",
         [](int32_t h, Outputs &o) { return GetTagData(h, 10, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 7))}, {kGetTagData, Reply(0x01, {0})}},
         RL_ERR_NO_REPLY,
         Slots(Records(4, 1, 7))},
        // A count byte beyond the records the reply carries makes it a short
        // reply: none of its records is taken.
        {"CountByteBeyondTheRecordsCarried",
         [](int32_t h, Outputs &o) { return GetTagData(h, 2, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 2), 255)}},
         RL_ERR_NO_REPLY},
        // Asking for nothing leaves no room for anything: the fetch is made, nothing is written.
        {"NothingWantedWritesNothing",
         [](int32_t h, Outputs &o) { return GetTagData(h, 0, o.slots(), 255); },
         {{kGetTagData, RecordsReply(Records(4, 1, 7))}},
         0},
        {"AddressPassesThrough",
         [](int32_t h, Outputs &o) { return GetTagData(h, 1, o.slots(), 0x05); },
         {{Frame({0x05, 0x03, 0x40, 0x08}), RecordsReply(Records(4, 1, 1))}},
         0,
         Slots(Records(4, 1, 1))},
        // Nowhere to put the records: refused before anything is sent.
        {"WithoutRecordsIsRefused",
         [](int32_t h, Outputs &) { return GetTagData(h, 10, nullptr, 255); },
         {},
         RL_ERR_ARGUMENT},
        {"WithoutRecordsIsRefusedEvenWhenNoneAreWanted",
         [](int32_t h, Outputs &) { return GetTagData(h, 0, nullptr, 255); },
         {},
         RL_ERR_ARGUMENT},
        {"WithoutConnectionIsNoReply",
         [](int32_t, Outputs &o) { return GetTagData(0, 10, o.slots(), 255); },
         {},
         RL_ERR_NO_REPLY},
        {"QueryIDCount",
         [](int32_t h, Outputs &o) { return QueryIDCount(h, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x02, 0x43, 0xB2}, Reply(0, {0x2A, 0x99})}},
         0,
         {0x2A}},
        {"QueryIDCountWithoutConnection",
         [](int32_t, Outputs &o) { return QueryIDCount(0, o.out.data(), 255); },
         {},
         RL_ERR_NO_CONNECTION},
        {"ClearIDBuffer",
         [](int32_t h, Outputs &) { return ClearIDBuffer(h, 255); },
         {{{0x0A, 0xFF, 0x02, 0x44, 0xB1}, Reply(0)}},
         0},
    };
}

// These replies are well formed but carry a status other than 0. QueryIDCount and ClearIDBuffer
// return that status as it stands, here 3, and QueryIDCount still stores the count 0x2A, so a
// caller can find its output changed although the result is not 0.
std::vector<StatusCase> TagBufferStatusCases()
{
    return {
        {"QueryIDCountWritesTheCount",
         [](int32_t h, Outputs &o) { return QueryIDCount(h, o.out.data(), 255); },
         {{{0x0A, 0xFF, 0x02, 0x43, 0xB2}, Reply(3, {0x2A})}},
         3,
         {0x2A}},
        {"ClearIDBuffer",
         [](int32_t h, Outputs &) { return ClearIDBuffer(h, 255); },
         {{{0x0A, 0xFF, 0x02, 0x44, 0xB1}, Reply(3)}},
         3},
        // GetTagData does not pass a status on: every failure is no valid reply.
        {"GetTagDataTurnsTheStatusIntoNoReply",
         [](int32_t h, Outputs &o) { return GetTagData(h, 10, o.slots(), 255); },
         {{kGetTagData, Reply(2, {0})}},
         RL_ERR_NO_REPLY},
    };
}

}  // namespace

// Stands outside the unnamed namespace but can still name both functions, because they belong to
// the same translation unit.
TABLE_TESTS(TagBuffer, TagBufferCases(), TagBufferStatusCases())
