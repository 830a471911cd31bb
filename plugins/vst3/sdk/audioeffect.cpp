/*
 * Implements the audio processor base. Buses are created into the component's lists, looked up by
 * index with a bounds check, and given speaker arrangements by the host. The process setup starts
 * from realtime, 32-bit, 1024-sample, 44.1 kHz values. Only a setup whose sample size
 * canProcessSampleSize accepts replaces it, and in this base that means 32-bit only. Buses have to
 * be added before setBusArrangements is called, because it refuses more arrangements than there
 * are buses.
 */
#include "audioeffect.h"

#include <utility>

namespace Steinberg::Vst {

AudioEffect::AudioEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

namespace {

// Builds the bus and gives the list the reference that construction produced; the false argument
// takes that reference over instead of adding one. The raw pointer returned stays valid while the
// list holds the bus.
template <typename BusT, typename... Args>
BusT* appendBus(BusList& list, Args&&... args)
{
    auto* bus = new BusT(std::forward<Args>(args)...);
    list.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

}  // namespace

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    return appendBus<AudioBus>(audioInputs, name, busType, flags, arr);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    return appendBus<AudioBus>(audioOutputs, name, busType, flags, arr);
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventInputs, name, busType, flags, channels);
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventOutputs, name, busType, flags, channels);
}

// Returns null for any index outside the list, so getBusArrangement and setBusArrangements can
// turn a bad host index into an error or a skip.
AudioBus* AudioEffect::getAudioInput(int32 index)
{
    if (index < 0 || index >= int32(audioInputs.size()))
        return nullptr;
    return FCast<AudioBus>(audioInputs.at(size_t(index)));
}

AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    if (index < 0 || index >= int32(audioOutputs.size()))
        return nullptr;
    return FCast<AudioBus>(audioOutputs.at(size_t(index)));
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                    SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    // More arrangements than buses is refused as a whole before any bus changes. Fewer
    // arrangements change only the first buses and leave the rest as they were.
    if (numIns > int32(audioInputs.size()) || numOuts > int32(audioOutputs.size()))
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i)
        if (auto* bus = getAudioInput(i))
            bus->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (auto* bus = getAudioOutput(i))
            bus->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    AudioBus* bus = dir == kInput ? getAudioInput(index) : getAudioOutput(index);
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

}  // namespace Steinberg::Vst
