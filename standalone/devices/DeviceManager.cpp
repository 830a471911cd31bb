#include "sadevices/DeviceManager.h"
#include "sadevices/MIDIDeviceFactoryThread.h"

#include <utility>

#include "VNL/Log.h"
#include "sadevices/AudioBackend.h"
#include "sadevices/AudioDevice.h"
#include "sadevices/OfflineThread.h"
#include "saengine/Context.h"

namespace varnel {

namespace {

// How long a JACK stream that ended waits for its server's shutdown notice before the stop
// is told without it.
constexpr std::chrono::milliseconds kServerNoticeGrace{2000};

}  // namespace

DeviceManager::~DeviceManager()
{
    close();
    pendingReenables.clear();
    midiInputNames.clear();
    midiOutputNames.clear();
}

ContextState* DeviceManager::findState(Context* context)
{
    auto it = contexts.find(context);
    return it == contexts.end() ? nullptr : it->second;
}

void DeviceManager::addContext(Context* context)
{
    if (findState(context))
        return;
    contexts[context] = new ContextState(context);
}

void DeviceManager::removeContext(Context* context)
{
    auto it = contexts.find(context);
    if (it == contexts.end())
        return;
    // A thread left rendering for a context that goes away would render into a graph
    // nobody owns any more: it is stopped and retired first.
    if (OfflineThread* thread = it->second->offlineThread) {
        thread->stopRendering();
        thread->quit();
    }
    delete it->second;
    contexts.erase(it);
}

bool DeviceManager::isPlaying(Context* context, bool lock)
{
    ContextState* state = findState(context);
    if (!state)
        return false;
    if (!lock)
        return state->playing;
    MutexHold guard(state->psrLock);
    return state->playing;
}

bool DeviceManager::playStopRequest(Context* context, bool play)
{
    ContextState* state = findState(context);
    if (!state)
        return false;
    bool result = false;
    {
        MutexHold guard(state->psrLock);
        logInfo("###### PSR LOCK ACQUIRED ######");
        state->stall = StalledAudio{};
        state->resuming.clear();
        if (play) {
            if (state->playing) {
                logError("no play when playing");
            } else {
                logInfo("playReq 1");
                if (Instance* instance = context->getInstance())
                    instance->onPlayRequest();
                logInfo("playReq 2");
                result = privPlay(context);
                logInfo("playReq 3");
            }
        } else {
            if (!state->playing) {
                logError("no stop when not playing");
            } else {
                logInfo("stopReq 1");
                result = privStop(context);
                logInfo("stopReq 2");
                if (Instance* instance = context->getInstance())
                    instance->onStopRequest();
                logInfo("stopReq 3");
            }
        }
        logInfo("###### PSR LOCK RELEASED ###### sc:", result);
    }
    return result;
}

bool DeviceManager::privPlay(Context* context)
{
    logInfo("DeviceManager::privPlay()");
    ContextState* state = findState(context);
    bool result = false;
    DSPInfo* dspInfo = context->getDSPInfo();
    if (dspInfo && dspInfo->offline) {
        result = state->offlineThread && state->offlineThread->startRendering(context);
    } else {
        for (int32_t id = 0; id < audioDeviceCount; ++id) {
            AudioDeviceRecord* record = getAudioDeviceRecord(id);
            if (record && !record->available && record->usable && record->module) {
                state->startServerTime = serverFrameTime(*record);
                result = record->module->onPlay();
            }
        }
    }
    state->endedSince = {};
    state->playing = result;
    return result;
}

bool DeviceManager::privStop(Context* context)
{
    logInfo("DeviceManager::privStop()");
    ContextState* state = findState(context);
    bool result = false;
    DSPInfo* dspInfo = context->getDSPInfo();
    if (dspInfo && dspInfo->offline) {
        if (state->offlineThread && state->offlineThread->isRendering())
            result = state->offlineThread->stopRendering();
    } else {
        for (int32_t id = 0; id < audioDeviceCount; ++id) {
            AudioDeviceRecord* record = getAudioDeviceRecord(id);
            if (record && !record->available && record->usable && record->module)
                result = record->module->onStop();
        }
    }
    if (result) {
        state->cpuLoad = 0.0f;
        state->playing = false;
    } else {
        state->playing = true;
    }
    logInfo("DeviceManager::privStop(), exiting, stateChanged:", result);
    return result;
}

std::string DeviceManager::deadAdvice(int32_t id)
{
    // Preferences lists the JACK devices as unavailable: with nothing else, it has nothing
    // to offer.
    return std::string(otherDeviceOffered(id) ? "choose another device in Preferences, or " : "") +
           "start the program again once a JACK server runs";
}

std::string DeviceManager::deadDeviceCause(int32_t id)
{
    if (!isAudioDeviceDead(id))
        return {};
    const AudioDeviceRecord* record = getAudioDeviceRecord(id);
    return (record ? record->displayName : std::string("the audio device")) +
           " cannot start (its JACK server went away); " + deadAdvice(id);
}

DeviceManager::AudioNews DeviceManager::checkAudio(Context* context, std::string& cause)
{
    ContextState* state = findState(context);
    if (!state)
        return AudioNews::None;
    MutexHold guard(state->psrLock);
    DSPInfo* dspInfo = context->getDSPInfo();
    if (dspInfo && dspInfo->offline)
        return AudioNews::None;
    // The server's shutdown notice came after the stream's end (or the start's failure)
    // was told: the advice changes.
    if (state->told.deviceId >= 0 && isAudioDeviceDead(state->told.deviceId)) {
        cause = state->told.what + " (its JACK server went away); " + deadAdvice(state->told.deviceId);
        state->told = ToldAudio{};
        logError("the audio device stopped: ", cause);
        return AudioNews::CauseChanged;
    }
    if (!state->playing)
        return AudioNews::None;
    StalledAudio stall;
    AudioNews news = AudioNews::Stopped;
    // What the user can do about it, said after the cause: one thing that holds.
    std::string advice = "choose a device in Preferences";
    ToldAudio told;
    bool actionable = false;
    for (int32_t id = 0; id < audioDeviceCount && cause.empty(); ++id) {
        AudioDeviceRecord* record = getAudioDeviceRecord(id);
        auto* device = record && !record->available && record->usable ? dynamic_cast<AudioDevice*>(record->module)
                                                                       : nullptr;
        if (!device)
            continue;
        const bool jack = record->apiCode == kJackApiCode;
        std::string call;
        PaError code = paNoError;
        const AudioDevice::Start start = device->startState(call, code);
        if (start == AudioDevice::Start::Pending)
            return AudioNews::None;
        if (start == AudioDevice::Start::Failed) {
            news = AudioNews::StartFailed;
            const int64_t serverTime = serverFrameTime(*record);
            if (isAudioDeviceDead(id)) {
                cause = device->getName() + " could not start (its JACK server went away)";
                advice = deadAdvice(id);
            } else if (serverTime >= 0 && serverTime == state->startServerTime) {
                // Its server ran no cycle since the start was handed over: it is frozen,
                // and audio starts when it answers again.
                stall = StalledAudio{id, serverTime, false};
                logError("the audio device ", device->getName(), " did not start: its server does not answer");
                cause = device->getName();
            } else {
                cause = device->getName();
                actionable = true;
                if (jack)
                    told = ToldAudio{id, device->getName() + " could not start"};
            }
            continue;
        }
        if (state->told.deviceId == id)
            state->told = ToldAudio{};
        bool stalled = false;
        const std::string why = device->streamFailure(stalled);
        if (why.empty())
            continue;
        if (isAudioDeviceDead(id)) {
            cause = device->getName() + " " + why + " (its JACK server went away)";
            advice = deadAdvice(id);
        } else if (stalled) {
            cause = device->getName() + " " + why;
            stall = StalledAudio{id, serverFrameTime(*record), false};
            // A frozen server may go away instead of answering again: that is told then.
            if (jack)
                told = ToldAudio{id, device->getName() + " stopped asking for audio"};
        } else if (jack) {
            // A JACK stream ends when its server goes away, and the server's own notice may
            // come a little later: it is given a while before the stop is told without it.
            const auto now = std::chrono::steady_clock::now();
            if (state->endedSince == std::chrono::steady_clock::time_point{})
                state->endedSince = now;
            if (now - state->endedSince < kServerNoticeGrace)
                return AudioNews::None;
            cause = device->getName() + " " + why;
            told = ToldAudio{id, cause};
        } else {
            cause = device->getName() + " " + why;
        }
    }
    if (cause.empty())
        return AudioNews::None;
    state->endedSince = {};
    // Closing a dead stream is left to the audio library's thread; either way the device no
    // longer plays.
    privStop(context);
    state->told = told;
    if (stall.deviceId >= 0) {
        stall.closeLeftRunning = !AudioHost::idle();
        state->stall = stall;
        if (news == AudioNews::StartFailed) {
            cause.clear();
            news = AudioNews::None;
        } else if (stall.watched()) {
            advice = "audio starts again by itself when it answers again";
        }
    }
    state->playing = false;
    state->cpuLoad = 0.0f;
    if (Instance* instance = context->getInstance())
        instance->onStopRequest();
    if (news == AudioNews::None)
        return news;
    if (actionable) {
        // Its settings say what the user can change.
        logError("the audio device ", cause, " did not start");
        cause.clear();
        return news;
    }
    cause += "; " + advice;
    logError(news == AudioNews::Stopped ? "the audio device stopped: " : "the audio device did not start: ", cause);
    return news;
}

// The record of the context's stalled device while audio still waits for it; null once the
// stall no longer counts (the stall is then forgotten). Called with the psr lock held.
AudioDeviceRecord* DeviceManager::stalledDevice(ContextState& state)
{
    if (state.stall.deviceId < 0)
        return nullptr;
    AudioDeviceRecord* record = getAudioDeviceRecord(state.stall.deviceId);
    // A device that is no longer the context's, or whose server went away, stays as it is.
    if (state.playing || !record || record->available || !record->usable || !record->module ||
        isAudioDeviceDead(state.stall.deviceId)) {
        state.stall = StalledAudio{};
        return nullptr;
    }
    return record;
}

bool DeviceManager::awaitsStalledAudio(Context* context)
{
    ContextState* state = findState(context);
    if (!state)
        return false;
    MutexHold guard(state->psrLock);
    return stalledDevice(*state) != nullptr && state->stall.watched();
}

bool DeviceManager::otherDeviceOffered(int32_t id)
{
    for (int32_t other = 0; other < audioDeviceCount; ++other) {
        const AudioDeviceRecord* record = getAudioDeviceRecord(other);
        if (other != id && record && record->usable && record->offered && !isAudioDeviceDead(other))
            return true;
    }
    return false;
}

bool DeviceManager::stalledAudioAnswers(Context* context, std::string& device)
{
    ContextState* state = findState(context);
    if (!state || state->stall.deviceId < 0)
        return false;
    MutexHold guard(state->psrLock);
    const StalledAudio stall = state->stall;
    AudioDeviceRecord* record = stalledDevice(*state);
    if (!record)
        return false;
    // The audio library's thread still waits inside the old stream's close: a new stream
    // would wait behind it.
    if (!AudioHost::idle())
        return false;
    const int64_t serverTime = serverFrameTime(*record);
    const bool answers = serverTime >= 0 ? serverTime != stall.serverTime : stall.closeLeftRunning;
    if (!answers)
        return false;
    state->stall = StalledAudio{};
    device = record->displayName;
    logInfo("the audio device ", device, " answers again after its stall");
    return true;
}

void DeviceManager::noteResuming(Context* context, const std::string& device)
{
    if (ContextState* state = findState(context))
        state->resuming = device;
}

std::string DeviceManager::resumedAudioPlays(Context* context)
{
    ContextState* state = findState(context);
    if (!state || state->resuming.empty())
        return {};
    MutexHold guard(state->psrLock);
    for (int32_t id = 0; id < audioDeviceCount; ++id) {
        AudioDeviceRecord* record = getAudioDeviceRecord(id);
        auto* device = record && !record->available && record->usable ? dynamic_cast<AudioDevice*>(record->module)
                                                                       : nullptr;
        if (!device)
            continue;
        std::string call;
        PaError code = paNoError;
        switch (device->startState(call, code)) {
        case AudioDevice::Start::Pending: return {};
        case AudioDevice::Start::Playing: return std::exchange(state->resuming, std::string());
        default: break;
        }
    }
    // Its start failed: the audio check tells that.
    state->resuming.clear();
    return {};
}

bool DeviceManager::isAudioDeviceDead(int32_t id)
{
    AudioDeviceRecord* record = getAudioDeviceRecord(id);
    return record && record->apiCode == kJackApiCode && AudioHost::backend().serverGone(paJACK);
}

int64_t DeviceManager::serverFrameTime(const AudioDeviceRecord& record)
{
    return record.apiCode == kJackApiCode ? AudioHost::backend().serverFrameTime(paJACK) : -1;
}

void DeviceManager::setOffline(Context* context, bool offline)
{
    ContextState* state = findState(context);
    if (!state)
        return;
    MutexHold guard(state->psrLock);
    logInfo("###### PSR LOCK ACQUIRED for setOffline ######");
    logInfo("DeviceManager::setOffline(", offline, ")");
    if (state->offlineThread) {
        state->offlineThread->stopRendering();
        state->offlineThread->quit();
        state->offlineThread = nullptr;
    }
    if (offline)
        state->offlineThread = new OfflineThread();
    logInfo("###### PSR LOCK RELEASED for setOffline ######");
}

void DeviceManager::pollMIDIInputs(Context*)
{
    // One read of every open input through the MIDI device factory, which hands each
    // message to its device's driver under the lock drivers unregister with. The module
    // pointers in the records are not followed here: a command may be deleting a module
    // while this runs on the rendering thread.
    MIDIDevice::Factory::pollIfExists();
}

void DeviceManager::advancePosition(Context* context)
{
    ContextState* state = findState(context);
    DSPInfo* dspInfo = context ? context->getDSPInfo() : nullptr;
    if (state && dspInfo)
        state->position += dspInfo->blockSize;
}

void DeviceManager::setCpuLoad(Context* context, float load)
{
    if (ContextState* state = findState(context))
        state->cpuLoad = load;
}

float DeviceManager::getCpuLoad(Context* context)
{
    ContextState* state = findState(context);
    return state ? state->cpuLoad : 0.0f;
}

uint64_t DeviceManager::getPosition(Context* context)
{
    ContextState* state = findState(context);
    return state ? state->position.load() : 0;
}

void DeviceManager::resetPosition(Context* context)
{
    if (ContextState* state = findState(context))
        state->position = 0;
}

}  // namespace varnel
