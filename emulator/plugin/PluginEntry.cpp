#include "plugin/PluginEntry.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "VNL/Log.h"
#include "plugin/BlockAccess.h"
#include "plugin/ChipWrap.h"
#include "plugin/InstrumentFactory.h"

namespace zuro {

using namespace varnel::EnginePluginSDK;

int32_t fillPluginInfo(int32_t index, uint8_t* info)
{
    if (index != 0 || info == nullptr)
        return 1;
    std::snprintf(reinterpret_cast<char*>(info), 256, "%s%s", kIdentifierPrefix, kInstrumentModel);
    blockPut<int32_t>(info, 0x100, 0);
    blockPut<int32_t>(info, 0x104, 4);
    blockPut<int32_t>(info, 0x1C0, 1);
    blockPut<int32_t>(info, 0x1CC, kSdkVersion);
    for (size_t i = 0; i < 8; ++i)
        blockPut<int32_t>(info, 0x1D8 + 4 * i, kAnnouncedBlocks[i]);
    blockPut<int32_t>(info, 0x1F8, 8);
    std::snprintf(reinterpret_cast<char*>(info + 0x200), 256, "%s", kInstrumentModel);
    std::snprintf(reinterpret_cast<char*>(info + 0x400), 256, "Emulator\t%s", kInstrumentModel);
    blockPut<int32_t>(info, 0x600, 2);
    const int32_t descriptors[8] = {1, 3, 15, 4, 17, 1, 1, 4};
    for (size_t i = 0; i < 8; ++i)
        blockPut<int32_t>(info, 0x604 + 4 * i, descriptors[i]);
    return 0;
}

PluginRecord* createInstance(const char* identifier, PluginHostCallback* host)
{
    constexpr size_t prefixLength = sizeof(kIdentifierPrefix) - 1;
    if (identifier == nullptr || std::strncmp(identifier, kIdentifierPrefix, prefixLength) != 0)
        return nullptr;
    const std::string model(identifier + prefixLength);
    if (!modelHasChips(model))
        return nullptr;
    // No exception may cross into the engine; a failed construction is no instance.
    try {
        auto* wrap = new ChipWrap(host, model);
        return wrap->record();
    } catch (const std::exception& e) {
        logError("newInstance failed: ", e.what());
    } catch (...) {
        logError("newInstance failed");
    }
    return nullptr;
}

void destroyInstance(PluginRecord* record)
{
    if (record == nullptr || record->object == nullptr)
        return;
    delete static_cast<Plugin*>(record->object);
}

}  // namespace zuro
