// A host of the stand-in engine for the tests: finds OstinelEngine.so and the product
// folder through the system-level configurations (inside a ProductSandbox), loads the
// engine with dlopen and drives one instance through ostinelOpcode, recording every host
// callback it receives.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProductSandbox.h"
#include "SignalMeasures.h"
#include "VNL/Config.h"
#include "VNL/ParameterInfo.h"
#include "ostinel/OstinelABI.h"
#include "ostinel/TransportInfo.h"

namespace standin_test {

using namespace ostinel;

// One host callback as received: the second pointer and the user pointer are not kept.
struct HostCall {
    uint32_t op;
    const void* p1;
    int32_t i1, i2, i3;
    float f;
};

// Records every call; answers 0. The engine calls from the audio thread and from the
// main thread: read calls once both are done.
struct RecordingHost {
    // Appended under lock; count reads without it, which is why calls are read only after both
    // engine threads are done.
    std::vector<HostCall> calls;
    std::mutex lock;

    // user carries the RecordingHost that registerHost placed in the record.
    static int32_t callback(int32_t op, void* p1, void*, int32_t i1, int32_t i2, int32_t i3, void* user, float f)
    {
        auto* self = static_cast<RecordingHost*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->calls.push_back(HostCall{uint32_t(op), p1, i1, i2, i3, f});
        return 0;
    }
    // Takes no lock; call it only when the engine no longer calls back.
    size_t count(uint32_t op) const
    {
        size_t n = 0;
        for (const HostCall& c : calls)
            n += c.op == op;
        return n;
    }
};

// The engine library as a front-end loads it.
class EngineLibrary {
public:
    explicit EngineLibrary(const std::string& path)
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here; RTLD_LOCAL
        // keeps the engine's symbols from later libraries. entry stays null when loading or lookup
        // fails, which withEngine checks.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            entry = reinterpret_cast<EntryFn>(dlsym(handle, kEntryName));
    }
    // EngineInstance keeps a reference and calls into the library from its destructor, so
    // instances must be destroyed before this.
    ~EngineLibrary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    // A copy would dlclose the same handle twice.
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // The paths the configurations give; false when either is missing.
    static bool configuredPaths(std::string& engine, std::string& baseDir)
    {
        // Both are read at the system level only; && stops at the first one missing.
        return varnel::getConfigString(nuva_test::kEngineConfigName, nuva_test::kEnginePathKey, engine,
                                       varnel::CONFIG_LEVEL_SYSTEM) &&
               varnel::getConfigString(nuva_test::kProductConfigName, nuva_test::kBaseDirKey, baseDir,
                                       varnel::CONFIG_LEVEL_SYSTEM);
    }

    // Forwards every argument to the entry point with the given instance handle; entry must not be
    // null.
    int32_t call(void* handle_, int32_t op, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                 int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f) const
    {
        return entry(handle_, op, p1, p2, p3, i1, i2, i3, f);
    }

    void* handle = nullptr;
    EntryFn entry = nullptr;
};

// One engine instance with the records a front-end keeps.
class EngineInstance {
public:
    // kind: the front-end kind in the caller identifier; SA passes the 32-byte record.
    EngineInstance(const EngineLibrary& lib, const std::string& baseDir, WrapperKind kind = CLAP)
        : lib(lib), base(baseDir)
    {
        EngineCreateInfo info;
        info.kindA = 0;
        info.kindB = 2;
        info.callerIdentifier = callerIdentifier(kind);
        info.baseDir = base.c_str();
        // The engine is handed only kStandaloneCreateInfoSize bytes of info; secondConstant and
        // secondPath are left unset on this path.
        if (kind == SA) {
            // Exactly 32 bytes, as the standalone allocates them.
            auto bytes = std::make_unique<uint8_t[]>(kStandaloneCreateInfoSize);
            std::memcpy(bytes.get(), &info, kStandaloneCreateInfoSize);
            // The engine writes the instance handle into engine; createResult keeps the return for
            // the tests.
            createResult = lib.call(nullptr, ENGINE_CREATE, bytes.get(), &engine);
        } else {
            info.secondConstant = kSecondCallerConstant;
            info.secondPath = "/NOCLUE";
            createResult = lib.call(nullptr, ENGINE_CREATE, &info, &engine);
        }
    }
    ~EngineInstance()
    {
        // Destroys only when creation produced a handle.
        if (engine != nullptr)
            lib.call(engine, ENGINE_DESTROY);
    }
    EngineInstance(const EngineInstance&) = delete;
    EngineInstance& operator=(const EngineInstance&) = delete;

    // The third pointer and third integer are always zero through this helper.
    int32_t call(int32_t op, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
                 float f = 0.0f)
    {
        return lib.call(engine, op, p1, p2, nullptr, i1, i2, 0, f);
    }
    // Registers the recording host with the engine; its callbacks then land in host.calls.
    int32_t registerHost(int32_t flags = kHostFlagsController)
    {
        HostCallbackRecord record;
        record.callback = &RecordingHost::callback;
        record.user = &host;
        record.flags = flags;
        return call(ENGINE_DISPATCH, &record, nullptr, DISPATCH_SET_HOST_CALLBACK_RECORD);
    }
    // Sets the rate and block size and starts processing.
    void start(int32_t rate, int32_t block)
    {
        // Settings go before START; an assertion failure returns at once, so rate and block are
        // stored only after both calls succeed.
        ASSERT_EQ(call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, rate, block), 0);
        LatencyInfo latency;
        ASSERT_EQ(call(ENGINE_START, &latency), 0);
        this->rate = rate;
        this->block = block;
    }
    const ParameterInfo* info(int32_t slot)
    {
        const ParameterInfo* p = nullptr;
        // The engine writes a pointer to its own record into p; a nonzero result gives null.
        return call(ENGINE_GET_PARAMETER_INFO, &p, nullptr, slot) == 0 ? p : nullptr;
    }
    // The slot whose record has this name; -1 when none.
    int32_t slotNamed(const std::string& name)
    {
        // Asks every slot up to kParameterSlots; the first record with the name wins.
        for (int32_t s = 0; s < kParameterSlots; ++s) {
            const ParameterInfo* p = info(s);
            if (p != nullptr && p->name != nullptr && name == p->name)
                return s;
        }
        return -1;
    }
    float get(int32_t slot)
    {
        // Sentinel: an engine that returns 0 without writing shows as -12345.
        float v = -12345.0f;
        EXPECT_EQ(call(ENGINE_GET_PARAMETER, &v, nullptr, slot), 0);
        return v;
    }
    // The slot travels in the first integer and the value in the float.
    int32_t set(int32_t slot, float v) { return call(ENGINE_SET_PARAMETER, nullptr, nullptr, slot, 0, v); }

    // One block through PROCESS_BLOCK_V2; output appended.
    int32_t blockV2(int32_t frames, const std::vector<EngineEvent>& events, std::vector<float>* left = nullptr,
                    std::vector<float>* right = nullptr, TransportInfo* transport = nullptr)
    {
        // Events past kMaxEngineEvents are dropped; the buffer is reused each block, so only count
        // entries count.
        buffer->count = static_cast<uint32_t>(std::min<size_t>(events.size(), kMaxEngineEvents));
        for (uint32_t i = 0; i < buffer->count; ++i)
            buffer->events[i] = events[i];
        return run(frames, 2, buffer.get(), left, right, transport);
    }
    // One block through PROCESS_BLOCK (version 1, 16-byte MIDI events).
    int32_t blockV1(int32_t frames, const std::vector<EngineMidiEvent>& events, std::vector<float>* left = nullptr,
                    std::vector<float>* right = nullptr, TransportInfo* transport = nullptr)
    {
        // Same cap for the MIDI block, with an int64 count.
        midi->count = static_cast<int64_t>(std::min<size_t>(events.size(), kMaxMidiEvents));
        for (int64_t i = 0; i < midi->count; ++i)
            midi->events[i] = events[size_t(i)];
        return run(frames, 1, midi.get(), left, right, transport);
    }
    // One block through PROCESS (the standalone's call).
    int32_t blockMidi(int32_t frames, const std::vector<EngineMidiEvent>& events, std::vector<float>* left = nullptr,
                      std::vector<float>* right = nullptr)
    {
        midi->count = static_cast<int64_t>(std::min<size_t>(events.size(), kMaxMidiEvents));
        for (int64_t i = 0; i < midi->count; ++i)
            midi->events[i] = events[size_t(i)];
        // Filled with 99 so frames the engine leaves unwritten stand out; at least one element so
        // data() is usable for zero frames.
        std::vector<float> l(size_t(std::max(frames, 1)), 99.0f), r(l.size(), 99.0f);
        float* outs[2] = {l.data(), r.data()};
        // PROCESS takes the MIDI block and the output pointers directly, frames in the first
        // integer, with no transport.
        const int32_t result = call(ENGINE_PROCESS, midi.get(), outs, frames);
        append(l, r, frames, left, right);
        return result;
    }
    // Renders seconds of audio in blocks of `block` frames (events in the first block).
    void play(double seconds, std::vector<float>& left, std::vector<float>& right,
              const std::vector<EngineEvent>& first = {})
    {
        // Blocks are whole: 1 s at 44100 in blocks of 256 runs 173 blocks, 44288 frames, so up to
        // block − 1 extra frames are rendered.
        const int64_t total = static_cast<int64_t>(seconds * rate);
        for (int64_t done = 0; done < total; done += block)
            ASSERT_EQ(blockV2(block, done == 0 ? first : std::vector<EngineEvent>{}, &left, &right), 0);
    }

    // The library must outlive the instance.
    const EngineLibrary& lib;
    std::string base;
    void* engine = nullptr;
    // -1 until ENGINE_CREATE returns.
    int32_t createResult = -1;
    // Defaults used by play until start replaces them.
    int32_t rate = 44100;
    int32_t block = 256;
    RecordingHost host;
    // Event buffers are allocated once per instance and refilled each block.
    std::unique_ptr<EngineEventBuffer> buffer = std::make_unique<EngineEventBuffer>();
    std::unique_ptr<EngineMidiEventBlock> midi = std::make_unique<EngineMidiEventBlock>();

private:
    int32_t run(int32_t frames, int32_t version, void* events, std::vector<float>* left, std::vector<float>* right,
                TransportInfo* transport)
    {
        // Same 99 fill as blockMidi, so unwritten frames stand out.
        std::vector<float> l(size_t(std::max(frames, 1)), 99.0f), r(l.size(), 99.0f);
        float* outs[2] = {l.data(), r.data()};
        EngineProcessInfo info;
        info.version = version;
        info.events = events;
        info.outputs = outs;
        info.transport = transport;
        info.frames = frames;
        // Version 1 selects PROCESS_BLOCK; any other value selects PROCESS_BLOCK_V2.
        const int32_t result = call(version == 1 ? ENGINE_PROCESS_BLOCK : ENGINE_PROCESS_BLOCK_V2, &info);
        append(l, r, frames, left, right);
        return result;
    }
    static void append(const std::vector<float>& l, const std::vector<float>& r, int32_t frames,
                       std::vector<float>* left, std::vector<float>* right)
    {
        // Copies the first frames samples only; zero frames appends nothing.
        if (left != nullptr)
            left->insert(left->end(), l.begin(), l.begin() + frames);
        if (right != nullptr)
            right->insert(right->end(), r.begin(), r.begin() + frames);
    }
};

inline EngineEvent noteOn(int key, float velocity, int32_t offset = 0, int16_t channel = 0)
{
    EngineEvent e;
    e.kind = EVENT_NOTE_ON;
    e.id = key;
    e.value = velocity;
    e.channel = channel;
    // noteId is the key, so a noteOff for the same key names the same note.
    e.noteId = key;
    e.sampleOffset = offset;
    return e;
}

inline EngineEvent noteOff(int key, int32_t offset = 0, int16_t channel = 0)
{
    // Reuses the note-on fields with velocity 0 and changes only the kind.
    EngineEvent e = noteOn(key, 0.0f, offset, channel);
    e.kind = EVENT_NOTE_OFF;
    return e;
}

inline EngineEvent parameterEvent(int32_t slot, float value, int32_t offset = 0)
{
    EngineEvent e;
    e.kind = EVENT_PARAMETER_VALUE;
    e.id = slot;
    e.value = value;
    // -1 ties the parameter change to no note.
    e.noteId = -1;
    e.sampleOffset = offset;
    return e;
}

inline EngineMidiEvent midiEvent(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset = 0)
{
    EngineMidiEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    return e;
}

using nuva_test::rms;

// Fundamental by upward zero crossings over [from, to).
inline double frequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    return nuva_test::zeroCrossingFrequency(x, from, to, rate);
}

inline double cents(double f, double reference)
{
    // 880 against 440 gives 1200; a frequency below the reference gives a negative value.
    return 1200.0 * std::log2(f / reference);
}

// Loads the engine the configurations name and hands it to the body.
inline void withEngine(const std::function<void(EngineLibrary&, const std::string& baseDir)>& body)
{
    // The configurations exist only inside the sandbox, so the paths are read and the library
    // loaded there; it is closed when body returns.
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [&] {
        std::string enginePath, baseDir;
        ASSERT_TRUE(EngineLibrary::configuredPaths(enginePath, baseDir));
        EngineLibrary lib(enginePath);
        // dlerror gives the loader's reason when dlopen or dlsym failed.
        ASSERT_NE(lib.entry, nullptr) << dlerror();
        body(lib, baseDir);
    });
}

}  // namespace standin_test
