// Reader exchanges against the protocol's floor, in one run.
//
// Each library case runs beside a floor written here by hand, against the same
// simulated reader, and Google Benchmark interleaves the repetitions of all cases
// at random so that machine noise falls on both sides alike. A summary at the end
// sets the medians side by side:
//   serial   GetFirmwareVersion over a pty        vs  write, flush input, read 3, read the rest, 10 ms, flush
//   tcp      GetFirmwareVersion over loopback     vs  send, 10 ms, receive
//   batch    SendReader::writeEpc                  vs  Gen2FastWrite on a bare handle
//   station  WritingThread, timeout 0, N tags      vs  60000 / (median Gen2FastWrite time + 400 ms of lamp) per minute
//   line     the verified cycle vs the plain loop, both at timeout 0, at 9600 and at 115200 baud, with the frames the
//            simulator got per tag
//   lock     the verified cycle at 115200 baud with lock=none, password and permanent, the operator taking each tag
//            away as its lamp comes on (after its lock and proof)
//
// The pty simulator answers after the wire time of request and reply at 9600 baud
// plus a short processing time: a reply already waiting when the host discards its
// input right after the request would be thrown away (by the library and the floor
// alike), so a peer on a pty cannot answer at memory speed. The TCP simulator
// answers at once.
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "station/writingthread.h"

#include <ReaderLink.h>
#include <readersim/simulator.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kAddress = 255;
const int kReplyWaitMs = 2000;     // the floors give up after this; the library has its own time-outs
const int kMandatoryPauseMs = 10;  // the protocol's pause after a serial reply, before the second discard
const int kLampMs = 400;           // the writing thread's two blinks per tag
const int kFastBaud = 115200;      // the fastest line the reader takes
const uint16_t kFastBaudIndex = 4; // its selector, as [SendReader] baudrate= chooses it

// Settings of this run (command line: --processing-ms=, --station-tags=, --station-runs=).
int g_processingMs = 2;
int g_stationTags = 20;
int g_stationRuns = 3;
int g_journalRow = 0;     // rows of the verified runs' list, never written twice
int g_configWrites = 0;

std::unique_ptr<readersim::SimulatedReader> g_ptySim;
std::unique_ptr<readersim::SimulatedReader> g_tcpSim;
std::string g_ptyPath;
int g_floorFd = -1;  // the hand-written serial floor's own descriptor on the simulator's pty
uint32_t g_epcSerial = 0;

// ---- frames ---------------------------------------------------------------

std::vector<uint8_t> requestFrame(uint8_t command, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f{0x0A, kAddress, uint8_t(data.size() + 2), command};
    f.insert(f.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = uint8_t(sum + b);
    f.push_back(uint8_t(0x100 - sum));
    return f;
}

const std::vector<uint8_t> &firmwareRequest()
{
    static const std::vector<uint8_t> f = requestFrame(0x22, {});
    return f;
}

// A fresh 96-bit EPC for every write, so that the simulator always has work to do.
void nextEpc(uint8_t epc[12])
{
    static const uint8_t head[8] = {0xE2, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(epc, head, 8);
    const uint32_t n = ++g_epcSerial;
    epc[8] = uint8_t(n >> 24);
    epc[9] = uint8_t(n >> 16);
    epc[10] = uint8_t(n >> 8);
    epc[11] = uint8_t(n);
}

QString nextEpcText()
{
    uint8_t epc[12];
    nextEpc(epc);
    QString text;
    for (uint8_t b : epc)
        text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

// ---- the hand-written floors ----------------------------------------------

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) + 1 : 0;
}

bool readAll(int fd, uint8_t *buffer, int n, Clock::time_point deadline)
{
    int got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, size_t(n - got));
        if (r > 0) {
            got += int(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || errno != EAGAIN)
            return false;
        const int wait = msLeft(deadline);
        if (wait == 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
    return true;
}

bool writeAll(int fd, const uint8_t *data, int n)
{
    int done = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, size_t(n - done));
        if (w > 0) {
            done += int(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return false;
        const int wait = msLeft(deadline);
        if (wait == 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, wait);
    }
    return true;
}

int openFloorPort(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return -1;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The least a host can do for one serial exchange of the protocol.
bool floorSerialExchange(int fd, const std::vector<uint8_t> &request)
{
    if (!writeAll(fd, request.data(), int(request.size())))
        return false;
    tcflush(fd, TCIFLUSH);
    uint8_t reply[3 + 255];
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    if (!readAll(fd, reply, 3, deadline) || reply[0] != 0x0B)
        return false;
    const int length = reply[2];
    const bool whole = readAll(fd, reply + 3, length, deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(kMandatoryPauseMs));
    tcflush(fd, TCIFLUSH);
    return whole && length > 0 && reply[3] == 0;
}

int connectFloorSocket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The least a host can do for one TCP exchange: send, the protocol's 10 ms
// before the first receive, then one receive judged alone.
bool floorTcpExchange(int fd, const std::vector<uint8_t> &request)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kMandatoryPauseMs));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReplyWaitMs) <= 0)
        return false;
    uint8_t reply[280];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    return n >= 3 && reply[0] == 0x0B && reply[2] > 0;
}

// ---- library helpers ------------------------------------------------------

bool libraryFirmware(int32_t handle)
{
    uint8_t major = 0, minor = 0;
    return GetFirmwareVersion(handle, &major, &minor, kAddress) == RL_OK && major == 3 && minor == 1;
}

// A first exchange outside the timing: a new connection's first reply may wait
// for the simulator to take the connection.
template <typename F>
bool warmUp(F exchange)
{
    for (int i = 0; i < 3; ++i)
        if (exchange())
            return true;
    return false;
}

void reportFailures(benchmark::State &state, int failures)
{
    state.counters["failures"] = failures;
}

// Times `exchange` after a warm-up; failed exchanges are counted, not hidden.
template <typename F>
void timeExchanges(benchmark::State &state, F exchange)
{
    if (!warmUp(exchange))
        state.SkipWithError("no reply from the simulator");
    int failures = 0;
    for (auto _ : state)
        failures += exchange() ? 0 : 1;
    reportFailures(state, failures);
}

// Times one EPC write per iteration, after a first write outside the timing.
template <typename F>
void timeWrites(benchmark::State &state, F write)
{
    if (!write())
        state.SkipWithError("the first write failed");
    int failures = 0;
    for (auto _ : state)
        failures += write() ? 0 : 1;
    state.counters["writes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    reportFailures(state, failures);
}

// ---- 1. serial ------------------------------------------------------------

void serialLibrary(benchmark::State &state)
{
    int32_t handle = 0;
    if (CommOpen(&handle, g_ptyPath.c_str()) != RL_OK) {
        state.SkipWithError("CommOpen failed");
        CommClose(&handle);
        return;
    }
    timeExchanges(state, [&] { return libraryFirmware(handle); });
    CommClose(&handle);
}

void serialFloor(benchmark::State &state)
{
    timeExchanges(state, [] { return floorSerialExchange(g_floorFd, firmwareRequest()); });
}

// ---- 2. TCP ---------------------------------------------------------------

// The simulator serves one client at a time: each repetition connects and
// disconnects, outside the timing.
void tcpLibrary(benchmark::State &state)
{
    int32_t handle = 0;
    if (NetConnect(&handle, "127.0.0.1", g_tcpSim->port()) != RL_OK) {
        state.SkipWithError("NetConnect failed");
        return;
    }
    timeExchanges(state, [&] { return libraryFirmware(handle); });
    NetDisconnect(&handle);
}

void tcpFloor(benchmark::State &state)
{
    const int fd = connectFloorSocket(g_tcpSim->port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    timeExchanges(state, [&] { return floorTcpExchange(fd, firmwareRequest()); });
    ::close(fd);
}

// ---- 3. batch throughput --------------------------------------------------

// Opens the simulator's port for a benchmark, or marks the benchmark skipped.
bool openSendReader(SendReader &reader, benchmark::State &state)
{
    try {
        reader.open(QStringLiteral("COM1"));
        return true;
    } catch (const ReaderException &e) {
        state.SkipWithError(e.message.toStdString().c_str());
        reader.close();
        return false;
    }
}

// One writeEpc, true when it succeeded.
bool sendReaderWrite(SendReader &reader, const QString &epc)
{
    try {
        reader.writeEpc(epc);
        return true;
    } catch (const ReaderException &) {
        return false;
    }
}

void batchSendReader(benchmark::State &state)
{
    SendReader reader;
    if (!openSendReader(reader, state))
        return;
    // The texts are made before the timing; writeEpc's own conversion is timed.
    QStringList epcs;
    for (int64_t i = 0; i < state.max_iterations + 1; ++i)
        epcs << nextEpcText();
    int next = 0;
    timeWrites(state, [&] { return sendReaderWrite(reader, epcs.at(next++)); });
    reader.close();
}

// Gen2FastWrite on a bare handle, the reader and the port at the speed of `baudIndex` (left at 9600 after).
void batchFloorAt(benchmark::State &state, uint16_t baudIndex)
{
    int32_t handle = 0;
    if (CommOpen(&handle, g_ptyPath.c_str()) != RL_OK) {
        state.SkipWithError("CommOpen failed");
        CommClose(&handle);
        return;
    }
    if (baudIndex != 0 && SetBaudRate(handle, baudIndex, kAddress) != RL_OK) {
        state.SkipWithError("SetBaudRate failed");
        CommClose(&handle);
        return;
    }
    std::vector<std::array<uint8_t, 12>> epcs(size_t(state.max_iterations + 1));
    for (auto &e : epcs)
        nextEpc(e.data());
    size_t next = 0;
    timeWrites(state, [&] { return Gen2FastWrite(handle, 1, 2, 6, epcs[next++].data(), kAddress) == RL_OK; });
    if (baudIndex != 0)
        SetBaudRate(handle, 0, kAddress);
    CommClose(&handle);
}

void batchFloor(benchmark::State &state)
{
    batchFloorAt(state, 0);
}

void batchFloorFast(benchmark::State &state)
{
    batchFloorAt(state, kFastBaudIndex);
}

// ---- 4. station -----------------------------------------------------------

bool writeConfig(bool verify, int timeoutMs, int baud = 9600, const char *lock = "none");

// One writing thread run after another over fresh EPCs. verify: the verified cycle with its journal in the working
// directory (else the plain loop, nothing recorded); timeoutMs: [Write] timeout; baud: [SendReader] baudrate.
// lock: [Write] lock, with the operator taking each tag away when it is reported written (its lamp), not a moment
// after its write: the lock steps come between the two.
void stationRun(benchmark::State &state, bool verify, int timeoutMs, int baud = 9600, const char *lock = nullptr)
{
    if (!writeConfig(verify, timeoutMs, baud, lock ? lock : "none")) {
        state.SkipWithError("cannot write config.ini");
        return;
    }
    if (lock)
        g_ptySim->withDevice([](readersim::Device &d) { d.operatorSwapOnWrite = false; });
    struct Restore {
        bool on;
        ~Restore()
        {
            if (on)
                g_ptySim->withDevice([](readersim::Device &d) { d.operatorSwapOnWrite = true; });
        }
    } restore{lock != nullptr};
    SendReader reader;
    if (!openSendReader(reader, state))
        return;
    const QString failed = QStringLiteral("失败！");
    const int tags = g_stationTags;
    // Far beyond a run's expected length; only a broken station gets there.
    const int safetyMs = tags * (kLampMs + timeoutMs + kReplyWaitMs * 8) + 30000;
    int written = 0;
    int failures = 0;
    double totalMs = 0;
    size_t frames = 0;
    for (auto _ : state) {
        QList<WriteJob> jobs;
        QStringList epcs;
        for (int i = 0; i < tags; ++i) {
            epcs << nextEpcText();
            jobs.append({g_journalRow++, epcs.last()});
        }
        std::unique_ptr<WritingThread> thread;
        if (verify) {
            ListRun::Params params;
            params.location = QStringLiteral("bench.db");
            params.station = QStringLiteral("bench");
            params.list = ListIdentity::generated(QStringLiteral("BE0000000000000000000000"), 1, QStringLiteral("Hex"));
            thread = std::make_unique<WritingThread>(&reader, jobs, params);
        } else {
            thread = std::make_unique<WritingThread>(&reader, epcs);
        }
        QEventLoop loop;
        bool done = false;
        int runWritten = 0;
        QObject::connect(thread.get(), &WritingThread::onTagWrittenSignal, &loop, [&](const QString &text) {
            if (text.contains(failed)) {
                ++failures;
            } else {
                ++runWritten;
                if (lock)
                    g_ptySim->swapTag();
            }
        });
        QObject::connect(thread.get(), &WritingThread::onWrittenDoneSignal, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(safetyMs, &loop, &QEventLoop::quit);
        const size_t framesBefore = g_ptySim->requests().size();
        const Clock::time_point start = Clock::now();
        thread->start();
        loop.exec();
        const Clock::time_point end = Clock::now();
        thread->stop();
        thread->wait();
        frames += g_ptySim->requests().size() - framesBefore;
        // Reports queued before the done signal have all been delivered by now.
        totalMs += std::chrono::duration<double, std::milli>(end - start).count();
        written += runWritten;
        if (!done || runWritten != tags) {
            state.SkipWithError("the writing thread did not write every tag");
            break;
        }
    }
    state.counters["tags"] = tags;
    state.counters["tags_per_min"] = totalMs > 0 ? written * 60000.0 / totalMs : 0;
    state.counters["exchanges_per_tag"] = written > 0 ? double(frames) / written : 0;
    reportFailures(state, failures);
    reader.close();
    // The next case opens the reader as it finds it, at 9600 baud.
    g_ptySim->withDevice([](readersim::Device &d) { d.baudIndex = 0; });
}

void stationWritingThread(benchmark::State &state)
{
    stationRun(state, false, 0);
}

void stationVerified(benchmark::State &state)
{
    stationRun(state, true, 0);
}

void stationPlainDefaultPause(benchmark::State &state)
{
    stationRun(state, false, 1000);
}

void stationPlainFast(benchmark::State &state)
{
    stationRun(state, false, 0, kFastBaud);
}

void stationVerifiedFast(benchmark::State &state)
{
    stationRun(state, true, 0, kFastBaud);
}

void stationLockNone(benchmark::State &state)
{
    stationRun(state, true, 0, kFastBaud, "none");
}

void stationLockPassword(benchmark::State &state)
{
    stationRun(state, true, 0, kFastBaud, "password");
}

void stationLockPermanent(benchmark::State &state)
{
    stationRun(state, true, 0, kFastBaud, "permanent");
}

// ---- summary --------------------------------------------------------------

// Keeps the medians, prints the table of Google Benchmark as usual, and the
// ratios after it.
class FloorReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal: a custom reporter does not follow --benchmark_color.
    FloorReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            Figures f;
            f.ms = run.GetAdjustedRealTime();
            for (const auto &[name, counter] : run.counters)
                f.counters[name] = counter.value;
            m_medians[run.run_name.function_name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // False when a target was missed.
    bool printSummary() const
    {
        bool met = true;
        std::printf("\nmedians                     library       floor   ratio  target\n");
        met &= timeLine("serial exchange (ms)", "serial/library_GetFirmwareVersion", "serial/floor_termios", 1.05);
        met &= timeLine("tcp exchange (ms)", "tcp/library_GetFirmwareVersion", "tcp/floor_socket", 1.05);
        met &= rateLine("batch writes per second", "batch/SendReader_writeEpc", "batch/floor_Gen2FastWrite");
        met &= stationLine("station tags per minute", "station/WritingThread", "batch/floor_Gen2FastWrite");
        met &= stationLine("station tags/min, 115200", "station/WritingThread_115200",
                           "batch/floor_Gen2FastWrite_115200");
        met &= verifyLines();
        lockLines();
        std::printf("ratio: floor time / library time, the library's share of the floor's speed\n");
        return met;
    }

private:
    struct Figures
    {
        double ms = 0;
        std::map<std::string, double> counters;
    };

    const Figures *find(const char *name) const
    {
        const auto it = m_medians.find(name);
        return it == m_medians.end() ? nullptr : &it->second;
    }

    // A case left out by a filter is no missed target.
    static bool missing(const char *label)
    {
        std::printf("%-26s  (not run)\n", label);
        return true;
    }

    // maxSlowdown: library time may be at most this multiple of the floor's.
    bool timeLine(const char *label, const char *library, const char *floor, double maxSlowdown) const
    {
        const Figures *l = find(library);
        const Figures *f = find(floor);
        if (!l || !f)
            return missing(label);
        const double ratio = f->ms / l->ms;
        const bool ok = l->ms <= f->ms * maxSlowdown;
        std::printf("%-26s %9.3f %11.3f %7.3f  >= %.3f %s\n", label, l->ms, f->ms, ratio, 1 / maxSlowdown,
                    ok ? "met" : "MISSED");
        return ok;
    }

    bool rateLine(const char *label, const char *library, const char *floor) const
    {
        const Figures *l = find(library);
        const Figures *f = find(floor);
        if (!l || !f)
            return missing(label);
        const double lr = 1000 / l->ms;
        const double fr = 1000 / f->ms;
        const double ratio = lr / fr;
        const bool ok = ratio >= 0.97;
        std::printf("%-26s %9.2f %11.2f %7.3f  >= 0.970 %s\n", label, lr, fr, ratio, ok ? "met" : "MISSED");
        return ok;
    }

    bool stationLine(const char *label, const char *station, const char *floor) const
    {
        const Figures *s = find(station);
        const Figures *f = find(floor);
        if (!s || !f || !s->counters.count("tags_per_min"))
            return missing(label);
        const double measured = s->counters.at("tags_per_min");
        const double theory = 60000 / (f->ms + kLampMs);
        const double ratio = measured / theory;
        const bool ok = ratio >= 0.97;
        std::printf("%-26s %9.2f %11.2f %7.3f  >= 0.970 %s\n", label, measured, theory, ratio, ok ? "met" : "MISSED");
        std::printf("  (floor: 60000 / (%.3f ms median Gen2FastWrite + %d ms lamp))\n", f->ms, kLampMs);
        return ok;
    }

    // Verified against plain writing at equal settings, one line per line speed, with the frames per tag of both;
    // then against plain writing at its default pause.
    bool verifyLines() const
    {
        bool met = true;
        met &= verifyLine("verify=1 / verify=0, 9600", "station/verified_timeout0", "station/WritingThread", 0.50);
        met &= verifyLine("verify=1 / verify=0, 115200", "station/verified_timeout0_115200",
                          "station/WritingThread_115200", 0.70);
        const Figures *v = find("station/verified_timeout0");
        const Figures *d = find("station/plain_timeout1000");
        if (!v || !d || !v->counters.count("tags_per_min"))
            return missing("verify=1 t 0 / verify=0 t 1000") && met;
        const double vr = v->counters.at("tags_per_min"), dr = d->counters.at("tags_per_min");
        std::printf("%-26s %9.2f %11.2f %7.3f  (the gain an operator sees)\n", "verify=1 t 0 / verify=0 t 1000", vr,
                    dr, vr / dr);
        return met;
    }

    // tags per minute of the verified cycle and the plain loop at the same line speed, timeout 0.
    bool verifyLine(const char *label, const char *verified, const char *plain, double target) const
    {
        const Figures *v = find(verified);
        const Figures *p = find(plain);
        if (!v || !p || !v->counters.count("tags_per_min") || !p->counters.count("tags_per_min"))
            return missing(label);
        const double vr = v->counters.at("tags_per_min"), pr = p->counters.at("tags_per_min");
        const bool ok = pr > 0 && vr / pr >= target;
        std::printf("%-26s %9.2f %11.2f %7.3f  >= %.3f %s\n", label, vr, pr, pr > 0 ? vr / pr : 0.0, target,
                    ok ? "met" : "MISSED");
        const auto frames = [](const Figures *f) {
            const auto it = f->counters.find("exchanges_per_tag");
            return it == f->counters.end() ? 0.0 : it->second;
        };
        std::printf("  (exchanges per tag: verify=1 %.2f, verify=0 %.2f)\n", frames(v), frames(p));
        return ok;
    }

    // The cost of the lock: tags per minute and exchanges per tag with each lock, beside lock=none (no target).
    void lockLines() const
    {
        const Figures *none = find("station/lock_none_115200");
        std::printf("%-26s %9s %11s %7s  %s\n", "lock, 115200", "tags/min", "exch./tag", "/none", "");
        for (const char *name : {"station/lock_none_115200", "station/lock_password_115200",
                                 "station/lock_permanent_115200"}) {
            const Figures *f = find(name);
            if (!f || !f->counters.count("tags_per_min")) {
                missing(name);
                continue;
            }
            const double rate = f->counters.at("tags_per_min");
            const double base = none && none->counters.count("tags_per_min") ? none->counters.at("tags_per_min") : 0;
            const auto exchanges = f->counters.find("exchanges_per_tag");
            std::printf("  %-24s %9.2f %11.2f %7.3f\n", name + 8, rate,
                        exchanges == f->counters.end() ? 0.0 : exchanges->second, base > 0 ? rate / base : 0.0);
        }
    }

    std::map<std::string, Figures> m_medians;
};

// ---- set-up ---------------------------------------------------------------

bool takeIntFlag(const char *arg, const char *name, int *value)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return false;
    *value = std::atoi(arg + n);
    return true;
}

bool writeConfig(bool verify, int timeoutMs, int baud, const char *lock)
{
    QFile config(QStringLiteral("config.ini"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "[Ports]\nCOM1=" + QByteArray::fromStdString(g_ptyPath) + "\n[Write]\ntimeout="
                            + QByteArray::number(timeoutMs) + "\nverify=" + (verify ? "1" : "0")
                            + "\nlock=" + lock + "\nkey_file=site.key\n[SendReader]\nbaudrate="
                            + QByteArray::number(baud) + "\n";
    const bool ok = config.write(text) == text.size();
    config.close();
    // QSettings re-reads a file only when its size or time changed.
    config.setFileTime(QDateTime::currentDateTime().addSecs(++g_configWrites), QFileDevice::FileModificationTime);
    return ok;
}

bool startSimulators()
{
    readersim::Options pty;
    pty.realisticTiming = true;
    pty.processingMs = g_processingMs;
    // The operator takes a written tag away 150 ms after the write, well inside the lamp, and lays the next one
    // down at once: the plain loop finds a fresh tag at every write, the verified cycle reads each tag back first.
    pty.operatorSwapMs = 0;
    pty.operatorDwellMs = 150;
    g_ptySim = readersim::SimulatedReader::startPty(pty);
    g_ptySim->withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    g_ptyPath = g_ptySim->slavePath();

    readersim::Options tcp;
    tcp.realisticTiming = false;
    g_tcpSim = readersim::SimulatedReader::startTcp(tcp);

    // Opened once, before the library ever opens the port: the library's
    // exclusive open would refuse it later.
    g_floorFd = openFloorPort(g_ptyPath);
    return g_floorFd >= 0;
}

void registerCases()
{
    const int exchangeRuns = 9;
    auto exchange = [&](const char *name, void (*fn)(benchmark::State &), int iterations) {
        benchmark::RegisterBenchmark(name, fn)
            ->Iterations(iterations)
            ->Repetitions(exchangeRuns)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    exchange("serial/library_GetFirmwareVersion", serialLibrary, 20);
    exchange("serial/floor_termios", serialFloor, 20);
    exchange("tcp/library_GetFirmwareVersion", tcpLibrary, 50);
    exchange("tcp/floor_socket", tcpFloor, 50);
    exchange("batch/SendReader_writeEpc", batchSendReader, 20);
    exchange("batch/floor_Gen2FastWrite", batchFloor, 20);
    exchange("batch/floor_Gen2FastWrite_115200", batchFloorFast, 20);
    for (auto [name, fn] : {std::pair{"station/WritingThread", stationWritingThread},
                            std::pair{"station/verified_timeout0", stationVerified},
                            std::pair{"station/WritingThread_115200", stationPlainFast},
                            std::pair{"station/verified_timeout0_115200", stationVerifiedFast},
                            std::pair{"station/plain_timeout1000", stationPlainDefaultPause},
                            std::pair{"station/lock_none_115200", stationLockNone},
                            std::pair{"station/lock_password_115200", stationLockPassword},
                            std::pair{"station/lock_permanent_115200", stationLockPermanent}})
        benchmark::RegisterBenchmark(name, fn)
            ->Iterations(1)
            ->Repetitions(g_stationRuns)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    // Own flags first, then Google Benchmark's; random interleaving unless asked otherwise.
    std::vector<char *> args;
    bool interleaving = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && (takeIntFlag(argv[i], "--processing-ms=", &g_processingMs) ||
                      takeIntFlag(argv[i], "--station-tags=", &g_stationTags) ||
                      takeIntFlag(argv[i], "--station-runs=", &g_stationRuns)))
            continue;
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            interleaving = true;
        args.push_back(argv[i]);
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving)
        args.push_back(interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    if (g_processingMs < 0 || g_stationTags < 1 || g_stationRuns < 1) {
        std::fprintf(stderr, "--processing-ms must be >= 0, --station-tags and --station-runs >= 1\n");
        return 2;
    }

    QCoreApplication app(count, args.data());
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "cannot prepare a working directory\n");
        return 1;
    }
    // The site key of the password lock, readable by its owner alone.
    {
        QFile key(QStringLiteral("site.key"));
        if (!key.open(QIODevice::WriteOnly)
            || key.write("8f1e0d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221101\n") != 65
            || !key.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            std::fprintf(stderr, "cannot write the site key\n");
            return 1;
        }
    }
    if (!startSimulators() || !writeConfig(false, 0)) {
        std::fprintf(stderr, "cannot start the simulated readers\n");
        return 1;
    }
    std::printf("simulated reader: pty %s (wire time at the line's speed, 9600 or 115200 baud, + %d ms processing), "
                "tcp port %u (at once)\n",
                g_ptyPath.c_str(), g_processingMs, unsigned(g_tcpSim->port()));
    std::printf("station: %d tags per run, %d runs; operator: a written tag leaves after 150 ms, the next lies there at once\n",
                g_stationTags, g_stationRuns);
    registerCases();

    FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printSummary();
    std::fflush(stdout);

    ::close(g_floorFd);
    g_ptySim.reset();
    g_tcpSim.reset();
    QDir::setCurrent(QDir::tempPath());
    benchmark::Shutdown();
    return met ? 0 : 3;
}
