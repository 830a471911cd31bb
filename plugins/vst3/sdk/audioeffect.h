// Base of an audio processor component: the component with its bus lists plus the
// IAudioProcessor defaults (32-bit samples, bus arrangements kept on the buses).
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstcomponent.h"

namespace Steinberg::Vst {

// A component that is also its own audio processor. DEFINE_INTERFACES adds IAudioProcessor to what
// Component's queryInterface answers, while reference counting stays with Component.
class AudioEffect : public Component, public IAudioProcessor
{
public:
    AudioEffect();

    // Each add call returns the new bus, which its list keeps alive, so the caller can keep
    // adjusting it.
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);

    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    // No latency and no tail are reported unless a subclass overrides these.
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
    // setProcessing and process both answer kNotImplemented here, so a subclass that renders audio
    // has to override process.
    tresult PLUGIN_API setProcessing(TBool /*state*/) override { return kNotImplemented; }
    tresult PLUGIN_API process(ProcessData& /*data*/) override { return kNotImplemented; }
    uint32 PLUGIN_API getTailSamples() override { return kNoTail; }

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(IAudioProcessor)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    // Holds the constructor's values until a setupProcessing is accepted, which replaces it whole.
    // Subclasses read the sample rate and block size from here.
    ProcessSetup processSetup;
};

}  // namespace Steinberg::Vst
