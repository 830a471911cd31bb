/*
 * Declares a per-layer voice manager that takes note, pedal, controller, bend and note-expression
 * input, and also receives modulated parameters as a ParameterActionListener. All of its state
 * lives in fixed arrays: 16 channel records, 128 key entries and 16 voices. The inline accessors
 * mask their index to fit these arrays instead of checking it. The settings setters store their
 * argument directly, with no range check. The listener pointer starts null, and init is the only
 * declared member that takes one.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "framework/KeyPedalState.h"
#include "framework/ParameterAction.h"
#include "framework/VoiceListener.h"

namespace VSQ {

class NoteTuningSource;

// Voice allocator of one layer: key and pedal state of the 128 keys, assignment of notes to at
// most 16 voices with protection and stealing, the monophonic note stack, and each voice's
// frequency and gain. Every voice event goes to the VoiceListener.
class VoiceManager : public ParameterActionListener {
public:
    // Sets the size of voices_. voice() masks its index with 15, which covers exactly this count
    // of 16.
    static constexpr uint64_t kMaxVoices = 16;
    // Lies outside the MIDI key range 0-127, so a voice holding it has no key. It is also
    // Voice::key's default.
    static constexpr uint8_t kNoKey = 255;

    // setProtectMode and setStealMode accept any int32 and store it unchanged, so the stored mode
    // is not limited to these enumerators.
    enum ProtectMode : int32_t { ProtectNone = 0, ProtectNeverSteal = 1, ProtectLowest = 2, ProtectHighest = 3 };
    enum StealMode : int32_t { StealFirst = 0, StealNone = 1, StealOldest = 2, StealNewest = 3 };
    // How a note start addresses voices: 0 by key only, 1 per channel (the note id's low four
    // bits name the channel record), 2 by note id.
    enum NoteMode : int { ModeKey = 0, ModeChannel = 1, ModeNoteId = 2 };

    struct Voice {
        uint64_t time = 0;          // note-on counter at start, note-off counter at release
        // -1 means no note id, and toNoteId produces it from the all-ones 32-bit id.
        int64_t noteId = -1;
        float perNoteBend = 0.0f;   // cents
        float noteGain = 1.0f;
        float detune = 0.0f;        // cents
        float transpose = 0.0f;     // semitones
        float baseFrequency = 0.0f; // Hz
        float frequency = 0.0f;     // Hz
        float spare = 0.0f;
        float amplitude = 1.0f;
        uint8_t protect = 0;
        // A default-constructed voice starts out released.
        uint8_t released = 1;
        uint8_t key = kNoKey;
        uint8_t velocity = 255;
    };

    struct ChannelRecord {
        // -1 means the record names no voice.
        int64_t voice = -1;
        float bend = 0.0f;
        int16_t spare = 0;
    };

    struct KeyEntry {
        uint64_t time = 0;
        uint8_t velocity = 0; // 0 = key up
        KeyPedalState pedal;
    };

    VoiceManager();
    ~VoiceManager() override;

    VoiceManager(const VoiceManager&) = delete;
    VoiceManager& operator=(const VoiceManager&) = delete;

    void init(VoiceListener* listener, int amplitudeResolution);
    virtual void setPolyphony(uint64_t n);

    void noteOn(uint32_t key, uint32_t noteId, float velocity);
    void noteOnEx(uint32_t key, uint8_t velocity, int64_t noteId, int mode);
    void noteOff(uint32_t key, uint32_t noteId, float velocity);
    void noteOffEx(uint32_t key, uint8_t releaseVelocity, int64_t noteId, int mode);
    void releaseKey(uint32_t key);
    void releaseKeyEx(uint32_t key, uint8_t releaseVelocity, int64_t noteId, int mode);

    void controller(uint8_t number, uint8_t value);
    void setSustain(bool down);
    void setSostenuto(bool down);
    void allNotesOff();
    void resetAll();

    void setPitchBend(float normalized);
    void setPitchBend14(uint8_t lsb, uint8_t msb);
    void setChannelBend(uint8_t channel, float value);
    void setMasterTune(float cents);
    int64_t setNoteExpression(int kind, uint32_t noteId, float value);

    void parameterModulated(float value, uint64_t index, uint16_t parameterId, bool modulated) override;

    // Settings.
    void setLayer(uint64_t layer) { layer_ = layer; }
    void setTuningSource(NoteTuningSource* source) { tuningSource_ = source; }
    void setBendRange(float cents) { bendRange_ = cents; }
    void setPerNoteBendRange(float cents) { perNoteBendRange_ = cents; }
    void setVelocitySensitivity(float s) { velocitySensitivity_ = s; }
    void setProtectMode(int32_t mode) { protectMode_ = mode; }
    void setStealMode(int32_t mode) { stealMode_ = mode; }
    void setMonoOptionA(uint8_t on) { monoOptionA_ = on; }
    void setMonoOptionB(uint8_t on) { monoOptionB_ = on; }
    // When polyphony is anything other than 1, the stored option is ignored and true is returned.
    // For example, polyphony 4 with monoOptionA_ 0 still reports true.
    bool getMonoOptionA() const { return polyphony_ == 1 ? monoOptionA_ != 0 : true; }
    bool getMonoOptionB() const { return polyphony_ == 1 ? monoOptionB_ != 0 : true; }

    // Queries.
    float getKeyFrequency(uint32_t key) const;
    float getVoiceFrequency(uint64_t voice) const;
    // Returns amplitude times note gain; amplitude receives the amplitude alone.
    float getVoiceGain(uint64_t voice, float& amplitude) const;
    float getVelocityGain(uint64_t voice) const;
    float getPitchCents(uint64_t voice) const;
    void recomputePitch(uint64_t voice);
    int64_t getGatedVoices() const { return gatedVoices_; }
    int32_t getHeldKeys() const { return heldKeys_; }
    uint64_t getPolyphony() const { return polyphony_; }
    uint64_t getLayer() const { return layer_; }
    int64_t getLastVoice() const { return lastVoice_; }
    float getBend() const { return bend_; }
    float getBendRange() const { return bendRange_; }
    float getMasterTune() const { return masterTune_; }
    int64_t findVoiceByNoteId(int64_t noteId) const;
    int64_t findVoiceByKey(uint32_t key) const;
    // These accessors wrap rather than check: voice(17) returns voice 1, key() masks with 127 and
    // channel() masks with 15.
    const Voice& voice(uint64_t v) const { return voices_[v & 15]; }
    const KeyEntry& key(uint32_t k) const { return keys_[k & 127]; }
    const ChannelRecord& channel(uint8_t c) const { return channels_[c & 15]; }

    ParameterActionVector* getParameterActions(std::string_view destination);
    void clearRoutes();
    void collectParameters(std::vector<ParameterInfo>& out) const;

    // Equal-tempered frequency of a key (440 Hz at key 69).
    static float equalTemperedFrequency(uint8_t key);

private:
    void startVoice(uint64_t voice, uint8_t key, uint8_t velocity, int64_t noteId, int mode);
    void pedalEvent(uint8_t event);
    void clearKeysAndVoices();
    void pitchChanged(uint64_t voice);
    // Widens a 32-bit id to int64 and maps only 0xFFFFFFFF to -1. For example, 0xFFFFFFFF gives -1
    // and 42 gives 42.
    static int64_t toNoteId(uint32_t id) { return id == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(id); }

    NoteTuningSource* tuningSource_ = nullptr;
    // Stays zero until setPolyphony runs, and the getMonoOption accessors treat any value other
    // than 1 as polyphonic.
    uint64_t polyphony_ = 0;
    int64_t gatedVoices_ = 0;
    int64_t lastVoice_ = -1;
    uint64_t layer_ = 0;
    uint64_t noteOnCounter_ = 0;
    uint64_t noteOffCounter_ = 0;
    int32_t heldKeys_ = 0;
    float bend_ = 0.0f;
    // The default bend range is 200 cents, which is two semitones. Per-note bends default to 4800
    // cents, which is four octaves.
    float bendRange_ = 200.0f;
    float perNoteBendRange_ = 4800.0f;
    float masterTune_ = 0.0f;
    float velocitySensitivity_ = 1.0f;
    int32_t protectMode_ = ProtectNone;
    // Stealing defaults to StealOldest, while protection defaults to ProtectNone.
    int32_t stealMode_ = StealOldest;
    uint8_t monoOptionA_ = 0;
    uint8_t monoOptionB_ = 0;
    VoiceListener* listener_ = nullptr;
    // These sizes match the masks used by channel(), key() and voice(), so masked indices always
    // land inside the arrays.
    ChannelRecord channels_[16];
    KeyEntry keys_[128];
    ParameterInfo descriptors_[3];
    Voice voices_[kMaxVoices];
    ParameterActionVector amplitudeActions_;
    ParameterActionVector detuneActions_;
    ParameterActionVector transposeActions_;
};

} // namespace VSQ
