// MIDI and MPE input of the instrument: the hardware mirror, the RPN parser (pitch-bend
// range and MPE zones), and the note paths that drive both layers' voice logic.
#include "controller/YM_EGS_OPS_CTRL.h"

#include "chip/ChipEmu.h"
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/DX7Tables.h"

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

// An RPN is selected once both the LSB (100) and the MSB (101) controllers have been seen, in
// either order. State 3 means both have arrived, and only then does data entry apply.
enum RpnState : int32_t {
    RpnLsbSeen = 1,
    RpnMsbSeen = 2,
    RpnComplete = 3,
};

// Channel index 15 is the upper zone's master channel.
constexpr int kUpperMaster = 15;

} // namespace

void YM_EGS_OPS_CTRL::midiMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    data1 &= 0x7F;
    data2 &= 0x7F;
    // With the link on, thru enabled and MPE off, every message except bank select is mirrored to
    // the hardware before it is handled locally.
    if (link.linkEnabled && midiThruToHardware && !mpeMode) {
        // Bank select skips both the mirroring and the RPN parser and goes straight to the note
        // path.
        if (status == 0xB0 && data1 == CcBankSelect) {
            // The hardware's own bank select is not mirrored, and the message is not an RPN step.
            rpnState = 0;
            normalNotePath(status, data1, data2);
            return;
        }
        forwardShortMessage(status, data1, data2);
    }
    // A data entry that completes an RPN is consumed here and never reaches the note paths.
    if (parseRpn(status, data1, data2))
        return;
    if (mpeMode)
        mpeNotePath(status, data1, data2);
    else
        normalNotePath(status, data1, data2);
}

void YM_EGS_OPS_CTRL::receiveMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!midiInputOn || mpeMode)
        return;
    normalNotePath(status, data1 & 0x7F, data2 & 0x7F);
}

bool YM_EGS_OPS_CTRL::parseRpn(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Any message that is not a controller message breaks an RPN sequence.
    if ((status & 0xF0) != 0xB0) {
        rpnState = 0;
        return false;
    }
    switch (data1) {
    case CcRpnLsb:
        // A repeated LSB, or an LSB arriving after a complete pair, resets the state. For example,
        // LSB then MSB gives state 3, and a further LSB at state 3 resets it to 0.
        if (rpnState == 0 || rpnState == RpnMsbSeen) {
            rpnState |= RpnLsbSeen;
            // The RPN number's MSB bits are kept and its low 7 bits replaced.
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
        // The state stays complete after data entry, so repeated entries keep applying to the same
        // RPN until another controller breaks the sequence.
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

void YM_EGS_OPS_CTRL::rpnDataEntry(int channel, int value, bool lsb)
{
    MpeControllerState& mpe = mpeState;
    if (rpnNumber == RpnMpeConfiguration) {
        // The MPE configuration uses only the data-entry MSB.
        if (lsb)
            return;
        // On channel 0 a value of 5 turns the lower zone on with members on channels 1-5, giving a
        // boundary of 6. On channel 15 a value of 5 gives a boundary of 10. Both zones share the
        // one boundary, so the later configuration overwrites it.
        if (channel == 0) {
            mpe.lowerZoneOn = value > 0;
            mpe.zoneBoundary = value > 0 ? value + 1 : 0;
        } else if (channel == kUpperMaster) {
            mpe.upperZoneOn = value > 0;
            mpe.zoneBoundary = value > 0 ? kUpperMaster - value : 16;
        }
        return;
    }
    if (rpnNumber != RpnBendRange)
        return;
    int32_t* target;
    // The master channel of an enabled zone sets that zone's master range. Every other channel
    // sets the member range: zone 1 at or above the boundary, zone 0 below it.
    if (channel == 0 && mpe.lowerZoneOn)
        target = &mpe.zones[0].masterBendRange;
    else if (channel == kUpperMaster && mpe.upperZoneOn)
        target = &mpe.zones[1].masterBendRange;
    else
        target = &mpe.zones[channel >= mpe.zoneBoundary ? 1 : 0].memberBendRange;
    // The range is stored as 14 bits, with the MSB in bits 7-13 and the LSB in bits 0-6. For
    // example, MSB 2 with LSB 0 gives 256.
    if (lsb)
        *target = (*target & ~0x7F) | value;
    else
        *target = (*target & 0x7F) | (value << 7);
}

bool YM_EGS_OPS_CTRL::layerReceives(int layer, uint8_t status, uint8_t data1) const
{
    const LayerBlock& block = layerBlocks[layer];
    if (!block.layerOn)
        return false;
    // A layer channel of -1 accepts every channel.
    if (block.midiChannel != -1 && block.midiChannel != (status & 0x0F))
        return false;
    // Statuses below 0xB0 (note off, note on and polyphonic pressure) also check the layer's key
    // range. Controllers and later statuses skip that check.
    if (status < 0xB0) {
        const LayerSettings& s = settings[layer];
        return s.keyLow <= data1 && data1 <= s.keyHigh;
    }
    return true;
}

void YM_EGS_OPS_CTRL::voiceStarted(int layer, int voice, uint8_t key, uint8_t velocity)
{
    LayerBlock& block = layerBlocks[layer];
    // Each note on restarts the layer's LFO before the framework hears the note.
    block.noteOnLfoReset();
    // The framework hears every note on layer 0, whichever layer plays it.
    voiceNoteOn(0, static_cast<uint64_t>(voice), key, velocity);
    // The started voice has no pending key event left.
    block.pendingKeyEvents[voice] = -1;
}

void YM_EGS_OPS_CTRL::sustainPedal(uint8_t status, uint8_t value)
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (layerReceives(layer, status, CcSustain))
            layerBlocks[layer].voiceLogic.setSustain(value != 0);
}

void YM_EGS_OPS_CTRL::storeForReceivingLayers(uint8_t status, int index, uint8_t value)
{
    // Only channel messages come here, so the key range does not apply.
    for (int layer = 0; layer < kLayers; ++layer)
        if (layerReceives(layer, status, 0))
            layerRecords[layer].values[index] = value;
}

void YM_EGS_OPS_CTRL::monoPolyChange(bool mono)
{
    // The mono/poly switch releases every note, restarts and resets the voices, and then sets the
    // mono flag on each layer.
    allLayersNotesOff();
    restartVoices();
    for (LayerBlock& block : layerBlocks) {
        block.voiceLogic.resetVoices();
        block.voiceLogic.mono = mono ? 1 : 0;
    }
}

void YM_EGS_OPS_CTRL::programChange(uint8_t program, bool report)
{
    if (!programChangeEnabled)
        return;
    // Program numbers wrap to the 32 patches of a bank, and every layer selects the same program.
    const int p = program & 31;
    for (int layer = 0; layer < kLayers; ++layer) {
        patches.select(layer, p);
        loadPatchIntoLayer(layer, *patches.patch(layer, p), true);
        if (report)
            reportBankPatch(layer, p);
    }
}

void YM_EGS_OPS_CTRL::normalNotePath(uint8_t status, uint8_t data1, uint8_t data2)
{
    switch (status & 0xF0) {
    case 0xB0: {
        // Every controller feeds layer 0's controller modulator before it is handled.
        updateControllerModulator(layers[0], data1, data2);
        switch (data1) {
        case CcBankSelect: break;
        case CcPortaTime:
            for (int layer = 0; layer < kLayers; ++layer)
                if (layerReceives(layer, status, data1)) {
                    layerBlocks[layer].voiceLogic.setPortaTimeFromController(data2);
                    // Porta time is stored only in the records of layers that receive the message.
                    layerRecords[layer].values[data1] = data2;
                }
            break;
        // Volume sets the output level on both chips, whatever channel each layer listens on.
        case CcVolume: setChipParamBoth(ChipParam::kOutputLevel, static_cast<float>(data2)); break;
        case CcSustain: sustainPedal(status, data2); break;
        case CcPortaSwitch:
            for (int layer = 0; layer < kLayers; ++layer)
                if (layerReceives(layer, status, data1))
                    layerBlocks[layer].voiceLogic.portaSwitch = data2 != 0;
            break;
        // Reset All restores the output level to 100.
        case CcResetAll: setChipParamBoth(ChipParam::kOutputLevel, 100.0f); break;
        case CcAllNotesOff:
            allLayersNotesOff();
            break;
        case CcMonoOn:
        case CcPolyOn: monoPolyChange(data1 == CcMonoOn); break;
        // Any other controller number is stored in the records of the receiving layers.
        default: storeForReceivingLayers(status, data1, data2); break;
        }
        break;
    }
    case 0xC0:
        programChange(data1, true);
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xD0:
        storeForReceivingLayers(status, MidiControllerRecord::kChannelPressure, data1);
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xE0:
        for (int layer = 0; layer < kLayers; ++layer)
            if (layerReceives(layer, status, data1)) {
                // The instrument's bend resolution is the MSB alone.
                layerRecords[layer].bend = data2 * 128;
                layerRecords[layer].values[MidiControllerRecord::kBendMsb] = data2;
            }
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xA0: updateChannelModulators(0, status, data1, data2); break;
    case 0x90:
        // A note on with velocity 0 falls through and is handled as a note off.
        if (data2 > 0) {
            for (int layer = 0; layer < kLayers; ++layer) {
                if (!layerReceives(layer, status, data1))
                    continue;
                // keyOn returns the voice it used, or a negative value when no voice started.
                const int v = layerBlocks[layer].voiceLogic.keyOn(data1, velocityCode(data2, velocityCurve));
                if (v >= 0)
                    voiceStarted(layer, v, data1, data2);
            }
            break;
        }
        [[fallthrough]];
    case 0x80:
        for (int layer = 0; layer < kLayers; ++layer) {
            if (!layerReceives(layer, status, data1))
                continue;
            const int v = layerBlocks[layer].voiceLogic.keyOff(data1);
            if (v >= 0)
                voiceNoteOff(0, static_cast<uint64_t>(v));
        }
        break;
    default: break;  // system messages
    }
}

void YM_EGS_OPS_CTRL::mpeNotePath(uint8_t status, uint8_t data1, uint8_t data2)
{
    // In MPE mode the channel number is also the voice index.
    const int c = status & 0x0F;
    MidiControllerRecord& channelRecord = mpeState.channels[c];
    // Messages on a master channel are also mirrored into that zone's record.
    MidiControllerRecord* zoneRecord = c == 0 ? &mpeState.zones[0] : c == kUpperMaster ? &mpeState.zones[1] : nullptr;
    switch (status & 0xF0) {
    case 0xC0:
        programChange(data1, false);
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xD0:
        storeForReceivingLayers(status, MidiControllerRecord::kChannelPressure, data1);
        channelRecord.values[MidiControllerRecord::kChannelPressure] = data1;
        if (zoneRecord)
            zoneRecord->values[MidiControllerRecord::kChannelPressure] = data1;
        // Each channel has its own pressure modulator for the channel's voice.
        mpePressure[0][c].set(VSQ::MIDI7Modulator::scaled(data1));
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xE0:
        // MPE keeps the full 14-bit bend. For example, data1 0 with data2 64 gives 8192.
        channelRecord.bend = data1 + 128 * data2;
        if (zoneRecord)
            zoneRecord->bend = channelRecord.bend;
        updateChannelModulators(0, status, data1, data2);
        break;
    case 0xB0:
        updateControllerModulator(layers[0], data1, data2);
        switch (data1) {
        // Sustain, All Notes Off and mono/poly return here, so none of them is stored in the
        // records.
        case CcSustain: sustainPedal(status, data2); return;
        case CcAllNotesOff:
            allLayersNotesOff();
            return;
        case CcMonoOn:
        case CcPolyOn: monoPolyChange(data1 == CcMonoOn); return;
        // Timbre (CC 74) sets the channel's own modulator and then goes on to be stored like any
        // other controller.
        case CcTimbre: mpeTimbre[0][c].set(VSQ::MIDI7Modulator::scaled(data2)); break;
        default: break;
        }
        storeForReceivingLayers(status, data1, data2);
        channelRecord.values[data1] = data2;
        if (zoneRecord)
            zoneRecord->values[data1] = data2;
        break;
    case 0x90:
        if (data2 > 0) {
            for (int layer = 0; layer < kLayers; ++layer) {
                if (!layerReceives(layer, status, data1))
                    continue;
                // A note can start only the voice that matches its channel: a note on channel 3
                // can only use voice 3.
                if (layerBlocks[layer].voiceLogic.keyOnVoice(c, data1, velocityCode(data2, velocityCurve)))
                    voiceStarted(layer, c, data1, data2);
            }
            break;
        }
        [[fallthrough]];
    case 0x80:
        for (int layer = 0; layer < kLayers; ++layer)
            if (layerReceives(layer, status, data1) && layerBlocks[layer].voiceLogic.keyOffVoice(c, data1))
                voiceNoteOff(0, static_cast<uint64_t>(c));
        break;
    default: break;  // polyphonic pressure and system messages
    }
}
