// Runs the command tables of cmdtable.h against a scripted reader on the other
// end of a real pseudo-terminal or a real loopback socket. Included by one test
// file per program: it defines the table tests, each file instantiates them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "cmdtable.h"
#include "ptypeer.h"
#include "tcppeer.h"
#include "transport.h"

// A reader that answers each request frame with what `responder` returns for
// it (nothing: no answer), on the shared scripted peers of tests/support, and a
// library connection to it.
class ScriptedReader {
public:
    using Responder = std::function<std::optional<Bytes>(const Bytes &request, size_t index)>;

    // The peer and its responder are in place before the library connects, so even a request sent
    // while connecting would be recorded and answered.
    ScriptedReader(Transport transport, Responder responder) : transport_(transport)
    {
        if (transport == Transport::Pty) {
            auto pty = std::make_unique<PtyPeer>();
            // The path must be read before the move, which leaves pty empty.
            path_ = pty->slavePath();
            peer_ = std::move(pty);
        } else {
            auto tcp = std::make_unique<TcpPeer>();
            port_ = tcp->port();
            peer_ = std::move(tcp);
        }
        // Copies of a std::function copy what the lambda captured. Through the shared pointer all
        // copies advance one counter, so request numbers stay consecutive.
        auto index = std::make_shared<size_t>(0);
        peer_->setResponder([responder, index](const Bytes &request) {
            // The index moves on for an unanswered request too, so it is the position among all
            // requests and not among replies.
            const std::optional<Bytes> reply = responder(request, (*index)++);
            return reply ? PeerAction::reply(*reply) : PeerAction::none();
        });
        // The checks use EXPECT because ASSERT contains a return statement that a constructor does
        // not allow. After a failed connection the test therefore goes on.
        if (transport == Transport::Pty)
            EXPECT_EQ(CommOpen(&handle_, path_.c_str()), 0u) << path_;
        else
            EXPECT_EQ(NetConnect(&handle_, "127.0.0.1", port_), 0u);
    }

    // Plays `steps` in order and leaves later requests unanswered.
    ScriptedReader(Transport transport, const std::vector<Step> &steps)
        : ScriptedReader(transport, [steps](const Bytes &, size_t i) -> std::optional<Bytes> {
              // steps is captured by copy, so the table passed in need not outlive the reader.
              // With two steps, requests 0 and 1 get their replies and request 2 gets none.
              if (i < steps.size())
                  return steps[i].reply;
              return std::nullopt;
          })
    {
    }

    // The library's side closes first. peer_ is a member and is destroyed only after this body, so
    // the other end still exists while the connection shuts down.
    ~ScriptedReader()
    {
        if (transport_ == Transport::Pty)
            CommClose(&handle_);
        else
            NetDisconnect(&handle_);
    }

    int32_t handle() const { return handle_; }
    std::vector<Bytes> requests() const { return peer_->requests(); }

private:
    Transport transport_;
    std::unique_ptr<ScriptedPeer> peer_;
    std::string path_;
    uint16_t port_ = 0;
    int32_t handle_ = 0;
};

// Checks the test table itself, so that a typing error in a row is not mistaken for a library
// fault. The bytes must sum to a multiple of 256, and byte 2 must count the bytes after it: a
// five-byte request has 2 there.
inline void ExpectWellFormed(const Bytes &request)
{
    unsigned sum = 0;
    for (uint8_t b : request)
        sum += b;
    EXPECT_EQ(sum % 256, 0u) << "table request does not sum to 0";
    // Guards the access to request[2]. ASSERT leaves only this helper, and the calling test
    // continues.
    ASSERT_GE(request.size(), 5u);
    EXPECT_EQ(request[2] + 3u, request.size()) << "table request length byte";
}

// The leading bytes written, the rest of the area untouched.
inline void ExpectOutputs(const Outputs &o, const Bytes &out, std::optional<int32_t> count)
{
    // Without this bound the range copied below could run past the end of the output area.
    ASSERT_LE(out.size(), o.out.size());
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + out.size()), out);
    // Starts after the expected bytes and stops at the first one that no longer holds the
    // sentinel. If it reaches the end, nothing beyond the expected output changed; otherwise the
    // index names the offending byte.
    size_t firstTouched = out.size();
    while (firstTouched < o.out.size() && o.out[firstTouched] == Outputs::kSentinel)
        ++firstTouched;
    EXPECT_EQ(firstTouched, o.out.size()) << "byte " << firstTouched << " written beyond the expected output";
    // An absent count means the call must leave the count alone, so the sentinel itself is
    // expected.
    EXPECT_EQ(o.count, count.value_or(Outputs::kCountSentinel));
}

// Takes the requests of the first n steps. The default covers the whole table, and an n beyond its
// end is harmless because the loop also stops at steps.size().
inline std::vector<Bytes> Requests(const std::vector<Step> &steps, size_t n = SIZE_MAX)
{
    std::vector<Bytes> r;
    for (size_t i = 0; i < steps.size() && i < n; ++i)
        r.push_back(steps[i].request);
    return r;
}

class CommandTable : public ::testing::TestWithParam<std::tuple<Transport, CommandCase>> {};

// Comparing the complete request lists catches a changed byte, a wrong order and a surplus or
// repeated request alike. The outputs are compared after the call, against an Outputs object
// created fresh for this case.
TEST_P(CommandTable, SendsTheRequestsAndCopiesOut)
{
    const Transport transport = std::get<0>(GetParam());
    const CommandCase &c = std::get<1>(GetParam());
    for (const Step &s : c.steps)
        ExpectWellFormed(s.request);
    ScriptedReader reader(transport, c.steps);
    Outputs o;
    EXPECT_EQ(c.call(reader.handle(), o), c.result);
    EXPECT_EQ(reader.requests(), Requests(c.steps));
    ExpectOutputs(o, c.out, c.count);
}

class StatusTable : public ::testing::TestWithParam<std::tuple<Transport, StatusCase>> {};

// The same scripted replies give two results. Over TCP the call returns the status listed in the
// row and may have outputs; over the pseudo-terminal it must fail without writing any.
TEST_P(StatusTable, StatusPassesThroughOverTcpOnly)
{
    const Transport transport = std::get<0>(GetParam());
    const StatusCase &c = std::get<1>(GetParam());
    ScriptedReader reader(transport, c.steps);
    Outputs o;
    const uint16_t result = c.call(reader.handle(), o);
    if (transport == Transport::Tcp) {
        EXPECT_EQ(result, c.tcpResult);
        EXPECT_EQ(reader.requests(), Requests(c.steps));
        ExpectOutputs(o, c.tcpOut, c.tcpCount);
    } else {
        // On the serial line a non-zero status is no valid reply.
        EXPECT_EQ(result, RL_ERR_NO_REPLY);
        // Only the first request is expected, so the call has to give up there without a retry or
        // the remaining steps.
        EXPECT_EQ(reader.requests(), Requests(c.steps, 1));
        ExpectOutputs(o, {}, std::nullopt);
    }
}

// Joins transport and case name with an underscore. GoogleTest needs names that are unique within
// the suite and made of letters, digits and underscores, so the names in the tables must keep to
// that.
template <typename Param>
std::string TableCaseName(const ::testing::TestParamInfo<Param> &info)
{
    return std::string(TransportName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Instantiates both tables of a command family over both transports.
#define TABLE_TESTS(family, cases, statusCases)                                                                   \
    INSTANTIATE_TEST_SUITE_P(family, CommandTable,                                                                \
                             ::testing::Combine(::testing::Values(Transport::Pty, Transport::Tcp),                \
                                                ::testing::ValuesIn(cases)),                                      \
                             TableCaseName<CommandTable::ParamType>);                                              \
    INSTANTIATE_TEST_SUITE_P(family, StatusTable,                                                                 \
                             ::testing::Combine(::testing::Values(Transport::Pty, Transport::Tcp),                \
                                                ::testing::ValuesIn(statusCases)),                                \
                             TableCaseName<StatusTable::ParamType>);
