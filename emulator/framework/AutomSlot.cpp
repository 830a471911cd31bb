/*
 * Builds the parameter descriptors for one automation slot and carries setting changes into its
 * zones. initSettings names each setting after the slot ("Step" n below slot 15, "EG" n-15 from 15
 * on), fills descriptors only for the settings that kind of slot has, then initializes every zone
 * against that descriptor array. setSetting stores the slot-wide value and forwards it to the
 * matching actions in every zone. parameterModulated turns incoming values into per-voice frames
 * and speeds or shared loop points, delay and ramp. Each voice's rate is the zone's base rate
 * divided by that voice's speed.
 */
#include "framework/AutomSlot.h"

#include <cstdio>
#include <string>

#include "VNL/PlatformTools.h"
#include "framework/NumericCast.h"

namespace VSQ {

namespace {

constexpr uint8_t kPerVoiceOptions = 0x13;  // published, one action per voice
constexpr uint8_t kSharedOptions = 0x03;    // published

// An unsigned setting from a modulated value: truncated, 0 for values at or below 0.
uint64_t unsignedSetting(float value) { return value > 0.0f ? saturateCast<uint64_t>(value) : 0; }

void buildDescriptor(ParameterInfo& descriptor, const char* prefix, uint64_t number, uint64_t slotIndex,
                     const char* format, uint16_t subId, uint32_t type, uint8_t combineModes,
                     uint8_t options, uint16_t flags, float min, float max, float defaultValue) {
    char name[64];
    // With format "%s%d Speed", prefix "EG" and number 2 the name is "EG2 Speed". Longer names are
    // cut to 63 characters.
    std::snprintf(name, sizeof name, format, prefix, static_cast<int>(number));
    descriptor = ParameterInfo(name, type, combineModes, flags, min, max, defaultValue);
    descriptor.options = options;
    // Ids run in blocks of kAutomSettingCount per slot. Since subId stays below that count, the
    // ids of two slots never overlap.
    descriptor.id = static_cast<int16_t>(slotIndex * kAutomSettingCount + subId);
}

}  // namespace

AutomSlotZone::AutomSlotZone() = default;

void AutomSlotZone::init(const ParameterInfo* descriptors, AutomSlotListener* slotListener, uint64_t index) {
    listener = slotListener;
    slotIndex = index;
    // Every voice starts at speed 1, rate 1 and frame 0. Each action receives the descriptor of
    // its setting and this zone.
    for (uint64_t i = 0; i < kAutomVoices; ++i) {
        speed[i] = 1.0f;
        rate[i] = 1.0f;
        speedActions[i].init(i, kAutomSpeed, &descriptors[kAutomSpeed], this);
        frame[i] = 0;
        frameActions[i].init(i, kAutomFrame, &descriptors[kAutomFrame], this);
    }
    // Shared settings have a single action, at index 0.
    loopInAction[0].init(0, kAutomLoopIn, &descriptors[kAutomLoopIn], this);
    loopOutAction[0].init(0, kAutomLoopOut, &descriptors[kAutomLoopOut], this);
    delayAction[0].init(0, kAutomDelay, &descriptors[kAutomDelay], this);
    rampAction[0].init(0, kAutomRamp, &descriptors[kAutomRamp], this);
}

void AutomSlotZone::parameterModulated(float value, uint64_t voice, uint16_t subId, bool modulated) {
    // The listener is told only about modulated values, and before the value is applied.
    if (modulated && listener) listener->automSlotChanged(slotIndex, subId, 1, value);
    // A voice at or beyond kAutomVoices is ignored for frame and speed, but shared settings still
    // take the value.
    const bool perVoice = voice < kAutomVoices;
    switch (subId) {
    case kAutomFrame:
        if (perVoice) frame[voice] = unsignedSetting(value);
        break;
    case kAutomSpeed:
        if (perVoice) {
            speed[voice] = value;
            updateRate(voice);
        }
        break;
    case kAutomLoopIn: loopIn = unsignedSetting(value); break;
    case kAutomLoopOut: loopOut = unsignedSetting(value); break;
    // Positive values are truncated, so 3.7 gives a delay of 3. Zero or negative values give 0.
    case kAutomDelay: delay = value > 0.0f ? saturateCast<int16_t>(value) : int16_t(0); break;
    // The increment is the reciprocal of the value: 4 gives 0.25 and 0.5 gives 2. Zero or negative
    // values give 1.
    case kAutomRamp: rampIncrement = value > 0.0f ? 1.0f / value : 1.0f; break;
    default: break;
    }
}

void AutomSlotZone::updateRate(uint64_t voice) {
    // With base rate 3/2 = 1.5 and speed 2, the voice's rate is 0.75.
    if (voice < kAutomVoices) rate[voice] = baseRate / speed[voice];
}

void AutomSlotZone::clearRoutes() {
    clearActionRoutes(speedActions);
    clearActionRoutes(frameActions);
    clearActionRoutes(loopInAction);
    clearActionRoutes(loopOutAction);
}

void AutomSlot::initSettings(uint64_t slotIndex, AutomSlotListener* listener) {
    // Slots from 15 upward are envelopes, numbered again from 0: slot 15 is "EG0", and slot 3 is
    // "Step3".
    const bool envelope = slotIndex >= 15;
    const char* prefix = envelope ? "EG" : "Step";
    const uint64_t number = envelope ? slotIndex - 15 : slotIndex;
    // The loop points can reach the last frame index: a frameLength of 16 gives 15. A later
    // kAutomFrameLength setting raises or lowers this maximum.
    const float lastStep = float(frameLength - 1);
    auto build = [&](const char* format, uint16_t subId, uint32_t type, uint8_t modes, uint8_t options,
                     uint16_t flags, float min, float max, float defaultValue) {
        buildDescriptor(descriptors[subId], prefix, number, slotIndex, format, subId, type, modes, options,
                        flags, min, max, defaultValue);
    };
    // Envelope slots use time base 1 and get no Frame, LoopIn, LoopOut or Ramp descriptor. Those
    // entries keep their prior contents, and findActions skips any that have no name.
    if (envelope) timeBase = 1;
    if (!envelope) build("%s%d Frame", kAutomFrame, ParameterInfo::Stepped, 3, kPerVoiceOptions, 0x0401, 0.0f, 128.0f, 0.0f);
    build("%s%d Speed", kAutomSpeed, ParameterInfo::Continuous, 2, kPerVoiceOptions, 0x0401, 0.25f, 8.0f, 1.0f);
    if (!envelope) {
        build("%s%d LoopIn", kAutomLoopIn, ParameterInfo::Stepped, 3, kSharedOptions, 0x0001, 0.0f, lastStep, 0.0f);
        build("%s%d LoopOut", kAutomLoopOut, ParameterInfo::Stepped, 3, kSharedOptions, 0x0001, 0.0f, lastStep, lastStep);
    }
    build("%s%d Delay", kAutomDelay, ParameterInfo::Stepped, 3, kSharedOptions, 0x0401, 0.0f, 255.0f, 0.0f);
    if (!envelope) build("%s%d Ramp", kAutomRamp, ParameterInfo::Stepped, 3, kSharedOptions, 0x0401, 0.0f, 1023.0f, 0.0f);
    // The zones are initialized last, so the descriptors handed to their actions are already
    // filled.
    for (AutomSlotZone& z : zones) z.init(descriptors, listener, slotIndex);
}

void AutomSlot::setSetting(uint16_t subId, float value) {
    switch (subId) {
    case kAutomFrame:
        frame = value;
        for (AutomSlotZone& z : zones)
            for (ParameterAction& a : z.frameActions) a.setValue(value);
        break;
    case kAutomLoopMode: loopMode = saturateCast<int32_t>(value); break;
    case kAutomTimeBase: timeBase = saturateCast<int32_t>(value); break;
    case kAutomRetriggerMode: retriggerMode = saturateCast<int32_t>(value); break;
    case kAutomFrameLength:
        frameLength = saturateCast<uint64_t>(value);
        // A length of 0 leaves the loop maxima unchanged instead of forming 0 - 1 in unsigned
        // arithmetic.
        if (frameLength != 0) {
            descriptors[kAutomLoopIn].max = float(frameLength - 1);
            descriptors[kAutomLoopOut].max = float(frameLength - 1);
        }
        break;
    case kAutomSpeed:
        speed = value;
        for (AutomSlotZone& z : zones) {
            for (uint64_t i = 0; i < z.speedActions.size(); ++i) {
                z.speedActions[i].setValue(value);
                z.updateRate(i);
            }
        }
        break;
    case kAutomRateNumerator:
    case kAutomRateDenominator: {
        // Rounded to the nearest integer; a rate term is at least 1.
        int32_t& term = subId == kAutomRateNumerator ? rateNumerator : rateDenominator;
        // Rounding adds 0.5 before truncating: 2.6 gives 3, while 0.3 gives 0 and is then raised
        // to 1, so the denominator is never 0.
        term = saturateCast<int32_t>(value + 0.5f);
        if (term < 1) term = 1;
        // Numerator 3 over denominator 2 gives a base rate of 1.5 in every zone, and each voice's
        // rate is then recomputed from its own speed.
        const float ratio = float(rateNumerator) / float(rateDenominator);
        for (AutomSlotZone& z : zones) {
            z.baseRate = ratio;
            for (uint64_t i = 0; i < z.speedActions.size(); ++i) z.updateRate(i);
        }
        break;
    }
    case kAutomLoopIn:
        loopIn = value;
        for (AutomSlotZone& z : zones) z.loopInAction[0].setValue(value);
        break;
    case kAutomLoopOut:
        loopOut = value;
        for (AutomSlotZone& z : zones) z.loopOutAction[0].setValue(value);
        break;
    case kAutomDelay:
        delay = saturateCast<int32_t>(value);
        for (AutomSlotZone& z : zones) z.delayAction[0].setValue(value);
        break;
    case kAutomRamp:
        ramp = saturateCast<int32_t>(value);
        for (AutomSlotZone& z : zones) z.rampAction[0].setValue(value);
        break;
    // Swing is stored as a fraction: 50 becomes 0.5.
    case kAutomSwing: swing = value / 100.0f; break;
    default: break;  // on/off is the synth base's; 3 and 15 are unused
    }
}

float AutomSlot::getSetting(uint16_t subId) const {
    switch (subId) {
    // setSetting never changes active; it is reported here only.
    case kAutomOnOff: return active ? 1.0f : 0.0f;
    case kAutomFrame: return frame;
    case kAutomLoopMode: return float(loopMode);
    case kAutomTimeBase: return float(timeBase);
    case kAutomFrameLength: return float(frameLength);
    case kAutomSpeed: return speed;
    case kAutomRateNumerator: return float(rateNumerator);
    case kAutomRateDenominator: return float(rateDenominator);
    case kAutomLoopIn: return loopIn;
    case kAutomLoopOut: return loopOut;
    case kAutomDelay: return float(delay);
    case kAutomRetriggerMode: return float(retriggerMode);
    case kAutomRamp: return float(ramp);
    case kAutomSwing: return swing;
    default: return 0.0f;
    }
}

ParameterActionVector* AutomSlot::findActions(uint64_t layer, std::string_view destination) {
    // Only layers 0 and 1 reach a zone.
    if (layer > 1) return nullptr;
    AutomSlotZone& z = zones[layer];
    std::string upper;
    for (uint16_t subId = 0; subId < kAutomSettingCount; ++subId) {
        if (!descriptors[subId].name) continue;  // unnamed settings are not route targets
        // The destination is compared against the uppercased name, so it must already be
        // uppercase: "STEP3 SPEED" matches "Step3 Speed".
        toUpperCase(descriptors[subId].name, upper);
        if (upper != destination) continue;
        switch (subId) {
        case kAutomFrame: return &z.frameActions;
        case kAutomSpeed: return &z.speedActions;
        case kAutomLoopIn: return &z.loopInAction;
        case kAutomLoopOut: return &z.loopOutAction;
        case kAutomDelay: return &z.delayAction;
        case kAutomRamp: return &z.rampAction;
        // A named setting with no action list, such as the loop mode, ends the search with null.
        default: return nullptr;
        }
    }
    return nullptr;
}

void AutomSlot::collectSettings(std::vector<ParameterInfo>& out) const {
    // Every descriptor built by initSettings has options 0x13 or 0x03. Both have bit 0x02 set, so
    // all of them are collected.
    for (const ParameterInfo& d : descriptors)
        if (d.options & 0x02) out.push_back(d);
}

void AutomSlot::clearRoutes() {
    for (AutomSlotZone& z : zones) z.clearRoutes();
}

}  // namespace VSQ
