/*
 * Builds the one instrument model this library knows: a model name is checked against the
 * constant, two emulators are appended to the caller's vector, and a controller is made over that
 * vector; SysEx shared blocks reach the controller only if it also implements the bank receiver
 * interface.
 */
#include "plugin/InstrumentFactory.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipController.h"
#include "controller/YM_EGS_OPS_CTRL.h"

namespace zuro {

bool modelHasChips(const std::string& model)
{
    return model == kInstrumentModel;
}

ChipController* createInstrument(const std::string& model, std::vector<ChipEmu*>& chips,
                                 ChipControllerListener* listener)
{
    if (!modelHasChips(model))
        return nullptr;
    // Both emulators are appended before the controller is built, because the controller is handed
    // the vector itself and sees its contents.
    chips.push_back(new YM_EGS_OPS_EMU());
    chips.push_back(new YM_EGS_OPS_EMU());
    return new YM_EGS_OPS_CTRL(&chips, listener);
}

bool deliverSysexBlock(ChipController* controller, uint8_t* block, int64_t index)
{
    // A null controller also gives null here, so the result is false.
    auto* receiver = dynamic_cast<ChipCDSysexReceiver*>(controller);
    if (receiver == nullptr)
        return false;
    receiver->receiveSysexBlock(block, index);
    return true;
}

}  // namespace zuro
