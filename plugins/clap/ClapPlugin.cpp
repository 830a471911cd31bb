// Creation, host-extension query, engine start, activation, processing start and stop,
// reset and destruction of the CLAP plug-in object.
#include "ClapPlugin.h"

#include "VNL/FloatMode.h"
#include "VNL/Log.h"

namespace nuvaclap {
namespace {

// Notes the bookkeeping can hold at once; more are dropped (logged as a count).
constexpr size_t kNoteCapacity = NoteBook::kDefaultCapacity;

bool CLAP_ABI plugInit(const clap_plugin_t* plugin);
void CLAP_ABI plugDestroy(const clap_plugin_t* plugin);
bool CLAP_ABI plugActivate(const clap_plugin_t* plugin, double rate, uint32_t minFrames, uint32_t maxFrames);
void CLAP_ABI plugDeactivate(const clap_plugin_t* plugin);
bool CLAP_ABI plugStartProcessing(const clap_plugin_t* plugin);
void CLAP_ABI plugStopProcessing(const clap_plugin_t* plugin);
void CLAP_ABI plugReset(const clap_plugin_t* plugin);
clap_process_status CLAP_ABI plugProcess(const clap_plugin_t* plugin, const clap_process_t* data);
const void* CLAP_ABI plugGetExtension(const clap_plugin_t* plugin, const char* id);
void CLAP_ABI plugOnMainThread(const clap_plugin_t* plugin);

template <typename T>
const T* hostExtension(const clap_host_t* host, const char* id)
{
    if (!host || !host->get_extension) {
        return nullptr;
    }
    return static_cast<const T*>(host->get_extension(host, id));
}

bool CLAP_ABI plugInit(const clap_plugin_t* plugin)
{
    return guarded("init", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        const clap_host_t* h = self->host;
        self->hostLog = hostExtension<clap_host_log_t>(h, CLAP_EXT_LOG);
        self->hostThreadCheck = hostExtension<clap_host_thread_check_t>(h, CLAP_EXT_THREAD_CHECK);
        self->hostLatency = hostExtension<clap_host_latency_t>(h, CLAP_EXT_LATENCY);
        self->hostVoiceInfo = hostExtension<clap_host_voice_info_t>(h, CLAP_EXT_VOICE_INFO);
        self->hostState = hostExtension<clap_host_state_t>(h, CLAP_EXT_STATE);
        self->hostParams = hostExtension<clap_host_params_t>(h, CLAP_EXT_PARAMS);
        self->hostGui = hostExtension<clap_host_gui_t>(h, CLAP_EXT_GUI);
        self->hostPosixFd = hostExtension<clap_host_posix_fd_support_t>(h, CLAP_EXT_POSIX_FD_SUPPORT);
        self->hostTimer = hostExtension<clap_host_timer_support_t>(h, CLAP_EXT_TIMER_SUPPORT);

        self->replaceWrapper(new varnel::LUMOWrapper(ostinel::callerIdentifier(ostinel::CLAP)));
        self->wrapper->setHostCallback(hostOpcodeCallback, self, ostinel::kHostFlagsController);
        if (!self->wrapper->init_internal(int32_t(self->sampleRate), int32_t(self->maxFrames), productDescriptor(),
                                          false)) {
            return false;
        }
        auto* transport = new ostinel::TransportInfo();
        transport->update(256, 0, nullptr, 1, 44100.0);
        self->replaceTransport(transport);
        return true;
    });
}

void CLAP_ABI plugDestroy(const clap_plugin_t* plugin)
{
    guardedVoid("destroy", [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (self->wrapper) {
            self->wrapper->logMessage("close()", 1);
            self->wrapper->unregisterHostCallback(hostOpcodeCallback, self);
        }
        stopSettleTimer(self);
        delete self;
    });
}

bool CLAP_ABI plugActivate(const clap_plugin_t* plugin, double rate, uint32_t, uint32_t maxFrames)
{
    return guarded("activate", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        self->sampleRate = rate > 0.0 ? uint64_t(rate) : 0;
        self->maxFrames = maxFrames;
        self->notes.allocate(kNoteCapacity);
        if (!self->wrapper) {
            return false;
        }
        self->wrapper->logMessage("activate()", 1);
        // Only a successful activation counts: a host keeps treating a failed one as
        // inactive, so parameter rescans must not wait for a deactivate that never comes.
        const bool configured =
            self->wrapper->setAudioConfig(int64_t(self->sampleRate), int64_t(self->maxFrames), 0, 2);
        self->active = configured;
        return configured;
    });
}

void CLAP_ABI plugDeactivate(const clap_plugin_t* plugin)
{
    guardedVoid("deactivate", [&] {
        my_plug_t* self = fromPlugin(plugin);
        handOverKeptValues(self);
        self->active = false;
        if (self->wrapper) {
            self->wrapper->logMessage("deactivate()", 1);
        }
        // Values the host refused in the last blocks, gesture ends it is owed and doubts
        // go out in a flush while no block comes.
        {
            const HandOver handOver(*self, nullptr, hostTime(self));
            if (handOver.held()) {
                noteWhatWaits(self);
            }
        }
        askForWhatWaits(self);
        if (self->rescanPending) {
            if (self->hostParams) {
                self->hostParams->rescan(self->host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL);
            }
            self->rescanPending = false;
        }
    });
}

// The audio-thread functions below neither wait nor allocate: the engine takes starts and
// stops without waiting for the instrument, and their log lines are queued and written out
// on the main thread. Each marks its thread as the audio thread for all of its work, so a
// host without a thread check is never called as if from another thread.

bool CLAP_ABI plugStartProcessing(const clap_plugin_t* plugin)
{
    const ThreadMark audioThread(*fromPlugin(plugin), ThreadMark::AudioThread);
    return guarded("start_processing", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (!self->wrapper) {
            return false;
        }
        self->wrapper->queueLogMessage("start_processing()", 1);
        requestMainThread(self);
        const bool wasProcessing = self->processing;
        self->processing =
            self->wrapper->startProcessing(int32_t(self->sampleRate), int32_t(self->maxFrames), false, nullptr);
        if (self->processing && !wasProcessing) {
            processingStarted(self);
        }
        return self->processing;
    });
}

void CLAP_ABI plugStopProcessing(const clap_plugin_t* plugin)
{
    const ThreadMark audioThread(*fromPlugin(plugin), ThreadMark::AudioThread);
    guardedVoid("stop_processing", [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (!self->wrapper) {
            return;
        }
        self->wrapper->queueLogMessage("stop_processing()", 1);
        requestMainThread(self);
        // No block will carry what a flush kept for it; a later change must not be
        // overtaken by it.
        handOverKeptValues(self);
        self->wrapper->stopProcessing();
        if (self->processing) {
            processingStopped(self);
        }
        self->processing = false;
        // No block will hand over what waits for the host (values its list refused, gesture
        // ends it is owed, doubts not settled yet): a flush does.
        {
            const HandOver handOver(*self, nullptr, self->hostNow.load(std::memory_order_relaxed));
            if (handOver.held()) {
                noteWhatWaits(self);
            }
        }
        askForWhatWaits(self);
    });
}

void CLAP_ABI plugReset(const clap_plugin_t* plugin)
{
    const ThreadMark audioThread(*fromPlugin(plugin), ThreadMark::AudioThread);
    guardedVoid("reset", [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (!self->wrapper) {
            return;
        }
        self->wrapper->queueLogMessage("reset()", 1);
        self->wrapper->queueLogMessage("stop_processing()", 1);
        requestMainThread(self);
        self->wrapper->stopProcessing();
        // A host goes on processing after a reset without starting again: the engine is
        // started afresh so the blocks that follow still sound.
        if (self->processing) {
            self->wrapper->queueLogMessage("start_processing()", 1);
            self->processing =
                self->wrapper->startProcessing(int32_t(self->sampleRate), int32_t(self->maxFrames), false, nullptr);
        }
    });
}

clap_process_status CLAP_ABI plugProcess(const clap_plugin_t* plugin, const clap_process_t* data)
{
    const ThreadMark audioThread(*fromPlugin(plugin), ThreadMark::AudioThread);
    const varnel::DenormalsOff denormalsOff;
    return guarded("process", clap_process_status(CLAP_PROCESS_ERROR), [&] { return process(plugin, data); });
}

const void* CLAP_ABI plugGetExtension(const clap_plugin_t* plugin, const char* id)
{
    return guarded("get_extension", static_cast<const void*>(nullptr), [&] { return getExtension(plugin, id); });
}

void CLAP_ABI plugOnMainThread(const clap_plugin_t* plugin)
{
    guardedVoid("on_main_thread", [&] {
        my_plug_t* self = fromPlugin(plugin);
        self->comeBackAsked.store(false, std::memory_order_release);
        hostTime(self);  // the wall clock, for flushes on the audio thread while not processing
        self->runDeferred();
        askForWhatWaits(self);
    });
}

}  // namespace

my_plug_t::my_plug_t(const clap_host_t* creatingHost)
    : queueLock("CLAPHostQueue", false), host(creatingHost), deferredLock("CLAPMainThreadCalls", false)
{
    eventBuffer = std::make_unique<ostinel::EngineEventBuffer>();
    hostQueue.reserve(kHostQueueCapacity);
    drainQueue.reserve(kHostQueueCapacity);
    deferred.reserve(kDeferredCapacity);
    mainThread = std::this_thread::get_id();
    plugin.desc = pluginDescriptor();
    plugin.plugin_data = this;
    plugin.init = plugInit;
    plugin.destroy = plugDestroy;
    plugin.activate = plugActivate;
    plugin.deactivate = plugDeactivate;
    plugin.start_processing = plugStartProcessing;
    plugin.stop_processing = plugStopProcessing;
    plugin.reset = plugReset;
    plugin.process = plugProcess;
    plugin.get_extension = plugGetExtension;
    plugin.on_main_thread = plugOnMainThread;
}

my_plug_t::~my_plug_t()
{
    if (notes.dropped() != 0) {
        logWarning("CLAP: ", notes.dropped(), " notes did not fit the note bookkeeping");
    }
}

bool my_plug_t::isMainThread() const
{
    if (inProcessingCall() || isAudioThread(this)) {
        return false;
    }
    if (hostThreadCheck && hostThreadCheck->is_main_thread) {
        return hostThreadCheck->is_main_thread(host);
    }
    return std::this_thread::get_id() == mainThread;
}

const clap_plugin_t* plugCreate(const clap_host_t* host)
{
    auto* self = new my_plug_t(host);
    return &self->plugin;
}

my_plug_t* fromPlugin(const clap_plugin_t* plugin)
{
    return static_cast<my_plug_t*>(plugin->plugin_data);
}

void reportException(const char* where) noexcept
{
    try {
        logError("CLAP ", where, ": an exception was stopped at the plug-in boundary");
    } catch (...) {
    }
}

}  // namespace nuvaclap
