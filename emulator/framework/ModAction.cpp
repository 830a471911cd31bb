/*
 * Builds and drives the voices of one modulation action. The constructor picks step or curve
 * voices by the data block's type and links each voice back to the action. The action then answers
 * the voices' queries for step length and loop settings from the slot, its zone and the timing
 * providers. The other methods pass restart, reset, gate and active changes to one voice or to
 * all.
 */
#include "framework/ModAction.h"

#include <cmath>

#include "framework/ModDataBlock.h"
#include "framework/NumericCast.h"

namespace VSQ {

namespace {
// Without a transport the actions run at the default host tempo.
constexpr float kDefaultTempo = 120.0f;
}  // namespace

ModAction::ModAction(size_t voiceCount, void* dataBlock, bool bipolar) : block(dataBlock) {
    // A null block counts as type 0, so it leaves the action without voices, as any other type
    // does, and voice() then returns null.
    const int32_t type = block ? blockType(block) : 0;
    if (type != BLOCK_MOD_DATA && type != BLOCK_CURVE) return;
    voices.reserve(voiceCount);
    for (size_t i = 0; i < voiceCount; ++i) {
        std::unique_ptr<ModActionVoice> v;
        if (type == BLOCK_MOD_DATA)
            v = std::make_unique<StepActionVoice>();
        else
            v = std::make_unique<CurveActionVoice>(bipolar ? kRangeBipolar : kRangeUnipolar);
        v->action = this;
        v->voiceIndex = i;
        voices.push_back(std::move(v));
    }
}

ModAction::~ModAction() = default;

float ModAction::tempo(bool host) {
    if (!syncProvider) return kDefaultTempo;
    return host ? syncProvider->getTempo() : syncProvider->getFreeTempo();
}

float ModAction::stepDuration(uint64_t voice) {
    const uint64_t v = voice < kAutomVoices ? voice : 0;
    const float r = zone ? zone->rate[v] : 0.0625f;
    const int32_t timeBase = slot ? slot->timeBase : 0;
    // Time base 0 follows the host tempo: rate 0.0625 at tempo 120 gives 0.0625 * 240 / 120 =
    // 0.125 seconds.
    if (timeBase == 0) return r * 240.0f / tempo(true);
    // Time base 2 ties the step to the voice's pitch: rate 0.0625 at 440 Hz gives 0.0625 * 128 /
    // 440, about 0.018 seconds. Pitches below 1 Hz, or no pitch provider, count as 1 Hz.
    if (timeBase == 2) {
        const float f = pitchProvider ? pitchProvider->getPitchHz(uint64_t(layer), voice) : 0.0f;
        return f >= 1.0f ? r * 128.0f / f : r * 128.0f;
    }
    return r * 240.0f / tempo(false);
}

ModVoiceSettings ModAction::voiceSettings(uint64_t voice) {
    ModVoiceSettings s;
    if (slot) {
        s.loopMode = slot->loopMode;
        s.frameLength = slot->frameLength;
        s.swing = slot->swing;
    }
    if (zone) {
        s.loopIn = zone->loopIn;
        s.loopOut = zone->loopOut;
        s.delay = zone->delay;
        s.frame = zone->frame[voice < kAutomVoices ? voice : 0];
        s.rampIncrement = zone->rampIncrement;
    }
    return s;
}

ModActionVoice* ModAction::voice(uint64_t i) { return voices.empty() ? nullptr : voices[voiceSlot(i)].get(); }

// reset runs first because it clears the voice's carry, which restart leaves alone.
void ModAction::restartVoice(uint64_t i) {
    if (ModActionVoice* v = voice(i)) {
        v->reset();
        v->restart();
    }
}

void ModAction::resetAll() {
    for (auto& v : voices) {
        v->reset();
        v->restart();
    }
}

int64_t ModAction::syncStart(uint64_t i, double quantaPerSecond) {
    ModActionVoice* v = voice(i);
    if (!v || !syncProvider) return 0;
    // With rate 0.0625 a step spans q = 0.25 quarter notes. Then p = 1.1 gives s = 4.4, so the
    // voice jumps to step 4 and 60% of a step remains. At tempo 120 and 1000 quanta per second
    // that is 1000 * 0.125 * 0.6 + 0.5, returned as 75.
    const double p = double(syncProvider->getSongPosition()) - double(syncProvider->getBarPosition());
    if (p < 0.0) return 0;
    const uint64_t slotVoice = voiceSlot(i);
    const double q = 4.0 * double(zone ? zone->rate[slotVoice] : 0.0625f);  // quarter notes per step
    const double s = p / q;
    const double whole = std::trunc(s);
    v->jumpTo(saturateCast<uint64_t>(whole));
    const double left = quantaPerSecond * (q * 60.0 / double(syncProvider->getTempo())) * (1.0 - (s - whole)) + 0.5;
    return saturateCast<int32_t>(left);
}

void ModAction::setGate(uint64_t i, uint8_t gate) {
    if (ModActionVoice* v = voice(i)) v->setGate(gate);
}

void ModAction::setActiveAll(uint8_t on) {
    for (auto& v : voices) {
        v->setActive(on != 0);
        v->restart();
    }
}

}  // namespace VSQ
