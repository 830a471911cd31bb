// Cost of the engine plug-in library as a host sees it: the library is loaded with dlopen
// and driven through its plug-in record at 48 kHz in 256-frame blocks. Each case prints
// the real-time factor (audio seconds per CPU second of this thread) and the per-block
// CPU time (p50, p99, max) against the block's duration. For the note cases a reference
// line renders the same notes through the instrument controller and chips alone, without
// the plug-in layer (rate conversion, filters, slicing, event routing).
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "EngineRecords.h"
#ifdef NUVA_PRODUCT_DIR
#include "ostinel/EngineEvents.h"
#include "wrapper/LUMOWrapper.h"
#endif
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/YM_EGS_OPS_CTRL.h"

namespace {

constexpr double kHostRate = 48000.0;
constexpr int32_t kBlock = 256;
const double kSeconds = bench::measureOr(6.0, 0.1);
const double kWarmUp = bench::measureOr(0.5, 0.02);
constexpr int32_t kLayerBOn = 384 + 128 + 64 + 38;  // host id of layer B's on switch
constexpr const char* kLayerBOnName = "B: Layer On";  // its name among the engine's slots

using plugin_test::audioConfig;
using plugin_test::Event;
using zuro::blockGet;
using zuro::blockPut;

Event parameter(int32_t id, float value, uint32_t offset) { return Event::parameter(id, value, offset); }
Event midi(uint8_t status, uint8_t d1, uint8_t d2, uint32_t offset) { return Event::midi(status, d1, d2, offset); }

enum class Load { Idle, ChordA, BothLayers, Dense };

struct Case {
    std::string name;
    Load load;
    int rateIndex;
    int quality;
};

std::vector<uint8_t> key16(int first) { std::vector<uint8_t> k; for (int i = 0; i < 16; ++i) k.push_back(uint8_t(first + 2 * i)); return k; }

struct Library {
    void* handle = nullptr;
    void* (*newInstance)(const char*, void*) = nullptr;
    void (*deleteInstance)(void*) = nullptr;
};

using Stats = bench::BlockStats;

// Times each block after the warm-up; render() renders one block, after() runs between blocks.
template <typename Render, typename After = void (*)()>
Stats timeBlocks(Render&& render, After&& after = [] {})
{
    const int warm = int(kWarmUp * kHostRate / kBlock);
    const int blocks = int(kSeconds * kHostRate / kBlock);
    std::vector<double> times = bench::timeBlocks(warm, blocks, render, after);
    return bench::summarise(times, blocks * kBlock / kHostRate);
}

// The whole plug-in, through the loaded library.
Stats runPlugin(const Library& lib, const Case& c)
{
    void* record = lib.newInstance("com.varnel.Emulator.NUVA", nullptr);
    if (record == nullptr) {
        std::fprintf(stderr, "newInstance failed\n");
        std::exit(1);
    }
    using Dispatcher = void (*)(void*, int32_t, void*, int32_t*);
    using Process = void (*)(void*, float**, int32_t, void*, void*, void*);
    const auto dispatch = blockGet<Dispatcher>(record, 4);
    const auto process = blockGet<Process>(record, 12);

    std::vector<uint8_t> config = audioConfig(kHostRate, kBlock);
    dispatch(record, 2, config.data(), nullptr);
    uint8_t prepare[40] = {};
    blockPut<int32_t>(prepare, 32, 2123);
    dispatch(record, 19, prepare, nullptr);

    std::vector<uint8_t> in(8 + 32 * 4096), out(8 + 32 * 4096);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    auto block = [&](const std::vector<Event>& events) {
        blockPut<uint64_t>(in.data(), 0, events.size());
        if (!events.empty())
            std::memcpy(in.data() + 8, events.data(), 32 * events.size());
        blockPut<uint64_t>(out.data(), 0, 0);
        process(record, outs, kBlock, in.data(), out.data(), nullptr);
    };

    std::vector<Event> setup = {parameter(256, float(c.rateIndex), 0), parameter(261, float(c.quality), 0)};
    if (c.load == Load::BothLayers)
        setup.push_back(parameter(kLayerBOn, 1.0f, 0));
    block(setup);
    std::vector<Event> notes;
    if (c.load != Load::Idle)
        for (uint8_t k : key16(48))
            notes.push_back(midi(0x90, k, 100, 0));
    block(notes);

    // The dense case's events of the next block are made between blocks, outside the timing.
    int blockIndex = 0;
    std::vector<Event> dense;
    const std::vector<Event> none;
    auto nextEvents = [&] {
        if (c.load != Load::Dense)
            return;
        dense.clear();
        for (int e = 0; e < 64; ++e) {
            const uint32_t at = uint32_t(4 * e);
            if (e % 2 == 0)
                dense.push_back(parameter(128, std::sin(0.01 * (blockIndex * 64 + e)) * 0.1f, at));
            else
                dense.push_back(midi(0xB0, 1, uint8_t((blockIndex + e) & 0x7F), at));
        }
    };
    nextEvents();
    const Stats stats = timeBlocks([&] { block(c.load == Load::Dense ? dense : none); },
                                   [&] {
                                       ++blockIndex;
                                       nextEvents();
                                   });
    lib.deleteInstance(record);
    return stats;
}

// The same notes through the controller and chips alone, at the render rate.
Stats runChipsAlone(const Case& c)
{
    std::vector<ChipEmu*> chips = {new YM_EGS_OPS_EMU(), new YM_EGS_OPS_EMU()};
    ChipControllerListener listener;
    auto ctrl = std::make_unique<YM_EGS_OPS_CTRL>(&chips, &listener);
    const double rates[3] = {589156.25, 9426500.0, 8200000.0};
    const double chipRate = rates[c.rateIndex];
    const double renderRate = chipRate / 12.0;
    for (ChipEmu* chip : chips)
        chip->resetChip(28672, 0, 2123);
    ctrl->setSampleRates(c.rateIndex, renderRate, chipRate);
    for (ChipEmu* chip : chips)
        chip->setChipParam(32, c.rateIndex == 0 ? 1.0f : 0.0f);
    ctrl->initInstrument();

    std::vector<int32_t> l(8192), r(8192);
    int32_t* bufs[2] = {l.data(), r.data()};
    double carry = 0.0;
    auto renderBlock = [&] {
        const double want = renderRate * kBlock / kHostRate + carry;
        const int n = int(want);
        carry = want - n;
        std::memset(l.data(), 0, sizeof(int32_t) * size_t(n));
        std::memset(r.data(), 0, sizeof(int32_t) * size_t(n));
        ctrl->renderEmulators(bufs, 2, n);
    };
    // The same sequence as the plug-in case: a block with the settings, then one with
    // the notes (the controller applies some settings while rendering, so the order
    // decides which operators sound).
    if (c.load == Load::BothLayers)
        ctrl->setParameter(uint32_t(kLayerBOn - 384), 1.0f);
    renderBlock();
    if (c.load != Load::Idle)
        for (uint8_t k : key16(48))
            ctrl->midiMessage(0x90, k, 100);
    renderBlock();

    const Stats stats = timeBlocks(renderBlock);
    ctrl.reset();
    for (ChipEmu* chip : chips)
        delete chip;
    return stats;
}

#ifdef NUVA_PRODUCT_DIR
// The same notes along a plug-in front-end's path: the engine wrapper drives the stand-in
// engine from the build's product folder, which drives the plug-in library. Settings go
// in as slot values, notes as 16-byte MIDI records of the version 1 process record.
Stats runChain(const Case& c)
{
    varnel::LUMOWrapper w(ostinel::callerIdentifier(ostinel::VST3));
    const std::string folder = NUVA_PRODUCT_DIR;
    std::string error;
    if (!w.loadEngine(int32_t(kHostRate), kBlock, 0, 2, error, (folder + "/OstinelEngine.so").c_str(), folder.c_str(),
                      "/NOCLUE")) {
        std::fprintf(stderr, "engine not loaded: %s\n", error.c_str());
        std::exit(1);
    }
    w.setAudioConfig(int64_t(kHostRate), kBlock, 0, 2);
    ostinel::LatencyInfo latency;
    w.startProcessing(int32_t(kHostRate), kBlock, false, &latency);

    auto slotNamed = [&](auto matches) {
        for (uint16_t s = 0; s < ostinel::kParameterSlots; ++s) {
            ParameterInfo* info = nullptr;
            if (w.getParameterInfo(s, &info) && info != nullptr && info->name != nullptr && matches(std::string(info->name)))
                return int32_t(s);
        }
        std::fprintf(stderr, "no such engine parameter\n");
        std::exit(1);
    };
    w.setParameter(uint16_t(slotNamed([](const std::string& n) { return n == "Rate Index"; })), false, float(c.rateIndex));
    w.setParameter(uint16_t(slotNamed([](const std::string& n) { return n == "Resampler Quality"; })), false, float(c.quality));
    if (c.load == Load::BothLayers)
        w.setParameter(uint16_t(slotNamed([](const std::string& n) { return n == kLayerBOnName; })), false, 1.0f);

    auto events = std::make_unique<ostinel::EngineMidiEventBlock>();
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    ostinel::TransportInfo transport;
    transport.update(int16_t(kBlock), 0, nullptr, 1, kHostRate);
    auto block = [&] {
        w.processBlock(nullptr, outs, events.get(), kBlock, &transport);
        events->count = 0;
    };
    block();
    if (c.load != Load::Idle)
        for (uint8_t k : key16(48)) {
            ostinel::EngineMidiEvent e;
            e.status = 0x90;
            e.data1 = k;
            e.data2 = 100;
            ostinel::appendMidiEvents(*events, &e, 1);
        }
    block();

    const Stats stats = timeBlocks(block);
    w.stopProcessing();
    return stats;
}
#endif

using bench::print;

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: an optional case filter (substring of the case name), an optional library path.
    const std::string filter = argc > 1 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : NUVA_PLUGIN_PATH;
    Library lib;
    lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    lib.newInstance = reinterpret_cast<void* (*)(const char*, void*)>(dlsym(lib.handle, "newInstance"));
    lib.deleteInstance = reinterpret_cast<void (*)(void*)>(dlsym(lib.handle, "deleteInstance"));
    if (lib.newInstance == nullptr || lib.deleteInstance == nullptr) {
        std::fprintf(stderr, "missing exports in %s\n", path);
        return 1;
    }
    std::printf("48000 Hz, %d-frame blocks (%.3f ms each)\n", kBlock, 1000.0 * kBlock / kHostRate);
    const struct {
        const char* name;
        Load load;
    } loads[] = {{"idle", Load::Idle},
                 {"chord16 layer A", Load::ChordA},
                 {"32 notes both layers", Load::BothLayers},
                 {"dense events 64/block", Load::Dense}};
    for (const auto& load : loads) {
        for (int index : {0, 1}) {
            for (int quality : {0, 10}) {
                const Case c{std::string(load.name) + " rate" + std::to_string(index) + " q" +
                                 std::to_string(quality),
                             load.load, index, quality};
                if (c.name.find(filter) != std::string::npos)
                    print(c.name, runPlugin(lib, c));
#ifdef NUVA_PRODUCT_DIR
                const std::string chain = "wrapper chain, " + c.name;
                if (load.load == Load::BothLayers && index == 0 && quality == 0 && chain.find(filter) != std::string::npos)
                    print(chain, runChain(c));
#endif
            }
            if (load.load == Load::ChordA || load.load == Load::BothLayers) {
                const Case c{std::string(load.name) + " rate" + std::to_string(index), load.load, index, 0};
                const std::string name = "chips alone, " + c.name;
                if (name.find(filter) != std::string::npos)
                    print(name, runChipsAlone(c));
            }
        }
    }
    dlclose(lib.handle);
    return 0;
}
