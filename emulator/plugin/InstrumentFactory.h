// The one place that knows the concrete instrument: which model names have chips, how the
// chips and their controller are made, and how a SysEx block reaches the controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChipEmu;
class ChipController;
class ChipControllerListener;

namespace zuro {

inline constexpr const char* kInstrumentModel = "NUVA";

// True for the model names this library has a chip description for.
bool modelHasChips(const std::string& model);

// Appends the model's emulators to `chips` (the caller owns them) and returns the
// controller over them (the caller owns it, and deletes it before the chips); null for a
// model without chips. `chips` outlives the controller.
ChipController* createInstrument(const std::string& model, std::vector<ChipEmu*>& chips,
                                 ChipControllerListener* listener);

// Hands a SysEx shared block to the controller's bank receiver; false when it has none.
bool deliverSysexBlock(ChipController* controller, uint8_t* block, int64_t index);

}  // namespace zuro
