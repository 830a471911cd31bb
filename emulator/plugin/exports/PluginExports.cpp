// The library's only exported symbols (version node LUMOSDK_1.0, see exports.map).
#include <cstdint>

#include "plugin/PluginEntry.h"

#define LUMO_EXPORT extern "C" __attribute__((visibility("default")))

using varnel::EnginePluginSDK::PluginHostCallback;
using varnel::EnginePluginSDK::PluginRecord;

// Any thread.
LUMO_EXPORT int32_t getNumLumoPlugins()
{
    return 1;
}

// Any thread; writes only the caller's record.
LUMO_EXPORT int32_t fillLumoPluginInfo(int32_t index, void* info)
{
    return zuro::fillPluginInfo(index, static_cast<uint8_t*>(info));
}

// Any thread; instances are independent of each other.
LUMO_EXPORT PluginRecord* newInstance(const char* identifier, PluginHostCallback* host)
{
    return zuro::createInstance(identifier, host);
}

// Any thread, once no other call on that instance is running or can still come.
LUMO_EXPORT void deleteInstance(PluginRecord* record)
{
    zuro::destroyInstance(record);
}
