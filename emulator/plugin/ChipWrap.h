// The chip host: one instrument instance of the engine plug-in library. It owns the chip
// emulators and their controller, renders them at the chips' own rate, brings the audio to
// the host rate through the repackager and resampler, filters it, routes the engine's
// events and parameters, and turns the controller's reports into outgoing events, shared
// block updates and host calls.
//
// Threads: process runs on the engine's audio thread and only try-locks "ChipWrapMutex";
// MIDI input, master settings 2, 3 and 7 and the shared-block handlers (but the canvas)
// wait for it. prepare, the table operations and the file operations take no lock; the
// engine does not call them during process.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "VNL/Threads.h"
#include "chip/ChipEmu.h"
#include "controller/CanvasRecord.h"
#include "controller/ChipControllerListener.h"
#include "plugin/Filter.h"
#include "plugin/PluginSDK.h"
#include "plugin/Repackager.h"
#include "plugin/SharedBlocks.h"
#include "plugin/SpeexProvider.h"

class ChipController;

namespace VSQ {
class SynthBase;
class SynthParams;
class MasterSettingsListener;
}  // namespace VSQ

namespace varnel {
class VNGFile;
}

namespace zuro {

using varnel::EnginePluginSDK::PluginEvent;
using varnel::EnginePluginSDK::PluginEventList;
using varnel::EnginePluginSDK::PluginTransport;

// Host parameter ids of one instance.
inline constexpr int32_t kHostParameterCount = 1792;
inline constexpr int32_t kPitchBendId = 128;
inline constexpr int32_t kWrapperSettingBase = 256;
inline constexpr int32_t kRenderRateId = 262;  // output only
// Wrapper settings: host id kWrapperSettingBase + setting.
enum WrapperSetting : int32_t {
    kSettingRateIndex = 0,
    kSettingHighPass = 1,
    kSettingLowPass = 2,
    kSettingFineTune = 3,
    kSettingFilterMode = 4,
    kSettingResamplerQuality = 5,
};
static_assert(kRenderRateId == kWrapperSettingBase + 6);
inline constexpr int32_t kSynthParameterBase = 384;
inline constexpr int32_t kSynthParameterEnd = 1280;
inline constexpr int32_t kAutomSlotBase = 1280;
inline constexpr int32_t kAutomSlotCount = 15;
inline constexpr uint64_t kMaxEvents = 2048;
inline constexpr int kMaxOutputs = 4;

// One piece of a block: frames to render, or an event at its rounded offset.
struct Slice {
    int32_t kind = 0;  // kRender or kEvent
    PluginEvent event;
    uint64_t frames = 0;

    static constexpr int32_t kRender = 0;
    static constexpr int32_t kEvent = 1;
};

// The offset rounded down to a multiple of `rounding` (0 and 1: unchanged).
uint64_t roundedOffset(uint32_t offset, uint32_t rounding);

// Walks a block of `frames` frames cut at the events (offsets rounded down to multiples of
// `rounding`): onRender(frames) for each gap, in pieces at most `maxFrames` long, and
// onEvent(event, roundedOffset) for each event. Events out of order or beyond the block
// make the whole block nothing (false, no call at all); the check comes first, so an
// offset far past the end costs no more than an ordinary block. Allocates nothing.
template <typename OnRender, typename OnEvent>
bool walkBlock(const PluginEvent* events, uint64_t count, uint64_t frames, uint32_t rounding, uint64_t maxFrames,
               OnRender&& onRender, OnEvent&& onEvent)
{
    if (maxFrames == 0)
        return false;
    uint64_t p = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t o = roundedOffset(events[i].sampleOffset, rounding);
        if (o < p || o > frames)
            return false;
        p = o;
    }
    auto renderGap = [&](uint64_t gap) {
        for (; gap > maxFrames; gap -= maxFrames)
            onRender(maxFrames);
        if (gap > 0)
            onRender(gap);
    };
    p = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t o = roundedOffset(events[i].sampleOffset, rounding);
        renderGap(o - p);
        onEvent(events[i], o);
        p = o;
    }
    renderGap(frames - p);
    return true;
}

// walkBlock's pieces as a list (empty for a block that renders nothing).
void sliceBlockAtEvents(const std::vector<PluginEvent>& events, std::vector<Slice>& slices, uint64_t frames,
                        uint32_t rounding, uint64_t maxFrames);

// The path at `path` when it ends within `room` bytes (at most room - 1 characters); empty
// otherwise, without reading past the room.
std::string boundedPath(const char* path, size_t room = kFilePathMax + 1);

// Holds the lock for one scope, so an exception thrown under it cannot leave it taken.
class LockHold {
public:
    enum Mode { kTry, kWait };
    LockHold(varnel::Mutex& lock, Mode mode) : m_lock(lock), m_held(mode == kTry ? lock.tryLock() : lock.lock()) {}
    ~LockHold()
    {
        if (m_held)
            m_lock.unlock();
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    bool held() const { return m_held; }

private:
    varnel::Mutex& m_lock;
    bool m_held;
};

class ChipWrap : public varnel::EnginePluginSDK::InstrumentPlugin,
                 public SRCSubRenderer<float>,
                 public ChipControllerListener,
                 public PixelCanvasListener {
public:
    // Frames of one render call of the repackager: room for a 256-frame slice at the fastest
    // chip rate with the widest fine tune, against hosts down to 8 kHz. Larger requests are
    // served in several calls, so no host rate or block size overruns it.
    static constexpr uint32_t kRenderCapacity = 28672;
    static constexpr double kMaxFineTuneCents = 100.0;
    static constexpr uint32_t kSliceFrames = 256;
    static constexpr uint32_t kEventRounding = 4;

    ChipWrap(varnel::EnginePluginSDK::PluginHostCallback* host, const std::string& model);
    ~ChipWrap() override;

    // ---- SDK operations (the dispatcher's and the process trampoline's) ----
    // Engine thread, never during process.
    bool prepare(uint64_t a, uint64_t b, int32_t hostVersion) override;
    // Engine thread, never during process.
    void startProcessing() override;
    // Engine thread, never during process.
    void stopProcessing() override;
    // Engine thread, never during process.
    void setAudioConfig(const varnel::EnginePluginSDK::PluginAudioConfig* config) override;
    // Any thread; the table is fixed after prepare.
    const void* getParameterTable(uint64_t* count) override;
    // Any thread; reads constants only.
    void supportsChannelCount(const varnel::EnginePluginSDK::ChannelQuery* query, int32_t* answer) override;
    // Engine thread, never during process.
    void getParameterValues(void* destination) override;
    // Audio thread only: try-locks, allocates nothing, waits for nothing.
    void process(float** outputs, int32_t frames, PluginEventList* in, PluginEventList* out,
                 PluginTransport* transport) override;
    // Any thread but the audio thread; waits for the lock (the canvas takes none).
    int32_t handleSharedBlock(varnel::EnginePluginSDK::SharedBlockRequest* request) override;
    // Any thread but the audio thread; waits for the lock.
    void midiEvent(const varnel::EnginePluginSDK::PluginMidiMessage* message) override;
    // Engine thread, never during process.
    void forward1() override;
    // Engine thread, never during process.
    void forward2() override;
    // Engine thread, never during process.
    void setDirectory(const char* path) override;
    // Engine thread, never during process.
    bool loadFile(int64_t index, const char* path) override;
    // Engine thread, never during process.
    int saveFile(int64_t index, const char* path) override;
    // Any thread but the audio thread; settings 2, 3 and 7 wait for the lock.
    void masterSetting(const varnel::EnginePluginSDK::MasterSettingMessage* message) override;

    // ---- Chip-rate render callback of the repackager ----
    void render(float** channels, uint32_t frames) override;

    // ---- Controller reports ----
    void parameterChanged(uint16_t id, int32_t kind, float value) override;
    void automSlotParameterChanged(int32_t slot, uint16_t id, int32_t kind, float value) override;
    void writeTextBlockTree(const char* text, int32_t key) override;
    void sendEightEntries(const uint8_t* table) override;
    void sharedBlockChanged(void* block, int32_t a, int32_t b) override;
    void notifyHost(HookRecord* record) override;
    void canvasChanged() override;

    void wrapperParameterChanged(int32_t n, float value);
    void parameterChanged1024(int32_t group, int32_t index, int32_t type, float value);
    void parameterChanged512(int32_t group, int32_t index, int32_t type, float value);
    void queueEvent(int16_t tag, int32_t kind, int32_t id, float value);
    void idPairChanged(int64_t first, int64_t second);
    void writeTextBlock1(const char* text) { writeTextBlock(0, text); }
    void writeTextBlock2(const char* text) { writeTextBlock(1, text); }
    void setTextBlock(const char* text);
    void setChannelGain(int32_t channel, int32_t n);
    void setLowPassCutoff(int32_t channel, double hz);
    void setHighPassCutoff(int32_t channel, double hz);
    // Combined id: chip = id / 16, parameter = id % 16.
    void setChipParameter(uint32_t id, float value);
    // A notification keyed directly by host id (kept to 16 bits): 0 queues an outgoing
    // parameter event, 1 stores a changed value in the parameter block and tells the host,
    // 2 marks the id changed in the block; other types do nothing.
    void notify(uint32_t hostId, int32_t type, float value);

    // ---- Settings ----
    void setWrapperParameter(int32_t setting, double value);
    void updateRates(bool force);

    // ---- Read-outs for the owner and tests ----
    ChipController* controller() const { return m_controller; }
    VSQ::SynthBase* synth() const { return m_synth; }
    double renderRate() const { return m_renderRate; }
    int64_t rateIndex() const { return m_rateIndex; }
    int32_t resamplerQuality() const { return m_resamplerQuality; }
    double fineTune() const { return m_fineTune; }
    int64_t filterMode() const { return m_filterMode; }
    float gain(int channel) const { return m_gains[channel & 3]; }
    const LPFilter& lowPass(int channel) const { return m_lowPass[channel & 3]; }
    const DX7Filter& outputFilter(int channel) const { return m_outputFilter[channel & 3]; }
    const DX7DCBlocker& dcBlocker(int channel) const { return m_dcBlocker[channel & 3]; }
    const HPFilter& highPass(int channel) const { return m_highPass[channel & 3]; }
    const SpeexProvider* provider() const { return m_provider.get(); }
    const std::vector<PluginEvent>& pendingOutgoing() const { return m_outgoing; }
    // Outgoing and deferred events dropped because their fixed-size lists were full.
    uint64_t droppedEvents() const { return m_droppedEvents; }
    const uint8_t* entriesRecord() const { return m_entries.data(); }
    uint8_t* parameterBlock() const { return m_parameterBlock; }
    int32_t outputCount() const { return m_outputs; }

private:
    struct ValueSnapshot {
        uint64_t count;
        PluginEvent events[kMaxEvents];
    };
    static_assert(sizeof(ValueSnapshot) == 65544);

    void fillParameterTable();
    void writeTextBlock(uint64_t index, const char* text);
    void processLocked(float** outputs, int32_t frames, PluginEventList* in, PluginEventList* out,
                       PluginTransport* transport);
    void routeEvent(const PluginEvent& event, int32_t frames, const PluginTransport* transport);
    // Into the fixed-capacity outgoing list. A parameter report (report set) that finds it
    // full, or finds only the room the block's echoes still to come need, is kept for a later
    // block, newest value per id; one that finds room makes a kept value of its id old. An
    // echo of the engine's own event takes room held for it; beyond the list's capacity
    // (more events in than it holds) it is dropped and counted.
    void pushOutgoing(const PluginEvent& event, bool report);
    // Before a block routes `echoes` events: room for their echoes, made by keeping the
    // newest reports queued since the last block when the list has too little.
    void holdRoomForEchoes(uint64_t echoes);
    // Keeps a report that found no room, in place of what its id kept before (the caller
    // makes sure that was older); false for an id no list could carry.
    bool keep(const PluginEvent& report);
    // id within the host parameters.
    bool isKept(int32_t id) const;
    // A value for the id came from the engine or a newer report: a kept one is old.
    void forgetKept(int32_t id);
    // At a block's end, after everything the block routed and reported: the kept values, all
    // still the newest of their parameters, close the list while it has room.
    void handOverKept();
    void runDcBlockers(float** outputs, int32_t frames);
    double hostRate() const { return m_record.config.sampleRate; }
    void clearParameterBlock();

    int32_t blockParameters(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockRouting(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockSysex(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockModData(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockCurve(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockText(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockCanvas(varnel::EnginePluginSDK::SharedBlockRequest& request);
    int32_t blockFile(varnel::EnginePluginSDK::SharedBlockRequest& request);

    std::vector<uint8_t> m_entries;
    std::unique_ptr<SpeexProvider> m_provider;
    std::unique_ptr<Repackager<float>> m_repackager;
    std::string m_model;
    int32_t m_resamplerQuality = 0;
    int64_t m_filterMode = 0;
    int64_t m_rateIndex = 0;
    double m_lastChipRate = -1.0;
    double m_fineTune = 0.0;
    double m_renderRate = 0.0;
    double m_lastHostRate = 0.0;
    std::vector<ChipEmu*> m_chips;
    int32_t m_hostVersion = 0;
    const ChipInfo* m_chipInfo = nullptr;
    ChipController* m_controller = nullptr;
    std::unique_ptr<varnel::VNGFile> m_currentFile;
    VSQ::MasterSettingsListener* m_master = nullptr;
    VSQ::SynthParams* m_synthParams = nullptr;
    VSQ::SynthBase* m_synth = nullptr;
    bool m_prepared = false;
    int32_t m_outputs = 0;
    float m_gains[kMaxOutputs] = {};
    LPFilter m_lowPass[kMaxOutputs];
    DX7Filter m_outputFilter[kMaxOutputs];
    DX7DCBlocker m_dcBlocker[kMaxOutputs];
    HPFilter m_highPass[kMaxOutputs];  // tuned, not on the signal path
    varnel::Mutex m_lock{"ChipWrapMutex"};
    std::unique_ptr<ValueSnapshot> m_snapshot;
    std::vector<ParameterInfo> m_table;
    std::map<uint64_t, uint8_t*> m_textBlocks;
    // These hold at most kMaxEvents, reserved at construction: the audio thread never grows them.
    std::vector<PluginEvent> m_outgoing;
    std::vector<PluginEvent> m_deferredMidi;
    uint64_t m_droppedEvents = 0;
    // Reports that found the outgoing list full, newest per id: the engine would otherwise
    // keep an old value (a burst of program changes reports more than one list holds). Only
    // a value nothing has said anything newer of since stays kept. Touched, like
    // m_outgoing, only by whoever holds the lock or by operations never run during process.
    std::array<float, size_t(kHostParameterCount)> m_keptValue{};
    std::array<uint64_t, size_t(kHostParameterCount) / 64> m_kept{};
    // Room in m_outgoing held for the echoes the running block has still to route: the
    // engine learns from an echo that its own value came after what the instrument reported
    // before it, so an echo never gives way to a report.
    uint64_t m_echoRoom = 0;
    std::vector<int32_t> m_renderScratch[kMaxOutputs];
    uint8_t* m_canvasBlock = nullptr;
    uint8_t* m_parameterBlock = nullptr;
    uint8_t* m_routingBlock = nullptr;
    CanvasRecord m_canvas;
};

}  // namespace zuro
