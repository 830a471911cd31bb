// The device half of the device manager: PortAudio start-up and shut-down, the audio and
// MIDI enumerations, device allocation, the record tables and the hot-plug handlers.
#include <portaudio.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <exception>
#include <sstream>

#include "VNL/Log.h"
#include "saengine/Context.h"
#include "saengine/EngineManager.h"
#include "sadevices/AudioBackend.h"
#include "sadevices/AudioDevice.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/DeviceManager.h"
#include "sadevices/MIDIBackend.h"
#include "sadevices/MIDIDeviceRegistry.h"

namespace varnel {

namespace {

// How long the end of the devices waits for the audio library to end; the quit must not
// wait long for a call stuck on a frozen server.
constexpr uint32_t kTerminateWaitMs = 1000;

// A row of 79 dashes that separates the blocks of device output in the log.
const std::string kDashes(79, '-');

// Host-API type ids of PortAudio and the codes the records keep; others are refused.
bool apiCodeFor(int typeId, int32_t& code)
{
    switch (typeId) {
    case 2: code = 0; return true;   // MME
    case 1: code = 1; return true;   // DirectSound
    case 3: code = 2; return true;   // ASIO
    case 5: code = 3; return true;   // CoreAudio
    case 13: code = 4; return true;  // WASAPI
    case 8: code = 5; return true;   // ALSA
    case 16: code = 6; return true;  // PulseAudio
    case 12: code = kJackApiCode; return true;
    default: return false;
    }
}

// Enables (1) or disables (-1) a MIDI device through the engine entry.
void enableThroughEngine(int32_t id, int32_t enable)
{
    // The MIDI device id and the enable value travel in the first two integer arguments of the
    // engine entry; the other arguments are unused here.
    engineOpcode(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, enable, 0, 0.0f);
}

}  // namespace

// Audio start-up runs inside the HeldWait scope and the MIDI enumeration runs after it. The audio
// enumeration runs whether or not the library's initialise succeeded, and its result replaces the
// count set on failure.
void DeviceManager::initDevices()
{
    logInfo("Using ", AudioHost::backend().versionText());
    logInfo("Initialising Devices...");
    logInfo(kDashes);
    bool initialised = false;
    {
        AudioHost::HeldWait held;
        try {
            const PaError error = AudioHost::backend().initialize();
            if (error != paNoError) {
                logError("Pa_Initialize Error number: ", error,
                         " Error message: ", AudioHost::backend().errorText(error));
                audioDeviceCount = 0;
            } else {
                initialised = true;
            }
        } catch (...) {
            logInfo("Unknown exception while calling Pa_Initialize()!");
        }
        logInfo("Passed Pa_Initialize()");
        // Recorded so that close() ends the library only when this initialise returned paNoError;
        // a thrown exception leaves it false.
        m_paInitialised = initialised;
        audioDeviceCount = enumerateAudioDevices();
    }
    enumerateMIDIDevices();
}

// Each device index gets exactly one record, pushed before its info is read, so audioDevices[i]
// always matches PortAudio index i, even for skipped devices. Returns the library's count, or 0
// when counting fails or throws.
int32_t DeviceManager::enumerateAudioDevices()
{
    logInfo("Now enumerating Audio Devices...");
    int32_t count = 0;
    try {
        count = AudioHost::backend().deviceCount();
    } catch (...) {
        logError("Unknown exception while calling Pa_CountDevices()!");
        return 0;
    }
    logInfo("Passed Pa_CountDevices()");
    if (count < 0) {
        logError("ERROR: Pa_CountDevices returned ", count);
        logError("An error occured while using the portaudio stream");
        logError("Error number: ", count, " Error message: ", AudioHost::backend().errorText(count));
        return 0;
    }
    logInfo("Found ", count, " :");
    for (int32_t i = 0; i < count; ++i) {
        // A fresh record starts unavailable, unusable and not offered. A null info or a throw
        // before the flags are set leaves it that way.
        auto* record = new AudioDeviceRecord();
        record->available = false;
        record->usable = false;
        record->offered = false;
        audioDevices.push_back(record);
        logInfo(kDashes);
        std::ostringstream message;
        message << "Dev:" << i;
        try {
            const PaDeviceInfo* info = AudioHost::backend().deviceInfo(i);
            if (!info) {
                logError(message.str(), " pointer is null! skipping device");
                continue;
            }
            // Throwing here lands in the catch below: the record stays unavailable and is marked
            // unusable and not offered.
            if (!info->name)
                throw std::runtime_error("device without a name");
            record->defaultLowInputLatency = info->defaultLowInputLatency;
            record->defaultLowOutputLatency = info->defaultLowOutputLatency;
            record->defaultHighInputLatency = info->defaultHighInputLatency;
            record->defaultHighOutputLatency = info->defaultHighOutputLatency;
            record->defaultSampleRate = info->defaultSampleRate;
            record->inputChannels = info->maxInputChannels;
            record->outputChannels = info->maxOutputChannels;
            // From here on, each check can only take flags away. available stays true even when a
            // later step refuses the device.
            record->available = record->usable = record->offered = true;
            logInfo(message.str());
            const PaHostApiInfo* api = AudioHost::backend().hostApiInfo(info->hostApi);
            record->hostApiName = api ? MIDIDevice::boundedName(api->name) : std::string();
            // A library newer than its header may name host APIs the enumeration does not
            // know: the type is read as a plain number.
            int typeId = -1;
            if (api) {
                // memcpy instead of a cast keeps any integer the library reports, including ids
                // this header's enum does not list.
                static_assert(sizeof(api->type) == sizeof(typeId));
                std::memcpy(&typeId, &api->type, sizeof(typeId));
            }
            if (!apiCodeFor(typeId, record->apiCode)) {
                record->usable = record->offered = false;
                logError(message.str(), " unsupported host API(", typeId, ") skipping");
                continue;
            }
            const std::string name = MIDIDevice::boundedName(info->name);
            record->deviceName = name;
            record->displayName = name;
            // kind 2 means duplex, 0 input only and 1 output only. Example: 2 inputs and 2 outputs
            // give kind 2, with both stream indices set to i. A device with inputs only is
            // recorded but never offered.
            if (record->inputChannels >= 1 && record->outputChannels >= 1) {
                record->kind = 2;
                record->paInputDevice = record->paOutputDevice = i;
            } else if (record->inputChannels >= 1) {
                record->kind = 0;
                record->paInputDevice = i;
                record->offered = false;
            } else if (record->outputChannels >= 1) {
                record->kind = 1;
                record->paOutputDevice = i;
            } else {
                logError("This device is way screwed up!");
                record->displayName = name + "(BAD)";
                record->offered = false;
            }
            logInfo("API  = ", record->hostApiName);
            logInfo("Name = ", record->displayName, " Max Inputs   = ", record->inputChannels,
                    ", Max Outputs = ", record->outputChannels);
            logInfo("Default LowInputLatency:", record->defaultLowInputLatency);
            logInfo("Default LowOutputLatency:", record->defaultLowOutputLatency);
            logInfo("Default HighInputLatency:", record->defaultHighInputLatency);
            logInfo("Default HighOutputLatency:", record->defaultHighOutputLatency);
            logInfo("Default SampleRate:", record->defaultSampleRate);
            logInfo(kDashes);
            // Exactly one output channel is refused even when the device is otherwise valid; two
            // or more stay usable.
            if (record->outputChannels == 1) {
                logInfo("mono output device, do not use!");
                record->usable = record->offered = false;
            }
        } catch (...) {
            logError(message.str(), " has caused an unknown exception while fetching info from it");
            record->usable = record->offered = false;
        }
    }
    logInfo(kDashes);
    return count;
}

// Makes the name unique among names already taken in the same direction. Example: if "Keys" and
// "Keys_1" are taken, the loop yields "Keys_2". The chosen name is then reserved in the map. A
// device that is both input and output is reserved only in the input map, but shows the "(out)"
// suffix, because the second assignment overwrites the first.
void DeviceManager::fillMIDIRecord(MIDIDeviceRecord& record, const ::MIDIDeviceEntry& entry)
{
    record.interfaceName = entry.interfaceName;
    auto& names = entry.isInput ? midiInputNames : midiOutputNames;
    std::string unique = entry.name;
    for (int counter = 1; names.count(unique); ++counter)
        unique = entry.name + "_" + std::to_string(counter);
    names[unique] = 0;
    record.name = unique;
    record.inputCount = entry.isInput ? 1 : 0;
    record.outputCount = entry.isOutput ? 1 : 0;
    if (entry.isInput)
        record.displayName = unique + "(in)";
    if (entry.isOutput)
        record.displayName = unique + "(out)";
    record.available = true;
    record.usable = entry.usable;
    record.id = entry.portMidiId;
}

void DeviceManager::enumerateMIDIDevices()
{
    logInfo("Now enumerating MIDI Devices...");
    // The ids are used only for their count. Entries are fetched by position 0..n-1, and records
    // are keyed by each entry's portMidiId.
    std::vector<int32_t> ids;
    MIDIDeviceRegistry::listIds(ids);
    for (size_t index = 0; index < ids.size(); ++index) {
        ::MIDIDeviceEntry* entry = MIDIDeviceRegistry::getEntry(int32_t(index));
        if (!entry)
            continue;
        const int32_t key = entry->portMidiId;
        auto* record = new MIDIDeviceRecord();
        record->usable = false;
        record->available = false;
        auto existing = midiDevices.find(key);
        // A second entry with the same portMidiId replaces the earlier record; the old one is
        // deleted here so the map keeps the only pointer.
        if (existing != midiDevices.end())
            delete existing->second;
        midiDevices[key] = record;
        // If filling throws, the record stays in the map but is marked unusable.
        try {
            fillMIDIRecord(*record, *entry);
        } catch (...) {
            record->usable = false;
        }
    }
    int counter = 0;
    for (auto& [id, record] : midiDevices) {
        std::ostringstream text;
        text << "MIDI_" << counter++ << " interf:*" << record->interfaceName << "* ";
        // Output wins: a device counted as both input and output gets kind 1. The counter only
        // numbers the log lines.
        if (record->outputCount > 0) {
            record->kind = 1;
            logInfo(text.str(), record->displayName);
        } else if (record->inputCount > 0) {
            record->kind = 0;
            logInfo(text.str(), record->displayName);
        } else {
            logError(text.str(), "device is VERY strange");
        }
    }
    logInfo(kDashes);
}

// A record that is taken (available false) and usable is disabled through the engine and queued by
// direction (1 for input) and name, so onMIDIDeviceAdded can re-enable it when a device with the
// same name returns.
void DeviceManager::onMIDIDeviceRemoved(int32_t id)
{
    MIDIDeviceRecord* record = getMIDIDeviceRecord(id);
    if (record && !record->available && record->usable) {
        logInfo("removed MIDI Device is used : ", record->name);
        const std::string name = record->name;
        const int32_t direction = record->inputCount > 0 ? 1 : 0;
        enableThroughEngine(id, -1);
        pendingReenables.push_back(PendingReenable{direction, name});
    }
    if (MIDIDeviceFactory::exists())
        MIDIDeviceFactory::getInstance()->removeDevice(id);
    // Looked up again after the factory call, and not reused from above.
    record = getMIDIDeviceRecord(id);
    if (record) {
        (record->inputCount > 0 ? midiInputNames : midiOutputNames).erase(record->name);
        delete record;
        midiDevices.erase(id);
    }
}

void DeviceManager::onMIDIDeviceAdded(int32_t id)
{
    // The registry learns a new device only by enumerating again.
    MIDIDeviceRegistry::invalidate();
    ::MIDIDeviceEntry* entry = MIDIDeviceRegistry::findByPortMidiId(id);
    if (!entry) {
        logError("DeviceManager::onMIDIDeviceAdded, no such device: ", id);
        return;
    }
    auto existing = midiDevices.find(id);
    if (existing != midiDevices.end()) {
        // A record that still holds a module is kept, and the add is refused with only a log line.
        if (existing->second->module) {
            logError("DeviceManager::onMIDIDeviceAdded, device in use: ", id);
            return;
        }
        (existing->second->inputCount > 0 ? midiInputNames : midiOutputNames).erase(existing->second->name);
        delete existing->second;
        midiDevices.erase(existing);
    }
    auto* record = new MIDIDeviceRecord();
    midiDevices[id] = record;
    fillMIDIRecord(*record, *entry);
    record->kind = record->outputCount > 0 ? 1 : 0;
    if (MIDIDeviceFactory::exists())
        MIDIDeviceFactory::getInstance()->addDevice(id);
    const int32_t direction = record->inputCount > 0 ? 1 : 0;
    // Only the first pending entry that matches both direction and name is used. It is erased and
    // the loop breaks at once, so the erased iterator is never advanced.
    for (auto it = pendingReenables.begin(); it != pendingReenables.end(); ++it) {
        if (it->direction != direction || it->name != record->name)
            continue;
        const std::string name = it->name;
        pendingReenables.erase(it);
        enableThroughEngine(id, 1);
        logInfo("newly connected device is re-enabled : ", name);
        // Looked up again after the engine call. The module is started only if the record is then
        // taken, usable and holds a module.
        record = getMIDIDeviceRecord(id);
        if (record && !record->available && record->usable && record->module)
            record->module->start();
        break;
    }
}

// indices are PortAudio device indices. For each online context, every taken and usable record
// with an AudioDevice module is checked, not only the one assigned to that context. Any match
// stops that context's playback if it is playing.
void DeviceManager::onAudioDevicesRemoved(const int32_t* indices, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        logInfo("Device removed! : ", indices[i]);
    for (auto& [context, state] : contexts) {
        DSPInfo* dsp = context->getDSPInfo();
        // Offline contexts are skipped, and with no audio devices counted there is nothing to
        // match.
        if ((dsp && dsp->offline) || audioDeviceCount <= 0)
            continue;
        bool stop = false;
        for (int32_t id = 0; id < audioDeviceCount; ++id) {
            AudioDeviceRecord* record = getAudioDeviceRecord(id);
            if (!record || record->available || !record->usable || !record->module)
                continue;
            auto* device = dynamic_cast<AudioDevice*>(record->module);
            if (!device)
                continue;
            for (int32_t i = 0; i < count; ++i) {
                if (indices[i] == device->getInputDeviceIndex() || indices[i] == device->getOutputDeviceIndex()) {
                    logInfo("Allocated device removed! : ", indices[i]);
                    stop = true;
                }
            }
        }
        if (stop && isPlaying(context, true))
            playStopRequest(context, false);
    }
}

void DeviceManager::close()
{
    logInfo("DeviceManager::close() in");
    // The devices go first: their streams' closes are posted before the library ends.
    for (AudioDeviceRecord* record : audioDevices) {
        // The pointer is cleared before the delete, so the record never points to a module being
        // destroyed.
        if (record && !record->available && record->usable && record->module) {
            AudioDeviceInterface* module = record->module;
            record->module = nullptr;
            delete module;
        }
    }
    if (m_paInitialised) {
        // After the closes, on the audio library's thread. A close stuck on a frozen server
        // holds it: the library is then left as it is, and the process ends without it.
        auto given = std::make_shared<std::atomic<bool>>(false);
        AudioHost::post("the audio library to end", [given] {
            // Its end talks to the JACK server too: not while that one is frozen.
            const auto answer = AudioHost::awaitServer(paJACK, [given] { return given->load(); });
            if (answer != AudioHost::ServerAnswer::GivenUp && !given->exchange(true)) {
                try {
                    AudioHost::backend().terminate();
                } catch (...) {
                    // Queued rather than logged directly because this runs on the audio library's
                    // thread; writeQueuedLogLines below writes it out.
                    queueLogLine(LogLevel::Error, "DeviceManager::close() Unknown exception in Pa_Terminate()");
                }
            }
        });
        if (!AudioHost::waitIdle(kTerminateWaitMs) && !given->exchange(true))
            logError(AudioHost::awaitingServer() ? "PortAudio is left as it is: its JACK server does not answer"
                                                 : "PortAudio is left as it is: a call into it has not returned");
        writeQueuedLogLines();
    }
    m_paInitialised = false;
    logInfo("Passed Pa_Terminate()");
    // Every record, MIDI record and context state is deleted whether or not the library ended.
    for (AudioDeviceRecord* record : audioDevices)
        delete record;
    audioDevices.clear();
    for (auto& entry : midiDevices)
        delete entry.second;
    midiDevices.clear();
    for (auto& entry : contexts)
        delete entry.second;
    contexts.clear();
    logInfo("DeviceManager::close() out");
}

// Assigning does not mark the record taken; markAudioDeviceTaken does that. A context that already
// has a device, or a device without outputs, is refused.
bool DeviceManager::assignAudioDevice(Context* context, int32_t id)
{
    ContextState* state = findState(context);
    AudioDeviceRecord* record = getAudioDeviceRecord(id);
    if (!state || !record || state->hasAudioDevice || record->outputChannels < 1)
        return false;
    state->audioDeviceId = id;
    state->hasAudioDevice = true;
    return true;
}

AudioDeviceRecord* DeviceManager::releaseAudioDevice(Context* context, int32_t id)
{
    ContextState* state = findState(context);
    // The context's flag is cleared only when the id matches its assigned device, but the record
    // is made available again in any case. The record is returned so the caller can deal with its
    // module.
    if (state && state->audioDeviceId == id)
        state->hasAudioDevice = false;
    AudioDeviceRecord* record = getAudioDeviceRecord(id);
    if (record)
        record->available = true;
    return record;
}

void DeviceManager::markAudioDeviceTaken(Context*, int32_t id)
{
    if (AudioDeviceRecord* record = getAudioDeviceRecord(id))
        record->available = false;
}

AudioDeviceRecord* DeviceManager::setAudioDeviceModule(int32_t id, AudioDeviceInterface* module)
{
    AudioDeviceRecord* record = getAudioDeviceRecord(id);
    if (record)
        record->module = module;
    return record;
}

void DeviceManager::markMIDIDeviceTaken(Context*, int32_t id)
{
    if (MIDIDeviceRecord* record = getMIDIDeviceRecord(id))
        record->available = false;
}

void DeviceManager::setMIDIDeviceModule(int32_t id, MIDIDeviceInterface* module)
{
    if (MIDIDeviceRecord* record = getMIDIDeviceRecord(id))
        record->module = module;
}

void DeviceManager::releaseMIDIDevice(Context*, int32_t id)
{
    MIDIDeviceRecord* record = getMIDIDeviceRecord(id);
    if (!record)
        return;
    logInfo("DeviceManager : ", record->displayName, " was deallocated");
    record->available = true;
    record->module = nullptr;
}

// Each module is released, then deleted. The record's available flag is left unchanged.
void DeviceManager::releaseAllMIDIDevices()
{
    for (auto& entry : midiDevices) {
        if (MIDIDeviceInterface* module = entry.second->module) {
            module->release();
            delete module;
            entry.second->module = nullptr;
        }
    }
}

AudioDeviceRecord* DeviceManager::getAudioDeviceRecord(int32_t id)
{
    // Checks both the stored count and the vector size, so an id within one bound but not the
    // other still gives null.
    if (id < 0 || id >= audioDeviceCount || size_t(id) >= audioDevices.size())
        return nullptr;
    return audioDevices[size_t(id)];
}

MIDIDeviceRecord* DeviceManager::getMIDIDeviceRecord(int32_t id)
{
    auto it = midiDevices.find(id);
    return it == midiDevices.end() ? nullptr : it->second;
}

// Appends to out without clearing it first; the records stay owned by the manager.
void DeviceManager::listMIDIDeviceRecords(std::vector<MIDIDeviceRecord*>& out)
{
    for (auto& entry : midiDevices)
        out.push_back(entry.second);
}

void DeviceManager::deviceCountChanged()
{
    // Only sets the flag and logs.
    deviceCountChangedFlag = true;
    logInfo("DeviceManager::deviceCountChanged");
}

void DeviceManager::logRenaming(int32_t number, const std::string& text)
{
    logInfo("TODO renaming :", number, " with ", text);
}

}  // namespace varnel
