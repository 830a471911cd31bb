/*
 * Allocates up to polyphony_ voices from 128 key entries. Each key entry holds its velocity (0
 * means up), its pedal state and the order it was pressed. A note-on reuses a voice with the same
 * note id, else takes a free voice, else retriggers a voice on the same key, else steals one by
 * the protect and steal modes. A note-off releases or, in mono, returns to a held key. Each
 * voice's frequency is its key's frequency, from a tuning source or an equal-tempered table,
 * shifted by the summed cents of tune, bends, detune and transpose. init builds one amplitude,
 * detune and transpose action per voice, and those actions feed parameterModulated. Every change
 * is reported to the VoiceListener, and init must follow a polyphony change.
 */
#include "framework/VoiceManager.h"

#include <cmath>

#include "VNL/MidiHelpers.h"
#include "framework/GenericParam.h"
#include "framework/MasterSettings.h"

namespace VSQ {

namespace {

// Parameter ids the manager gives its per-voice actions.
constexpr uint16_t kIdAmplitude7 = 1;
// parameterModulated tells the four kinds apart by these distinct ids.
constexpr uint16_t kIdAmplitude4 = 2;
constexpr uint16_t kIdDetune = 4;
constexpr uint16_t kIdTranspose = 8;

// Key 69 is 440 Hz, and each 12 keys double or halve it: key 81 gives 880 Hz and key 57 gives 220
// Hz.
struct EqualTemperedTable {
    float hz[128];
    EqualTemperedTable()
    {
        for (int k = 0; k < 128; ++k)
            hz[k] = static_cast<float>(440.0 * std::pow(2.0, (k - 69) / 12.0));
    }
};

// Built once, on first use, as a function-local static.
const EqualTemperedTable& equalTempered()
{
    static const EqualTemperedTable table;
    return table;
}

} // namespace

VoiceManager::VoiceManager() = default;

// The actions unsubscribe themselves from their sources when they are destroyed.
VoiceManager::~VoiceManager() = default;

float VoiceManager::equalTemperedFrequency(uint8_t key)
{
    // Masked, so a key above 127 wraps: 200 reads key 72.
    return equalTempered().hz[key & 127];
}

// A resolution of 4 selects the 4-bit amplitude descriptor and id; any other value selects 7-bit.
void VoiceManager::init(VoiceListener* listener, int amplitudeResolution)
{
    const GenericParam& generic = GenericParam::instance();
    const ParameterInfo& amplitude =
        amplitudeResolution == 4 ? generic.info(GenericParam::Amplitude4) : generic.info(GenericParam::Amplitude7);
    const uint16_t amplitudeId = amplitudeResolution == 4 ? kIdAmplitude4 : kIdAmplitude7;

    // Sized to the current polyphony, so after setPolyphony the actions only match once init runs
    // again.
    amplitudeActions_.resize(polyphony_);
    detuneActions_.resize(polyphony_);
    transposeActions_.resize(polyphony_);
    for (uint64_t i = 0; i < polyphony_; ++i) {
        // Each action knows its voice index and this manager, which is how modulation reaches
        // parameterModulated with that index.
        amplitudeActions_[i].init(i, amplitudeId, &amplitude, this);
        detuneActions_[i].init(i, kIdDetune, &generic.info(GenericParam::Detune), this);
        transposeActions_[i].init(i, kIdTranspose, &generic.info(GenericParam::Transpose), this);
    }

    // The manager's own published copies; named even while the polyphony is still 0.
    static constexpr const char* kNames[3] = {"Voice Amplitude", "Voice Detune", "Voice Transpose"};
    const ParameterInfo* sources[3] = {&amplitude, &generic.info(GenericParam::Detune),
                                       &generic.info(GenericParam::Transpose)};
    for (int i = 0; i < 3; ++i) {
        descriptors_[i] = *sources[i];
        // Sets the two low option bits on the published copies only.
        descriptors_[i].options |= 3;
        descriptors_[i].setName(kNames[i]);
    }

    // Set before allNotesOff, so the kill events of the reset go to the new listener.
    listener_ = listener;
    allNotesOff();
}

void VoiceManager::setPolyphony(uint64_t n)
{
    // Counts above kMaxVoices and the current count are ignored without a reset. Any other count
    // clears every voice first.
    if (n > kMaxVoices || n == polyphony_)
        return;
    resetAll();
    polyphony_ = n;
}

void VoiceManager::clearKeysAndVoices()
{
    for (uint64_t v = 0; v < kMaxVoices; ++v) {
        // All kMaxVoices slots are killed and reported, idle ones and those beyond polyphony
        // included.
        if (listener_)
            listener_->voiceKilled(layer_, v, voices_[v].key);
        voices_[v].released = 1;
        voices_[v].key = kNoKey;
        voices_[v].protect = 0;
    }
    for (KeyEntry& k : keys_) {
        // Key and pedal state are cleared, so no sustained key can release later.
        k.pedal.init(false, false);
        k.velocity = 0;
    }
    heldKeys_ = 0;
    gatedVoices_ = 0;
    lastVoice_ = -1;
}

void VoiceManager::allNotesOff()
{
    clearKeysAndVoices();
}

void VoiceManager::resetAll()
{
    clearKeysAndVoices();
    // Also resets every voice field, noteId, detune, transpose and gains among them, which
    // allNotesOff keeps.
    for (Voice& v : voices_)
        v = Voice{};
}

// --- Note start -----------------------------------------------------------------------------

void VoiceManager::startVoice(uint64_t v, uint8_t key, uint8_t velocity, int64_t noteId, int mode)
{
    Voice& voice = voices_[v];
    // Note-id and channel starts reset the per-note bend and gain. In channel mode the channel
    // also records its voice, which mpeMessage reads. Key-mode starts keep both values.
    if (mode == ModeChannel || mode == ModeNoteId) {
        if (mode == ModeChannel)
            channels_[static_cast<uint64_t>(noteId) & 15].voice = static_cast<int64_t>(v);
        voice.noteId = noteId;
        voice.perNoteBend = 0.0f;
        voice.noteGain = 1.0f;
    }
    voice.key = key & 127;
    voice.velocity = velocity & 127;
    voice.baseFrequency = getKeyFrequency(key);
    voice.time = noteOnCounter_;
    // Counted only when the voice was released, so retriggering a gated voice does not count it
    // twice.
    if (voice.released)
        ++gatedVoices_;
    voice.released = 0;
    recomputePitch(v);
    lastVoice_ = static_cast<int64_t>(v);
}

void VoiceManager::noteOn(uint32_t key, uint32_t noteId, float velocity)
{
    // The float velocity is mapped to 7 bits, and a 0 result makes the key count as up.
    noteOnEx(key, static_cast<uint8_t>(float2midi7(velocity)), toNoteId(noteId), ModeNoteId);
}

void VoiceManager::noteOnEx(uint32_t key, uint8_t velocity, int64_t noteId, int mode)
{
    if (key > 127)
        return;
    const uint8_t k = static_cast<uint8_t>(key);
    KeyEntry& entry = keys_[k];
    // The pedal state learns the key is down, so a later KeyUp can be held by sustain.
    entry.pedal.apply(KeyPedalState::KeyDown);
    // The held-key count follows the velocity entries: a zero velocity marks the key as up.
    if (entry.velocity == 0 && velocity != 0)
        ++heldKeys_;
    else if (entry.velocity != 0 && velocity == 0)
        --heldKeys_;
    // The counter orders presses; mono return and stealing compare these stamps.
    ++noteOnCounter_;
    entry.time = noteOnCounter_;
    entry.velocity = velocity;

    // With no voices the key is still tracked, so held counts and mono return stay correct.
    if (polyphony_ == 0)
        return;

    auto started = [&](uint64_t v) {
        startVoice(v, k, velocity, noteId, mode);
        if (listener_)
            listener_->voiceStarted(layer_, v, k, velocity & 127);
    };
    auto retriggered = [&](uint64_t v) {
        startVoice(v, k, velocity, noteId, mode);
        if (listener_)
            listener_->voiceRetriggered(layer_, v, k, velocity & 127, true);
    };

    // A voice already carrying this note id is restarted and reported as started, not retriggered.
    if (mode == ModeNoteId && noteId != -1) {
        const int64_t v = findVoiceByNoteId(noteId);
        if (v >= 0) {
            started(static_cast<uint64_t>(v));
            return;
        }
    }

    // A free voice: the one released longest ago.
    int64_t freeVoice = -1;
    for (uint64_t v = 0; v < polyphony_; ++v) {
        // Of the released voices, the one with the smallest time stamp wins.
        if (voices_[v].released && (freeVoice < 0 || voices_[v].time < voices_[freeVoice].time))
            freeVoice = static_cast<int64_t>(v);
    }
    if (freeVoice >= 0) {
        started(static_cast<uint64_t>(freeVoice));
        return;
    }

    if (polyphony_ == 1) {
        // In mono the single voice is always unprotected, so it is stolen below.
        voices_[0].protect = 0;
    } else {
        // Re-striking a sounding key reuses its voice.
        for (uint64_t v = 0; v < polyphony_; ++v) {
            if (voices_[v].key == k) {
                retriggered(v);
                return;
            }
        }
        // ProtectLowest with keys 60, 64 and 67 marks only the voice on 60, leaving 64 and 67 to
        // be stolen. ProtectNeverSteal drops the note, though its key stays held.
        switch (protectMode_) {
        case ProtectNone:
            for (uint64_t v = 0; v < polyphony_; ++v)
                voices_[v].protect = 0;
            break;
        case ProtectLowest:
        case ProtectHighest: {
            uint64_t mark = 0;
            for (uint64_t v = 0; v < polyphony_; ++v) {
                voices_[v].protect = 0;
                const bool better = protectMode_ == ProtectLowest ? voices_[v].key < voices_[mark].key
                                                                 : voices_[v].key > voices_[mark].key;
                if (better)
                    mark = v;
            }
            voices_[mark].protect = 1;
            break;
        }
        case ProtectNeverSteal:
            return;
        default: // other modes leave the marks as they are
            break;
        }
    }

    int64_t victim = -1;
    for (uint64_t v = 0; v < polyphony_; ++v) {
        const Voice& cand = voices_[v];
        if (cand.protect)
            continue;
        // StealFirst takes the lowest unprotected index and StealOldest the smallest stamp.
        // StealNewest takes the largest nonzero stamp, skipping never-used voices. If no voice
        // qualifies, the note is dropped.
        switch (stealMode_) {
        case StealFirst:
            if (victim < 0)
                victim = static_cast<int64_t>(v);
            break;
        case StealOldest:
            if (victim < 0 || cand.time < voices_[victim].time)
                victim = static_cast<int64_t>(v);
            break;
        case StealNewest:
            if (cand.time != 0 && (victim < 0 || cand.time > voices_[victim].time))
                victim = static_cast<int64_t>(v);
            break;
        default:
            break;
        }
    }
    if (victim < 0)
        return;

    if (mode == ModeChannel) {
        // Channels that pointed at the victim lose it, so their later pressure and bend miss the
        // new note.
        for (ChannelRecord& c : channels_) {
            if (c.voice == victim) {
                c.voice = -1;
                c.bend = 0.0f;
            }
        }
    }
    retriggered(static_cast<uint64_t>(victim));
}

// --- Note release ---------------------------------------------------------------------------

void VoiceManager::noteOff(uint32_t key, uint32_t noteId, float velocity)
{
    noteOffEx(key, static_cast<uint8_t>(float2midi7(velocity)), toNoteId(noteId), ModeNoteId);
}

void VoiceManager::noteOffEx(uint32_t key, uint8_t releaseVelocity, int64_t noteId, int mode)
{
    if (key > 127)
        return;
    // Only a ReleaseNow result releases; under sustain or sostenuto the key waits for pedalEvent.
    if (keys_[key].pedal.apply(KeyPedalState::KeyUp) == KeyPedalState::ReleaseNow)
        releaseKeyEx(key, releaseVelocity, noteId, mode);
}

void VoiceManager::releaseKey(uint32_t key)
{
    releaseKeyEx(key, 0, -1, ModeKey);
}

void VoiceManager::releaseKeyEx(uint32_t key, uint8_t releaseVelocity, int64_t noteId, int mode)
{
    if (key > 127)
        return;
    KeyEntry& entry = keys_[key];
    if (entry.velocity != 0)
        --heldKeys_;
    entry.velocity = 0;
    ++noteOffCounter_;

    // Mono with keys still held: voice 0 moves to the most recently pressed one, reported with
    // retrigger false, and no release event is sent.
    if (polyphony_ == 1 && heldKeys_ > 0) {
        // Mono: return to the most recently pressed key that is still held.
        int held = -1;
        for (int k = 127; k >= 0; --k) {
            if (keys_[k].velocity != 0 && (held < 0 || keys_[k].time > keys_[held].time))
                held = k;
        }
        if (held >= 0) {
            const uint8_t vel = keys_[held].velocity;
            startVoice(0, static_cast<uint8_t>(held), vel, noteId, mode);
            if (listener_)
                listener_->voiceRetriggered(layer_, 0, static_cast<uint8_t>(held), vel & 127, false);
            return;
        }
    }

    // Every voice on the key is released; one already released gets a fresh stamp and a second
    // event.
    for (uint64_t v = 0; v < polyphony_; ++v) {
        Voice& voice = voices_[v];
        if (voice.key != key)
            continue;
        if (!voice.released) {
            --gatedVoices_;
            voice.released = 1;
        }
        voice.time = noteOffCounter_;
        if (listener_)
            listener_->voiceReleased(layer_, v, voice.key, releaseVelocity);
    }
    // Also fires when the key had no gated voice but none remain anywhere.
    if (gatedVoices_ == 0 && listener_)
        listener_->allVoicesReleased(layer_);
}

// --- Pedals and controllers -----------------------------------------------------------------

void VoiceManager::pedalEvent(uint8_t event)
{
    for (uint32_t k = 0; k < 128; ++k) {
        // Keys that the pedal change makes due are released with velocity 0 and no note id.
        if (keys_[k].pedal.apply(event) == KeyPedalState::ReleaseNow)
            releaseKey(k);
    }
}

void VoiceManager::setSustain(bool down)
{
    pedalEvent(down ? KeyPedalState::SustainDown : KeyPedalState::SustainUp);
}

void VoiceManager::setSostenuto(bool down)
{
    pedalEvent(down ? KeyPedalState::SostenutoDown : KeyPedalState::SostenutoUp);
}

void VoiceManager::controller(uint8_t number, uint8_t value)
{
    switch (number) {
    // Any nonzero value counts as pedal down, not just 64 and above; CC120 and CC123 both clear
    // every key and voice.
    case 64: setSustain(value != 0); break;
    case 66: setSostenuto(value != 0); break;
    case 120:
    case 123: allNotesOff(); break;
    default: break;
    }
}

// --- Pitch and gain -------------------------------------------------------------------------

float VoiceManager::getKeyFrequency(uint32_t key) const
{
    // A tuning source replaces the equal-tempered table for every key.
    if (tuningSource_)
        return static_cast<float>(tuningSource_->getNoteTuning(key & 127));
    return equalTempered().hz[key & 127];
}

float VoiceManager::getPitchCents(uint64_t v) const
{
    const Voice& voice = voices_[v & 15];
    // Transpose is in semitones, the other terms in cents: a bend of 200 with a transpose of 1
    // gives 300.
    return masterTune_ + bend_ + voice.perNoteBend + voice.detune + 100.0f * voice.transpose;
}

void VoiceManager::recomputePitch(uint64_t v)
{
    Voice& voice = voices_[v & 15];
    const float c = getPitchCents(v);
    // 1200 cents doubles the frequency: 440 Hz at +1200 becomes 880 Hz. Zero skips exp2.
    voice.frequency = c == 0.0f ? voice.baseFrequency
                                : voice.baseFrequency * static_cast<float>(std::exp2(c / 1200.0f));
}

void VoiceManager::pitchChanged(uint64_t v)
{
    recomputePitch(v);
    if (listener_)
        listener_->voicePitchChanged(layer_, v);
}

float VoiceManager::getVoiceFrequency(uint64_t v) const
{
    return voices_[v & 15].frequency;
}

float VoiceManager::getVoiceGain(uint64_t v, float& amplitude) const
{
    const Voice& voice = voices_[v & 15];
    amplitude = voice.amplitude;
    return voice.amplitude * voice.noteGain;
}

float VoiceManager::getVelocityGain(uint64_t v) const
{
    const float s = velocitySensitivity_;
    // A sensitivity of 0 gives 1 at any velocity; 0.5 with velocity 0 gives 0.5; 1 with velocity
    // 127 gives 1.
    return (1.0f - s) + s * static_cast<float>(voices_[v & 15].velocity) / 127.0f;
}

void VoiceManager::setPitchBend(float normalized)
{
    const float bend = normalized * bendRange_;
    // An unchanged bend sends no pitch events.
    if (bend == bend_)
        return;
    bend_ = bend;
    for (uint64_t v = 0; v < polyphony_; ++v)
        pitchChanged(v);
}

void VoiceManager::setPitchBend14(uint8_t lsb, uint8_t msb)
{
    const float value = static_cast<float>(joinMidi14(lsb, msb));
    // The 14-bit value is centred on 8192: 0 gives -1, 8192 gives 0 and 16383 just under 1.
    setPitchBend((value - 8192.0f) / 8192.0f);
}

void VoiceManager::setChannelBend(uint8_t channel, float value)
{
    ChannelRecord& record = channels_[channel & 15];
    // Stored even without a voice; a voice is bent only when the channel has a valid one.
    record.bend = value;
    if (record.voice < 0 || record.voice >= static_cast<int64_t>(kMaxVoices))
        return;
    Voice& voice = voices_[record.voice];
    const float bend = value * perNoteBendRange_;
    if (bend == voice.perNoteBend)
        return;
    voice.perNoteBend = bend;
    pitchChanged(static_cast<uint64_t>(record.voice));
}

void VoiceManager::setMasterTune(float cents)
{
    masterTune_ = cents;
    for (uint64_t v = 0; v < polyphony_; ++v)
        pitchChanged(v);
}

int64_t VoiceManager::setNoteExpression(int kind, uint32_t noteId, float value)
{
    const int64_t v = findVoiceByNoteId(toNoteId(noteId));
    if (v < 0)
        return -1;
    const uint64_t uv = static_cast<uint64_t>(v);
    // Kind 0 sets the note gain and kind 1 only notifies. Kind 2 stores the value directly as
    // cents, unscaled by perNoteBendRange_. Other kinds change nothing but still return the voice.
    switch (kind) {
    case 0:
        voices_[uv].noteGain = value;
        if (listener_)
            listener_->voiceAmplitudeChanged(layer_, uv);
        break;
    case 1:
        if (listener_)
            listener_->voiceExpressionChanged(layer_, uv);
        break;
    case 2:
        voices_[uv].perNoteBend = value;
        pitchChanged(uv);
        break;
    default:
        break;
    }
    return v;
}

void VoiceManager::parameterModulated(float value, uint64_t index, uint16_t parameterId, bool /*modulated*/)
{
    if (index >= kMaxVoices)
        return;
    Voice& voice = voices_[index];
    switch (parameterId) {
    case kIdAmplitude7:
    case kIdAmplitude4:
        // Scaled to 0–1: 7-bit 127 and 4-bit 15 both give 1.
        voice.amplitude = value / (parameterId == kIdAmplitude7 ? 127.0f : 15.0f);
        if (listener_)
            listener_->voiceAmplitudeChanged(layer_, index);
        break;
    case kIdDetune:
    case kIdTranspose:
        (parameterId == kIdDetune ? voice.detune : voice.transpose) = value;
        pitchChanged(index);
        break;
    default:
        break;
    }
}

// --- Lookups --------------------------------------------------------------------------------

int64_t VoiceManager::findVoiceByNoteId(int64_t noteId) const
{
    // -1 means no id; voices with noteId -1 are never matched.
    if (noteId == -1)
        return -1;
    for (uint64_t v = 0; v < polyphony_; ++v) {
        if (voices_[v].noteId == noteId)
            return static_cast<int64_t>(v);
    }
    return -1;
}

int64_t VoiceManager::findVoiceByKey(uint32_t key) const
{
    if (key > 127)
        return -1;
    // Prefer the voice whose key is still gated over one in its release.
    int64_t found = -1;
    // Returns the first gated voice at once; otherwise it returns the lowest-indexed released one.
    for (uint64_t v = 0; v < polyphony_; ++v) {
        if (voices_[v].key != key)
            continue;
        if (!voices_[v].released)
            return static_cast<int64_t>(v);
        if (found < 0)
            found = static_cast<int64_t>(v);
    }
    return found;
}

ParameterActionVector* VoiceManager::getParameterActions(std::string_view destination)
{
    // Exact upper-case matches only; SynthController sends here only names beginning with "VOICE".
    if (destination == "VOICE AMPLITUDE")
        return &amplitudeActions_;
    if (destination == "VOICE DETUNE")
        return &detuneActions_;
    if (destination == "VOICE TRANSPOSE")
        return &transposeActions_;
    return nullptr;
}

void VoiceManager::clearRoutes()
{
    clearActionRoutes(amplitudeActions_);
    clearActionRoutes(detuneActions_);
    clearActionRoutes(transposeActions_);
}

void VoiceManager::collectParameters(std::vector<ParameterInfo>& out) const
{
    // Appends, so repeated calls duplicate the three entries that init filled in.
    for (const ParameterInfo& d : descriptors_)
        out.push_back(d);
}

} // namespace VSQ
