// The plug-in's hooks around the Linux module entry points: InitModule at the first
// ModuleEntry, DeinitModule at the last ModuleExit.
#pragma once

bool InitModule();
bool DeinitModule();

namespace Steinberg {
// The handle the host passed to ModuleEntry (null outside ModuleEntry/ModuleExit).
void* moduleHandle();
}  // namespace Steinberg
