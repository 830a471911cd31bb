/*
 * Drives one layer's voices on the envelope chip, one control step at a time. Each step advances
 * the pending key-on/off sequence, steps every LFO and writes the extension flag. It then updates
 * portamento pitch for half the voices and writes each voice's amplitude and pitch modulation.
 * Voice pitch and envelope state live in voiceLogic. The LFOs are stepped before the modulation is
 * computed, so each write uses this step's output.
 */
#include "controller/LayerBlock.h"

#include "chip/YM_EGS_OPS_EMU.h"

#include <algorithm>

namespace {

using namespace ChipPort;

void write(ChipEmu& emulator, int address, int data)
{
    // Data is masked to one byte, and every write here goes to the envelope chip.
    emulator.writeRegister(static_cast<uint16_t>(address), static_cast<uint8_t>(data & 0xFF), kEnvelopeChip);
}

// A modulation word as the chip's register pair takes it: bits 10-17, then bits 2-9.
void writeWord(ChipEmu& emulator, int address, int word)
{
    // Word 16383 gives bytes 15 and 255. A negative word keeps its sign bits in the first byte.
    write(emulator, address, word >> 10);
    write(emulator, address + 1, word >> 2);
}

} // namespace

// Zero puts every voice back at the start of the key-on, key-on, key-off sequence.
void LayerBlock::restartKeySequence() { std::fill(std::begin(pendingKeyEvents), std::end(pendingKeyEvents), 0); }

void LayerBlock::noteOnLfoReset()
{
    for (LfoState& lfo : lfos)
        lfoNoteOn(lfo);
}

void LayerBlock::controlStep(ChipEmu& emulator, const MidiControllerRecord& layerRecord, const MpeControllerState& mpe,
                             bool extensions)
{
    runKeySequence(emulator);
    for (LfoState& lfo : lfos)
        lfoStep(lfo);
    write(emulator, kEgsExtensionFlag, extensions ? 2 : 0);
    refreshPitches(emulator);
    writeModulation(emulator, layerRecord, mpe);
}

void LayerBlock::runKeySequence(ChipEmu& emulator)
{
    // Cycles idle voices through key on, on, off so every envelope starts from a known state.
    for (int v = 0; v < kVoices; ++v) {
        int32_t& pending = pendingKeyEvents[v];
        // States 0 and 1 write key-on and advance, and 2 writes key-off and parks at -1. So a
        // restart takes three calls, and parked voices get no key event writes.
        if (pending == 0 || pending == 1) {
            write(emulator, kEgsKeyEvent, v * 4 + kKeyOn);
            ++pending;
        } else if (pending == 2) {
            write(emulator, kEgsKeyEvent, v * 4 + kKeyOff);
            pending = -1;
        }
    }
}

void LayerBlock::refreshPitches(ChipEmu& emulator)
{
    DX7VoiceLogic& logic = voiceLogic;
    // Halves alternate between calls, so each voice's portamento advances on every second call.
    int first = logic.pitchHalf ? 8 : 0;
    for (int v = first; v < first + 8; ++v) {
        int pitch = portamentoStep(logic.voices[v], logic.portaTime, logic.glissando);
        DX7VoiceLogic::RegWrite writes[4];
        logic.pitchWordRegisters(v, pitch, writes);
        for (const auto& w : writes)
            write(emulator, w.address, w.data);
    }
    logic.pitchHalf = !logic.pitchHalf;
    // The pitch envelope of every voice runs on every second call only.
    if (logic.pitchEgPhase)
        for (VoiceSlot& slot : logic.voices)
            pitchEnvelopeStep(slot);
    logic.pitchEgPhase = !logic.pitchEgPhase;
}

void LayerBlock::writeModulation(ChipEmu& emulator, const MidiControllerRecord& layerRecord,
                                 const MpeControllerState& mpe)
{
    const bool perChannel = voiceLogic.mpe;
    const int layerBend = pitchBend(layerRecord.values[MidiControllerRecord::kBendMsb], bendRange, bendStep);
    uint8_t merged[256];

    for (int i = 0; i < kVoices; ++i) {
        const uint8_t* controllers = layerRecord.values;
        int bend = layerBend;
        if (perChannel) {
            // In MPE mode voice i belongs to channel i: its controllers add to the layer's.
            const MidiControllerRecord& channel = mpe.channels[i];
            // Each controller byte, bend and pressure included, is the sum of layer and channel
            // values, capped at 127.
            for (int j = 0; j < 256; ++j)
                merged[j] = static_cast<uint8_t>(std::min(127, layerRecord.values[j] + channel.values[j]));
            controllers = merged;
            const MidiControllerRecord& zone = mpe.zoneOf(i);
            // In MPE mode the channel and zone bend replace the layer bend entirely.
            bend = mpeBend(zone.memberBendRange, channel.bend, zone.masterBendRange, zone.bend);
        }
        write(emulator, kEgsVoiceAmpMod + i, amplitudeModulation(lfos[i], controllers));
        int pitch = bend + pitchModulation(lfos[i], controllers);
        // Outside MPE the sum wraps to signed 16 bits, so 40000 becomes -25536. In MPE the full
        // value goes on to writeWord.
        if (!perChannel)
            pitch = static_cast<int16_t>(static_cast<uint16_t>(pitch & 0xFFFF));
        writeWord(emulator, kEgsVoicePitchMod + 2 * i, pitch);
        // The alternate word carries the bend alone, without LFO modulation.
        writeWord(emulator, kEgsAltPitchMod + 2 * i, bend);
    }
}
