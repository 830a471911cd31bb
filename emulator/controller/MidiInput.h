// MIDI and MPE input of the instrument: the hardware mirror, the RPN parser (pitch-bend range
// and MPE zones), the controller records the control step reads, and the note path that drives
// both layers' voice logic, normal or MPE (one voice per MIDI channel). Channels are 0-15.
#pragma once

#include "controller/LayerBlock.h"

#include <cstdint>

namespace VSQ {
class SynthBase;
}
class HardwareLink;
class LayerState;
class PatchLoader;

class MidiInput {
public:
    static constexpr int kLayers = 2;

    // `synth` hears notes and controllers for its modulators; `patches` takes program changes.
    MidiInput(LayerState& layers, HardwareLink& link, PatchLoader& patches, VSQ::SynthBase& synth)
        : layers(layers), link(link), patches(patches), synth(synth)
    {
    }

    // MIDI from the host's event list: hardware mirror, RPN parser, then the note path.
    void midiMessage(uint8_t status, uint8_t data1, uint8_t data2);
    // MIDI from the engine's MIDI input: only with the option on and outside MPE mode, straight
    // to the normal note path.
    void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2);

    // Takes the MIDI global options; false for any other option.
    bool setOption(uint32_t id, double value);
    void setMpeMode(bool on) { mpeMode = on; }
    bool mpe() const { return mpeMode; }
    bool inputEnabled() const { return midiInputOn; }
    bool programChangesEnabled() const { return programChangeEnabled; }
    int32_t curve() const { return velocityCurve; }

    const MidiControllerRecord* layerRecords() const { return layerRecord; }
    const MidiControllerRecord& layerRecords(int layer) const { return layerRecord[layer]; }
    const MpeControllerState& mpeZones() const { return mpeState; }

private:
    // The note path: per channel (MPE mode, voice = channel) or normal.
    void notePath(uint8_t status, uint8_t data1, uint8_t data2, bool perChannel);
    void controlChange(uint8_t status, uint8_t controller, uint8_t value, bool perChannel);
    void noteOn(uint8_t status, uint8_t key, uint8_t velocity, bool perChannel);
    void noteOff(uint8_t status, uint8_t key, bool perChannel);
    // True when the message was an RPN data entry and ends there.
    bool parseRpn(uint8_t status, uint8_t data1, uint8_t data2);
    void rpnDataEntry(int channel, int value, bool lsb);
    // Stores a controller-array byte in the records of the layers that receive the channel message.
    void storeForReceivingLayers(uint8_t status, int index, uint8_t value);
    // Stores a controller-array byte in a channel's record and, on a master channel, its zone's.
    void storeForChannel(int channel, int index, uint8_t value);
    MidiControllerRecord* zoneRecordOf(int channel);

    LayerState& layers;
    HardwareLink& link;
    PatchLoader& patches;
    VSQ::SynthBase& synth;

    MidiControllerRecord layerRecord[kLayers];
    MpeControllerState mpeState;
    int32_t rpnNumber = 0;  // 14 bits
    int32_t rpnState = 0;   // bit 0 LSB seen, bit 1 MSB seen
    int32_t velocityCurve = 0;
    bool programChangeEnabled = false;
    bool mpeMode = false;
    bool midiInputOn = false;
};
