// Real-time factor of the FM chip emulation: seconds of audio rendered per CPU
// second, median of several runs. The load imitates the instrument controller:
// renders in control-tick quanta, per-tick pitch and modulation writes, and voices
// re-keyed all the time so that every envelope keeps moving.
#include "BenchTiming.h"
#include "chip/YM_EGS_OPS_EMU.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kSummedRate = 589156.25 / 12;       // voice samples per second, rate index 0
constexpr double kInterleavedRate = 9426500.0 / 12;  // frames per second, rate index 1
constexpr int kTickSamples = 132;                    // voice samples per control tick (372.5 per second)

struct Config {
    const char* name;
    int emulators;
    bool extensions;
    bool interleaved;
    bool silent;  // every voice released and resting
    int algorithm;
};

void writeEgs(YM_EGS_OPS_EMU& e, int address, int data)
{
    e.writeRegister(static_cast<uint16_t>(address), static_cast<uint8_t>(data), 0);
}
void writeOps(YM_EGS_OPS_EMU& e, int address, int data)
{
    e.writeRegister(static_cast<uint16_t>(address), static_cast<uint8_t>(data), 1);
}

void voicePitch(YM_EGS_OPS_EMU& e, int v, int pitch)
{
    writeEgs(e, 2 * v, (pitch << 2) >> 8);
    writeEgs(e, 2 * v + 1, (pitch << 2) & 0xFF);
}

void setUp(YM_EGS_OPS_EMU& e, const Config& c, int layer)
{
    e.resetChip(0, 0, 0);
    e.setChipParam(32, c.interleaved ? 0.0f : 1.0f);
    e.setChipParam(28, c.extensions ? 1.0f : 0.0f);
    e.render.mixIntoOutput = layer > 0;
    writeOps(e, 0x0000, 0x20);  // key sync on, global mode 0
    for (int v = 0; v < 16; ++v) {
        writeOps(e, 0x2040 | (v << 8), c.algorithm);
        writeOps(e, 0x2050 | (v << 8), 7);
        voicePitch(e, v, 6000 + 211 * v + 97 * layer);
        for (int op = 0; op < 6; ++op) {
            const int base = 0x1000 | (v << 8);
            const int ratio = (op * 1024 + (op & 1) * 600) & 0x3FFF;
            writeEgs(e, base | (0x20 + 2 * op), (ratio << 2) >> 8);
            writeEgs(e, base | (0x21 + 2 * op), (ratio << 2) & 0xFF);
            const int rates[4] = {55, 33 + op, 22 + (v % 5), 30};
            const int levels[4] = {0, 10 + op, 45, 63};
            for (int k = 0; k < 4; ++k) {
                writeEgs(e, base | (0x40 + 4 * op + k), rates[k]);
                writeEgs(e, base | (0x60 + 4 * op + k), levels[k]);
            }
            writeEgs(e, 0x80 + 16 * op + v, op == 5 ? 0 : 12 + 3 * op);
            writeEgs(e, base | (0x30 + op), (v + op) & 15);
            writeEgs(e, base | (0xE0 + op), 3 | ((op & 1) << 3));
            if (c.extensions) {
                writeOps(e, 0x2000 | (v << 8) | op, (v + op) % 37);
                writeOps(e, 0x2010 | (v << 8) | op, op % 3 == 0 ? 1 + (v % 7) : 0);
                writeOps(e, 0x2030 | (v << 8) | op, (v * 16 - 128) & 0xFF);
            }
        }
        writeEgs(e, 0xF1, (v << 2) | 1);
        if (c.silent)
            writeEgs(e, 0xF1, (v << 2) | 2);
    }
}

// What one control tick of the controller writes, roughly.
void controlTick(YM_EGS_OPS_EMU& e, const Config& c, long tick)
{
    const int half = static_cast<int>(tick & 1) * 8;
    for (int v = half; v < half + 8; ++v)
        voicePitch(e, v, 6000 + 211 * v + static_cast<int>(tick % 7));
    for (int v = 0; v < 16; ++v) {
        writeEgs(e, 0x110 + v, 0);  // amplitude modulation depth 0, as without an LFO
        const int g = static_cast<int>((tick * 37 + v * 101) % 400) - 200;
        writeEgs(e, 0x120 + 2 * v, (g >> 10) & 0xFF);
        writeEgs(e, 0x121 + 2 * v, (g >> 2) & 0xFF);
        writeEgs(e, 0x160 + 2 * v, (g >> 10) & 0xFF);
        writeEgs(e, 0x161 + 2 * v, (g >> 2) & 0xFF);
    }
    if (!c.silent && tick % 8 == 0) {
        // Re-key one voice every 8 ticks: each voice restarts every 0.34 s (47 notes per
        // second per emulator), so attacks and decays are always under way.
        const int v = static_cast<int>((tick / 8) % 16);
        writeEgs(e, 0xF1, (v << 2) | 2);
        writeEgs(e, 0xF1, (v << 2) | 1);
    }
}

// CPU seconds to render `seconds` of audio.
double runOnce(const Config& c, double seconds)
{
    std::vector<std::unique_ptr<YM_EGS_OPS_EMU>> emus;
    for (int k = 0; k < c.emulators; ++k) {
        emus.push_back(std::make_unique<YM_EGS_OPS_EMU>());
        setUp(*emus.back(), c, k);
    }
    const int framesPerSample = c.interleaved ? 16 : 1;
    const size_t quantum = static_cast<size_t>(kTickSamples * framesPerSample);
    std::vector<int32_t> left(quantum), right(quantum);
    int32_t* buffers[2] = {left.data(), right.data()};
    const long ticks = static_cast<long>(seconds * kSummedRate / kTickSamples);

    const double start = bench::threadSeconds();
    for (long t = 0; t < ticks; ++t) {
        for (auto& e : emus) {
            controlTick(*e, c, t);
            e->renderBlock(buffers, quantum);
        }
    }
    const double end = bench::threadSeconds();
    volatile int32_t sink = left[0] + right[quantum - 1];
    (void)sink;
    return end - start;
}

} // namespace

// Usage: bench_chip [runs] [case filter]
int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::measureOr(5, 1);
    const double seconds = bench::measureOr(4.0, 0.05);  // audio per run
    const Config configs[] = {
        {"1 emulator, 16 voices, summed", 1, false, false, false, 31},
        {"2 emulators, 32 voices, summed", 2, false, false, false, 31},
        {"2 emulators, 32 voices, extensions+noise, summed", 2, true, false, false, 31},
        {"2 emulators, 32 voices, interleaved", 2, false, true, false, 31},
        {"2 emulators, 32 voices, extensions+noise, interleaved", 2, true, true, false, 31},
        {"2 emulators, 32 voices, three-operator feedback chain, summed", 2, false, false, false, 3},
        {"2 emulators, 32 resting silent voices, summed", 2, false, false, true, 31},
    };
    (void)kInterleavedRate;
    // Optional second argument: a text that the case names must contain.
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Config& c : configs) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos)
            continue;
        std::vector<double> factors;
        for (int r = 0; r < runs; ++r)
            factors.push_back(seconds / runOnce(c, seconds));
        std::sort(factors.begin(), factors.end());
        std::printf("%s: %.1fx realtime\n", c.name, factors[factors.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}
