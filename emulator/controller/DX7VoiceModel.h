// Per-voice arithmetic of the instrument's processor: keyboard level scaling, portamento
// and glissando, pitch envelope, LFO, controller modulation sums and pitch bend. Pitches
// are in 1/4096 octave (key 60 untransposed = 20136), bend and modulation words in
// 1/16384 octave, levels are chip attenuations (255 silent).
//
// Patch and MIDI values that index a table are clamped to the table here, where they
// enter the arithmetic, so a corrupt patch or controller value never reads out of range.
#pragma once

#include <cstdint>
#include <map>

// Keyboard level scaling and velocity sensitivity of one operator.
struct OperatorScaling {
    int32_t leftDepth = 0;         // 0-99
    int32_t rightDepth = 0;        // 0-99
    int32_t leftCurve = 0;         // 0 -lin, 1 -exp, 2 +exp, 3 +lin
    int32_t rightCurve = 0;        // same codes
    int32_t breakPoint = 0;        // 0-99
    int32_t outputLevel = 0;       // 0-99
    int32_t velocitySens = 0;      // 0-7
    bool muted = false;
    int32_t breakPointOffset = 21; // 21, or 20 when key 0 plays as key 40
};

// Attenuation (0-255, 255 silent) written to an operator's level register at key-on.
int keyOnLevel(const OperatorScaling& op, int pitch, int velocityCode);
// The same scaling for a key group without velocity, doubled (0-255).
int keyLevelNoVelocity(const OperatorScaling& op, int keyGroup);

// One controller's assignment to the LFO destinations; a depth <= 0 means no route.
struct ControllerRoute {
    int32_t pitchDepth = 0;  // 0-99
    int32_t ampDepth = 0;    // 0-99
    int32_t egBiasDepth = 0; // 0-99
};

// The LFO of one voice. All sixteen of a layer are configured alike.
struct LfoState {
    int32_t wave = 0;       // 0 triangle, 1 saw down, 2 saw up, 3 square, 4 sine, 5 sample and hold
    int32_t speed = 0;      // 0-99
    int32_t delay = 0;      // 0-99
    int32_t pitchDepth = 0; // 0-99
    int32_t ampDepth = 0;   // 0-99
    bool keySync = false;
    int32_t pitchSens = 0;  // 0-7
    int32_t reserved[3] = {};
    std::map<int, ControllerRoute> routes; // controller index (0-255) -> assignment
    uint16_t phase = 0;     // 16-bit phase, one cycle per 65536
    int32_t output = 0;     // -128..127
    uint8_t seed = 0;       // sample-and-hold generator
    int32_t delayCounter = 0; // 0-65535, saturates when the delay has run out
    int32_t delayRamp = 0;  // 0-255, depth fade-in after the delay
};

// Advances one LFO by one control step.
void lfoStep(LfoState& lfo);
// What every note-on of the layer does to each of its LFOs (delay restart, key sync).
void lfoNoteOn(LfoState& lfo);

struct ControllerSums {
    int amp = 0;  // 0-255
    int bias = 0; // 0-255
};
// Amplitude and EG-bias sums of the LFO's controller routes over a 256-byte controller
// array (bytes 0-127 controllers, 128 bend MSB, 129 channel pressure).
ControllerSums controllerSums(const LfoState& lfo, const uint8_t* controllers);
// Amplitude-modulation byte for the envelope chip (0-255).
int amplitudeModulation(const LfoState& lfo, const uint8_t* controllers);
// Pitch modulation in 1/16384 octave.
int pitchModulation(const LfoState& lfo, const uint8_t* controllers);

// Pitch bend of a layer in 1/16384 octave from the bend MSB (0-127), range (semitones,
// 0-12) and step (0 = continuous).
int pitchBend(int msb, int range, int step);
// MPE pitch bend of one voice from its channel's 14-bit bend and the zone master's, the
// ranges being 14-bit RPN values (semitones * 128 + cents).
int mpeBend(int memberRange, int channelBend, int masterRange, int zoneMasterBend);

// One voice's pitch state.
struct VoiceSlot {
    int32_t targetPitch = 11944;  // where the voice is going (key 36 after construction)
    int32_t currentPitch = 11944; // what the portamento has reached
    int32_t glissPitch = 11944;   // last semitone-grid output in glissando mode
    bool keyDown = false;
    bool sustained = false;       // released while the sustain pedal was down
    int32_t key = 0;              // as received, before transposition
    int32_t pegValue = 16384;     // pitch-envelope value, 128 per level step; 16384 = centre
    int32_t pegStage = 4;         // 0-2 attack/decay, 3 sustain, 4 release, 5 finished
    int32_t pegRate[4] = {};      // 0-99
    int32_t pegLevel[4] = {};     // 0-99
};

// The pitch-envelope value a voice starts from at key-on (its level 4).
int pitchEnvelopeStart(const VoiceSlot& voice);
// One pitch-envelope step of a voice.
void pitchEnvelopeStep(VoiceSlot& voice);
// One portamento step toward the target pitch; returns the pitch to sound.
int portamentoStep(VoiceSlot& voice, int portaTime, bool glissando);
