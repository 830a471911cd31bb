// A modulation action: what a route from an automation slot ("STEPn") builds for one layer.
// It owns one voice modulator per synth voice (step voices for a step table, curve voices for
// a curve block) and gives them the slot's timing: step length from tempo, rate and speed or
// from the note pitch, loop settings, frame and delay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/AutomSlot.h"
#include "framework/ModActionVoice.h"
#include "framework/TimingProviders.h"

namespace VSQ {

class ModAction : public ModActionParent {
public:
    // Creates voiceCount voices by the block's type: step voices for BLOCK_MOD_DATA, curve
    // voices (bipolar or unipolar) for BLOCK_CURVE, none for any other type.
    ModAction(size_t voiceCount, void* block, bool bipolar);
    ~ModAction() override;
    ModAction(const ModAction&) = delete;
    ModAction& operator=(const ModAction&) = delete;

    // Length of one step of voice i in seconds.
    float stepDuration(uint64_t voice) override;
    ModVoiceSettings voiceSettings(uint64_t voice) override;
    const void* dataBlock() override { return block; }

    size_t voiceCount() const { return voices.size(); }
    // Voice i, or voice 0 when i is out of range; null only for an action without voices.
    ModActionVoice* voice(uint64_t i);
    void restartVoice(uint64_t i);
    void resetAll();
    // Jumps voice i to the step the song position lies in; returns the quanta left until the
    // next step boundary (0 before the bar start).
    int64_t syncStart(uint64_t i, double quantaPerSecond);
    void setGate(uint64_t i, uint8_t gate);
    void setActiveAll(uint8_t on);

    AutomSlotZone* zone = nullptr;
    AutomSlot* slot = nullptr;
    void* block = nullptr;  // shared block, not owned
    int64_t layer = -1;
    std::vector<std::unique_ptr<ModActionVoice>> voices;
    SyncProvider* syncProvider = nullptr;
    PitchProvider* pitchProvider = nullptr;

private:
    uint64_t voiceSlot(uint64_t i) const { return i < voices.size() ? i : 0; }
    float tempo(bool host);
};

}  // namespace VSQ
