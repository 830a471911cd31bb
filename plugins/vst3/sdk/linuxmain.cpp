// Linux module entry points. Hosts call ModuleEntry once after loading the library and
// ModuleExit before unloading it; nested pairs are counted.
#include <mutex>

#include "moduleentry.h"
#include "pluginterfaces/base/fplatform.h"

namespace {
std::mutex gEntryLock;
int gEntryCount = 0;
void* gModuleHandle = nullptr;
}  // namespace

void* Steinberg::moduleHandle()
{
    return gModuleHandle;
}

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle);
SMTG_EXPORT_SYMBOL bool ModuleExit(void);

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    if (++gEntryCount > 1)
        return true;
    gModuleHandle = sharedLibraryHandle;
    bool ok = false;
    try {
        ok = InitModule();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        gEntryCount = 0;
        gModuleHandle = nullptr;
    }
    return ok;
}

SMTG_EXPORT_SYMBOL bool ModuleExit(void)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    if (gEntryCount == 0)
        return false;
    if (--gEntryCount > 0)
        return true;
    gModuleHandle = nullptr;
    try {
        return DeinitModule();
    } catch (...) {
        return false;
    }
}

}  // extern "C"
