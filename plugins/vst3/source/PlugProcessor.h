// The VST3 audio processor: owns the engine instance of one plug-in instance and hands
// its holder to the edit controller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "EngineWrapper.h"
#include "RefusedValues.h"
#include "ValuesAtHost.h"
#include "audioeffect.h"
#include "ostinel/OstinelABI.h"

namespace nuva::vst3 {

class PlugProcessor : public Steinberg::Vst::AudioEffect,
                      public Steinberg::Vst::IProcessContextRequirements,
                      public varnel::LUMOWrapperHolder
{
public:
    // Events gathered during one process call; more are dropped at the gathering.
    static constexpr size_t kGatherCapacity = 2048;

    PlugProcessor();
    ~PlugProcessor() override;

    static Steinberg::FUnknown* createInstance(void* context);
    static int32_t hostOpcodeCallback(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user,
                                      float f);

    Steinberg::tresult receiveText(const char* text) override;
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                      Steinberg::int32 numIns,
                                                      Steinberg::Vst::SpeakerArrangement* outputs,
                                                      Steinberg::int32 numOuts) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return 0; }
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // What the host was handed and what is on its way: the controller reads it to know when
    // the host should show the plug-in's values.
    ValuesAtHost<kStampedParameters>& valuesAtHost() { return m_atHost; }

    OBJ_METHODS(PlugProcessor, AudioEffect)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Vst::IProcessContextRequirements)
    END_DEFINE_INTERFACES(AudioEffect)
    REFCOUNT_METHODS(AudioEffect)

private:
    void sendEngineHandle();
    Steinberg::tresult loadChunk(Steinberg::IBStream* stream, int64_t size);
    void copyProcessContext(const Steinberg::Vst::ProcessContext& context);
    void gather(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset);
    void sortGathered();
    // The engine's stereo output for this block: the host's first two channels, else the
    // scratch pair (null when the block does not fit it).
    float** renderTarget(Steinberg::Vst::ProcessData& data, bool& scratch);
    void copyScratchOut(Steinberg::Vst::ProcessData& data);
    // The parameter values the engine reported during this block's engine call, after
    // those kept from earlier blocks.
    void handOverBlockReports(Steinberg::Vst::IParameterChanges& changes);
    // One value into the host's output list; false when the list refuses it.
    bool offer(Steinberg::Vst::IParameterChanges& changes, int32_t index, float value, uint64_t stamp);
    // A value for a later list, newest per parameter.
    void keep(int32_t index, float value, uint64_t stamp);
    // A block without an output list: its values wait for a later block's list, and the
    // controller has the host read every value again.
    void keepBlockReports();
    void flushDeferredLog();
    void logLine(const char* text, int32_t level);

    // m_midiEvents: fixed storage so that the audio thread never allocates.
    std::array<ostinel::EngineMidiEvent, kGatherCapacity> m_midiEvents{};
    std::array<ostinel::EngineMidiEvent, kGatherCapacity> m_sortScratch{};
    size_t m_midiEventCount = 0;
    ostinel::EngineMidiEventBlock m_eventBlock{};
    uint64_t m_sampleRate = 44100;
    int64_t m_maxBlockSize = 2048;
    // The engine writes two channels whatever the host's bus holds: blocks whose bus has
    // fewer render here (made at setup, never on the audio thread).
    std::vector<float> m_scratch;
    float* m_scratchChannels[2] = {nullptr, nullptr};
    int32_t m_scratchFrames = 0;
    // Set on the audio thread, written to the log from the next main-thread call.
    std::atomic<uint32_t> m_tooManyEvents{0};
    // Reported values the host's output list refused, or that came in a block without
    // one: sent with the next blocks.
    RefusedValues<kStampedParameters> m_refused;
    ValuesAtHost<kStampedParameters> m_atHost;
    // Audio thread: per parameter, the last value that went between host and processor
    // (an output list's or the host's own) with its stamp.
    struct Handed {
        float value = 0.0f;
        uint64_t stamp = 0;
    };
    std::array<Handed, kStampedParameters> m_handed{};
};

}  // namespace nuva::vst3
