// What the library's four C entry points do: the info record of its one instrument and
// the creation and destruction of instances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/PluginSDK.h"

namespace zuro {

// Every identifier starts with this; the model name follows.
inline constexpr char kIdentifierPrefix[] = "com.varnel.Emulator.";
static_assert(sizeof(kIdentifierPrefix) - 1 == 20);

inline constexpr size_t kPluginInfoSize = 1572;
inline constexpr int32_t kAnnouncedBlocks[8] = {0x8B17, 0xF113, 0x575A, 0xC665, 0x7E87, 0x30D1, 0x30D3, 0x5158};

// Writes the instrument's constants into the caller's record (at least kPluginInfoSize
// bytes); 0 for index 0, 1 (record untouched) for any other index.
int32_t fillPluginInfo(int32_t index, uint8_t* info);

// The record of a new instance, or null for an identifier without the prefix, a model
// without a chip description, or a construction that failed.
varnel::EnginePluginSDK::PluginRecord* createInstance(const char* identifier,
                                                      varnel::EnginePluginSDK::PluginHostCallback* host);

void destroyInstance(varnel::EnginePluginSDK::PluginRecord* record);

}  // namespace zuro
