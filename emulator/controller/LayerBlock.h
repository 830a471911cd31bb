// One layer of the instrument (A or B): its voice logic, the sixteen per-voice LFOs, the
// start-up key sequence and the control step that keeps the envelope chip's pitch and
// modulation registers up to date.
//
// Envelope-chip registers written by the control step (straight to the emulator, chip 0):
//   0xF1                 start-up key events
//   0x101                extension flag (2 = on)
//   2v / 0x140+2v pairs  pitch words (portamento output), half the voices per step
//   0x110 + v            amplitude modulation of voice v
//   0x120+2v, 0x121+2v   pitch modulation word of voice v (bend + LFO), 1/16384 octave >> 2
//   0x160+2v, 0x161+2v   bend-only modulation word of voice v
#pragma once

#include "controller/DX7VoiceLogic.h"
#include "controller/DX7VoiceModel.h"

#include <cstdint>
#include <string>

class ChipEmu;

// Controller state of a layer, a MIDI channel or an MPE zone.
struct MidiControllerRecord {
    MidiControllerRecord() { values[kBendMsb] = 64; }

    static constexpr int kBendMsb = 128;
    static constexpr int kChannelPressure = 129;

    int32_t bend = 8192;                // 14-bit pitch bend
    uint8_t values[256] = {};           // 0-127 controllers, 128 bend MSB, 129 channel pressure
    int32_t masterBendRange = 256;      // RPN 0 of a zone's master channel (semitones * 128 + cents)
    int32_t memberBendRange = 6144;     // RPN 0 of a zone's member channels
};

// Controller state of the MPE zones and their channels.
struct MpeControllerState {
    MidiControllerRecord zones[2];      // lower zone (master channel 0), upper zone (master 15)
    MidiControllerRecord channels[16];
    bool lowerZoneOn = false;
    bool upperZoneOn = false;
    int64_t zoneBoundary = 16;          // channels below it belong to the lower zone

    const MidiControllerRecord& zoneOf(int channel) const { return zones[channel < zoneBoundary ? 0 : 1]; }
};

struct LayerBlock {
    static constexpr int kVoices = DX7VoiceLogic::kVoices;

    // The layer's bend settings themselves, each at most 12.
    int32_t bendRange = 2;    // semitones
    int32_t bendStep = 0;     // 0 = continuous
    DX7VoiceLogic voiceLogic;
    LfoState lfos[kVoices];
    // Start-up key sequence per voice: 0 -> key on, 1 -> key on again, 2 -> key off, then -1.
    int32_t pendingKeyEvents[kVoices] = {};
    std::string name;

    // Every voice runs the start-up key sequence from the next control step on.
    void restartKeySequence();
    // What a note-on of the layer does to its LFOs.
    void noteOnLfoReset();

    // One control step of the layer on its emulator. `layerRecord` is the layer's MIDI
    // controller state; `mpe` is read only while the voice logic is in MPE mode.
    void controlStep(ChipEmu& emulator, const MidiControllerRecord& layerRecord, const MpeControllerState& mpe,
                     bool extensions);

private:
    void runKeySequence(ChipEmu& emulator);
    void refreshPitches(ChipEmu& emulator);
    void writeModulation(ChipEmu& emulator, const MidiControllerRecord& layerRecord, const MpeControllerState& mpe);
};
