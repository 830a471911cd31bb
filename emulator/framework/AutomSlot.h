// Automation slots: tempo- or pitch-timed step and curve sources ("STEP0" ... "STEP14" in the
// routing text). A slot has sixteen settings (sub-ids 0-15, host ids 1280 + slot*16 + sub-id)
// and one zone per layer holding the per-voice values in use; every zone value passes through
// a parameter action, so routes can modulate the settings themselves.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "framework/Modulator.h"
#include "framework/ParameterAction.h"

namespace VSQ {

// Told when a slot setting changes (kind 1: modulated by a route, 0: set by the host).
class AutomSlotListener {
public:
    virtual ~AutomSlotListener() = default;
    virtual void automSlotChanged(uint64_t slot, uint16_t subId, uint32_t kind, float value) {
        (void)slot, (void)subId, (void)kind, (void)value;
    }
};

// Setting sub-ids of a slot.
enum AutomSetting : uint16_t {
    kAutomOnOff = 0,
    kAutomFrame = 1,
    kAutomLoopMode = 2,
    kAutomTimeBase = 4,
    kAutomFrameLength = 5,
    kAutomSpeed = 6,
    kAutomRateNumerator = 7,
    kAutomRateDenominator = 8,
    kAutomLoopIn = 9,
    kAutomLoopOut = 10,
    kAutomDelay = 11,
    kAutomRetriggerMode = 12,
    kAutomRamp = 13,
    kAutomSwing = 14,
    kAutomSettingCount = 16,
};

constexpr size_t kAutomVoices = 16;

// The values one layer uses while playing a slot. The actions point back at the zone, so it
// never moves.
class AutomSlotZone : public ParameterActionListener {
public:
    AutomSlotZone();
    AutomSlotZone(const AutomSlotZone&) = delete;
    AutomSlotZone& operator=(const AutomSlotZone&) = delete;

    // Binds every action to its descriptor; each delivers its default at once.
    void init(const ParameterInfo* descriptors, AutomSlotListener* listener, uint64_t slotIndex);
    void parameterModulated(float value, uint64_t voice, uint16_t subId, bool modulated) override;
    void updateRate(uint64_t voice);
    void clearRoutes();

    float speed[kAutomVoices] = {};
    float rate[kAutomVoices] = {};      // step length in bars = base rate / speed
    uint64_t frame[kAutomVoices] = {};
    ParameterActionVector speedActions{kAutomVoices};
    ParameterActionVector frameActions{kAutomVoices};
    ParameterActionVector loopInAction{1};
    ParameterActionVector loopOutAction{1};
    ParameterActionVector delayAction{1};
    ParameterActionVector rampAction{1};
    AutomSlotListener* listener = nullptr;
    uint64_t loopIn = 0;
    uint64_t loopOut = 31;
    uint64_t slotIndex = 0;
    float rampIncrement = 0.0f;
    float baseRate = 0.0625f;  // bars: rate numerator / denominator
    int16_t delay = 0;         // steps
};

class AutomSlot : public Activatable {
public:
    AutomSlot() = default;
    AutomSlot(const AutomSlot&) = delete;
    AutomSlot& operator=(const AutomSlot&) = delete;

    // Builds the published descriptors ("Step3 Speed" ...; "EG" envelope slots from index
    // 15) and binds both zones to them.
    void initSettings(uint64_t slotIndex, AutomSlotListener* listener);
    void setSetting(uint16_t subId, float value);
    float getSetting(uint16_t subId) const;
    // The actions of the setting whose upper-cased descriptor name equals destination, for
    // one layer's zone; null when no modulatable setting has that name.
    ParameterActionVector* findActions(uint64_t layer, std::string_view destination);
    void collectSettings(std::vector<ParameterInfo>& out) const;
    void clearRoutes();

    AutomSlotZone& zone(uint64_t layer) { return zones[layer != 0 ? 1 : 0]; }

    AutomSlotZone zones[2];
    float frame = 0.0f;
    int32_t loopMode = 0;       // 0 play once, 1 loop while held then play on, 2 loop always
    int32_t timeBase = 0;       // 0 host tempo, 1 free tempo, 2 note pitch
    uint64_t frameLength = 32;  // steps per frame
    float speed = 1.0f;
    int32_t rateNumerator = 1;
    int32_t rateDenominator = 16;
    float loopIn = 0.0f;
    float loopOut = 31.0f;
    int32_t delay = 0;
    int32_t retriggerMode = 0;
    int32_t ramp = 0;
    float swing = 0.0f;         // fraction: the host's percent / 100
    ParameterInfo descriptors[kAutomSettingCount];
};

}  // namespace VSQ
