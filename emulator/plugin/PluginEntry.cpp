/*
 * Implements the library's C entry points for its single instrument. The info record is built from
 * constants, and its identifier is the prefix followed by the model name. createInstance removes
 * that prefix, checks the model, builds a ChipWrap and returns its record, through which the
 * engine then reaches the instance. destroyInstance undoes this through the record's object field.
 */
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
    // Only index 0 exists; any other index, or a null record, leaves the caller's bytes as they
    // are.
    if (index != 0 || info == nullptr)
        return 1;
    using L = PluginInfoLayout;
    constexpr size_t kText = sizeof(L::identifier);
    static_assert(sizeof(L::name) == kText && sizeof(L::category) == kText);
    // For example the identifier becomes the prefix followed by "NUVA"; snprintf keeps any text to
    // 255 characters plus the NUL.
    std::snprintf(reinterpret_cast<char*>(info + offsetof(L, identifier)), kText, "%s%s", kIdentifierPrefix,
                  kInstrumentModel);
    blockPut<int32_t>(info, offsetof(L, kind), 0);
    blockPut<int32_t>(info, offsetof(L, outputs), 4);
    blockPut<int32_t>(info, offsetof(L, instrumentFlag), 1);
    blockPut<int32_t>(info, offsetof(L, sdkVersion), kSdkVersion);
    // Copies exactly the eight int32 slots of the field; the count written below matches them.
    // Reserved bytes are never written here.
    std::memcpy(info + offsetof(L, blockTypes), kAnnouncedBlocks, sizeof(L::blockTypes));
    blockPut<int32_t>(info, offsetof(L, blockTypeCount), 8);
    std::snprintf(reinterpret_cast<char*>(info + offsetof(L, name)), kText, "%s", kInstrumentModel);
    std::snprintf(reinterpret_cast<char*>(info + offsetof(L, category)), kText, "Emulator\t%s", kInstrumentModel);
    blockPut<int32_t>(info, offsetof(L, descriptorCount), 2);
    const int32_t descriptors[8] = {1, 3, 15, 4, 17, 1, 1, 4};
    std::memcpy(info + offsetof(L, descriptors), descriptors, sizeof(L::descriptors));
    return 0;
}

PluginRecord* createInstance(const char* identifier, PluginHostCallback* host)
{
    // Without the NUL the prefix is 20 characters, as the header asserts.
    constexpr size_t prefixLength = sizeof(kIdentifierPrefix) - 1;
    if (identifier == nullptr || std::strncmp(identifier, kIdentifierPrefix, prefixLength) != 0)
        return nullptr;
    // The model is whatever follows the prefix, so prefix plus "NUVA" gives "NUVA" and any other
    // tail is rejected below.
    const std::string model(identifier + prefixLength);
    if (!modelHasChips(model))
        return nullptr;
    // No exception may cross into the engine; a failed construction is no instance.
    try {
        auto* wrap = new ChipWrap(host, model);
        // From here the engine holds the instance only through this record until it calls
        // destroyInstance.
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
    // The object field holds the Plugin subobject's address, and the virtual destructor runs the
    // full ChipWrap teardown.
    delete static_cast<Plugin*>(record->object);
}

}  // namespace zuro
