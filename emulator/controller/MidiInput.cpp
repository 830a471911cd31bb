/*
 * Turns incoming MIDI into voice-logic calls and controller records for both layers. Host events
 * may be mirrored to the hardware, then pass one shared RPN parser that sets MPE zones and bend
 * ranges, then reach notePath. In MPE mode notePath treats each channel as one voice; otherwise it
 * acts on every layer that receives the message. The control step later reads the values left in
 * layerRecord and mpeState.
 */
#include "controller/MidiInput.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/DX7Tables.h"
#include "controller/GlobalOption.h"
#include "controller/HardwareLink.h"
#include "controller/LayerState.h"
#include "controller/PatchLoader.h"
#include "framework/NumericCast.h"
#include "framework/SynthBase.h"

namespace {

enum Controller : uint8_t {
    CcBankSelect = 0,
    CcPortaTime = 5,
    CcDataEntry = 6,
    CcVolume = 7,
    CcDataEntryLsb = 38,
    CcSustain = 64,
    CcPortaSwitch = 65,
    CcTimbre = 74,
    CcRpnLsb = 100,
    CcRpnMsb = 101,
    CcResetAll = 121,
    CcAllNotesOff = 123,
    CcMonoOn = 126,
    CcPolyOn = 127,
};

enum Rpn : int32_t {
    RpnBendRange = 0,
    RpnMpeConfiguration = 6,
};

// Bits of rpnState; both bits set means a full RPN number has been selected and data entry applies
// to it.
enum RpnState : int32_t {
    RpnLsbSeen = 1,
    RpnMsbSeen = 2,
    RpnComplete = 3,
};

constexpr int kUpperMaster = 15;

} // namespace

bool MidiInput::setOption(uint32_t id, double value)
{
    switch (id) {
    case kOptionMidiInput: midiInputOn = value > 0; return true;
    case kOptionProgramChange: programChangeEnabled = value > 0; return true;
    case kOptionVelocityCurve: velocityCurve = VSQ::saturateCast<int32_t>(value); return true;
    default: return false;
    }
}

void MidiInput::midiMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    data1 &= 0x7F;
    data2 &= 0x7F;
    // Mirroring happens only outside MPE mode and before RPN parsing, so the hardware also gets
    // RPN selectors and data entries. Only bank select on status 0xB0 exactly is kept back; on
    // other channels it is forwarded.
    if (link.mirrorsMidi() && !mpeMode) {
        if (status == 0xB0 && data1 == CcBankSelect) {
            // The hardware's own bank select is not mirrored, and the message is not an RPN step.
            rpnState = 0;
            notePath(status, data1, data2, false);
            return;
        }
        link.forwardShortMessage(status, data1, data2);
    }
    // A consumed data entry never reaches notePath; every other message, RPN selectors included,
    // is also handled as a normal controller.
    if (parseRpn(status, data1, data2))
        return;
    notePath(status, data1, data2, mpeMode);
}

void MidiInput::receiveMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    // This path skips the mirror and the RPN parser, so RPN messages from the engine input are
    // only stored as controllers.
    if (!midiInputOn || mpeMode)
        return;
    notePath(status, data1 & 0x7F, data2 & 0x7F, false);
}

bool MidiInput::parseRpn(uint8_t status, uint8_t data1, uint8_t data2)
{
    // One parser state serves all channels; any non-controller message cancels a pending
    // selection.
    if ((status & 0xF0) != 0xB0) {
        rpnState = 0;
        return false;
    }
    switch (data1) {
    case CcRpnLsb:
        // LSB and MSB may come in either order, each once: 101=0 then 100=0 gives state 3 and
        // number 0. A second LSB before the MSB resets the state without storing its value.
        if (rpnState == 0 || rpnState == RpnMsbSeen) {
            rpnState |= RpnLsbSeen;
            rpnNumber = (rpnNumber & ~0x7F) | data2;
        } else {
            rpnState = 0;
        }
        return false;
    case CcRpnMsb:
        if (rpnState == 0 || rpnState == RpnLsbSeen) {
            rpnState |= RpnMsbSeen;
            rpnNumber = (rpnNumber & 0x7F) | (data2 << 7);
        } else {
            rpnState = 0;
        }
        return false;
    case CcDataEntry:
    case CcDataEntryLsb:
        // The state stays complete after a data entry, so further data entries keep addressing the
        // same RPN until another controller resets it.
        if (rpnState == RpnComplete) {
            rpnDataEntry(status & 0x0F, data2, data1 == CcDataEntryLsb);
            return true;
        }
        rpnState = 0;
        return false;
    default:
        rpnState = 0;
        return false;
    }
}

void MidiInput::rpnDataEntry(int channel, int value, bool lsb)
{
    MpeControllerState& mpe = mpeState;
    if (rpnNumber == RpnMpeConfiguration) {
        if (lsb)
            return;
        // Both zones share one boundary, so the last configuration message wins. Lower master with
        // 7 members gives boundary 8 (channels 0-7); value 0 switches the zone off and sets 0.
        if (channel == 0) {
            mpe.lowerZoneOn = value > 0;
            mpe.zoneBoundary = value > 0 ? value + 1 : 0;
        } else if (channel == kUpperMaster) {
            mpe.upperZoneOn = value > 0;
            // Upper master with 5 members gives 15 - 5 = 10 (channels 10-15); value 0 sets 16.
            mpe.zoneBoundary = value > 0 ? kUpperMaster - value : 16;
        }
        return;
    }
    if (rpnNumber != RpnBendRange)
        return;
    int32_t* target;
    // A master channel sets its zone's master range only while that zone is on; otherwise it
    // counts as a member of the zone its number falls in.
    if (channel == 0 && mpe.lowerZoneOn)
        target = &mpe.zones[0].masterBendRange;
    else if (channel == kUpperMaster && mpe.upperZoneOn)
        target = &mpe.zones[1].masterBendRange;
    else
        target = &mpe.zones[channel >= mpe.zoneBoundary ? 1 : 0].memberBendRange;
    // The range is semitones * 128 + cents: MSB 48 keeps the cents and sets 48 semitones (6144),
    // then LSB 50 gives 6194.
    if (lsb)
        *target = (*target & ~0x7F) | value;
    else
        *target = (*target & 0x7F) | (value << 7);
}

void MidiInput::storeForReceivingLayers(uint8_t status, int index, uint8_t value)
{
    // Only channel messages come here, so the key range does not apply.
    for (int layer = 0; layer < kLayers; ++layer)
        if (layers.receives(layer, status, 0))
            layerRecord[layer].values[index] = value;
}

MidiControllerRecord* MidiInput::zoneRecordOf(int channel)
{
    // Only channels 0 and 15 have a zone record, whether or not that zone is on.
    return channel == 0 ? &mpeState.zones[0] : channel == kUpperMaster ? &mpeState.zones[1] : nullptr;
}

void MidiInput::storeForChannel(int channel, int index, uint8_t value)
{
    mpeState.channels[channel].values[index] = value;
    if (MidiControllerRecord* zone = zoneRecordOf(channel))
        zone->values[index] = value;
}

void MidiInput::notePath(uint8_t status, uint8_t data1, uint8_t data2, bool perChannel)
{
    const int c = status & 0x0F;
    switch (status & 0xF0) {
    case 0xB0: controlChange(status, data1, data2, perChannel); break;
    // Program numbers are masked to 0-31, so program 40 selects 8; the modulators hear the change
    // even with program changes disabled.
    case 0xC0:
        // Program changes reach both layers whatever their channels; only the normal path
        // tells the host the new bank patches.
        if (programChangeEnabled)
            patches.programChange(data1 & 31, !perChannel);
        synth.updateChannelModulators(0, status, data1, data2);
        break;
    case 0xD0:
        // Pressure is stored for the receiving layers in both modes; MPE mode also keeps it per
        // channel and feeds that channel's pressure modulator.
        storeForReceivingLayers(status, MidiControllerRecord::kChannelPressure, data1);
        if (perChannel) {
            storeForChannel(c, MidiControllerRecord::kChannelPressure, data1);
            synth.mpePressure[0][c].set(VSQ::MIDI7Modulator::scaled(data1));
        }
        synth.updateChannelModulators(0, status, data1, data2);
        break;
    case 0xE0:
        if (perChannel) {
            // A channel's bend keeps all 14 bits; the layers' bends are left alone.
            mpeState.channels[c].bend = data1 + 128 * data2;
            if (MidiControllerRecord* zone = zoneRecordOf(c))
                zone->bend = mpeState.channels[c].bend;
        } else {
            // MSB 0x40 stores 8192 whatever the LSB; only layers receiving the channel are
            // updated.
            for (int layer = 0; layer < kLayers; ++layer)
                if (layers.receives(layer, status, data1)) {
                    // The instrument's bend resolution is the MSB alone.
                    layerRecord[layer].bend = data2 * 128;
                    layerRecord[layer].values[MidiControllerRecord::kBendMsb] = data2;
                }
        }
        synth.updateChannelModulators(0, status, data1, data2);
        break;
    case 0xA0:
        if (!perChannel)
            synth.updateChannelModulators(0, status, data1, data2);
        break;
    case 0x90:
        if (data2 > 0) {
            noteOn(status, data1, data2, perChannel);
            break;
        }
        // A note-on with velocity 0 is handled as a note-off.
        [[fallthrough]];
    case 0x80: noteOff(status, data1, perChannel); break;
    default: break;  // system messages
    }
}

void MidiInput::controlChange(uint8_t status, uint8_t controller, uint8_t value, bool perChannel)
{
    // Every controller reaches the framework's layer-0 modulators first, in both modes.
    synth.updateControllerModulator(synth.layers[0], controller, value);
    // Sustain, all notes off and mono/poly act the same in both modes; the last two hit both
    // layers whatever their channels.
    switch (controller) {
    case CcSustain:
        for (int layer = 0; layer < kLayers; ++layer)
            if (layers.receives(layer, status, controller))
                layers.voiceLogic(layer).setSustain(value != 0);
        return;
    case CcAllNotesOff: layers.allNotesOff(); return;
    case CcMonoOn:
    case CcPolyOn: layers.setMono(controller == CcMonoOn); return;
    default: break;
    }
    if (perChannel) {
        // Every other controller, portamento, volume and reset included, is only stored.
        if (controller == CcTimbre)
            synth.mpeTimbre[0][status & 0x0F].set(VSQ::MIDI7Modulator::scaled(value));
        storeForReceivingLayers(status, controller, value);
        storeForChannel(status & 0x0F, controller, value);
        return;
    }
    switch (controller) {
    case CcBankSelect: break;
    case CcPortaTime:
        for (int layer = 0; layer < kLayers; ++layer)
            if (layers.receives(layer, status, controller)) {
                layers.voiceLogic(layer).setPortaTimeFromController(value);
                layerRecord[layer].values[controller] = value;
            }
        break;
    // Volume goes to both emulators' output level whatever the channel and is not stored in the
    // records; reset-all puts it back to 100.
    case CcVolume: layers.setChipParamBoth(ChipParam::kOutputLevel, static_cast<float>(value)); break;
    case CcPortaSwitch:
        for (int layer = 0; layer < kLayers; ++layer)
            if (layers.receives(layer, status, controller))
                layers.voiceLogic(layer).portaSwitch = value != 0;
        break;
    case CcResetAll: layers.setChipParamBoth(ChipParam::kOutputLevel, 100.0f); break;
    default: storeForReceivingLayers(status, controller, value); break;
    }
}

void MidiInput::noteOn(uint8_t status, uint8_t key, uint8_t velocity, bool perChannel)
{
    const int c = status & 0x0F;
    // The voice logic gets the curve's code, while the framework gets the raw velocity.
    const int code = velocityCode(velocity, velocityCurve);
    for (int layer = 0; layer < kLayers; ++layer) {
        if (!layers.receives(layer, status, key))
            continue;
        DX7VoiceLogic& logic = layers.voiceLogic(layer);
        // In MPE mode the voice is the channel itself, or -1 when keyOnVoice refuses; otherwise
        // keyOn picks it. Negative means nothing was assigned on this layer.
        const int v = perChannel ? (logic.keyOnVoice(c, key, code) ? c : -1) : logic.keyOn(key, code);
        if (v < 0)
            continue;
        // Both layers report voices on framework layer 0, so the same voice number can stand for a
        // note on each layer.
        LayerBlock& block = layers.block(layer);
        block.noteOnLfoReset();
        // The framework hears every note on layer 0, whichever layer plays it.
        synth.voiceNoteOn(0, static_cast<uint64_t>(v), key, velocity);
        // Cancels any pending start-up key events, so the control step does not key this voice on
        // or off over the new note.
        block.pendingKeyEvents[v] = -1;
    }
}

void MidiInput::noteOff(uint8_t status, uint8_t key, bool perChannel)
{
    const int c = status & 0x0F;
    for (int layer = 0; layer < kLayers; ++layer) {
        if (!layers.receives(layer, status, key))
            continue;
        DX7VoiceLogic& logic = layers.voiceLogic(layer);
        const int v = perChannel ? (logic.keyOffVoice(c, key) ? c : -1) : logic.keyOff(key);
        if (v >= 0)
            synth.voiceNoteOff(0, static_cast<uint64_t>(v));
    }
}
