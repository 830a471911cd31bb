/*
 * Declares the command interface for per-layer settings and LayerManager, its implementation.
 * LayerManager also listens to parameter actions and runs as a quantum timer. Each of the kLayers
 * layers keeps a vector of voice states (gate gain, glide record, delay record, current values)
 * and five parameter action vectors, one for each modulatable voice value. Settings reach a layer
 * through setLayerParameter by layer and command number. Modulation arrives through
 * parameterModulated, and the voice events address layers by source id. The inline accessors give
 * read-only views of the key map and of each voice's records.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "quantum/QuantumTimer.h"
#include "framework/LayerHost.h"
#include "framework/ParameterAction.h"
#include "framework/PatchBase.h"

namespace VSQ {

// Command interface of the layer settings (k = 0..15 per layer).
class LayerManagerCommands {
public:
    virtual ~LayerManagerCommands() = default;
    virtual void setLayerParameter(uint64_t layer, uint16_t k, float value) = 0;
    virtual float getLayerParameter(uint64_t layer, uint16_t k) const = 0;
    virtual void listParameters(std::vector<ParameterInfo>& out) = 0;
};

// Two-layer manager: the 32 layer parameters, the key map of the active layers, delayed voice
// starts, glide and each layer voice's pitch offset and gain. Runs as a quantum timer 240 times
// per second.
class LayerManager : public LayerManagerCommands, public varnel::QuantumTimer, public ParameterActionListener {
public:
    static constexpr int kLayers = 2;
    static constexpr double kTicksPerSecond = 240.0;
    // 128 lies just past the 0..127 key range that keyMap_ covers, so it marks a glide record with
    // no previous key; GlideRecord::lastKey starts with it.
    static constexpr uint8_t kNoGlideKey = 128;

    // Layer settings by command number.
    enum Command : uint16_t {
        // The enumerators are the k values taken by setLayerParameter and getLayerParameter, 0
        // through 14.
        CmdActive = 0,
        CmdMonoRetrigger = 1,
        CmdKeyLow = 2,
        CmdKeyHigh = 3,
        CmdDelayStart = 4,
        CmdTranspose = 5,
        CmdDetune = 6,
        CmdAmplitude = 7,
        CmdFixedFrequency = 8,
        CmdRefreshPitch = 9,
        CmdValue10 = 10,
        CmdGlideAmount = 11,
        CmdGlideMode = 12,
        CmdVoiceCount = 13,
        CmdAmplitudeSteps = 14,
    };

    struct GlideRecord {
        float offset = 0.0f; // cents
        int64_t mode = 0;    // 0 exponential, 1 linear
        uint8_t lastKey = kNoGlideKey;
    };
    struct DelayRecord {
        float seconds = 0.0f;
        uint8_t pending = 0;
        uint8_t key = 0;
    };
    // Current (possibly modulated) values of one layer voice.
    struct VoiceValues {
        float detune = 0.0f;
        float transpose = 0.0f;
        float fixedFrequency = 0.0f;
        float amplitude = 1.0f;
        float amplitudeSteps = 15.0f;
    };

    explicit LayerManager(PatchBase* patch);
    ~LayerManager() override;

    LayerManager(const LayerManager&) = delete;
    LayerManager& operator=(const LayerManager&) = delete;

    void init(LayerHost* host, uint32_t options);

    void setLayerParameter(uint64_t layer, uint16_t k, float value) override;
    float getLayerParameter(uint64_t layer, uint16_t k) const override;
    void listParameters(std::vector<ParameterInfo>& out) override;
    void setLayerParameterNotify(uint64_t layer, uint16_t k, float value);

    ParameterActionVector* getParameterActions(std::string_view name, int& layer);
    void clearRoutes();

    void actionTriggered(uint64_t index, uint16_t parameterId, uint8_t on, uint8_t flag) override;
    void parameterModulated(float value, uint64_t index, uint16_t parameterId, bool modulated) override;
    int64_t tick(double quantaPerSecond) override;

    // Voice events, for every layer whose source id is `id` and that takes notes.
    void startLayerVoice(int64_t id, uint64_t voice, uint8_t key, uint8_t glideKey);
    void noteOnLayers(int64_t id, uint64_t voice, uint8_t key, bool retrigger, bool start, bool event);
    void voiceOff(int64_t id, uint64_t voice);
    void cancelDelays(int64_t id, uint64_t voice);
    void refreshPitch(int64_t id, uint64_t voice);
    void refreshGain(int64_t id, uint64_t voice);
    void resetGlide(int64_t id);
    void setGlideKey(int64_t id, uint64_t voice, uint64_t layer, uint8_t key);

    float getPitchCents(uint64_t layer, uint64_t voice) const;
    void getPitchRatio(uint64_t layer, uint64_t voice, float& frequency) const;
    bool isFixedFrequency(uint64_t layer, uint64_t voice) const;
    float getLayerGain(uint64_t layer, uint64_t voice) const;

    const uint8_t* keyMap() const { return keyMap_; }
    uint32_t capabilities() const { return capabilities_; }
    PatchBase* patch() const { return patch_; }
    // Only voiceCount checks its layer against kLayers, returning 0 past it. glide, delay,
    // gateGain and values index layers_ and voices unchecked, so callers must keep layer < kLayers
    // and voice < voiceCount(layer).
    uint64_t voiceCount(uint64_t layer) const { return layer < kLayers ? layers_[layer].voices.size() : 0; }
    const GlideRecord& glide(uint64_t layer, uint64_t voice) const { return layers_[layer].voices[voice].glide; }
    const DelayRecord& delay(uint64_t layer, uint64_t voice) const { return layers_[layer].voices[voice].delay; }
    float gateGain(uint64_t layer, uint64_t voice) const { return layers_[layer].voices[voice].gate; }
    const VoiceValues& values(uint64_t layer, uint64_t voice) const { return layers_[layer].voices[voice].values; }

private:
    // Everything kept per voice. The references the public accessors return point into the voices
    // vector, so they stay valid only while that vector is not resized.
    struct VoiceState {
        float gate = 0.0f;
        GlideRecord glide;
        DelayRecord delay;
        VoiceValues values;
    };
    struct LayerState {
        uint8_t triggered[2] = {0, 0};
        std::vector<VoiceState> voices;
        // One action vector per modulatable field of VoiceValues.
        ParameterActionVector detune, transpose, fixedFrequency, amplitude, amplitudeSteps;
    };

    LayerRecord* record(uint64_t layer) const;
    // Voices past the layer's count fall back to voice 0; -1 when the layer has no voices.
    int64_t voiceIndex(uint64_t layer, uint64_t voice) const;
    bool takesNotes(uint64_t layer, int64_t id) const;
    void rebuildKeyMap();
    void updatePitchAll(uint64_t layer);
    void updateGainAll(uint64_t layer);
    // True when any bit of capability is set in capabilities_, so a mask of several bits passes on
    // any one of them.
    bool has(uint32_t capability) const { return (capabilities_ & capability) != 0; }

    // One entry per key 0..127, all zero until filled.
    uint8_t keyMap_[128] = {};
    LayerState layers_[kLayers];
    PatchBase* patch_;
    // Null until init supplies the host.
    LayerHost* host_ = nullptr;
    uint32_t options_ = 0;
    uint32_t capabilities_ = 0;
    double carry_ = 0.0;
};

} // namespace VSQ
