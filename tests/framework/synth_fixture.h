// A minimal synthesizer on the framework's base for tests: a small descriptor table, a
// recording parameter listener, a transport with settable tempo and positions, and a quantum
// manager for the automation timers.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "quantum/QuantumManager.h"
#include "framework/ModDataBlock.h"
#include "framework/SynthBase.h"

namespace synthtest {

// Descriptor indices of the test table.
enum Param : uint16_t {
    kVolume = 0,   // "A: Volume": per voice, layer A, 0..1
    kPitch = 1,    // "Pitch": shared, both layers, trigger zones narrow, -1..1
    kCutoff = 2,   // "Cutoff": shared, layer A, step sources rescaled, 0..100
    kDirect = 3,   // "Direct": routed by the derived class itself
    kLocked = 4,   // "Locked": not modulatable
    kNarrow = 5,   // "Narrow": shared, layer A, Replace/Offset only
    kParamCount,
};

class TestSynth : public VSQ::SynthBase,
                  public VSQ::ParameterActionListener,
                  public VSQ::AutomSlotListener,
                  public VSQ::SyncProvider {
public:
    TestSynth() {
        auto add = [&](const char* name, uint8_t options, uint8_t modes, float min, float max, float def,
                       int16_t layerMask) {
            ParameterInfo p(name, ParameterInfo::Continuous, modes, 0, min, max, def);
            p.options = options;
            p.id = static_cast<int16_t>(parameters.size());
            p.auxId = layerMask;
            parameters.push_back(p);
        };
        add("A: Volume", 0x12, 0x0F, 0.0f, 1.0f, 0.5f, 1);
        add("Pitch", 0x42, 0x0F, -1.0f, 1.0f, 0.0f, 3);
        add("Cutoff", 0x22, 0x0F, 0.0f, 100.0f, 10.0f, 1);
        add("Direct", 0x02, 0x82, 0.0f, 1.0f, 0.0f, 1);
        add("Locked", 0x02, 0x0F, 0.0f, 1.0f, 0.0f, 1);
        parameters.back().id = VSQ::kNoModulationId;
        add("Narrow", 0x02, 0x03, 0.0f, 1.0f, 0.25f, 1);
        syncProvider = this;
        initParameterActions(this, this);
    }

    // SynthBase
    void setParameter(uint32_t id, float value) override { lastSet = {id, value}; }
    void midiMessage(uint8_t, uint8_t, uint8_t) override {}
    void idleHook() override {}
    bool addDirectRoute(const VSQ::ModulationRoute& route) override {
        directRoutes.push_back(route);
        return true;
    }
    void routeTargetAdded(int32_t kind, uint64_t index, uint32_t id) override {
        targets.push_back({kind, index, id});
    }
    int getActiveNoteCount(uint64_t) override { return activeNotes; }
    int getPolyphony(uint64_t) override { return 16; }
    int getHeldNoteCount(uint64_t) override { return heldNotes; }
    float getPitchHz(uint64_t, uint64_t) override { return pitchHz; }

    // MasterSettingsListener: nothing to do here.
    void setMasterSetting1(float) override {}
    void setMasterSetting2(float) override {}
    void setMasterSetting3(int64_t) override {}
    void setMasterSetting6(bool) override {}
    void setMasterSetting4(float) override {}
    void setNoteTuningSource(VSQ::NoteTuningSource*) override {}
    void setMasterSetting7(uint32_t) override {}
    void setMasterSetting11(int8_t) override {}
    void setMasterSetting9(bool) override {}
    void setGlobalOption(uint32_t, varnel::Mutex*, double) override {}
    void setGlobalOption2(uint32_t, varnel::Mutex*, double) override {}

    // ParameterActionListener
    void parameterModulated(float value, uint64_t index, uint16_t id, bool modulated) override {
        values[{id, index}] = {value, modulated};
        history.push_back({id, index, value, modulated});
    }

    // AutomSlotListener
    void automSlotChanged(uint64_t slot, uint16_t subId, uint32_t kind, float value) override {
        slotChanges.push_back({slot, subId, kind, value});
    }

    // SyncProvider
    float getFreeTempo() override { return freeTempo; }
    float getTempo() override { return hostTempo; }
    float getSongPosition() override { return songPosition; }
    float getBarPosition() override { return barPosition; }

    const std::vector<VSQ::ModRoute>& routes(uint16_t param, size_t voice = 0) {
        return parameterActions[param][voice].getRoutes();
    }
    float value(uint16_t param, uint64_t voice = 0) { return values[{param, voice}].first; }

    struct Target {
        int32_t kind;
        uint64_t index;
        uint32_t id;
    };
    struct Delivery {
        uint16_t id;
        uint64_t index;
        float value;
        bool modulated;
    };
    struct SlotChange {
        uint64_t slot;
        uint16_t subId;
        uint32_t kind;
        float value;
    };

    std::map<std::pair<uint16_t, uint64_t>, std::pair<float, bool>> values;
    std::vector<Delivery> history;
    std::vector<VSQ::ModulationRoute> directRoutes;
    std::vector<Target> targets;
    std::vector<SlotChange> slotChanges;
    std::pair<uint32_t, float> lastSet{0, 0.0f};
    int activeNotes = 1;
    int heldNotes = 0;
    float pitchHz = 440.0f;
    float freeTempo = 125.0f;
    float hostTempo = 120.0f;
    float songPosition = 0.0f;
    float barPosition = 0.0f;
};

// A shared block in host memory, reset to the empty step table or the default curve.
struct HostBlock {
    explicit HostBlock(int32_t type) : bytes(VSQ::kStepBlockBytes, 0) {
        if (type == VSQ::BLOCK_MOD_DATA) VSQ::resetStepBlock(bytes.data());
        else if (type == VSQ::BLOCK_CURVE) VSQ::resetCurveBlock(bytes.data());
        else bytes[0] = 0x7A;  // some other block type
    }
    void* data() { return bytes.data(); }
    std::vector<uint8_t> bytes;
};

}  // namespace synthtest
