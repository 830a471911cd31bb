// Key assignment and voice state of one layer: sixteen voices on one envelope chip,
// round-robin assignment without stealing, mono mode with a key stack and legato,
// sustain, portamento targets, and the MPE mode in which the caller picks the voice.
// Every register write goes through the layer's DX7RegWriteCallback.
//
// Envelope-chip registers used here:
//   0xF1                 key event: voice * 4 + 1 on, + 2 off
//   2v, 2v+1             voice pitch with the pitch envelope (high byte first)
//   0x140+2v, 0x141+2v   voice pitch without it
//   0x80 + 16k + v       level of operator k of voice v (0 loudest, 255 silent)
#pragma once

#include "controller/DX7RegWriteCallback.h"
#include "controller/DX7VoiceModel.h"

#include <cstdint>

namespace VSQ {
class NoteTuningSource;
}

class DX7VoiceLogic {
public:
    static constexpr int kVoices = 16;

    DX7VoiceLogic();

    void connect(DX7RegWriteCallback* writer, int64_t emulator)
    {
        regWriter = writer;
        emulatorIndex = emulator;
    }

    // Returns the voice that sounds the key, -1 when none (dropped, legato, or no voice).
    int keyOn(int key, int velocityCode);
    // Returns the voice released, -1 when none (not held, sustained, legato).
    int keyOff(int key);
    // MPE: the caller chose the voice. True when a new note started / a voice was released.
    bool keyOnVoice(int voice, int key, int velocityCode);
    bool keyOffVoice(int voice, int key);

    void setSustain(bool down);
    void allNotesOff();
    // Clears pitches and key state after a mode change; writes nothing.
    void resetVoices();
    void setPortaTimeFromController(int value);
    int countKeysDown() const;
    // Pitch of a key number with transposition, key-0 mapping and host tuning.
    int notePitch(int key) const;

    struct RegWrite {
        uint16_t address;
        uint8_t data;
    };
    // Pitch words of voice v sounding pitch p: A with the pitch envelope, B without.
    int pitchWordA(int voice, int pitch) const;
    int pitchWordB(int pitch) const;
    // The four envelope-chip writes that set both pitch words of a voice, in order.
    void pitchWordRegisters(int voice, int pitch, RegWrite out[4]) const;

    // Offered for completeness; the key operations above do not use them.
    int portamentoRateByte() const;
    int findFreeVoice();
    int findVoiceWithKey(int key) const;
    void releaseVoice(int voice);
    void releaseVoiceIfSustained(int voice);
    void releaseAllVoices();
    void releasePendingMonoVoice();
    int firstEmptyStackSlot() const;
    int countHeldKeys() const;
    int stackSlotOfKey(int key) const;
    int outerHeldKey() const; // highest held key when monoUp, else lowest; -1 when none

    OperatorScaling operators[6];
    int32_t transpose = 60;       // 0-48, 24 = none
    bool zeroKeyIs40 = false;
    DX7RegWriteCallback* regWriter = nullptr;
    int64_t emulatorIndex = 0;
    VoiceSlot voices[kVoices];
    int8_t keyStack[kVoices];
    uint8_t masterTune = 128;     // 128 = no offset
    int32_t layerDetune = 0;
    int32_t portaTime = 0;        // 0-99, 0 = off
    bool glissando = false;
    bool portaAltMode = false;
    int32_t mono = 0;
    bool monoUp = false;
    bool monoReleasePending = false;
    int32_t nextVoice = 0;
    int32_t lastPitch = 0;
    bool sustain = false;
    bool portaSwitch = true;
    bool releaseAllOfKey = true;
    bool pitchHalf = false;
    bool pitchEgPhase = false;
    bool mpe = false;
    VSQ::NoteTuningSource* tuningSource = nullptr;

private:
    int polyKeyOn(int key, int velocityCode);
    int polyKeyOff(int key);
    int monoKeyOn(int key, int velocityCode);
    int monoKeyOff(int key);

    // Portamento glides between keys in mono mode.
    bool monoPortaRuns() const;
    // Key-on leaves the pitch registers to the control step's portamento.
    bool portaActiveForWrites() const;
    // Portamento starts from the previous pitch instead of jumping to the key.
    bool portaHoldsCurrent() const;

    void writeEgs(int address, int data);
    void writeKey(int voice, bool on);
    void writePitchWords(int voice, int pitch);
    // Operator levels, then (unless portamento owns them) the pitch words from the key.
    void writeKeyOnRegisters(int voice, int pitch, int velocityCode);
    void startPitchEnvelope(int voice);
    // Key off with the pitch envelope in release.
    void release(int voice);
    // With the pedal down only marks the voice sustained; returns true when released.
    bool releaseOrSustain(int voice);
};
