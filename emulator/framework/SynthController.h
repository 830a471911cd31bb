#pragma once

#include <cstdint>
#include <vector>

#include "framework/LayerManager.h"
#include "framework/MpeChannelTable.h"
#include "framework/SynthBase.h"
#include "framework/VoiceListener.h"
#include "framework/VoiceManager.h"
#include "framework/XRPNDecoder.h"

namespace VSQ {

// Engine-independent synth controller: a synth base with one voice manager per layer, a layer
// manager, MIDI routing by layer mode, MPE zones and an RPN/NRPN decoder. A derived class adds
// the parameters (setParameter), the sound (as the layer manager's host) and the global options.
class SynthController : public SynthBase, public VoiceListener, public XRPNListener {
public:
    // The layer manager takes ownership of the patch.
    explicit SynthController(PatchBase* patch);
    ~SynthController() override;

    // ---- SynthBase ----
    void midiMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    void idleHook() override {}
    bool addModulationRoute(const ModulationRoute& route) override;
    void resetModulators() override;
    int getActiveNoteCount(uint64_t layer) override;
    int getPolyphony(uint64_t layer) override;
    int getHeldNoteCount(uint64_t layer) override;

    // ---- Initialisation ----
    // Sizes the voice managers' actions (amplitude in 4-bit steps when amplitudeResolution is
    // 4, else 7-bit) and builds the parameter actions of the descriptor table.
    bool initController(int32_t amplitudeResolution, ParameterActionListener* listener,
                        AutomSlotListener* slotListener);

    // ---- Voice settings (both voice managers) ----
    void setVoiceBendRange(float cents);
    void setVoiceMasterTune(float cents);
    void setVoiceVelocitySensitivity(float s);
    void setVoicePolyphony(uint64_t n);
    void setVoiceMonoOptionA(bool on);
    void setVoiceMonoOptionB(bool on);
    void setVoiceStealMode(int64_t mode);
    void setVoiceProtectMode(int64_t mode);

    void setLayerMode(uint32_t mode);
    bool allNotesOff();
    void setZoneLayer(size_t zone, int64_t layer);
    // MPE zone sizes: pending counts take effect with applyPendingMembers; the direct setters
    // rebuild the table at once.
    void setPendingMembers(size_t zone, uint64_t count);
    void applyPendingMembers();
    void setLowerMembers(uint64_t count);
    void setUpperMembers(uint64_t count);
    void collectVoiceParameters(std::vector<ParameterInfo>& out) const;

    // ---- Notes (the voice manager of `layer` in layer mode 3, else of layer 0) ----
    void noteOn(uint64_t layer, uint32_t key, uint32_t noteId, float velocity);
    void noteOff(uint64_t layer, uint32_t key, uint32_t noteId, float velocity);
    int64_t findNoteVoice(uint64_t layer, uint32_t noteId) const;
    void setVoiceExpression(uint64_t layer, uint32_t kind, uint32_t key, float value);
    void setKeyAftertouch(uint64_t layer, uint32_t key, uint8_t value);
    float getVoicePitch(uint64_t layer, uint64_t voice) const;
    float getPitchHz(uint64_t layer, uint64_t voice) override { return getVoicePitch(layer, voice); }

    // ---- Layer-manager commands ----
    void setLayerParameter(uint64_t layer, uint16_t k, float value) { layerManager.setLayerParameter(layer, k, value); }
    float getLayerParameter(uint64_t layer, uint16_t k) const { return layerManager.getLayerParameter(layer, k); }

    // ---- RPN ----
    virtual void handleRpn(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t dataLsb);
    void rpnCompleted(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t dataLsb) override;
    void nrpnCompleted(uint8_t, uint16_t, uint8_t, uint8_t) override {}

    // ---- Voice events of the voice managers ----
    void voiceStarted(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity) override;
    void voiceRetriggered(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity, bool retrigger) override;
    void voiceReleased(uint64_t layer, uint64_t voice, uint8_t key, uint8_t releaseVelocity) override;
    void voiceKilled(uint64_t layer, uint64_t voice, uint8_t key) override;
    void voicePitchChanged(uint64_t layer, uint64_t voice) override;
    void voiceAmplitudeChanged(uint64_t layer, uint64_t voice) override;
    void voiceExpressionChanged(uint64_t, uint64_t) override {}

    // Called with (zone, controller, value) before an MPE manager channel's control change is
    // handled.
    virtual void mpeControllerHook(int64_t /*zone*/, uint8_t /*controller*/, uint8_t /*value*/) {}

    // ---- Master settings ----
    void setMasterSetting1(float value) override { setVoiceBendRange(value); }
    void setMasterSetting2(float value) override { setVoiceMasterTune(value); }
    void setMasterSetting3(int64_t value) override;
    void setMasterSetting6(bool value) override { setVoiceMonoOptionA(value); }
    void setMasterSetting4(float value) override { setVoiceVelocitySensitivity(value); }
    void setNoteTuningSource(NoteTuningSource* source) override;
    void setMasterSetting7(uint32_t value) override { setLayerMode(value); }
    void setMasterSetting11(int8_t value) override { setting11 = value; }
    void setMasterSetting9(bool value) override { setVoiceMonoOptionB(value); }

    const MpeChannelTable& channelTable() const { return mpeTable; }
    const XRPNDecoder& xrpnDecoder() const { return xrpn; }

    VoiceManager voiceManagers[kSynthLayers];
    LayerManager layerManager;
    uint64_t lowerMembers = 0, upperMembers = 0;
    uint64_t pendingLower = 0, pendingUpper = 0;
    int8_t setting11 = 0;
    int32_t amplitudeResolution = 7;

private:
    template <typename F>
    void forEachManager(F f)
    {
        for (VoiceManager& vm : voiceManagers)
            f(vm);
    }
    VoiceManager& managerFor(uint64_t layer);
    const VoiceManager& managerFor(uint64_t layer) const;
    void rebuildChannelTable();
    void channelMessage(uint64_t layer, uint8_t status, uint8_t data1, uint8_t data2);
    void mpeMessage(uint8_t channel, uint8_t status, uint8_t data1, uint8_t data2);
    void startedOrRetriggered(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity, bool retrigger,
                              bool fresh);
    bool routeToManagers(const ModulationRoute& route);
    void requeueSlotTimers(uint64_t polyphony);

    MpeChannelTable mpeTable;
    XRPNDecoder xrpn;
    // Per member channel: a timbre value that arrived before the channel played a voice.
    int16_t pendingTimbre[16];
    uint8_t lastKey[kSynthLayers] = {LayerManager::kNoGlideKey, LayerManager::kNoGlideKey};
};

} // namespace VSQ
