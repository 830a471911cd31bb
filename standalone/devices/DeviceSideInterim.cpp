// Device-side members of the device manager and the device factories while no PortAudio
// or PortMidi layer is linked: no devices are enumerated, so every device list is empty
// and no device can be created. The device layer replaces this file with the real
// enumeration, factories and registry.
#include "VNL/Log.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/DeviceManager.h"

namespace varnel {

// Here the count is always 0, so getAudioDeviceRecord returns null for every id. Nothing in this
// file fills midiDevices.
void DeviceManager::initDevices()
{
    logInfo("Initialising Devices...");
    logInfo(std::string(79, '-'));
    audioDeviceCount = enumerateAudioDevices();
    enumerateMIDIDevices();
}

int32_t DeviceManager::enumerateAudioDevices() { return 0; }

void DeviceManager::enumerateMIDIDevices() {}

// No modules are deleted and no library is ended, because none were made; only the tables are
// freed.
void DeviceManager::close()
{
    logInfo("DeviceManager::close() in");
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

// Here getAudioDeviceRecord always returns null, since audioDeviceCount is 0, so this always
// returns false.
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

// The context's flag is still cleared when the id matches, but the returned record is always null.
AudioDeviceRecord* DeviceManager::releaseAudioDevice(Context* context, int32_t id)
{
    ContextState* state = findState(context);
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

// Unlike releaseAllMIDIDevices, this neither releases nor deletes the module. It only drops the
// record's pointer and marks the record available.
void DeviceManager::releaseMIDIDevice(Context*, int32_t id)
{
    MIDIDeviceRecord* record = getMIDIDeviceRecord(id);
    if (!record)
        return;
    logInfo("DeviceManager : ", record->displayName, " was deallocated");
    record->available = true;
    record->module = nullptr;
}

// Each module is released, then deleted, and its pointer cleared. available is left unchanged.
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

// Checks both the count and the vector size, so with a count of 0 every id gives null.
AudioDeviceRecord* DeviceManager::getAudioDeviceRecord(int32_t id)
{
    if (id < 0 || id >= audioDeviceCount || size_t(id) >= audioDevices.size())
        return nullptr;
    return audioDevices[size_t(id)];
}

MIDIDeviceRecord* DeviceManager::getMIDIDeviceRecord(int32_t id)
{
    auto it = midiDevices.find(id);
    return it == midiDevices.end() ? nullptr : it->second;
}

void DeviceManager::listMIDIDeviceRecords(std::vector<MIDIDeviceRecord*>& out)
{
    for (auto& entry : midiDevices)
        out.push_back(entry.second);
}

void DeviceManager::deviceCountChanged()
{
    deviceCountChangedFlag = true;
    logInfo("DeviceManager::deviceCountChanged");
}

void DeviceManager::logRenaming(int32_t number, const std::string& text)
{
    logInfo("TODO renaming :", number, " with ", text);
}

// Building the table only clears it, so listDeviceIds adds nothing.
AudioDeviceFactory::AudioDeviceFactory() { buildNameTable(); }
AudioDeviceFactory::~AudioDeviceFactory() = default;
void AudioDeviceFactory::buildNameTable() { m_table.clear(); }
void AudioDeviceFactory::listDeviceIds(std::vector<int32_t>& ids)
{
    for (auto& entry : m_table)
        ids.push_back(entry.second);
}
AudioDeviceInterface* AudioDeviceFactory::createById(Context*, int32_t) { return nullptr; }
std::vector<DeviceNamePair> AudioDeviceFactory::listDevices() { return {}; }
Module* AudioDeviceFactory::createByName(Context*, const std::string&) { return nullptr; }
Module* AudioDeviceFactory::createByDisplayName(Context*, const std::string&) { return nullptr; }
void AudioDeviceFactory::clear() { m_table.clear(); }

MIDIDeviceFactory::MIDIDeviceFactory() = default;
MIDIDeviceFactory::~MIDIDeviceFactory() = default;
// A filter outside 0..2 adds nothing. Otherwise every table id is appended, without filtering by
// kind.
void MIDIDeviceFactory::listDeviceIds(std::vector<int32_t>& ids, int32_t filter)
{
    if (filter < 0 || filter > 2)
        return;
    for (auto& entry : m_table)
        ids.push_back(entry.second);
}
MIDIDeviceInterface* MIDIDeviceFactory::createById(Context*, int32_t) { return nullptr; }
// Adding and removing devices do nothing here, so the added and removed lists are never filled by
// this file.
void MIDIDeviceFactory::addDevice(int32_t) {}
void MIDIDeviceFactory::removeDevice(int32_t) {}
// Appends without clearing out or the stored list; clearAddedDevices empties the stored list.
void MIDIDeviceFactory::getAddedDevices(std::vector<DeviceNamePair>& out)
{
    out.insert(out.end(), m_addedDevices.begin(), m_addedDevices.end());
}
void MIDIDeviceFactory::getRemovedDevices(std::vector<DeviceNamePair>& out)
{
    out.insert(out.end(), m_removedDevices.begin(), m_removedDevices.end());
}
void MIDIDeviceFactory::clearAddedDevices() { m_addedDevices.clear(); }
void MIDIDeviceFactory::clearRemovedDevices() { m_removedDevices.clear(); }
std::vector<DeviceNamePair> MIDIDeviceFactory::listDevices() { return {}; }
Module* MIDIDeviceFactory::createByName(Context*, const std::string&) { return nullptr; }
Module* MIDIDeviceFactory::createByDisplayName(Context*, const std::string&) { return nullptr; }
void MIDIDeviceFactory::clear() { m_table.clear(); }

Factory::Factory() : m_audioDeviceFactory(new AudioDeviceFactory()) {}
// clear() empties the tables before the audio factory made in the constructor is deleted.
Factory::~Factory()
{
    clear();
    delete m_audioDeviceFactory;
}
void Factory::registerFactory(BaseFactory*) {}
void Factory::refreshFactory(BaseFactory*) {}
void Factory::unregisterFactory(BaseFactory*) {}
std::vector<DeviceNamePair> Factory::listAllDevices() { return {}; }
bool Factory::lookupNames(const std::string&, DeviceNamePair&) { return false; }
Module* Factory::createByName(Context*, const std::string&) { return nullptr; }
Module* Factory::createByDisplayName(Context*, const std::string&) { return nullptr; }
void Factory::clear()
{
    m_factoryTable.clear();
    m_nameTable.clear();
}

// Deletes the MIDI factory singleton, so MIDIDeviceFactory::exists() decides whether the hot-plug
// handlers call it.
void shutdownMIDIDevices() { MIDIDeviceFactory::deleteInstance(); }

}  // namespace varnel
