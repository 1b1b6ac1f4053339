// tagwriter's memory by the size of its list: a run of a few tags against the simulated reader on a generated
// list of 1,000 and of 10,000,000 rows, each in a fresh journal. The peak resident size of the tagwriter process
// (its rusage), and for the large list how far it lies above the small one's.
#include "procstatus.h"

#include <readersim/simulator.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long smallListKb = 0;

// Runs tagwriter in a folder of its own on a list of `rows` rows until `tags` tags are written; its peak resident
// size in kB, or -1 when it did not end well.
long tagwriterPeakKb(int rows, int tags)
{
    char folder[] = "/tmp/tagwriter-bench.XXXXXX";
    if (!mkdtemp(folder))
        return -1;
    const std::string dir = folder;
    readersim::Options o;
    // Each written tag lies there until it is read back, then a fresh one comes.
    o.operatorSwapMs = 100;
    o.operatorDwellMs = 400;
    long peak = -1;
    {
        auto sim = readersim::SimulatedReader::startPty(o, dir + "/reader");
        sim->withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
        std::ofstream(dir + "/config.ini") << "[Ports]\nCOM1=" << dir << "/reader\n[Write]\ntimeout=0\n[InitData]\nnumber="
                                           << rows << "\n";
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            const std::string limit = std::to_string(tags);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
                _exit(127);
            execl(TAGWRITER_EXE, TAGWRITER_EXE, "--limit", limit.c_str(), "--blink-ms", "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            peak = usage.ru_maxrss;
    }
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    return peak;
}

void BM_TagwriterMemory(benchmark::State &state)
{
    const int rows = int(state.range(0));
    long peak = -1;
    for (auto _ : state) {
        peak = tagwriterPeakKb(rows, 3);
        if (peak < 0) {
            state.SkipWithError("tagwriter did not write its tags");
            return;
        }
    }
    if (rows <= 1000)
        smallListKb = peak;
    state.counters["rows"] = rows;
    state.counters["peak_MB"] = double(peak) / 1024.0;
    if (smallListKb > 0)
        state.counters["MB_over_1000_rows"] = double(peak - smallListKb) / 1024.0;
}
BENCHMARK(BM_TagwriterMemory)->Arg(1000)->Arg(10000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
