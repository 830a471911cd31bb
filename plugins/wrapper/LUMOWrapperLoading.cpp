// Finding and loading the engine library, creating the instance, the process log file
// and tear-down.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "VNL/Config.h"
#include "VNL/Folders.h"
#include "VNL/Log.h"
#include "VNL/MessageBox.h"
#include "VNL/PlatformTools.h"
#include "ostinel/RecordText.h"
#include "wrapper/LUMOWrapper.h"

namespace varnel {
namespace {

constexpr const char* kEngineConfiguration = "Varnel/Ostinel";
constexpr const char* kEngineTitle = "Ostinel Engine";

// Text of a fixed-size field that the engine may have filled to the last byte.
std::string fieldText(const char* field, size_t size)
{
    // strnlen stops at size when the field has no NUL, so a field filled to its last byte gives
    // exactly size characters and nothing past it is read.
    return std::string(field, strnlen(field, size));
}

// A configuration value usable as a path: within the length cap and without NUL bytes
// (which would make the text the checks see differ from the one that is used).
bool usableConfigPath(const std::string& value)
{
    return value.size() <= LUMOWrapper::kMaxConfigPath && value.find('\0') == std::string::npos;
}

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes; a directory or a stat
    // failure gives false.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A system-level string value; a configuration file that cannot be parsed counts as
// holding none.
bool readSystemString(const std::string& configuration, const char* key, std::string& out)
{
    // Only std::exception is turned into a false answer; out may be left partly written.
    try {
        return getConfigString(configuration, key, out, CONFIG_LEVEL_SYSTEM);
    } catch (const std::exception&) {
        return false;
    }
}

std::string boxTitle(const ostinel::ProductDescriptor& descriptor)
{
    // The vendor and product are joined by one space.
    return fieldText(descriptor.vendor, sizeof descriptor.vendor) + " " +
           fieldText(descriptor.product, sizeof descriptor.product);
}

}  // namespace

// valueCache holds count atomics, freed elsewhere; parameterNames holds one empty string per
// parameter.
LUMOWrapper::LUMOWrapper(int64_t identifier, uint64_t count)
    : parameterCount(count),
      valueCache(new std::atomic<float>[count]),
      parameterNames(count),
      callerIdentifier(identifier)
{
    // Every cached value is set to zero explicitly before any engine call.
    for (uint64_t i = 0; i < count; ++i) {
        valueCache[i].store(0.0f, std::memory_order_relaxed);
    }
    // Only the identifier and the constant are set here; loadEngine fills the rest of the record.
    createInfo.callerIdentifier = identifier;
    createInfo.secondConstant = ostinel::kSecondCallerConstant;
}

LUMOWrapper::~LUMOWrapper()
{
    // Set first, so callOpcode26 calls made during teardown skip the engine.
    shuttingDown = true;
    // The cached lists and query answers are dropped before the engine that produced them goes
    // away.
    listA.clear();
    listB.clear();
    byName.clear();
    byId.clear();
    // An editor still open would outlive its instance with its window, descriptor and
    // timer still registered with a host object that is going away.
    if (editor != nullptr) {
        closeEditor();
    }
    // The engine instance and library go before the state copy is freed.
    destroyEngine();
    clearStateCopy();
}

bool LUMOWrapper::init_internal(int32_t sampleRate, int32_t blockSize, const ostinel::ProductDescriptor* descriptor,
                                bool alternativeKinds)
{
    // A null descriptor fails without a message box or a log line.
    if (descriptor == nullptr) {
        return false;
    }
    try {
        const std::string vendor = fieldText(descriptor->vendor, sizeof descriptor->vendor);
        const std::string product = fieldText(descriptor->product, sizeof descriptor->product);
        // Only the company's own vendor name maps to the folder "Varnel"; any other vendor is used
        // as it stands, giving configuration "<vendor>/<product>".
        const std::string folder = vendor == kVarnelCompanyName ? std::string("Varnel") : vendor;
        const std::string configuration = folder + "/" + product;
        const std::string title = boxTitle(*descriptor);

        std::string installFolder;
        // A missing or unusable base_dir fails before the log file is opened, so this case reaches
        // no log.
        if (!readSystemString(configuration, "base_dir", installFolder) ||
            !usableConfigPath(installFolder)) {
            showInfoBox(nullptr, title, "Can't find install directory, please reinstall");
            return false;
        }
        std::string base;
        toForwardSlashes(installFolder, base);
        const std::string second = getPlaceholderPath();

        // The log is opened at most once per process, so the first wrapper's descriptor names the
        // file.
        openLogFile(descriptor, this);

        // alternativeKinds chooses both alternative kinds together; the two pairs are never mixed.
        const int64_t kindA = alternativeKinds ? descriptor->altKindA : descriptor->kindA;
        const int64_t kindB = alternativeKinds ? descriptor->altKindB : descriptor->kindB;
        std::string error;
        // A null enginePath makes loadEngine read the engine path from the configuration.
        const bool loaded =
            loadEngine(sampleRate, blockSize, kindA, kindB, error, nullptr, base.c_str(), second.c_str());
        if (!loaded) {
            // A load failure is both logged and shown to the user.
            logError("init_internal*", error, "*");
            showInfoBox(nullptr, title, error);
        }
        return loaded;
    } catch (const std::exception& e) {
        // An exception is only logged; no box is shown.
        logError("init_internal*", e.what(), "*");
        return false;
    }
}

bool LUMOWrapper::loadEngine(int32_t sampleRate, int32_t blockSize, int64_t kindA, int64_t kindB,
                             std::string& error, const char* enginePath, const char* base, const char* second)
{
    try {
        std::string path;
        // An explicit enginePath takes the place of the configured one.
        if (enginePath != nullptr) {
            path = enginePath;
        } else if (!readSystemString(kEngineConfiguration, "path", path)) {
            showInfoBox(nullptr, kEngineTitle, "Can't find Ostinel Engine install directory, please reinstall product");
            // Clearing the path sends this case into the empty-path failure below, after the box
            // has been shown.
            path.clear();
        }
        if (path.empty()) {
            error = "Varnel Engine configuration engine path is empty!";
            return false;
        }
        if (!usableConfigPath(path)) {
            error = "Varnel Engine configuration engine path is too long!";
            logError(error);
            return false;
        }
        // Only an absolute path naming a regular file is loaded: a relative one would be
        // looked up along the library search path, elsewhere than configured.
        if (path.front() != '/' || !isRegularFile(path)) {
            error = "The engine was not found: " + path;
            logError(error);
            return false;
        }

        logInfo("Trying to dlopen: *", path, "*");
        // RTLD_NOLOAD returns a handle only when the library is already loaded, and that handle
        // holds a reference too; otherwise the library is loaded now.
        void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW);
        if (handle != nullptr) {
            logWarning(path, " WAS STILL IN MEMORY?");
        } else {
            logInfo(path, " Was not yet in memory");
            handle = dlopen(path.c_str(), RTLD_NOW);
        }
        if (handle == nullptr) {
            error = "dlopen(" + path + ") failed!";
            // dlerror may return null, and then the message has no reason appended.
            if (const char* why = dlerror()) {
                error += "dlerror :";
                error += why;
            }
            return false;
        }
        if (m_hEngineSO != nullptr) {
            // A second load through the same wrapper replaces its instance (and editor)
            // and keeps one reference to the library.
            if (editor != nullptr) {
                closeEditor();
            }
            if (entry != nullptr && engine != nullptr) {
                void* old = engine;
                engine = nullptr;
                // The field is cleared before the destroy call, so it never names a destroyed
                // instance.
                callLogged(old, ostinel::ENGINE_DESTROY);
            }
            dlclose(m_hEngineSO);
        }
        // The handle is stored before the remaining steps, so destroyEngine releases it even when
        // one of them fails.
        m_hEngineSO = handle;

        // entry is looked up again in the new library; every later call goes through it.
        entry = reinterpret_cast<ostinel::EntryFn>(dlsym(handle, ostinel::kEntryName));
        if (entry == nullptr) {
            error = std::string("dlsym failed for ") + ostinel::kEntryName;
            return false;
        }

        // The buffer is zeroed and its last byte forced to NUL, so the log always receives
        // terminated text even if the engine fills it.
        std::memset(details, 0, sizeof details);
        // A null handle makes this a library-level query, made before any instance exists.
        if (callLogged(nullptr, ostinel::ENGINE_QUERY_DETAILS, details, nullptr, nullptr, 1) != 0) {
            return false;
        }
        details[sizeof details - 1] = '\0';
        logInfo("queried details: ", details);

        // createInfo keeps pointers into baseDir and secondPath, so they are members that must
        // stay unchanged while the engine may read them; a null second keeps the earlier
        // secondPath.
        baseDir = base != nullptr ? base : "";
        if (second != nullptr) {
            secondPath = second;
        }
        createInfo.kindA = kindA;
        createInfo.kindB = kindB;
        createInfo.callerIdentifier = callerIdentifier;
        createInfo.baseDir = baseDir.c_str();
        createInfo.secondPath = secondPath.c_str();
        // The engine writes the new instance through &engine; on failure its own reason, when it
        // gives one, is appended to the message.
        if (callLogged(nullptr, ostinel::ENGINE_CREATE, &createInfo, &engine) != 0) {
            const std::string reason = ostinel::queryCreateError(entry);
            error = "The engine could not be created from " + baseDir + (reason.empty() ? "" : ": " + reason);
            return false;
        }

        engineInfo = ostinel::EngineInfo{};
        // A failed engine-info query only skips the log line; loading goes on.
        if (callLogged(engine, ostinel::ENGINE_DISPATCH, &engineInfo, nullptr, nullptr,
                       ostinel::DISPATCH_GET_ENGINE_INFO) == 0) {
            logInfo(engineInfo.value, ",", fieldText(engineInfo.text1, sizeof engineInfo.text1), ",",
                    fieldText(engineInfo.text2, sizeof engineInfo.text2));
        }

        int32_t result;
        // A callback registered through setHostCallback beforehand takes the place of
        // VSE_HostOpcode with this wrapper as its user.
        if (hostCallback.callback != nullptr) {
            result = callLogged(engine, ostinel::ENGINE_DISPATCH, &hostCallback, nullptr, nullptr,
                                ostinel::DISPATCH_SET_HOST_CALLBACK_RECORD);
        } else {
            result = callLogged(engine, ostinel::ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&VSE_HostOpcode),
                                this, nullptr, ostinel::kHostFlagsWrapperDefault);
        }
        if (result != 0) {
            return false;
        }

        productInfo = ostinel::EngineProductInfo{};
        // This query uses call and logs its own error with the result, so the failure is not
        // logged twice.
        result = call(engine, ostinel::ENGINE_DISPATCH, &productInfo, nullptr, nullptr,
                      ostinel::DISPATCH_GET_CURRENT_PRODUCT);
        if (result != 0) {
            logError("ENGINE_GET_CURRENT_PRODUCT engine error:", result);
            return false;
        }
        logInfo("ProductId:", productInfo.productId, "(", fieldText(productInfo.secondName, sizeof productInfo.secondName),
                " - ", fieldText(productInfo.firstName, sizeof productInfo.firstName), ") slots:", productInfo.slotCount,
                ", url:", fieldText(productInfo.url, sizeof productInfo.url));

        // The load counts as done only when the audio settings are taken; a failure after creation
        // leaves the instance and library held until destroyEngine.
        return callLogged(engine, ostinel::ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, nullptr, sampleRate,
                          blockSize) == 0;
    } catch (const std::exception& e) {
        // Exceptions from any step become the error text instead of escaping.
        error = std::string("Loading the engine failed: ") + e.what();
        return false;
    }
}

std::string LUMOWrapper::logFileName(const ostinel::ProductDescriptor& descriptor, int64_t identifier)
{
    // The suffixes are indexed by kind minus SA, so their order must follow the values from SA to
    // PTEST.
    static constexpr const char* kSuffixes[] = {"_SA", "_VST2X", "_VST3", "_AU", "_AAX", "_MSVCTEST", "_CLAP", "_PTEST"};
    // The low 16 bits of the identifier select the kind; a kind outside SA to PTEST adds no
    // suffix.
    const uint16_t kind = uint16_t(identifier & 0xFFFF);
    std::string name = fieldText(descriptor.product, sizeof descriptor.product);
    if (kind >= ostinel::SA && kind <= ostinel::PTEST) {
        name += kSuffixes[kind - ostinel::SA];
    }
    // The executable's name without its extension follows, giving for example
    // "<product>_VST3_<executable>.log".
    name += "_" + removeFileExtension(getFileName(getExecutablePath()));
    // "_Multi" is added only when both flags are nonzero.
    if (descriptor.multiFlags[0] != 0 && descriptor.multiFlags[1] != 0) {
        name += "_Multi";
    }
    return name + ".log";
}

void LUMOWrapper::openLogFile(const ostinel::ProductDescriptor* descriptor, const LUMOWrapper* wrapper)
{
    // Function-local statics give one logger for the whole process, kept until exit.
    static std::once_flag once;
    static std::unique_ptr<ConsoleLogger> logger;
    // Null arguments return before call_once, so a later call with valid ones can still open the
    // log.
    if (descriptor == nullptr || wrapper == nullptr) {
        return;
    }
    std::call_once(once, [&] {
        try {
            const std::string folder = getAppSupportPath(fieldText(descriptor->vendor, sizeof descriptor->vendor),
                                                         fieldText(descriptor->product, sizeof descriptor->product));
            // Without its folder the log would land at the file-system root: drop the
            // lines instead.
            if (folder.empty()) {
                // Returning still completes call_once, so a missing folder means no log for the
                // rest of the process.
                return;
            }
            auto next = std::make_unique<ConsoleLogger>();
            logger.reset();
            logger = std::move(next);
            logger->open(folder + "/" + logFileName(*descriptor, wrapper->callerIdentifier));
        } catch (const std::exception&) {
            // The exception is caught inside the lambda, so call_once counts as done and opening
            // is never tried again.
            logger.reset();
        }
    });
}

void LUMOWrapper::destroyEngine()
{
    // The instance is destroyed before dlclose, since its destroy call runs code inside that
    // library.
    if (entry != nullptr && engine != nullptr) {
        void* old = engine;
        engine = nullptr;
        callLogged(old, ostinel::ENGINE_DESTROY);
    }
    if (m_hEngineSO != nullptr) {
        logInfo("LUMOWrapper::destroyEngine() calling dlclose(m_hEngineSO)");
        dlclose(m_hEngineSO);
        m_hEngineSO = nullptr;
        // entry points into the unloaded library, so it is cleared together with the handle.
        entry = nullptr;
    }
}

int32_t LUMOWrapper::call(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                          int32_t i3, float f)
{
    // entry is called without a check, so it must be set before any call through here.
    return entry(handle, op, p1, p2, p3, i1, i2, i3, f);
}

int32_t LUMOWrapper::callLogged(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                                int32_t i3, float f)
{
    // Any nonzero result is logged at once and then passed back unchanged.
    const int32_t result = entry(handle, op, p1, p2, p3, i1, i2, i3, f);
    if (result != 0) {
        logError("engine error:", result);
    }
    return result;
}

int32_t LUMOWrapper::callLoggedQueued(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1,
                                      int32_t i2, int32_t i3, float f)
{
    // Errors go through queueLogLine instead of being logged at once; this variant serves the
    // processing, audio-setting and parameter-setting calls.
    const int32_t result = entry(handle, op, p1, p2, p3, i1, i2, i3, f);
    if (result != 0) {
        queueLogLine(LogLevel::Error, "engine error:", result);
    }
    return result;
}

}  // namespace varnel
