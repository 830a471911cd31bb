/*
 * Turns the link's global options into flags and sends the hardware its messages. Each send builds
 * a fixed-size message in a local buffer and passes it to sendRaw. sendRaw succeeds only when the
 * controller currently has a hardware hook.
 */
#include "controller/HardwareLink.h"

#include "controller/ChipController.h"
#include "controller/ChipHWHook.h"
#include "controller/GlobalOption.h"
#include "controller/ParameterSpace.h"
#include "controller/SysexMessages.h"
#include "framework/NumericCast.h"

bool HardwareLink::setOption(uint32_t id, double value)
{
    // Any value above 0 means on, including fractions.
    const bool on = value > 0;
    switch (id) {
    case kOptionHardwareLink: link.linkEnabled = on; return true;
    case kOptionMidiThruToHardware: midiThruToHardware = on; return true;
    case kOptionBankExchange: link.bankExchange = on; return true;
    case kOptionHardwareLayer: link.hardwareLayer = VSQ::saturateCast<unsigned>(value); return true;
    case kOptionSendToHardware: link.sendToHardware = on; return true;
    case kOptionAcceptFromHardware: link.acceptFromHardware = on; return true;
    case kOptionCommonBankTarget: link.commonBankTarget = VSQ::saturateCast<int>(value); return true;
    // kOptionMidiInput and options 16 and up are not link options.
    default: return false;
    }
}

void HardwareLink::forwardShortMessage(uint8_t status, uint8_t data1, uint8_t data2) const
{
    if (ChipHWHook* hook = owner.getHardwareHook())
        hook->sendMidi(data1, data2, status);
}

bool HardwareLink::sendRaw(const uint8_t* data, size_t length) const
{
    ChipHWHook* hook = owner.getHardwareHook();
    // Null data is refused, but a zero length with data still reaches the hook.
    if (!hook || !data)
        return false;
    hook->sendSysex(data, length);
    // True means the hook was handed the message. The hook's own outcome is not checked here.
    return true;
}

bool HardwareLink::sendSingleVoice(const PatchRecord& patch) const
{
    uint8_t message[kSingleVoiceDumpSize];
    buildSingleVoiceDump(patch, message);
    return sendRaw(message, sizeof message);
}

bool HardwareLink::sendBank(const PatchRecord bank[kBankSlots]) const
{
    uint8_t message[kBulkDumpSize];
    // A bank that buildBulkDump rejects is never sent.
    return buildBulkDump(bank, message) && sendRaw(message, sizeof message);
}

bool HardwareLink::sendParameterChange(int byte3, int byte4, int value) const
{
    uint8_t message[kParameterChangeSize];
    buildParameterChange(byte3, byte4, value, message);
    return sendRaw(message, sizeof message);
}

bool HardwareLink::sendFunctionParameter(int parameter, int value) const
{
    uint8_t message[kParameterChangeSize];
    buildFunctionParameterChange(parameter, value, message);
    return sendRaw(message, sizeof message);
}

bool HardwareLink::requestDump(int format) const
{
    uint8_t message[kDumpRequestSize];
    buildDumpRequest(format, message);
    return sendRaw(message, sizeof message);
}

bool HardwareLink::sendPatchParameterChange(const PatchRecord& patch, int row, int block, int value) const
{
    SysexParameterSend send;
    // The local id is formed from row and block with a first argument of 0.
    const int local = paramspace::localId(0, row, block);
    // Checking the hook first skips encoding when nothing could be sent.
    if (!owner.getHardwareHook() || !encodeSysexParameterChange(local, value, patch, send))
        return false;
    // The parameter number is split into 7-bit bytes: 300 gives 2 and 44.
    return sendParameterChange(send.number >> 7, send.number & 0x7F, send.value);
}
