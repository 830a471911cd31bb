// Process-wide record of the engine holders that are alive. The controller receives a
// holder's address in a message; it uses that address only while the holder is listed
// here, so a forged address or a processor that went away never reaches the engine.
#pragma once

#include <cstdint>

namespace varnel {
class LUMOWrapperHolder;
}

namespace nuva::vst3::HolderRegistry {

// Adds the holder (again: a new serial); returns its serial (never 0).
uint64_t add(varnel::LUMOWrapperHolder* holder);
void remove(varnel::LUMOWrapperHolder* holder);
// The serial of a listed holder, 0 when the address is not a live holder.
uint64_t serialOf(const void* address);
// True while the holder at address is the one registered with that serial.
bool isLive(const void* address, uint64_t serial);

}  // namespace nuva::vst3::HolderRegistry
