/*
 * Hosts an instrument engine loaded at run time from a shared library and connects it to the
 * standalone program. init reads the configured product folder and engine path, loads the library,
 * resolves its single entry point and creates the engine; every later request goes through call
 * with an opcode. showUI builds the engine's editor inside a main window from the window services.
 * hostCallback relays the engine's timer and descriptor requests to those services and records
 * them in file-scope registries that the destructor undoes. State moves as chunks between the
 * engine and files, and file dialogs run as a pending record that a timer polls.
 */
#include "saengine/SMPLModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "VNL/Config.h"
#include "VNL/FileDialog.h"
#include "VNL/Folders.h"
#include "VNL/Log.h"
#include "VNL/PlatformTools.h"
#include "ostinel/RecordText.h"
#include "saengine/Context.h"
#include "saengine/EngineManager.h"

namespace varnel {

namespace {

// One instrument per process: the engine's descriptor and timer requests reach these.
TimerListener* engineTimerListener = nullptr;
FDListener* engineFDListener = nullptr;
// Keys are the timer ids the window services returned; values are the engine's own ids, which are
// passed back on each tick.
std::map<int32_t, int32_t> hostTimerMap;
// Descriptors watched for the engine, and the module whose file-dialog manager is
// registered: a module leaves only its own registrations behind it.
std::set<int32_t> hostWatchedFDs;
const SMPLModule* dialogManagerOwner = nullptr;

// Longest engine path accepted, in bytes.
constexpr size_t kMaxConfigPath = 4095;

std::string productTitle()
{
    const ostinel::ProductDescriptor& descriptor = standaloneDescriptor();
    return std::string(descriptor.vendor) + " " + descriptor.product;
}

// The first line of a fatal start-up error's box. The engine component missing (or not
// configured) has its own; a component that is there but cannot be loaded, and an engine
// that cannot be created, say so instead of calling it missing.
constexpr const char* kEngineMissing = "Cannot find Ostinel engine component, please re-install";
constexpr const char* kEngineNotLoaded = "The Ostinel engine component could not be loaded, please re-install";
constexpr const char* kEngineNotCreated = "The Ostinel engine could not be created, please re-install";

// A fatal start-up error tells the user its first line, followed by what is known of the
// cause (on standard error when there is no dialog program). The box stays until the user
// closes it; then the engine is shut down as at quit, which closes the log, and the
// program ends with a failure status.
[[noreturn]] void failStart(const char* headline, const std::string& cause)
{
    logError("cannot start: ", cause);
    showAlertBoxAndWait(standaloneBoxTitle(), std::string(headline) + "\n\n" + cause);
    if (EngineManager::exists())
        engineOpcode(VE_ENGINE_SHUTDOWN, nullptr, nullptr, 0, 0, 0, 0.0f);
    std::exit(EXIT_FAILURE);
}

// The configuration's key, named with the file it is missing from.
std::string notConfigured(const std::string& what, const std::string& configName, const char* key)
{
    // Names the key and the system-level configuration file it was read from, for the user.
    return "No usable " + what + " is set: \"" + key + "\" in " + getJSONPath(configName, CONFIG_LEVEL_SYSTEM) +
           ".";
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why a path that is not a regular file cannot be read as a file, in words for the user.
const char* notARegularFile(mode_t mode)
{
    return S_ISDIR(mode) ? "it is a folder" : "it is not a regular file";
}

// Why the configured engine path cannot be loaded, in words for the user; "" when it names
// a regular file by an absolute path. missing: nothing is there to load.
std::string enginePathProblem(const std::string& path, bool& missing)
{
    missing = true;
    // For example, "lib/x.so" gives "not an absolute path" with missing true, and an existing
    // folder gives "it is a folder" with missing false.
    if (path.empty() || path[0] != '/')
        return "not an absolute path";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "it does not exist" : std::strerror(errno);
    missing = false;
    return S_ISREG(info.st_mode) ? std::string() : notARegularFile(info.st_mode);
}

}  // namespace

// The configuration name is "Varnel/" followed by the product name from the standalone descriptor.
SMPLModule::SMPLModule() : Module(0, 0), m_configName(std::string("Varnel/") + standaloneDescriptor().product) {}

SMPLModule::~SMPLModule()
{
    // The editor is closed through the engine and its GUI destroyed before the engine itself is
    // destroyed.
    if (m_entry) {
        if (m_editor) {
            call(m_engine, ostinel::ENGINE_CLOSE_EDITOR, m_editor);
            call(m_editor, ostinel::ENGINE_DESTROY_GUI);
            m_editor = nullptr;
        }
        if (m_engine) {
            call(m_engine, ostinel::ENGINE_DESTROY);
            m_engine = nullptr;
            m_entry = nullptr;
        }
    }
    // The window services may outlive the module: nothing of it stays registered there,
    // and what another module registered stays as it is.
    WindowServices* services = getWindowServices();
    // This is the poll timer that showUI started.
    if (services && m_pollTimer != -1)
        services->stopTimer(this, m_pollTimer);
    // Only the module that is the registered listener stops the engine's timers and descriptors
    // and empties the registries.
    if (engineTimerListener == static_cast<TimerListener*>(this)) {
        if (services)
            for (auto& entry : hostTimerMap)
                services->stopTimer(engineTimerListener, entry.first);
        hostTimerMap.clear();
        engineTimerListener = nullptr;
    }
    if (engineFDListener == static_cast<FDListener*>(this)) {
        if (services)
            for (int32_t fd : hostWatchedFDs)
                services->unwatchFD(engineFDListener, fd);
        hostWatchedFDs.clear();
        engineFDListener = nullptr;
    }
    if (dialogManagerOwner == this) {
        if (services)
            services->registerFileDialogManager(nullptr);
        dialogManagerOwner = nullptr;
    }
    // A file dialog still open at quit closes with the program; its record is ours since
    // it was handed over, and nobody will poll it any more.
    if (auto* dialog = static_cast<FileDialogProcess*>(m_pendingDialog)) {
        stopDialogChild(*dialog);
        delete dialog;
    }
    clearPending();
}

int32_t SMPLModule::call(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1, int32_t i2, int32_t i3,
                         float f)
{
    // Without a resolved entry point, every call does nothing and returns -1.
    return m_entry ? m_entry(handle, op, p1, p2, p3, i1, i2, i3, f) : -1;
}

void SMPLModule::failLoad(const std::string& path, const std::string& reason, bool missing)
{
    logError("Can't load engine from : ", path, " dlerror():", reason);
    failStart(missing ? kEngineMissing : kEngineNotLoaded,
              "The engine " + path + " could not be loaded" + (reason.empty() ? "." : ": " + reason + "."));
}

bool SMPLModule::init(Context* context, DSPInfo* dspInfo)
{
    m_context = context;
    m_dspInfo = dspInfo;
    m_baseDir.clear();
    logInfo("SMPLModule::init()");
    // The base folder is handed to the engine in a fixed buffer; a longer one is refused.
    if (!getConfigString(m_configName, "base_dir", m_baseDir, CONFIG_LEVEL_SYSTEM) ||
        m_baseDir.size() >= sizeof(m_baseDirCopy) || m_baseDir.find('\0') != std::string::npos) {
        logError("Can't get base_dir from registry");
        failStart(kEngineMissing, notConfigured("product folder", m_configName, "base_dir"));
    }
    // The engine path comes from the engine's own configuration name; it is refused if it is too
    // long or holds an embedded NUL, which would cut it short as C text.
    m_enginePath.clear();
    if (!getConfigString("Varnel/Ostinel", "path", m_enginePath, CONFIG_LEVEL_SYSTEM) ||
        m_enginePath.size() > kMaxConfigPath || m_enginePath.find('\0') != std::string::npos) {
        logError("Can't get engine ", "path", " from registry");
        failStart(kEngineMissing, notConfigured("engine location", "Varnel/Ostinel", "path"));
    }
    logInfo("Trying to dlopen: *", m_enginePath, "*");
    // Only an absolute path to a regular file is loaded, never one looked up along the
    // library search path.
    bool missing = false;
    // missing is true only when nothing exists at the path, which picks the "cannot find" headline
    // over "could not be loaded".
    if (const std::string problem = enginePathProblem(m_enginePath, missing); !problem.empty())
        failLoad(m_enginePath, problem, missing);
    // RTLD_NOLOAD only looks for the library already in the process without loading it; the real
    // load uses RTLD_NOW, so unresolved symbols fail here rather than at first use.
    m_library = ::dlopen(m_enginePath.c_str(), RTLD_NOLOAD | RTLD_NOW);
    if (m_library) {
        logWarning(m_enginePath, " WAS STILL IN MEMORY?");
    } else {
        logInfo(m_enginePath, " Was not yet in memory");
        m_library = ::dlopen(m_enginePath.c_str(), RTLD_NOW);
    }
    if (!m_library)
        failLoad(m_enginePath, loaderReason(m_enginePath, ""), false);
    ::dlerror();
    m_entry = reinterpret_cast<ostinel::EntryFn>(::dlsym(m_library, ostinel::kEntryName));
    if (!m_entry)
        failLoad(m_enginePath, loaderReason(m_enginePath, "no ostinelOpcode"), false);
    char details[128] = {};
    // The engine writes its details text into the 128-byte buffer; the last byte is forced to 0 so
    // m_details always ends inside it.
    call(nullptr, ostinel::ENGINE_QUERY_DETAILS, details, nullptr, nullptr, 0);
    details[sizeof(details) - 1] = '\0';
    m_details = details;
    logInfo("fetched Version:", m_details);
    // The buffer is zero-filled first, and the size check in init leaves at least one trailing 0
    // after the copy.
    std::memset(m_baseDirCopy, 0, sizeof(m_baseDirCopy));
    std::memcpy(m_baseDirCopy, m_baseDir.data(), m_baseDir.size());
    if (!m_engine) {
        m_createInfo = ostinel::EngineCreateInfo{};
        m_createInfo.kindA = 0;
        m_createInfo.kindB = 2;
        m_createInfo.callerIdentifier = ostinel::callerIdentifier(ostinel::SA);
        m_createInfo.baseDir = m_baseDirCopy;
        // After a failed creation, creation is tried once more before giving up.
        call(nullptr, ostinel::ENGINE_CREATE, &m_createInfo, &m_engine);
        if (!m_engine) {
            logError("Engine creation failed!");
            call(nullptr, ostinel::ENGINE_CREATE, &m_createInfo, &m_engine);
            if (!m_engine) {
                logError("no engine ticket!");
                // The engine works from the product folder; its absence is the likely cause.
                // Otherwise the engine's own reason names what it could not use, and why.
                const std::string reason = ostinel::queryCreateError(m_entry);
                failStart(kEngineNotCreated, !isFolder(m_baseDir)
                                                 ? "The product folder " + m_baseDir + " is missing."
                                                 : "The engine could not be created from the product folder " +
                                                       m_baseDir + (reason.empty() ? "." : ": " + reason + "."));
            }
            logInfo("found the file in the current directory : ", m_baseDir);
        }
    }
    // Sample rate and block size are passed as integers in i1 and i2.
    call(m_engine, ostinel::ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, nullptr, int32_t(dspInfo->sampleRateInt),
         int32_t(dspInfo->blockSize));
    return true;
}

void SMPLModule::setDSPInfo(DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    // Only an engine that has been created is told; until then the settings stay only in the base
    // Module.
    if (m_entry && m_engine)
        call(m_engine, ostinel::ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, nullptr, int32_t(dspInfo->sampleRateInt),
             int32_t(dspInfo->blockSize));
}

void SMPLModule::start()
{
    if (m_entry)
        call(m_engine, ostinel::ENGINE_START, nullptr, nullptr, nullptr, m_dspInfo && m_dspInfo->offline ? 1 : 0);
}

void SMPLModule::stop()
{
    if (m_entry)
        call(m_engine, ostinel::ENGINE_STOP);
}

bool SMPLModule::showUI(void*)
{
    // The editor is described by Product.xml in the copy of the product folder.
    const std::string productPath = std::string(m_baseDirCopy) + "/" + "Product.xml";
    if (!m_entry)
        return false;
    WindowServices* services = getWindowServices();
    if (services) {
        call(nullptr, ostinel::ENGINE_CREATE_GUI, const_cast<char*>(productPath.c_str()), &m_editor, m_engine);
        // The listeners are set before the host callback is installed, so timer and descriptor
        // registrations that the engine makes from then on reach this module.
        engineTimerListener = this;
        engineFDListener = this;
        const std::string title = productTitle();
        int32_t height = 0, width = 0;
        call(m_editor, ostinel::ENGINE_GUI_GET_SIZE, &height, &width);
        // Falls back to 700 × 350 when the engine reports a size of zero.
        m_editorWidth = width ? width : 700;
        m_editorHeight = height ? height : 350;
        m_mainWindow = services->createMainWindow(50, 50, m_editorWidth, m_editorHeight, title);
        if (m_mainWindow)
            m_mainWindow->showAndPresent();
        call(m_engine, ostinel::ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&SMPLModule::hostCallback), this,
             nullptr, ostinel::kHostFlagsStandalone);
        // With no window, 0 is passed as the parent id.
        unsigned long windowId = m_mainWindow ? m_mainWindow->getXWindowId() : 0;
        call(m_editor, ostinel::ENGINE_GUI_SET_PARENT, &windowId, nullptr, nullptr, 0, 0, 0);
        if (m_mainWindow)
            m_mainWindow->placeEmbeddedChild();
        call(m_engine, ostinel::ENGINE_OPEN_EDITOR, m_editor);
        // The size is read again after the editor opens, and the window is resized only if it
        // differs from the first report.
        int32_t newHeight = 0, newWidth = 0;
        call(m_editor, ostinel::ENGINE_GUI_GET_SIZE, &newHeight, &newWidth);
        if (m_mainWindow) {
            if (newWidth != width || newHeight != height)
                m_mainWindow->resizeToEditor(newWidth, newHeight);
            m_mainWindow->showAndPresent();
        }
        // This timer drives the file-dialog polling in onTimer.
        m_pollTimer = services->startTimer(static_cast<TimerListener*>(this), 1000);
        services->registerFileDialogManager(static_cast<PFileDialogManager*>(this));
        dialogManagerOwner = this;
    }
    loadStartupState();
    // Always returns false; the startup state is loaded even when there are no window services and
    // no window.
    return false;
}

bool SMPLModule::closeUI(bool) { return false; }
bool SMPLModule::isUIShown() { return false; }
bool SMPLModule::saveChunkEnd() { return false; }

bool SMPLModule::saveChunk(void** data, int32_t* size)
{
    // The engine returns 0 on success, and data and size then describe the chunk.
    return m_entry && call(m_engine, ostinel::ENGINE_GET_CHUNK, data, size) == 0;
}

bool SMPLModule::loadChunk(const void* data, int32_t size)
{
    return m_entry && call(m_engine, ostinel::ENGINE_SET_CHUNK, const_cast<void*>(data), nullptr, nullptr, size) == 0;
}

void SMPLModule::preProcess(void*, double) {}
void SMPLModule::process(float**, float**, int32_t, int32_t) {}

void SMPLModule::processEvents(MidiEventList& events, float**, float** outputs, int32_t frames, int32_t)
{
    // Events beyond kMaxMidiEvents are dropped for this block; the rest are copied into the fixed
    // array that the engine reads.
    const size_t count = std::min(events.size(), size_t(ostinel::kMaxMidiEvents));
    std::copy_n(events.begin(), count, m_eventBlock.events);
    m_eventBlock.count = int64_t(count);
    if (m_entry && m_engine)
        call(m_engine, ostinel::ENGINE_PROCESS, &m_eventBlock, outputs, nullptr, frames);
}

void SMPLModule::notifyInstrumentFDReady(int32_t fd)
{
    call(m_editor, ostinel::ENGINE_GUI_FD_READY, nullptr, nullptr, nullptr, fd);
}

void SMPLModule::onFDReady(int fd) { notifyInstrumentFDReady(fd); }

void SMPLModule::onTimer(int32_t timerId)
{
    if (timerId == m_pollTimer) {
        if (!m_pendingDialog)
            return;
        std::vector<std::string> paths;
        auto* dialog = static_cast<FileDialogProcess*>(m_pendingDialog);
        // poll returns 0 once the dialog has finished, and paths then holds its result.
        if (dialog->poll(paths) == 0) {
            // The record deleted itself.
            m_pendingDialog = nullptr;
            // The callback is moved out and the member cleared before the call, so a callback that
            // starts another dialog through setPending keeps its new record and callback.
            Callback done = std::move(m_onDialogDone);
            m_onDialogDone = nullptr;
            if (done)
                done(paths);
        }
        return;
    }
    // Any other id is an engine timer, and the engine's own id goes back in i1.
    auto it = hostTimerMap.find(timerId);
    if (it != hostTimerMap.end())
        call(m_editor, ostinel::ENGINE_GUI_TIMER, nullptr, nullptr, nullptr, it->second);
}

bool SMPLModule::isIdle() { return m_pendingDialog == nullptr; }

void SMPLModule::setPending(void* record, Callback onDone)
{
    m_pendingDialog = record;
    m_onDialogDone = std::move(onDone);
}

void SMPLModule::clearPending()
{
    m_pendingDialog = nullptr;
    m_onDialogDone = nullptr;
}

int32_t SMPLModule::hostCallback(int32_t op, void*, void*, int32_t i1, int32_t i2, int32_t, void* user, float)
{
    // user is the module pointer handed over with ENGINE_SET_HOST_CALLBACK in showUI.
    auto* module = static_cast<SMPLModule*>(user);
    WindowServices* services = getWindowServices();
    switch (uint32_t(op)) {
    case ostinel::HOST_RESIZE_EDITOR:
        if (module && module->m_mainWindow)
            module->m_mainWindow->resizeToEditor(i1, i2);
        break;
    case ostinel::HOST_REGISTER_FD:
        if (services && engineFDListener) {
            // i1 carries the descriptor; it is recorded so the destructor can unwatch it.
            services->watchFD(engineFDListener, i1);
            hostWatchedFDs.insert(i1);
        }
        break;
    case ostinel::HOST_UNREGISTER_FD:
        if (services && engineFDListener) {
            services->unwatchFD(engineFDListener, i1);
            hostWatchedFDs.erase(i1);
        }
        break;
    case ostinel::HOST_REGISTER_TIMER:
        if (services && engineTimerListener) {
            // i1 is the engine's timer id and i2 the interval; the host's id becomes the map key.
            const int32_t hostId = services->startTimer(engineTimerListener, i2);
            hostTimerMap.emplace(hostId, i1);
        }
        break;
    case ostinel::HOST_UNREGISTER_TIMER:
        // Searches by the engine's id, and only the first match is stopped and erased.
        for (auto it = hostTimerMap.begin(); it != hostTimerMap.end(); ++it) {
            if (it->second == i1) {
                if (services)
                    services->stopTimer(engineTimerListener, it->first);
                hostTimerMap.erase(it);
                break;
            }
        }
        break;
    default:
        break;
    }
    // Every op returns 0, known or not.
    return 0;
}

bool SMPLModule::readStateFile(const std::string& path, std::vector<uint8_t>& out, std::string* why)
{
    out.clear();
    auto fail = [&](const std::string& reason) {
        out.clear();
        if (why != nullptr)
            *why = reason;
        return false;
    };
    // O_NONBLOCK keeps open from waiting on a FIFO or device; the checks below then refuse
    // anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat info {};
    // fstat on the open descriptor checks the object that is actually read; errno is saved at
    // once, since close can change it.
    const bool statted = ::fstat(fd, &info) == 0;
    const int statError = errno;
    if (!statted || !S_ISREG(info.st_mode) || info.st_size < 0 || uint64_t(info.st_size) > kMaxStateBytes) {
        ::close(fd);
        if (!statted)
            return fail(std::strerror(statError));
        if (!S_ISREG(info.st_mode))
            return fail(notARegularFile(info.st_mode));
        // The limit is shown in MB, kMaxStateBytes shifted right by 20.
        return fail("it is larger than " + std::to_string(kMaxStateBytes >> 20) + " MB");
    }
    out.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 before all bytes have arrived means the file shrank after fstat.
        if (got <= 0) {
            const std::string reason = got < 0 ? std::strerror(errno) : "it became shorter while it was read";
            ::close(fd);
            return fail(reason);
        }
        done += size_t(got);
    }
    ::close(fd);
    // An empty regular file succeeds with out empty, and callers decide whether that is an error.
    return true;
}

void SMPLModule::reportStateFileFailure(const std::string& path, const std::string& why)
{
    logError("state file not loaded: ", path, " (", why, ")");
    showAlertBox(nullptr, standaloneBoxTitle(), "The state file " + path + " could not be loaded: " + why + ".");
}

bool SMPLModule::readStateFileOrReport(const std::string& path, std::vector<uint8_t>& out)
{
    std::string why;
    // An empty file that was read without error is reported as "it is empty".
    if (readStateFile(path, out, &why) && !out.empty())
        return true;
    reportStateFileFailure(path, why.empty() ? "it is empty" : why);
    return false;
}

bool SMPLModule::loadStartupState()
{
    const ostinel::ProductDescriptor& descriptor = standaloneDescriptor();
    std::string path = getAppSupportPath(descriptor.vendor, descriptor.product) + "/" + "default.ostinel";
    // A state named on the command line that cannot be loaded is the user's to know about;
    // a missing or unusable one falls back to the default state.
    bool named = false;
    AppArguments arguments;
    // Only arguments[1] is looked at, and only when there are at least two entries.
    if (engineOpcode(VE_ENGINE_APP_ARGUMENTS_GET, &arguments, nullptr, 0, 0, 0, 0.0f) == 0 && arguments.size() >= 2) {
        const std::string& first = arguments[1];
        if (!first.empty()) {
            struct stat info {};
            // A path that cannot be stat'ed is reported, and loading falls through to the default
            // state.
            if (::stat(first.c_str(), &info) != 0) {
                reportStateFileFailure(first, std::strerror(errno));
            } else if (getFileExtension(first) == "ostinel") {
                path = first;
                named = true;
            } else if (!S_ISREG(info.st_mode)) {
                reportStateFileFailure(first, notARegularFile(info.st_mode));
            } else {
                // Any other regular file goes straight to the engine's own loader and ends startup
                // loading here, whether or not it loads.
                if (call(m_engine, ostinel::ENGINE_LOAD_STATE_FILE, const_cast<char*>(first.c_str())) != 0)
                    reportStateFileFailure(first, kNotAState);
                return true;
            }
        }
    }
    // Falls back first to default.ostinel in the application support folder, then to the one in
    // the product folder.
    if (!fileExists(path)) {
        logInfo("no user default.ostinel found, check in app dataPath");
        path = m_baseDir + "/" + "default.ostinel";
    }
    if (!fileExists(path))
        return false;
    std::vector<uint8_t> state;
    // Failures of a named file are shown to the user; failures of a default file are only logged.
    if (named) {
        if (readStateFileOrReport(path, state) && !loadChunk(state.data(), int32_t(state.size())))
            reportStateFileFailure(path, kNotAState);
    } else if (readStateFile(path, state) && !state.empty()) {
        loadChunk(state.data(), int32_t(state.size()));
    } else {
        logError("state file not loaded (not a readable regular file within the size limit): ", path);
    }
    return true;
}

bool SMPLModule::loadStateFile(const std::string& path)
{
    return m_entry && call(m_engine, ostinel::ENGINE_LOAD_STATE_FILE, const_cast<char*>(path.c_str())) == 0;
}

void SMPLModule::sendEngineOp26()
{
    if (m_entry)
        call(m_engine, ostinel::ENGINE_OP_26);
}

void SMPLModule::resizeEditorWindow(int width, int height)
{
    if (m_mainWindow)
        m_mainWindow->resizeToEditor(width, height);
}

bool SMPLModule::writeStateTo(const std::string& path)
{
    // An empty path, as from a cancelled dialog, saves nothing.
    if (path.empty())
        return false;
    void* data = nullptr;
    int32_t size = 0;
    // A chunk that is missing or has no bytes writes no file.
    if (!saveChunk(&data, &size) || data == nullptr || size <= 0)
        return false;
    if (!binFileExternalize(path, data, size_t(size))) {
        logError("failed to save chunk to : ", path);
        return false;
    }
    return true;
}

bool SMPLModule::saveStateAs()
{
    return writeStateTo(chooseFile("Save ostinel file", "ostinel", false));
}

bool SMPLModule::saveDefaultState()
{
    const ostinel::ProductDescriptor& descriptor = standaloneDescriptor();
    const std::string folder = getAppSupportPath(descriptor.vendor, descriptor.product);
    // Without an application support folder there is nowhere to write the default.
    if (folder.empty()) {
        logError("cannot save the default state: no application support folder");
        return false;
    }
    return writeStateTo(folder + "/" + "default.ostinel");
}

bool SMPLModule::loadStateFrom()
{
    const std::string path = chooseFile("Load ostinel file", "ostinel", true);
    if (path.empty())
        return false;
    std::vector<uint8_t> state;
    if (!readStateFileOrReport(path, state))
        return false;
    // A file that was read but that the engine refuses as a chunk is reported as not a state.
    if (!loadChunk(state.data(), int32_t(state.size()))) {
        reportStateFileFailure(path, kNotAState);
        return false;
    }
    return true;
}

std::string SMPLModule::selectFile(int32_t kind, const std::string& title, const std::vector<std::string>& fileTypes)
{
    FileSelectRequest request;
    request.kind = kind;
    request.title = title;
    request.fileTypes = fileTypes;
    // The selector frees the request's result buffers when it goes, so the path is copied
    // out before.
    PFileSelector selector(this);
    // A result of 0 from select is treated as a cancel.
    if (selector.select(&request) == 0)
        return {};
    if (request.returnPath != nullptr && request.returnPathSize > 0)
        return std::string(request.returnPath, strnlen(request.returnPath, size_t(request.returnPathSize)));
    if (request.returnPaths != nullptr && request.returnPathCount > 0 && request.returnPaths[0] != nullptr)
        return request.returnPaths[0];
    return {};
}

std::string SMPLModule::chooseMIDIFile()
{
    // The first entry of fileTypes labels the filter, and the rest are extensions without the dot.
    return selectFile(FileDialogOpen, "Select a MIDI file", {"MIDI Files", "mid", "midi"});
}

// A save request asks before an existing file is replaced, as the save dialogs do.
std::string SMPLModule::chooseRecordingFile()
{
    return selectFile(FileDialogSave, "Record Audio into", {"WAV Files", "wav"});
}

std::string SMPLModule::chooseFile(const std::string& title, const std::string& extension, bool open)
{
    // For example, "ostinel" becomes {"ostinel File", "ostinel"}.
    return selectFile(open ? FileDialogOpen : FileDialogSave, title, {extension + " File", extension});
}

}  // namespace varnel
