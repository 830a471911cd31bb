// The framework's base of a synthesizer controller: parameter descriptors and their actions,
// the per-layer modulator banks fed by notes and MIDI, the MPE modulators, the automation
// slots and the modulation-routing text with the routes it builds. The derived class supplies
// the parameters, the MIDI handling, the voice model and the note queries.
//
// No locks: the chip host calls everything from its processing thread with its own lock held,
// and the derived class calls from the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "quantum/QuantumManager.h"
#include "framework/AutomSlot.h"
#include "framework/MasterSettings.h"
#include "framework/ModAction.h"
#include "framework/ModulationRoute.h"
#include "framework/Modulator.h"
#include "framework/ParameterAction.h"
#include "framework/TimingProviders.h"

namespace VSQ {

constexpr size_t kSynthLayers = 2;
constexpr size_t kSynthVoices = 16;
constexpr size_t kAutomSlots = 15;
constexpr size_t kControllers = 128;

// Descriptor bits read by the modulation layer.
constexpr uint8_t kOptionPerVoice = 0x10;       // options: sixteen actions, one per voice
constexpr uint8_t kOptionRescaleSteps = 0x20;   // options: step sources scaled to the range
constexpr uint8_t kOptionTriggerZones = 0x40;   // options: a route's trigger zones narrow the layers
constexpr uint8_t kCombineDirectRoute = 0x80;   // combineModes: the derived class routes it itself
constexpr int16_t kNoModulationId = -1;

// A shared block registered for the step or curve sources; the block is not owned.
struct ModDataBlockRef {
    void* block = nullptr;
    int64_t index = 0;
    bool used = false;  // a route took the block since the last rebuild
};

// The modulators of one layer. Everything is embedded except the controller modulators and the
// slot actions, which routes create.
struct LayerModulators {
    std::unique_ptr<ModAction> slotActions[kAutomSlots];
    std::unique_ptr<MIDI7Modulator> ccModulators[kControllers];
    GenericFloatModulator voiceAlt[kSynthVoices];
    KeyTrackModulator voiceKeyTrack[kSynthVoices];
    MIDI7ModulatorRaw voiceKey[kSynthVoices];
    MIDI7Modulator voiceVelocity[kSynthVoices];
    RandomModulator voiceRandom[kSynthVoices];
    MIDI7Modulator voiceAftertouch[kSynthVoices];
    GenericFloatModulator voiceExpression[kExpressionKinds][kSynthVoices];
    GenericFloatModulator monoAlt;
    KeyTrackModulator monoKeyTrack;
    MIDI7Modulator monoVelocity;
    MIDI7ModulatorRaw monoKey;
    RandomModulator monoRandom;
    MIDI7Modulator channelPressure;
    MIDI7ModulatorRaw programChange;
    PitchBendModulator pitchBend;
    PitchBendPosModulator pitchBendUp;
    PitchBendNegModulator pitchBendDown;
    int64_t layerZone = 0;  // kept by the derived class; not read here
    bool altToggle = false;
};

class SynthParams {
public:
    virtual ~SynthParams() = default;
    // The descriptor whose upper-cased name equals upperName, with its index; null (index
    // 0xFFFF) when none does. The argument itself is not upper-cased.
    virtual const ParameterInfo* findParameter(std::string_view upperName, uint16_t& index);
    virtual void setParameter(uint32_t id, float value) = 0;

    std::vector<ParameterInfo> parameters;
};

class SynthBase : public SynthParams, public PitchProvider, public MasterSettingsListener {
public:
    SynthBase();
    ~SynthBase() override;
    SynthBase(const SynthBase&) = delete;
    SynthBase& operator=(const SynthBase&) = delete;

    virtual void midiMessage(uint8_t status, uint8_t data1, uint8_t data2) = 0;
    virtual void idleHook() = 0;
    virtual void clearModulations() {}
    virtual bool addDirectRoute(const ModulationRoute& route);
    // Told of every destination that receives routes: kind 0 a parameter (index 0, id the
    // descriptor index), kind 1 an automation-slot setting (index the slot).
    virtual void routeTargetAdded(int32_t kind, uint64_t index, uint32_t id) { (void)kind, (void)index, (void)id; }
    virtual bool addModulationRoute(const ModulationRoute& route);
    virtual void resetModulators();
    virtual int getActiveNoteCount(uint64_t layer) = 0;
    virtual int getPolyphony(uint64_t layer) = 0;
    virtual int getHeldNoteCount(uint64_t layer) = 0;

    // ---- Host side ----
    // Slot 0-14; sub-id 0 switches the slot on (value > 0) or off.
    void setAutomSlotParameter(uint64_t slot, uint16_t subId, float value);
    void setAutomSlotParameterNotify(uint64_t slot, uint16_t subId, float value);
    float getAutomSlotParameter(uint64_t slot, uint16_t subId) const;
    void collectAutomSlotParameters(std::vector<ParameterInfo>& out) const;
    // Stores the routing text, rebuilds every route and resets the unused blocks.
    void setModulationText(const char* text, int32_t tag);
    void registerModDataBlock(void* block, int64_t index) { stepBlocks.push_back({block, index, false}); }
    void registerCurveBlock(void* block, int64_t index) { curveBlocks.push_back({block, index, false}); }

    // ---- Derived-class side ----
    bool initParameterActions(ParameterActionListener* listener, AutomSlotListener* slotListener);
    void voiceNoteOn(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity);
    void voiceNoteOff(uint64_t layer, uint64_t voice);
    void updateChannelModulators(uint64_t layer, uint8_t status, uint8_t data1, uint8_t data2);
    void updateControllerModulator(LayerModulators& layer, uint8_t controller, uint8_t value);
    void setPolyAftertouch(LayerModulators& layer, uint64_t voice, uint8_t value);
    void setExpression(LayerModulators& layer, uint64_t voice, uint32_t kind, float value);
    void retriggerAutomationIfTimed(uint64_t layer, uint64_t voice);
    void setAutomSlotActive(uint64_t slot, bool on);

    // ---- Routing text ----
    void parseModulationText();
    void addRouteToLayer(uint64_t layer, ParameterActionVector& actions, const ModulationRoute& route);
    bool findSourceModulators(LayerModulators& layer, const std::string& name, Modulator* out[kSynthVoices],
                              bool perVoice);
    void findMpeModulators(uint64_t layer, const std::string& name, Modulator* out[kSynthVoices]);

    LayerModulators layers[kSynthLayers];
    PitchBendModulator mpePitchBend[kSynthLayers][kSynthVoices];
    MIDI7Modulator mpePressure[kSynthLayers][kSynthVoices];
    MIDI7Modulator mpeTimbre[kSynthLayers][kSynthVoices];
    AutomSlot automSlots[kAutomSlots];
    int64_t zoneLayer[2] = {0, 0};  // layer serving zone 0 and zone 1 in layer mode 5
    std::vector<ModDataBlockRef> stepBlocks;
    std::vector<ModDataBlockRef> curveBlocks;
    // Declared after every modulator: the actions are destroyed first.
    std::vector<ParameterActionVector> parameterActions;
    SyncProvider* syncProvider = nullptr;
    // Not owned. Slot-action voices stay queued there until the routes are rebuilt or the
    // slot is switched off; the manager must not run them once the synth base is gone.
    varnel::QuantumManager* quantumManager = nullptr;
    int32_t layerMode = 1;  // 1, 2: one layer; 3, 4: two layers; 5: two zones
    std::string routingText;
    AutomSlotListener* automSlotListener = nullptr;
    int32_t routingTag = 0;

private:
    void retriggerAutomation(uint64_t layer, uint64_t voice);
    void clearSlotActions(LayerModulators& layer);
    void addTimers(ModAction& action, uint64_t id);
    void removeTimers(ModAction& action);
    ModAction* slotAction(uint64_t layer, size_t slot, size_t voiceCount, void* block, bool bipolar);
};

}  // namespace VSQ
