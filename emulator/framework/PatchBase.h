#pragma once

#include <cstdint>

namespace VSQ {

// Settings of one layer, owned by a patch.
class LayerRecord {
public:
    virtual ~LayerRecord() = default;

    enum Flags : uint32_t {
        IgnoreNotes = 1u << 0, // the layer ignores note and refresh calls
        GatedGain = 1u << 1,   // the voice gain is gated by the delayed start and the active flag
    };

    bool active = false;
    bool fixedFrequency = false;
    bool monoRetrigger = false;
    float delayStart = 0.0f;  // 0..100, hundredths of a second before a voice sounds
    float glideAmount = 0.0f; // 0..100; 0 switches glide off
    int64_t glideMode = 0;    // 0 exponential, 1 linear
    float commandValue10 = 0.0f;
    float amplitude = 1.0f;   // 0..1
    uint8_t amplitudeSteps = 15;
    uint8_t stepsMask = 15;   // 15 (4-bit steps) or 127 (7-bit steps)
    uint8_t keyLow = 0;
    uint8_t keyHigh = 127;
    uint8_t voiceCount = 0;
    int8_t transpose = 0;     // semitones
    int8_t detune = 0;        // cents
    int64_t sourceId = 0;     // id that note and voice calls carry to address this layer
    uint32_t flags = 0;
};

// A patch: up to 16 layer records, owned.
class PatchBase {
public:
    static constexpr int kMaxLayers = 16;

    PatchBase() = default;
    virtual ~PatchBase();

    PatchBase(const PatchBase&) = delete;
    PatchBase& operator=(const PatchBase&) = delete;

    LayerRecord* layers[kMaxLayers] = {};
};

} // namespace VSQ
