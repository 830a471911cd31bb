/*
 * Supplies the product naming the standalone uses for its support folder and title, and the engine
 * manager's constructor opens the log file under that folder.
 */
#include "saengine/EngineManager.h"

#include "VNL/Folders.h"
#include "VNL/Log.h"

namespace varnel {

const ostinel::ProductDescriptor& standaloneDescriptor()
{
    // The descriptor is built on the first call and shared by every later caller.
    static const ostinel::ProductDescriptor descriptor = ostinel::makeNuvaDescriptor();
    return descriptor;
}

std::string standaloneVendorFolder()
{
    const std::string vendor = standaloneDescriptor().vendor;
    return vendor == kVarnelCompanyName ? std::string("Varnel") : vendor;
}

std::string standaloneBoxTitle()
{
    return standaloneDescriptor().product;
}

EngineManager::EngineManager()
{
    const ostinel::ProductDescriptor& descriptor = standaloneDescriptor();
    appSupportPath = getAppSupportPath(standaloneVendorFolder(), descriptor.product);
    logPath.clear();
    if (!appSupportPath.empty())
        logPath = appSupportPath + "/";
    logPath += std::string(descriptor.product) + " Standalone.log";
    // Any logger already installed is replaced.
    delete logger;
    logger = new ConsoleLogger();
    logger->open(logPath);
    if (appSupportPath.empty())
        logWarning("can't get app support path: the log is in the current folder");
}

EngineManager::~EngineManager() { delete logger; }

}  // namespace varnel
