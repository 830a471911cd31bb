// What the library's four C entry points do: the info record of its one instrument and
// the creation and destruction of instances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/PluginSDK.h"
#include "plugin/SharedBlocks.h"

namespace zuro {

// Every identifier starts with this; the model name follows.
inline constexpr char kIdentifierPrefix[] = "com.varnel.Emulator.";
static_assert(sizeof(kIdentifierPrefix) - 1 == 20);

#pragma pack(push, 1)
// The info record the library fills for the engine.
struct PluginInfoLayout {
    char identifier[256];
    int32_t kind;
    int32_t outputs;
    uint8_t reserved0[184];
    int32_t instrumentFlag;
    uint8_t reserved1[8];
    int32_t sdkVersion;
    uint8_t reserved2[8];
    int32_t blockTypes[8];
    int32_t blockTypeCount;
    uint8_t reserved3[4];
    char name[256];
    uint8_t reserved4[256];
    char category[256];
    uint8_t reserved5[256];
    int32_t descriptorCount;
    int32_t descriptors[8];
};
#pragma pack(pop)
static_assert(sizeof(PluginInfoLayout) == 1572);
static_assert(offsetof(PluginInfoLayout, kind) == 0x100 && offsetof(PluginInfoLayout, outputs) == 0x104 &&
              offsetof(PluginInfoLayout, instrumentFlag) == 0x1C0 && offsetof(PluginInfoLayout, sdkVersion) == 0x1CC &&
              offsetof(PluginInfoLayout, blockTypes) == 0x1D8 && offsetof(PluginInfoLayout, blockTypeCount) == 0x1F8 &&
              offsetof(PluginInfoLayout, name) == 0x200 && offsetof(PluginInfoLayout, category) == 0x400 &&
              offsetof(PluginInfoLayout, descriptorCount) == 0x600 && offsetof(PluginInfoLayout, descriptors) == 0x604);
inline constexpr size_t kPluginInfoSize = sizeof(PluginInfoLayout);

// Writes the instrument's constants into the caller's record (at least kPluginInfoSize
// bytes); 0 for index 0, 1 (record untouched) for any other index.
int32_t fillPluginInfo(int32_t index, uint8_t* info);

// The record of a new instance, or null for an identifier without the prefix, a model
// without a chip description, or a construction that failed.
varnel::EnginePluginSDK::PluginRecord* createInstance(const char* identifier,
                                                      varnel::EnginePluginSDK::PluginHostCallback* host);

void destroyInstance(varnel::EnginePluginSDK::PluginRecord* record);

}  // namespace zuro
