// Cost of the VST3 plug-in as a VST3 host sees it: the bundle is loaded with dlopen and
// driven only through the VST3 interfaces at 48 kHz in 256-frame blocks, with the stand-in
// engine behind it. Prints the real-time factor (audio seconds per CPU second of this
// thread) and the per-block CPU time in ms (p50, p99, max).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "BenchTiming.h"
#include "EngineSandbox.h"
#include "Vst3Host.h"

using namespace vst3_test;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 256;
const double kSeconds = bench::measureOr(6.0, 0.1);
const double kWarmUp = bench::measureOr(0.5, 0.02);

}  // namespace

int main()
{
    std::string why;
    if (!enterEngineSandbox(why)) {
        std::fprintf(stderr, "bench_vst3: no engine sandbox: %s\n", why.c_str());
        return 1;
    }
    auto host = owned(new TestHostApplication);
    Module module;
    if (!module.factory) {
        std::fprintf(stderr, "bench_vst3: %s\n", module.error.c_str());
        return 1;
    }
    {
        Instance inst(module, host);
        if (!inst.componentOk || inst.controller->getParameterCount() <= 1024 || !inst.prepare(kRate, kBlock)) {
            std::fprintf(stderr, "bench_vst3: the plug-in did not start\n");
            return 1;
        }
        // Rate index 0, resampler quality 0, layer B on: two voices per note.
        const int32 rate = slotTitled(inst.controller, "Rate Index");
        const int32 quality = slotTitled(inst.controller, "Resampler Quality");
        const int32 layerB = slotTitled(inst.controller, "B: : Layer On");
        if (rate < 0 || quality < 0 || layerB < 0) {
            std::fprintf(stderr, "bench_vst3: the engine's parameters are not the expected ones\n");
            return 1;
        }
        auto setup = owned(new ParameterChanges);
        setup->set(ParamID(rate), inst.controller->plainParamToNormalized(ParamID(rate), 0.0), 0);
        setup->set(ParamID(quality), inst.controller->plainParamToNormalized(ParamID(quality), 0.0), 0);
        setup->set(ParamID(layerB), 1.0, 0);
        inst.run(kBlock, nullptr, setup);
        auto notes = owned(new EventList);
        for (int i = 0; i < 16; ++i)
            notes->noteOn(int16(48 + 2 * i), 100.0f / 127.0f, 0);
        inst.run(kBlock, notes);

        const int warm = int(kWarmUp * kRate / kBlock);
        const int blocks = int(kSeconds * kRate / kBlock);
        std::vector<double> times = bench::timeBlocks(warm, blocks, [&] { inst.run(kBlock); });
        std::printf("%d Hz, %d-frame blocks (%.3f ms each)\n", int(kRate), kBlock, 1000.0 * kBlock / kRate);
        bench::print("32 notes both layers rate0 q0 via VST3", bench::summarise(times, blocks * kBlock / kRate));
    }
    return 0;
}
