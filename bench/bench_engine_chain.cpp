// Cost of the hosting-engine chain against the engine plug-in library alone, on the same
// notes: 16 keys on both layers (32 voices) at 48 kHz in 256-frame blocks, rate index 0,
// resampler quality 0. The cases render side by side, one block each in turn, so that a
// busy machine slows them alike. Each prints the real-time factor (audio seconds per CPU
// second of this thread) and the per-block CPU time (p50, p99, max in ms).
//   plug-in alone:  VarnelNUVAEmu.so from the product folder, driven through its record
//   stand-in chain: OstinelEngine.so from the product folder, PROCESS_BLOCK_V2
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "VNL/ParameterInfo.h"
#include "ostinel/OstinelABI.h"
#include "plugin/PluginSDK.h"

namespace {

constexpr double kHostRate = 48000.0;
constexpr int32_t kBlock = 256;
const double kSeconds = bench::measureOr(6.0, 0.1);
const double kWarmUp = bench::measureOr(0.5, 0.02);
constexpr const char* kCase = "32 notes both layers rate0 q0";
constexpr int32_t kLayerBOn = 384 + 128 + 64 + 38;  // the instrument's id of layer B's on switch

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

// One way of rendering the case: set up with the notes sounding, then one block per call.
struct Chain {
    std::string name;
    std::function<void()> block;
    std::function<void()> close;
    std::vector<double> times;
};

// The engine plug-in library alone, through its plug-in record.
Chain pluginAlone(const std::string& product)
{
    using namespace varnel::EnginePluginSDK;
    void* handle = openLibrary(product + "/VarnelNUVAEmu.so");
    auto create = reinterpret_cast<PluginRecord* (*)(const char*, void*)>(dlsym(handle, "newInstance"));
    auto destroy = reinterpret_cast<void (*)(PluginRecord*)>(dlsym(handle, "deleteInstance"));
    PluginRecord* record = create("com.varnel.Emulator.NUVA", nullptr);
    PluginAudioConfig config;
    config.sampleRate = kHostRate;
    config.sampleRateInt = int32_t(kHostRate);
    config.invSampleRate = 1.0 / kHostRate;
    config.blockSize = kBlock;
    config.blockDuration = kBlock / kHostRate;
    config.invBlockSize = 1.0 / kBlock;
    record->dispatcher(record, PLUGIN_SET_AUDIO_CONFIG, &config, nullptr);
    PrepareRequest prepare{};
    prepare.hostVersion = 2123;
    record->dispatcher(record, PLUGIN_PREPARE_EX, &prepare, nullptr);

    struct State {
        std::vector<uint8_t> in = std::vector<uint8_t>(8 + 32 * 2048), out = std::vector<uint8_t>(8 + 32 * 2048);
        std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    };
    auto s = std::make_shared<State>();
    auto run = [s, record](const std::vector<PluginEvent>& events) {
        const uint64_t n = events.size(), zero = 0;
        std::memcpy(s->in.data(), &n, 8);
        std::memcpy(s->in.data() + 8, events.data(), sizeof(PluginEvent) * n);
        std::memcpy(s->out.data(), &zero, 8);
        float* outs[2] = {s->left.data(), s->right.data()};
        record->process(record, outs, kBlock, reinterpret_cast<PluginEventList*>(s->in.data()),
                        reinterpret_cast<PluginEventList*>(s->out.data()), nullptr);
    };
    auto parameter = [](int32_t id, float value) {
        PluginEvent e;
        e.kind = 176;
        e.id = id;
        e.value = value;
        e.marker = INFINITY;
        return e;
    };
    run({parameter(256, 0.0f), parameter(261, 0.0f), parameter(kLayerBOn, 1.0f)});
    std::vector<PluginEvent> notes;
    for (uint8_t k : keys()) {
        PluginEvent e;
        e.midi[0] = 0x90;
        e.midi[1] = k;
        e.midi[2] = 100;
        e.midiFlags = 1;
        notes.push_back(e);
    }
    run(notes);
    return {std::string("plug-in alone, ") + kCase, [run] { run({}); },
            [handle, destroy, record] {
                destroy(record);
                dlclose(handle);
            },
            {}};
}

// The stand-in engine in front of the same library, as a CLAP-style front-end drives it.
Chain standinChain(const std::string& product)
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
    auto call = [entry, engine](int32_t op, void* p1, int32_t i1, int32_t i2) {
        return entry(engine, op, p1, nullptr, nullptr, i1, i2, 0, 0.0f);
    };
    auto slot = [&](const char* name) {
        for (int32_t s = 0; s < kParameterSlots; ++s) {
            const ParameterInfo* p = nullptr;
            if (call(ENGINE_GET_PARAMETER_INFO, &p, s, 0) == 0 && p != nullptr && std::strcmp(p->name, name) == 0)
                return s;
        }
        return -1;
    };
    call(ENGINE_SET_AUDIO_SETTINGS, nullptr, int32_t(kHostRate), kBlock);
    LatencyInfo latency;
    call(ENGINE_START, &latency, 0, 0);

    struct State {
        EngineEventBuffer buffer;
        std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
        float* outs[2] = {nullptr, nullptr};
        EngineProcessInfo process;
    };
    auto s = std::make_shared<State>();
    s->outs[0] = s->left.data();
    s->outs[1] = s->right.data();
    s->process.version = 2;
    s->process.events = &s->buffer;
    s->process.outputs = s->outs;
    s->process.frames = kBlock;
    auto add = [s](int32_t kind, int32_t id, float value) {
        EngineEvent& e = s->buffer.events[s->buffer.count++];
        e = EngineEvent{};
        e.kind = kind;
        e.id = id;
        e.value = value;
        e.noteId = kind == EVENT_PARAMETER_VALUE ? -1 : id;
    };
    add(EVENT_PARAMETER_VALUE, slot("Rate Index"), 0.0f);
    add(EVENT_PARAMETER_VALUE, slot("Resampler Quality"), 0.0f);
    add(EVENT_PARAMETER_VALUE, slot("B: Layer On"), 1.0f);
    call(ENGINE_PROCESS_BLOCK_V2, &s->process, 0, 0);
    s->buffer.count = 0;
    for (uint8_t k : keys())
        add(EVENT_NOTE_ON, k, 100.0f / 127.0f);
    call(ENGINE_PROCESS_BLOCK_V2, &s->process, 0, 0);
    return {std::string("stand-in chain, ") + kCase,
            [s, call] {
                s->buffer.count = 0;
                call(ENGINE_PROCESS_BLOCK_V2, &s->process, 0, 0);
            },
            [call, handle] {
                call(ENGINE_STOP, nullptr, 0, 0);
                call(ENGINE_DESTROY, nullptr, 0, 0);
                dlclose(handle);
            },
            {}};
}

void print(Chain& c, int blocks)
{
    bench::print(c.name, bench::summarise(c.times, blocks * kBlock / kHostRate));
}

}  // namespace

int main(int argc, char** argv)
{
    // Argument: an optional product folder (default: the build's).
    const std::string product = argc > 1 ? argv[1] : NUVA_PRODUCT_DIR;
    std::printf("48000 Hz, %d-frame blocks (%.3f ms each)\n", kBlock, 1000.0 * kBlock / kHostRate);
    std::vector<Chain> chains;
    chains.push_back(pluginAlone(product));
    chains.push_back(standinChain(product));
    const int warm = int(kWarmUp * kHostRate / kBlock);
    const int blocks = int(kSeconds * kHostRate / kBlock);
    for (int i = 0; i < warm + blocks; ++i) {
        for (Chain& c : chains) {
            const double t0 = bench::threadSeconds();
            c.block();
            const double t1 = bench::threadSeconds();
            if (i >= warm)
                c.times.push_back(t1 - t0);
        }
    }
    for (Chain& c : chains) {
        print(c, blocks);
        c.close();
    }
    return 0;
}
