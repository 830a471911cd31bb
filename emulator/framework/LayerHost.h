#pragma once

#include <cstdint>

namespace VSQ {

// Owner side of the layer manager: plays the layer voices it is told about.
class LayerHost {
public:
    enum Capability : uint32_t {
        CapDetune = 1,
        CapTranspose = 2,
        CapAmplitude = 4,
        CapAmplitudeSteps = 8,
        CapFixedFrequency = 16,
        CapAll = 0xFFFFFFFFu,
    };

    virtual ~LayerHost() = default;
    virtual void updateVoicePitch(uint64_t voice, uint64_t layer) = 0;
    virtual void updateVoiceGain(uint64_t voice, uint64_t layer) = 0;
    virtual void beginVoice(uint64_t voice, uint64_t layer, uint8_t key) = 0;
    virtual void stopVoice(uint64_t voice, uint64_t layer) = 0;
    virtual void voiceNoteEvent(uint64_t voice, uint64_t layer) = 0;
    virtual void retriggerVoice(uint64_t voice, uint64_t layer, uint8_t key) = 0;
    virtual void keyMapChanged(const uint8_t* /*keyMap128*/) {}
    // A voice whose start was delayed (or not delayed at all) begins now.
    virtual void delayedStart(uint64_t voice, uint64_t layer, uint8_t key)
    {
        updateVoicePitch(voice, layer);
        updateVoiceGain(voice, layer);
        beginVoice(voice, layer, key);
    }
    virtual void layerActiveChanged(uint64_t /*layer*/, bool /*active*/) {}
    virtual uint32_t getCapabilities(uint64_t /*layer*/) { return CapAll; }
    // flag 1: the change came from modulation, 0: from a command.
    virtual void layerParameterChanged(uint64_t /*layer*/, uint16_t /*k*/, int /*flag*/) {}
};

} // namespace VSQ
