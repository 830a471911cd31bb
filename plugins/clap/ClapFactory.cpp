// The plug-in entry's work, the one plug-in factory and the plug-in descriptor.
#include <cstdio>
#include <cstring>

#include "ClapPlugin.h"

namespace nuvaclap {
namespace {

// The product record this plug-in fronts: the same contents as the VST3 plug-in's.
const ostinel::ProductDescriptor kProduct = ostinel::makeNuvaDescriptor();

// The descriptor's id points at this buffer. entryInit rewrites it from the product record, and
// factoryCreate compares requested ids against it. snprintf truncates anything past 127
// characters.
char g_id[128] = "com.vendor.plugin";
const char* g_features[] = {"instrument", "stereo", nullptr};

clap_plugin_descriptor_t g_descriptor = {
    {1, 1, 8}, g_id, "Plugin Name", "Vendor", "", "", "", "1.4.2", "The plugin description.",
    g_features,
};

// The factory offers exactly one plug-in, so factoryDescriptor ignores the index and returns the
// same descriptor for any value.
uint32_t CLAP_ABI factoryCount(const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* CLAP_ABI factoryDescriptor(const clap_plugin_factory_t*, uint32_t)
{
    return &g_descriptor;
}

const clap_plugin_t* CLAP_ABI factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                            const char* pluginId)
{
    return guarded("create_plugin", static_cast<const clap_plugin_t*>(nullptr), [&]() -> const clap_plugin_t* {
        // Creation is refused for a null host, a host whose CLAP major version is 0, a null id, or
        // any id other than the descriptor's current one.
        if (!host || host->clap_version.major == 0 || !pluginId || std::strcmp(pluginId, g_descriptor.id) != 0) {
            return nullptr;
        }
        return plugCreate(host);
    });
}

const clap_plugin_factory_t g_factory = {factoryCount, factoryDescriptor, factoryCreate};

}  // namespace

const ostinel::ProductDescriptor* productDescriptor()
{
    return &kProduct;
}

const clap_plugin_descriptor_t* pluginDescriptor()
{
    return &g_descriptor;
}

const clap_plugin_factory_t* pluginFactory()
{
    return &g_factory;
}

bool entryInit(const char*)
{
    // This array is static so the pointer stored in the descriptor stays valid after the call
    // returns.
    static const char* kFeatures[] = {"instrument", nullptr};
    // For example, vendor "acme" and product "synth" give the id "com.acme.synth".
    std::snprintf(g_id, sizeof g_id, "com.%s.%s", kProduct.vendor, kProduct.product);
    g_descriptor.clap_version = clap_version_t{1, 1, 8};
    g_descriptor.id = g_id;
    g_descriptor.name = kProduct.product;
    g_descriptor.vendor = kProduct.vendor;
    g_descriptor.url = "https://www.varnelaudio.com/support";
    g_descriptor.manual_url = "https://www.varnelaudio.com/manuals/koravenix-NUVA.pdf";
    g_descriptor.support_url = "https://www.varnelaudio.com/support";
    g_descriptor.version = "2.1.2.4";
    g_descriptor.description = "Famous 80s FM synth";
    g_descriptor.features = kFeatures;
    return true;
}

// Nothing is released here, and the descriptor keeps the values entryInit set.
void entryDeinit() {}

const void* entryGetFactory(const char* factoryId)
{
    // Only the plug-in factory id is served. A null id or any other id yields nullptr.
    if (factoryId && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0) {
        return &g_factory;
    }
    return nullptr;
}

}  // namespace nuvaclap
