/*
 * Turns key presses, pedal changes and mode changes into envelope-chip writes for one layer's
 * sixteen voices. keyOn and keyOff split into poly paths, which pick voices round-robin through
 * nextVoice, and mono paths, which keep held keys in keyStack and sound only voice 0; the MPE
 * calls take the voice from the caller. Each path sets the VoiceSlot flags and the target, current
 * and glide pitches, leaving the glide to the control step when portamento runs. Writes are
 * dropped until connect supplies a writer.
 */
#include "controller/DX7VoiceLogic.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/DX7Tables.h"
#include "framework/MasterSettings.h"

#include <algorithm>
#include <cmath>

namespace {

using ChipPort::kEgsAltPitch;
using ChipPort::kEgsKeyEvent;
using ChipPort::kEgsOperatorLevel;

bool validVoice(int voice) { return voice >= 0 && voice < DX7VoiceLogic::kVoices; }

} // namespace

DX7VoiceLogic::DX7VoiceLogic()
{
    std::fill(std::begin(keyStack), std::end(keyStack), int8_t{-1});
}

// ---- register output -------------------------------------------------------------------

void DX7VoiceLogic::writeEgs(int address, int data)
{
    if (regWriter)
        regWriter->writeEgs(static_cast<uint64_t>(emulatorIndex), static_cast<uint16_t>(address & 0xFFFF),
                            static_cast<uint8_t>(data & 0xFF));
}

void DX7VoiceLogic::writeKey(int voice, bool on) { writeEgs(kEgsKeyEvent, (voice & 0x3F) * 4 + (on ? ChipPort::kKeyOn : ChipPort::kKeyOff)); }

int DX7VoiceLogic::pitchWordA(int voice, int pitch) const
{
    // With layerDetune 0 and masterTune 128 both words start at 256. Word A adds the
    // pitch-envelope value plus the pitch minus 7080, and word B adds the pitch plus 9304; each
    // sum is clamped at zero before the offset.
    int detune = 3 * layerDetune + 2 * masterTune;
    return detune + std::max(0, voices[voice & 15].pegValue - 7080 + pitch);
}

int DX7VoiceLogic::pitchWordB(int pitch) const
{
    int detune = 3 * layerDetune + 2 * masterTune;
    return detune + std::max(0, pitch + 9304);
}

void DX7VoiceLogic::pitchWordRegisters(int voice, int pitch, RegWrite out[4]) const
{
    voice &= 15;
    int a = pitchWordA(voice, pitch);
    int b = pitchWordB(pitch);
    // The high byte goes first, at the even address. Word A goes to 2v and 2v+1, and word B to the
    // same pair past kEgsAltPitch. Voice is masked to 0-15, so larger numbers wrap.
    out[0] = {static_cast<uint16_t>(2 * voice), static_cast<uint8_t>((a >> 8) & 0xFF)};
    out[1] = {static_cast<uint16_t>(2 * voice + 1), static_cast<uint8_t>(a & 0xFF)};
    out[2] = {static_cast<uint16_t>(kEgsAltPitch + 2 * voice), static_cast<uint8_t>((b >> 8) & 0xFF)};
    out[3] = {static_cast<uint16_t>(kEgsAltPitch + 2 * voice + 1), static_cast<uint8_t>(b & 0xFF)};
}

void DX7VoiceLogic::writePitchWords(int voice, int pitch)
{
    RegWrite writes[4];
    pitchWordRegisters(voice, pitch, writes);
    for (const RegWrite& w : writes)
        writeEgs(w.address, w.data);
}

void DX7VoiceLogic::writeKeyOnRegisters(int voice, int pitch, int velocityCode)
{
    for (int k = 0; k < 6; ++k)
        writeEgs(kEgsOperatorLevel + 16 * k + voice, keyOnLevel(operators[k], pitch, velocityCode));
    if (!portaActiveForWrites())
        writePitchWords(voice, pitch);
}

void DX7VoiceLogic::startPitchEnvelope(int voice)
{
    voices[voice].pegValue = pitchEnvelopeStart(voices[voice]);
    voices[voice].pegStage = 0;
}

void DX7VoiceLogic::release(int voice)
{
    voices[voice].keyDown = false;
    voices[voice].pegStage = 4;
    writeKey(voice, false);
}

bool DX7VoiceLogic::releaseOrSustain(int voice)
{
    // With the pedal down the voice keeps sounding, but because keyDown is false findFreeVoice may
    // take it; setSustain releases it when the pedal lifts.
    if (sustain) {
        voices[voice].keyDown = false;
        voices[voice].sustained = true;
        return false;
    }
    release(voice);
    return true;
}

// ---- portamento modes --------------------------------------------------------------------

bool DX7VoiceLogic::monoPortaRuns() const { return portaTime != 0 && (!portaAltMode || portaSwitch); }

bool DX7VoiceLogic::portaActiveForWrites() const
{
    // Poly without MPE follows the portamento switch; mono and MPE follow portaAltMode instead.
    if (portaTime == 0)
        return false;
    return (mono == 0 && !mpe) ? portaSwitch : portaAltMode;
}

bool DX7VoiceLogic::portaHoldsCurrent() const { return portaTime != 0 && portaAltMode && portaSwitch; }

// ---- pitch ---------------------------------------------------------------------------------

int DX7VoiceLogic::notePitch(int key) const
{
    int k = key & 127;
    if (k == 0 && zeroKeyIs40)
        k = 40;
    int tuning = 0;
    if (tuningSource) {
        // The host value is taken as cents and turned into 1/4096 octave: 100 cents gives 4096 *
        // 100 / 1200, about 341.3, rounded to 341.
        double cents = tuningSource->getNoteFrequency(static_cast<uint32_t>(k));
        // Host data: keep the conversion to int defined (ten octaves either way is plenty).
        if (std::isfinite(cents))
            tuning = static_cast<int>(std::floor(std::clamp(cents, -12000.0, 12000.0) * 4096.0 / 1200.0 + 0.5));
    }
    // 0x1555556 / 65536 is about 341.33, a twelfth of 4096, and the mask keeps multiples of 4.
    // With transpose 24, key 60 gives steps 59, and (59 * 0x1555556) >> 16 = 20138, masked to
    // 20136.
    int64_t kk = std::clamp<int64_t>(static_cast<int64_t>(k) + transpose - 24, 0, 127);
    int64_t steps = std::max<int64_t>(kk - 1, 0);
    return static_cast<int>(((steps * 0x1555556) >> 16) & 0xFFFC) + tuning;
}

// ---- voice search ----------------------------------------------------------------------

int DX7VoiceLogic::findFreeVoice()
{
    // Tries nextVoice first, then the other fifteen in order, leaving nextVoice one past the voice
    // taken. With all sixteen held it returns -1 and restores nextVoice, so no voice is stolen.
    int p = nextVoice;
    if (p != -1 && !voices[p & 15].keyDown) {
        nextVoice = (p + 1) & 15;
        return p & 15;
    }
    for (int i = 1; i < kVoices; ++i) {
        int candidate = (p + i) & 15;
        nextVoice = candidate;
        if (!voices[candidate].keyDown) {
            nextVoice = (candidate + 1) & 15;
            return candidate;
        }
    }
    nextVoice = p;
    return -1;
}

int DX7VoiceLogic::findVoiceWithKey(int key) const
{
    for (int v = 0; v < kVoices; ++v)
        if (voices[v].keyDown && voices[v].key == key)
            return v;
    return -1;
}

int DX7VoiceLogic::countKeysDown() const
{
    return static_cast<int>(std::count_if(std::begin(voices), std::end(voices), [](const VoiceSlot& s) { return s.keyDown; }));
}

// ---- key stack ---------------------------------------------------------------------------

int DX7VoiceLogic::firstEmptyStackSlot() const
{
    for (int i = 0; i < kVoices; ++i)
        if (keyStack[i] == -1)
            return i;
    return -1;
}

int DX7VoiceLogic::countHeldKeys() const
{
    return static_cast<int>(std::count_if(std::begin(keyStack), std::end(keyStack), [](int8_t k) { return k != -1; }));
}

int DX7VoiceLogic::stackSlotOfKey(int key) const
{
    for (int i = 0; i < kVoices; ++i)
        if (keyStack[i] == key)
            return i;
    return -1;
}

int DX7VoiceLogic::outerHeldKey() const
{
    int best = -1;
    for (int8_t k : keyStack) {
        if (k == -1)
            continue;
        if (best == -1 || (monoUp ? k > best : k < best))
            best = k;
    }
    return best;
}

// ---- key operations ----------------------------------------------------------------------

int DX7VoiceLogic::keyOn(int key, int velocityCode)
{
    key &= 127;
    velocityCode &= 127;
    return mono != 0 ? monoKeyOn(key, velocityCode) : polyKeyOn(key, velocityCode);
}

int DX7VoiceLogic::keyOff(int key)
{
    key &= 127;
    return mono != 0 ? monoKeyOff(key) : polyKeyOff(key);
}

int DX7VoiceLogic::polyKeyOn(int key, int velocityCode)
{
    int v = findFreeVoice();
    if (v < 0)
        return -1;
    writeKey(v, false);
    int pitch = notePitch(key);
    VoiceSlot& slot = voices[v];
    slot.keyDown = true;
    slot.sustained = false;

    // Alternate mode with the switch on: no pitch words are written here, and writeKeyOnRegisters
    // skips them too, so the voice's pitch registers keep their old values for the control step's
    // portamento. Every free voice gets the same target.
    if (portaAltMode && portaSwitch && portaTime != 0) {
        // Every free voice heads for the new key; the control step's portamento moves them.
        for (VoiceSlot& other : voices)
            if (!other.keyDown)
                other.targetPitch = pitch;
        slot.targetPitch = pitch;
        slot.key = key;
        startPitchEnvelope(v);
    } else {
        // Normal portamento writes the previous key's pitch as the start and leaves the new key as
        // the target; writeKeyOnRegisters then skips the pitch words, so the start is not
        // overwritten. Without portamento the start is the key itself.
        int start = pitch;
        if (!portaAltMode && portaSwitch && portaTime != 0)
            start = lastPitch; // glide from the previous key
        else
            lastPitch = pitch;
        slot.currentPitch = start;
        slot.glissPitch = start;
        writePitchWords(v, start);
        slot.targetPitch = pitch;
        lastPitch = pitch;
        slot.key = key;
        startPitchEnvelope(v);
    }
    writeKeyOnRegisters(v, pitch, velocityCode);
    writeKey(v, true);
    return v;
}

int DX7VoiceLogic::polyKeyOff(int key)
{
    int found = findVoiceWithKey(key);
    if (found < 0)
        return -1;
    // Later voices holding the same key are also released or sustained; the return value reports
    // only the first.
    if (releaseAllOfKey)
        for (int v = found + 1; v < kVoices; ++v)
            if (voices[v].keyDown && voices[v].key == key)
                releaseOrSustain(v);
    return releaseOrSustain(found) ? found : -1;
}

int DX7VoiceLogic::monoKeyOn(int key, int velocityCode)
{
    int pitch = notePitch(key);
    monoReleasePending = false;
    int slotIndex = firstEmptyStackSlot();
    if (slotIndex < 0)
        return -1;
    int highest = -1;
    int lowest = 128;
    for (int8_t k : keyStack) {
        if (k == -1)
            continue;
        highest = std::max<int>(highest, k);
        lowest = std::min<int>(lowest, k);
    }

    VoiceSlot& slot = voices[0];
    slot.keyDown = true;
    slot.sustained = false;
    keyStack[slotIndex] = static_cast<int8_t>(key);
    int held = countHeldKeys();

    // Legato: no key-on is written while another key is held. The second key sets the direction;
    // after that, a key that does not pass the outer held key is only stacked. Example: 60 then 64
    // sets monoUp, and a following 62 leaves 64 sounding.
    if (held > 1) {
        if (held == 2)
            monoUp = highest < key;
        else if (monoUp ? key < highest : key > lowest)
            return -1; // held, but the sounding key stays
        slot.targetPitch = pitch;
        if (!monoPortaRuns()) {
            slot.currentPitch = pitch;
            slot.glissPitch = pitch;
        }
        return -1;
    }

    writeKey(0, false);
    slot.targetPitch = pitch;
    // First key: the voice restarts. With alternate portamento on, current and glide pitch stay
    // where they were, so the glide begins at the previous note.
    if (!portaHoldsCurrent()) {
        slot.currentPitch = pitch;
        slot.glissPitch = pitch;
    }
    startPitchEnvelope(0);
    writeKeyOnRegisters(0, pitch, velocityCode);
    writeKey(0, true);
    return 0;
}

int DX7VoiceLogic::monoKeyOff(int key)
{
    int slotIndex = stackSlotOfKey(key);
    if (slotIndex < 0)
        return -1;
    keyStack[slotIndex] = -1;
    if (releaseAllOfKey)
        for (int8_t& k : keyStack)
            if (k == key)
                k = -1;

    VoiceSlot& slot = voices[0];
    // Last key up with the pedal down: voice 0 keeps sounding, and monoReleasePending lets
    // setSustain release it later.
    if (countHeldKeys() == 0) {
        if (sustain) {
            slot.keyDown = false;
            slot.sustained = true;
            monoReleasePending = true;
            return -1;
        }
        slot.sustained = false;
        release(0);
        return 0;
    }
    // Keys remain: the pitch goes to the outermost remaining key in the current direction, gliding
    // if mono portamento runs; no key-off is written.
    int pitch = notePitch(outerHeldKey());
    slot.targetPitch = pitch;
    if (!monoPortaRuns()) {
        slot.currentPitch = pitch;
        slot.glissPitch = pitch;
    }
    return -1;
}

bool DX7VoiceLogic::keyOnVoice(int voice, int key, int velocityCode)
{
    if (!validVoice(voice))
        return false;
    key &= 127;
    velocityCode &= 127;
    int pitch = notePitch(key);
    VoiceSlot& slot = voices[voice];
    // A retrigger jumps straight to the new pitch when there is no portamento time, or when
    // alternate mode has its switch off.
    bool jump = portaTime == 0 || (portaAltMode && !portaSwitch);

    if (!slot.keyDown && !slot.sustained) {
        slot.keyDown = true;
        writeKey(voice, false);
        slot.targetPitch = pitch;
        if (!portaHoldsCurrent()) {
            slot.currentPitch = pitch;
            slot.glissPitch = pitch;
        }
        startPitchEnvelope(voice);
        writeKeyOnRegisters(voice, pitch, velocityCode);
        writeKey(voice, true);
        return true;
    }
    // The channel's voice is still sounding: only its pitch moves. A voice taken back from
    // the pedal is held by its key again, so lifting the pedal must not release it.
    slot.sustained = false;
    slot.keyDown = true;
    slot.targetPitch = pitch;
    if (jump) {
        slot.currentPitch = pitch;
        slot.glissPitch = pitch;
    }
    return false;
}

bool DX7VoiceLogic::keyOffVoice(int voice, int /*key*/)
{
    if (!validVoice(voice))
        return false;
    return releaseOrSustain(voice);
}

// ---- pedals, modes -------------------------------------------------------------------------

void DX7VoiceLogic::setSustain(bool down)
{
    sustain = down;
    if (down)
        return;
    // Mono releases voice 0 only if its last key went up while the pedal was down.
    if (mono == 0 || mpe) {
        for (int v = 0; v < kVoices; ++v)
            releaseVoiceIfSustained(v);
    } else {
        releasePendingMonoVoice();
    }
}

void DX7VoiceLogic::allNotesOff()
{
    // With the pedal down, poly voices are only marked sustained. Mono pops each held key through
    // monoKeyOff, which releases voice 0 once the stack is empty.
    if (mono == 0 || mpe) {
        for (int v = 0; v < kVoices; ++v)
            releaseOrSustain(v);
        return;
    }
    for (int i = 0; i < kVoices; ++i)
        if (keyStack[i] != -1)
            monoKeyOff(keyStack[i]);
}

void DX7VoiceLogic::resetVoices()
{
    for (VoiceSlot& slot : voices) {
        // nextVoice, sustain and monoReleasePending are left as they are.
        slot.targetPitch = slot.currentPitch = slot.glissPitch = 11944;
        slot.keyDown = false;
        slot.sustained = false;
        slot.key = 0;
    }
    std::fill(std::begin(keyStack), std::end(keyStack), int8_t{-1});
    monoUp = false;
}

// 127 * 200 / 256 = 99 and 64 gives 50, so the controller range fits 0-99.
void DX7VoiceLogic::setPortaTimeFromController(int value) { portaTime = std::clamp(value, 0, 127) * 200 / 256; }

// Longer times read slower entries: time 99 reads entry 0 (value 1), and time 0 reads entry 99
// (value 255).
int DX7VoiceLogic::portamentoRateByte() const { return dx7Tables().portaRateTable[99 - std::clamp(portaTime, 0, 99)]; }

void DX7VoiceLogic::releaseVoice(int voice)
{
    if (validVoice(voice))
        release(voice);
}

void DX7VoiceLogic::releaseVoiceIfSustained(int voice)
{
    if (!validVoice(voice) || !voices[voice].sustained)
        return;
    voices[voice].sustained = false;
    release(voice);
}

void DX7VoiceLogic::releaseAllVoices()
{
    for (int v = 0; v < kVoices; ++v)
        release(v);
}

void DX7VoiceLogic::releasePendingMonoVoice()
{
    if (!monoReleasePending)
        return;
    voices[0].sustained = false;
    release(0);
    monoReleasePending = false;
}
