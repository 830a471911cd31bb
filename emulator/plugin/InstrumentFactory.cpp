#include "plugin/InstrumentFactory.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipController.h"

#if __has_include("controller/YM_EGS_OPS_CTRL.h")
#include "controller/YM_EGS_OPS_CTRL.h"
#define NUVA_HAS_INSTRUMENT_CONTROLLER 1
#endif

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
    chips.push_back(new YM_EGS_OPS_EMU());
    chips.push_back(new YM_EGS_OPS_EMU());
#ifdef NUVA_HAS_INSTRUMENT_CONTROLLER
    return new YM_EGS_OPS_CTRL(&chips, listener);
#else
    (void)listener;
    return nullptr;
#endif
}

bool deliverSysexBlock(ChipController* controller, uint8_t* block, int64_t index)
{
#ifdef NUVA_HAS_INSTRUMENT_CONTROLLER
    auto* receiver = dynamic_cast<ChipCDSysexReceiver*>(controller);
    if (receiver == nullptr)
        return false;
    receiver->receiveSysexBlock(block, index);
    return true;
#else
    (void)controller, (void)block, (void)index;
    return false;
#endif
}

}  // namespace zuro
