// Runs the command tables of cmdtable.h against a scripted reader on the other
// end of a real pseudo-terminal or a real loopback socket. Included by one test
// file per program: it defines the table tests, each file instantiates them.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "cmdtable.h"

enum class Transport { Pty, Tcp };

inline const char *TransportName(Transport t)
{
    return t == Transport::Pty ? "Pty" : "Tcp";
}

inline void PrintTo(Transport t, std::ostream *os)
{
    *os << TransportName(t);
}

// A reader that answers each whole request frame with what `responder` returns
// for it (nothing: no answer). On a pty it answers after a pause, like a reader
// whose request is still on the wire: the library discards pending input right
// after writing, and an instant answer would be thrown away.
class ScriptedReader {
public:
    using Responder = std::function<std::optional<Bytes>(const Bytes &request, size_t index)>;

    ScriptedReader(Transport transport, Responder responder) : transport_(transport), responder_(std::move(responder))
    {
        if (transport == Transport::Pty)
            openPty();
        else
            listenTcp();
        thread_ = std::thread([this] { serve(); });
        connect();
    }

    // Plays `steps` in order and leaves later requests unanswered.
    ScriptedReader(Transport transport, const std::vector<Step> &steps)
        : ScriptedReader(transport, [steps](const Bytes &, size_t i) -> std::optional<Bytes> {
              if (i < steps.size())
                  return steps[i].reply;
              return std::nullopt;
          })
    {
    }

    ~ScriptedReader()
    {
        if (transport_ == Transport::Pty)
            CommClose(&handle_);
        else
            NetDisconnect(&handle_);
        stop_ = true;
        thread_.join();
        for (int fd : {master_, slave_, listener_, client_})
            if (fd >= 0)
                close(fd);
    }

    int32_t handle() const { return handle_; }

    std::vector<Bytes> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void openPty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        // Held open so that the master keeps working while the library closes
        // and reopens its side; raw from the start so nothing is echoed.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        io_ = master_;
    }

    void listenTcp()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }

    void connect()
    {
        if (transport_ == Transport::Pty) {
            ASSERT_EQ(CommOpen(&handle_, path_.c_str()), 0u) << path_;
        } else {
            ASSERT_EQ(NetConnect(&handle_, "127.0.0.1", port_), 0u);
        }
    }

    void serve()
    {
        Bytes pending;
        size_t index = 0;
        while (!stop_) {
            if (io_ < 0) {  // TCP: wait for the library to connect
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    client_ = accept(listener_, nullptr, nullptr);
                    io_ = client_;
                }
                continue;
            }
            pollfd p{io_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = read(io_, buf, sizeof buf);
            if (n <= 0) {
                if (transport_ == Transport::Tcp)
                    break;
                continue;
            }
            pending.insert(pending.end(), buf, buf + n);
            // Cut whole frames: head, address, length byte, then that many bytes.
            while (!pending.empty()) {
                if (pending[0] != 0x0A) {
                    pending.erase(pending.begin());
                    continue;
                }
                if (pending.size() < 3 || pending.size() < size_t(pending[2]) + 3)
                    break;
                const Bytes frame(pending.begin(), pending.begin() + pending[2] + 3);
                pending.erase(pending.begin(), pending.begin() + pending[2] + 3);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(frame);
                }
                const std::optional<Bytes> reply = responder_(frame, index++);
                if (!reply)
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(transport_ == Transport::Pty ? 40 : 2));
                size_t off = 0;
                while (off < reply->size()) {
                    const ssize_t w = write(io_, reply->data() + off, reply->size() - off);
                    if (w <= 0)
                        break;
                    off += size_t(w);
                }
            }
        }
    }

    Transport transport_;
    Responder responder_;
    int master_ = -1, slave_ = -1, listener_ = -1, client_ = -1, io_ = -1;
    std::string path_;
    uint16_t port_ = 0;
    int32_t handle_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

inline void ExpectWellFormed(const Bytes &request)
{
    unsigned sum = 0;
    for (uint8_t b : request)
        sum += b;
    EXPECT_EQ(sum % 256, 0u) << "table request does not sum to 0";
    ASSERT_GE(request.size(), 5u);
    EXPECT_EQ(request[2] + 3u, request.size()) << "table request length byte";
}

// The leading bytes written, the rest of the area untouched.
inline void ExpectOutputs(const Outputs &o, const Bytes &out, std::optional<int32_t> count)
{
    ASSERT_LE(out.size(), o.out.size());
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + out.size()), out);
    size_t firstTouched = out.size();
    while (firstTouched < o.out.size() && o.out[firstTouched] == Outputs::kSentinel)
        ++firstTouched;
    EXPECT_EQ(firstTouched, o.out.size()) << "byte " << firstTouched << " written beyond the expected output";
    EXPECT_EQ(o.count, count.value_or(Outputs::kCountSentinel));
}

inline std::vector<Bytes> Requests(const std::vector<Step> &steps, size_t n = SIZE_MAX)
{
    std::vector<Bytes> r;
    for (size_t i = 0; i < steps.size() && i < n; ++i)
        r.push_back(steps[i].request);
    return r;
}

class CommandTable : public ::testing::TestWithParam<std::tuple<Transport, CommandCase>> {};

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
        EXPECT_EQ(reader.requests(), Requests(c.steps, 1));
        ExpectOutputs(o, {}, std::nullopt);
    }
}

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
