// One engine instance: the engine plug-in library loaded from the product folder, one
// instrument instance created through its exports, the shared blocks the instrument
// works with, the host's 1024 parameter slots, and the audio path.
//
// Threads: the PROCESS opcodes run on the host's audio thread. They take the instrument
// only when it is free (try-acquire; a busy instrument gives a silent block whose events
// wait for the next block that renders) and neither allocate nor wait; what the
// instrument reported meanwhile goes to the host before they return. START, STOP and
// SET_AUDIO_SETTINGS may come from the audio thread too: they never wait off the creating
// thread (a busy instrument hears of a start or stop from whoever holds it when letting
// it go; a rate change is refused). Every other operation runs on a thread of the host
// that may wait; those that touch the instrument wait for the audio thread to leave it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostCallbacks.h"
#include "InstrumentHold.h"
#include "ProductFile.h"
#include "VNL/ParameterInfo.h"
#include "ostinel/OstinelABI.h"
#include "ostinel/TransportInfo.h"
#include "plugin/PluginSDK.h"

namespace standin {

// Results of ostinelOpcode.
enum Result : int32_t {
    kOk = 0,
    kErrHandle = 1,       // no, or no live, instance or editor
    kErrArgument = 2,     // a record or value out of its range
    kErrUnsupported = 3,  // an opcode or sub-id this engine does not serve
    kErrFailed = 4,       // the operation could not be carried out
};

inline constexpr const char* kEngineDetails = "Ostinel stand-in 1.0";
inline constexpr int32_t kEngineVersion = 1;
inline constexpr int32_t kHostSdkVersion = 2123;
inline constexpr int32_t kDefaultRate = 44100;
inline constexpr int32_t kDefaultBlock = 1024;
inline constexpr int32_t kMaxBlock = 8192;
inline constexpr size_t kMaxPathLength = 4095;
inline constexpr size_t kMaxChunkSize = 16u * 1024u * 1024u;

// Host ids of the instrument (its own id space of 1792).
inline constexpr int32_t kInstrumentIds = 1792;
inline constexpr int32_t kSettingBase = 256;   // six instance settings
inline constexpr int32_t kSettingCount = 6;
inline constexpr int32_t kSynthBase = 384;
inline constexpr int32_t kSynthEnd = 1280;
inline constexpr int32_t kAutomBase = 1280;

class PluginLibrary;
class Editor;

class Engine {
public:
    static constexpr uint32_t kMagic = 0x4F53454E;  // "OSEN"

    // The create record's base folder, product description and instrument; null with a
    // reason on failure.
    static std::unique_ptr<Engine> create(const ostinel::EngineCreateInfo* info, std::string& why);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* fromHandle(void* handle);

    // ---- Main thread ----
    // With mayWait false a change is refused (kErrFailed) while the instrument is busy:
    // SET_AUDIO_SETTINGS may come from the audio thread. SET_AUDIO_CONFIG comes from a
    // thread that may wait.
    int32_t setAudioSettings(int32_t rate, int32_t block, bool mayWait);
    int32_t setAudioConfig(const ostinel::EngineAudioConfig* config);
    // Any thread; never wait.
    int32_t start(bool offline, ostinel::LatencyInfo* latency);
    int32_t stop();
    int32_t getLatency(ostinel::LatencyInfo* latency) const;
    int32_t getParameterInfo(int32_t index, const ParameterInfo** out) const;
    int32_t getParameterName(int32_t index, const char** out) const;
    int32_t dispatch(int32_t id, void* record);
    int32_t getChunk(void** data, int32_t* size);
    int32_t setChunk(const void* data, int32_t size);
    int32_t loadStateFile(const char* path);
    HostCallbacks& host() { return m_host; }
    // Tells the host's log why an operation failed (main thread).
    void reportError(const std::string& text);
    // Delivers queued notifications and, while audio is stopped, hands waiting parameter
    // changes to the instrument. Does nothing off the thread that created the instance:
    // host callbacks are made on the host's main thread only.
    void serviceMainThread();
    bool onMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    // ---- Any thread (audio thread included) ----
    int32_t getParameter(int32_t index, float* out) const;
    int32_t setParameter(int32_t index, float value);

    // ---- Audio thread ----
    int32_t processMidi(const ostinel::EngineMidiEventBlock* events, float** outputs, int32_t frames);
    int32_t processBlock(const ostinel::EngineProcessInfo* info, int32_t version);

    // ---- Read-outs (editor, tests) ----
    const ProductFile& product() const { return m_product; }
    const std::string& baseDir() const { return m_baseDir; }
    int32_t lastNote() const { return m_lastNote.load(std::memory_order_relaxed); }
    // Name of the selected patch of layer 0 (A) or 1 (B), from the bank names.
    std::string layerPatchName(int layer);
    int32_t slotOfInstrumentId(int32_t id) const
    {
        return id >= 0 && id < kInstrumentIds ? m_idToSlot[static_cast<size_t>(id)] : -1;
    }
    int32_t sampleRate() const { return m_rate.load(std::memory_order_relaxed); }
    // Events lost because a block, or the events kept from skipped blocks, were full.
    uint64_t droppedEvents() const { return m_droppedEvents.load(std::memory_order_relaxed); }

    // Editors made for this instance; they are closed when it goes.
    void adoptEditor(Editor* editor) { m_editors.push_back(editor); }
    void forgetEditor(Editor* editor);
    int32_t maxFrames() const { return m_maxFrames.load(std::memory_order_relaxed); }

private:
    struct PluginHostBridge {
        intptr_t (*call)(PluginHostBridge* self, int32_t opcode, int64_t value, void* data);
        Engine* engine;
    };
    using PluginEvent = varnel::EnginePluginSDK::PluginEvent;

    Engine() = default;
    bool init(const std::string& baseDir, std::string& why);
    bool createInstrument(std::string& why);
    void buildParameterSlots();
    void registerSharedBlocks();
    static intptr_t pluginHostCall(PluginHostBridge* self, int32_t opcode, int64_t value, void* data);

    void pluginDispatch(int32_t opcode, void* data, int32_t* value);
    int32_t sharedBlock(uint8_t* block, uint64_t index, uint64_t mode, int32_t value);
    int32_t applyAudioConfig(int32_t rate, int32_t block);

    // Instrument ownership between the audio thread and the main thread. Whoever holds
    // the instrument tells it of the starts and stops asked for meanwhile.
    struct RunTeller {
        Engine* engine;
        void operator()(bool start) const;
    };
    bool tryAcquire() { return m_hold.tryAcquire(RunTeller{this}); }
    void acquire() { m_hold.acquire(RunTeller{this}); }
    void release() { m_hold.release(RunTeller{this}); }

    // Audio path. Events collected into m_events go to the instrument in blocks of at most
    // m_maxFrames frames. With post false, value changes update the slots silently. With
    // carry set, events go to m_carried instead: a block the audio thread could not render
    // keeps its events there for the next one, in the order a rendered block applies them
    // (its parameter values, then its events).
    void collectPendingParameters(bool carry);
    void addEvent(const PluginEvent& e, bool carry = false);
    // A parameter event for the slot: value, or with modulation the amount added to the
    // slot's value.
    void addParameter(size_t slot, float value, bool modulation, uint32_t offset, bool carry);
    void addMidi(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset, bool carry);
    void addEngineEvent(const ostinel::EngineEvent& e, int32_t frames, bool carry);
    void addMidiBlock(const ostinel::EngineMidiEventBlock* block, uint64_t count, int32_t frames, bool carry);
    void addEngineBuffer(const ostinel::EngineEventBuffer* buffer, uint64_t count, int32_t frames, bool carry);
    // Audio thread, instrument held: the kept events open the block, at its first frame.
    // Their parameter values are applied again now, after whatever held the instrument
    // (a state load); a slot that ends up different is reported to the host.
    void takeCarried();
    // Hands the host what the instrument reported; from the audio thread without locking
    // or waiting.
    void deliverReports(bool fromAudio);
    void setTransport(const ostinel::TransportInfo* transport);
    // One PROCESS block: rendered with addEvents(false)'s events when the instrument is
    // free, else kept with addEvents(true) for the next block and silent.
    template <typename AddEvents>
    int32_t runBlock(AddEvents&& addEvents, const ostinel::TransportInfo* transport, float** outputs, int32_t frames);
    void render(float** outputs, int32_t frames, bool post);
    // The parameters the instrument reported so far in one rendered block.
    using ReportedSlots = std::array<uint64_t, ostinel::kParameterSlots / 64>;
    void readOutgoing(bool post, ReportedSlots& reported);
    void silence(float** outputs, int32_t frames);
    // Main thread, instrument held: runs the collected events through a block without
    // frames.
    void flushEvents(bool post);

    uint32_t m_magic = kMagic;
    std::thread::id m_mainThread = std::this_thread::get_id();  // the creating thread
    std::string m_baseDir;
    ProductFile m_product;
    std::unique_ptr<PluginLibrary> m_library;
    PluginHostBridge m_bridge{&Engine::pluginHostCall, this};
    varnel::EnginePluginSDK::PluginRecord* m_record = nullptr;

    // Written with the instrument held; read by setAudioSettings before it takes it.
    std::atomic<int32_t> m_rate{kDefaultRate};
    std::atomic<int32_t> m_maxFrames{kDefaultBlock};
    InstrumentHold m_hold;

    // Parameter slots.
    std::vector<ParameterInfo> m_infos;  // kParameterSlots records, engine-owned
    std::array<int16_t, ostinel::kParameterSlots> m_slotToId{};
    std::array<int16_t, kInstrumentIds> m_idToSlot{};
    std::unique_ptr<std::atomic<float>[]> m_values;
    std::array<std::atomic<uint64_t>, ostinel::kParameterSlots / 64> m_pending{};
    // When each slot was last set (setParameter): pending values reach the instrument in
    // that order, as the host set them (a bank patch set after a field overrides it).
    std::array<std::atomic<uint64_t>, ostinel::kParameterSlots> m_setOrder{};
    std::atomic<uint64_t> m_lastSet{0};
    std::atomic<int32_t> m_lastNote{-1};

    // Event buffers (fixed at creation).
    std::vector<PluginEvent> m_events;  // capacity kMaxEngineEvents
    size_t m_eventCount = 0;
    // An event kept from a skipped block; a parameter event keeps its slot and the value
    // (or modulation amount) it came with, to be applied when it is replayed.
    struct CarriedEvent {
        enum Kind : uint8_t { Event, Value, Modulation };
        PluginEvent event;
        int32_t slot = -1;
        Kind kind = Event;
        float value = 0.0f;
    };
    std::vector<CarriedEvent> m_carried;  // capacity kMaxEngineEvents; audio thread only
    size_t m_carriedCount = 0;
    std::atomic<uint64_t> m_droppedEvents{0};
    std::unique_ptr<uint8_t[]> m_inList;
    std::unique_ptr<uint8_t[]> m_outList;
    varnel::EnginePluginSDK::PluginTransport m_transport{};

    // Shared blocks handed to the instrument; they live as long as the instance.
    std::vector<uint8_t> m_parameterBlock;
    std::vector<uint8_t> m_routingBlock;
    std::array<std::vector<uint8_t>, 17> m_textBlocks;
    std::array<std::vector<uint8_t>, 4> m_sysexBlocks;

    std::vector<uint8_t> m_chunk;  // the last GET_CHUNK answer
    std::vector<Editor*> m_editors;
    HostCallbacks m_host;
};

}  // namespace standin
