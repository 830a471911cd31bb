// CPU timing shared by the benchmarks: a clock's CPU seconds, the per-block timing loop and
// its figures, printed as "<case>: <factor>x realtime p50= p99= max=" (block times in ms).
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// A smoke run (NUVA_BENCH_SMOKE set, not "0"): every case once on a short setting, so the
// test suite notices a benchmark that no longer runs. Its figures mean nothing.
inline bool smokeRun()
{
    const char* value = std::getenv("NUVA_BENCH_SMOKE");
    return value != nullptr && *value != 0 && std::strcmp(value, "0") != 0;
}

// A length (audio seconds, runs, blocks): the measuring one, or the smoke run's.
template <typename T>
T measureOr(T measuring, T smoke)
{
    return smokeRun() ? smoke : measuring;
}

inline double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU time of this thread: other processes on the machine do not count against a case.
inline double threadSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

struct BlockStats {
    double factor;          // audio seconds per CPU second
    double p50, p99, max;   // CPU time of one block, ms
};

// Figures of the timed blocks (sorted in place) that rendered audioSeconds of audio.
inline BlockStats summarise(std::vector<double>& blockSeconds, double audioSeconds)
{
    if (blockSeconds.empty())
        return {0.0, 0.0, 0.0, 0.0};
    double total = 0.0;
    for (double s : blockSeconds)
        total += s;
    std::sort(blockSeconds.begin(), blockSeconds.end());
    auto pct = [&](double p) {
        const size_t i = std::min(blockSeconds.size() - 1, size_t(p * double(blockSeconds.size() - 1) + 0.5));
        return 1000.0 * blockSeconds[i];
    };
    return {audioSeconds / total, pct(0.50), pct(0.99), 1000.0 * blockSeconds.back()};
}

// Runs warm + blocks calls of render() and answers the CPU seconds of each block after the
// warm-up. after() runs between blocks, outside the timing.
template <typename Render, typename After>
std::vector<double> timeBlocks(int warm, int blocks, Render&& render, After&& after)
{
    std::vector<double> times;
    times.reserve(size_t(std::max(blocks, 0)));
    for (int i = 0; i < warm + blocks; ++i) {
        const double t0 = threadSeconds();
        render();
        const double t1 = threadSeconds();
        if (i >= warm)
            times.push_back(t1 - t0);
        after();
    }
    return times;
}

template <typename Render>
std::vector<double> timeBlocks(int warm, int blocks, Render&& render)
{
    return timeBlocks(warm, blocks, render, [] {});
}

inline void print(const std::string& name, const BlockStats& s)
{
    std::printf("%s: %.1fx realtime p50=%.3f p99=%.3f max=%.3f\n", name.c_str(), s.factor, s.p50, s.p99, s.max);
    std::fflush(stdout);
}

}  // namespace bench
