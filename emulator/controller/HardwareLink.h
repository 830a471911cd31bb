// The link to an attached hardware instrument: the link options, MIDI thru, and every
// message the instrument sends it (short messages, voice and bank dumps, parameter changes,
// dump requests). Everything leaves through the chip controller's hardware hook; without a
// hook nothing is sent.
#pragma once

#include "controller/PatchBanks.h"

#include <cstddef>
#include <cstdint>

class ChipController;

class HardwareLink {
public:
    // `hookOwner` holds the hook the messages leave through.
    explicit HardwareLink(const ChipController& hookOwner) : owner(hookOwner) {}

    // Takes the link's global options; false for any other option.
    bool setOption(uint32_t id, double value);

    const HardwareLinkOptions& options() const { return link; }
    bool midiThru() const { return midiThruToHardware; }
    // The host's MIDI is mirrored to the hardware (outside MPE mode).
    bool mirrorsMidi() const { return link.linkEnabled && midiThruToHardware; }
    // A patch edit of `layer` is sent to the hardware as a parameter change.
    bool sendsEditsOf(int layer) const
    {
        return link.linkEnabled && link.sendToHardware && layer >= 0 &&
               static_cast<unsigned>(layer) == link.hardwareLayer;
    }

    void forwardShortMessage(uint8_t status, uint8_t data1, uint8_t data2) const;
    // Each is sent through the hardware hook; true when a hook took the message.
    bool sendRaw(const uint8_t* data, size_t length) const;
    bool sendSingleVoice(const PatchRecord& patch) const;
    bool sendBank(const PatchRecord bank[kBankSlots]) const;
    bool sendParameterChange(int byte3, int byte4, int value) const;
    bool sendFunctionParameter(int parameter, int value) const;
    bool requestDump(int format) const;
    // A patch edit (row and block of its local id, value in its displayed form) as a
    // parameter change; rows without a parameter number send nothing.
    bool sendPatchParameterChange(const PatchRecord& patch, int row, int block, int value) const;

private:
    const ChipController& owner;
    HardwareLinkOptions link;
    bool midiThruToHardware = false;
};
