// Cost of the hosting-engine chain in front of the engine plug-in library: 16 keys on both
// layers (32 voices) at 48 kHz in 256-frame blocks, rate index 0, resampler quality 0, the
// notes of bench_plugin's "32 notes both layers rate0 q0" (the library alone). Each case
// prints the real-time factor (audio seconds per CPU second of this thread) and the
// per-block CPU time (p50, p99, max in ms).
//   stand-in chain: OstinelEngine.so from the build's product folder, PROCESS_BLOCK_V2
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "ostinel/OstinelABI.h"

namespace {

constexpr double kHostRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr double kSeconds = 6.0;
constexpr double kWarmUp = 0.5;
constexpr const char* kCase = "32 notes both layers rate0 q0";

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::vector<uint8_t> keys()
{
    std::vector<uint8_t> k;
    for (int i = 0; i < 16; ++i)
        k.push_back(uint8_t(48 + 2 * i));
    return k;
}

void* openLibrary(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(1);
    }
    return handle;
}

// Times `blocks` calls of render after the warm-up and prints the case line.
template <typename Render>
void measure(const std::string& name, Render&& render)
{
    const int warm = int(kWarmUp * kHostRate / kBlock);
    const int blocks = int(kSeconds * kHostRate / kBlock);
    std::vector<double> times;
    times.reserve(size_t(blocks));
    for (int i = 0; i < warm + blocks; ++i) {
        const double t0 = threadSeconds();
        render();
        const double t1 = threadSeconds();
        if (i >= warm)
            times.push_back(t1 - t0);
    }
    double total = 0.0;
    for (double s : times)
        total += s;
    std::sort(times.begin(), times.end());
    auto pct = [&](double p) { return 1000.0 * times[std::min(times.size() - 1, size_t(p * double(times.size() - 1) + 0.5))]; };
    std::printf("%s: %.1fx realtime p50=%.3f p99=%.3f max=%.3f\n", name.c_str(), blocks * kBlock / kHostRate / total,
                pct(0.50), pct(0.99), 1000.0 * times.back());
    std::fflush(stdout);
}

// The stand-in engine in front of the same library, as a CLAP-style front-end drives it.
void benchStandinChain(const std::string& product)
{
    using namespace ostinel;
    void* handle = openLibrary(product + "/OstinelEngine.so");
    const auto entry = reinterpret_cast<EntryFn>(dlsym(handle, kEntryName));
    EngineCreateInfo info;
    info.kindB = 2;
    info.callerIdentifier = callerIdentifier(CLAP);
    info.baseDir = product.c_str();
    info.secondConstant = kSecondCallerConstant;
    void* engine = nullptr;
    if (entry == nullptr || entry(nullptr, ENGINE_CREATE, &info, &engine, nullptr, 0, 0, 0, 0.0f) != 0) {
        std::fprintf(stderr, "the stand-in engine could not be created from %s\n", product.c_str());
        std::exit(1);
    }
    auto call = [&](int32_t op, void* p1, void* p2, int32_t i1, int32_t i2) {
        return entry(engine, op, p1, p2, nullptr, i1, i2, 0, 0.0f);
    };
    auto slot = [&](const char* name) {
        for (int32_t s = 0; s < kParameterSlots; ++s) {
            const ParameterInfo* p = nullptr;
            if (call(ENGINE_GET_PARAMETER_INFO, &p, nullptr, s, 0) == 0 && p != nullptr && std::strcmp(p->name, name) == 0)
                return s;
        }
        return -1;
    };
    call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, int32_t(kHostRate), kBlock);
    LatencyInfo latency;
    call(ENGINE_START, &latency, nullptr, 0, 0);

    auto buffer = std::make_unique<EngineEventBuffer>();
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    EngineProcessInfo process;
    process.version = 2;
    process.events = buffer.get();
    process.outputs = outs;
    process.frames = kBlock;
    auto add = [&](int32_t kind, int32_t id, float value) {
        EngineEvent& e = buffer->events[buffer->count++];
        e = EngineEvent{};
        e.kind = kind;
        e.id = id;
        e.value = value;
        e.noteId = kind == EVENT_PARAMETER_VALUE ? -1 : id;
    };
    buffer->count = 0;
    add(EVENT_PARAMETER_VALUE, slot("Rate Index"), 0.0f);
    add(EVENT_PARAMETER_VALUE, slot("Resampler Quality"), 0.0f);
    add(EVENT_PARAMETER_VALUE, slot("B: Layer On"), 1.0f);
    call(ENGINE_PROCESS_BLOCK_V2, &process, nullptr, 0, 0);
    buffer->count = 0;
    for (uint8_t k : keys())
        add(EVENT_NOTE_ON, k, 100.0f / 127.0f);
    call(ENGINE_PROCESS_BLOCK_V2, &process, nullptr, 0, 0);
    measure(std::string("stand-in chain, ") + kCase, [&] {
        buffer->count = 0;
        call(ENGINE_PROCESS_BLOCK_V2, &process, nullptr, 0, 0);
    });
    call(ENGINE_STOP, nullptr, nullptr, 0, 0);
    call(ENGINE_DESTROY, nullptr, nullptr, 0, 0);
    dlclose(handle);
}

}  // namespace

int main(int argc, char** argv)
{
    // Argument: an optional product folder (default: the build's).
    const std::string product = argc > 1 ? argv[1] : NUVA_PRODUCT_DIR;
    std::printf("48000 Hz, %d-frame blocks (%.3f ms each)\n", kBlock, 1000.0 * kBlock / kHostRate);
    benchStandinChain(product);
    return 0;
}
