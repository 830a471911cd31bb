// The one symbol the plug-in file exports.
#include "ClapPlugin.h"

namespace {

// Only init goes through guarded, with false as the answer handed to it; deinit and get_factory
// call straight through.
bool CLAP_ABI entryInitC(const char* path)
{
    return nuvaclap::guarded("entry init", false, [&] { return nuvaclap::entryInit(path); });
}

void CLAP_ABI entryDeinitC()
{
    nuvaclap::entryDeinit();
}

const void* CLAP_ABI entryGetFactoryC(const char* id)
{
    return nuvaclap::entryGetFactory(id);
}

}  // namespace

// The symbol hosts look up: the CLAP version the table declares, then init, deinit and get_factory
// in that order.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    {1, 1, 8},
    entryInitC,
    entryDeinitC,
    entryGetFactoryC,
};
