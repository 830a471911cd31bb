// The audio and MIDI device factories and the process-wide object that registers them.
#include "sadevices/DeviceFactories.h"

#include "VNL/Log.h"
#include "sadevices/AudioDevice.h"
#include "sadevices/DeviceManager.h"
#include "sadevices/MIDIDeviceModule.h"

namespace varnel {

namespace {

// A linear scan, because the table is keyed by name; the first entry with the id wins.
const DeviceNameTable::value_type* findById(const DeviceNameTable& table, int32_t id)
{
    for (const auto& entry : table) {
        if (entry.second == id)
            return &entry;
    }
    return nullptr;
}

// Returns the first entry in table order whose display name matches.
const DeviceNameTable::value_type* findByDisplayName(const DeviceNameTable& table, const std::string& displayName)
{
    for (const auto& entry : table) {
        if (entry.first.displayName == displayName)
            return &entry;
    }
    return nullptr;
}

std::vector<DeviceNamePair> pairsOf(const DeviceNameTable& table)
{
    std::vector<DeviceNamePair> pairs;
    for (const auto& entry : table)
        pairs.push_back(entry.first);
    return pairs;
}

// Overwrites the id of an entry with the same name (the key compares names only).
void store(DeviceNameTable& table, const DeviceNamePair& pair, int32_t id)
{
    // Erased first: emplace alone keeps the existing entry when the key is already there.
    table.erase(pair);
    table.emplace(pair, id);
}

}  // namespace

AudioDeviceFactory::AudioDeviceFactory() { buildNameTable(); }

AudioDeviceFactory::~AudioDeviceFactory() = default;

// Numbers devices per kind in record order, among records that are available, usable and offered.
// For example, output, duplex, output gives AudioOutput_0, AudioDuplex_0, AudioOutput_1. A kind
// outside 0 to 2 gets an empty name. The counters restart on each rebuild, but entries already in
// the table stay unless a new entry has the same name.
void AudioDeviceFactory::buildNameTable()
{
    DeviceManager* manager = DeviceManager::getInstance();
    int outputs = 0;
    int inputs = 0;
    int duplex = 0;
    for (int32_t id = 0; id < manager->getAudioDeviceCount(); ++id) {
        AudioDeviceRecord* record = manager->getAudioDeviceRecord(id);
        if (!record || !record->available || !record->usable || !record->offered)
            continue;
        std::string name;
        switch (record->kind) {
        case 1: name = "AudioOutput_" + std::to_string(outputs++); break;
        case 2: name = "AudioDuplex_" + std::to_string(duplex++); break;
        case 0: name = "AudioInput_" + std::to_string(inputs++); break;
        default: break;
        }
        store(m_table, DeviceNamePair{name, record->displayName}, id);
    }
}

// When the device count has changed, the table is rebuilt, the manager is told, and this factory
// is registered again with the process-wide Factory so its name tables match. Only then are the
// ids listed.
void AudioDeviceFactory::listDeviceIds(std::vector<int32_t>& ids)
{
    if (DeviceManager::getInstance()->hasDeviceCountChanged()) {
        buildNameTable();
        DeviceManager::getInstance()->onDeviceListRefreshed();
        Factory::getInstance()->refreshFactory(this);
    }
    for (const auto& entry : m_table)
        ids.push_back(entry.second);
}

// The id must be in the table and its record available. If the manager will not assign it to the
// context, this throws instead of returning null. The new device is recorded as the record's
// module.
AudioDeviceInterface* AudioDeviceFactory::createById(Context* context, int32_t id)
{
    const auto* entry = findById(m_table, id);
    if (!entry)
        return nullptr;
    DeviceManager* manager = DeviceManager::getInstance();
    AudioDeviceRecord* record = manager->getAudioDeviceRecord(id);
    if (!record || !record->available)
        return nullptr;
    if (!manager->assignAudioDevice(context, id))
        throw InstantiationException("Only one audio device at the same time");
    auto* device = new AudioDevice(entry->first.name, id, record->inputChannels, record->outputChannels, record->kind);
    device->setContext(context);
    manager->setAudioDeviceModule(id, device);
    return device;
}

std::vector<DeviceNamePair> AudioDeviceFactory::listDevices() { return pairsOf(m_table); }

Module* AudioDeviceFactory::createByName(Context* context, const std::string& name)
{
    // The key compares names only, so an empty display name is enough to find the entry.
    auto found = m_table.find(DeviceNamePair{name, std::string()});
    return found == m_table.end() ? nullptr : createById(context, found->second);
}

Module* AudioDeviceFactory::createByDisplayName(Context* context, const std::string& displayName)
{
    const auto* entry = findByDisplayName(m_table, displayName);
    return entry ? createById(context, entry->second) : nullptr;
}

void AudioDeviceFactory::clear() { m_table.clear(); }

// Every record is named at once, through the same path addDevice uses.
MIDIDeviceFactory::MIDIDeviceFactory()
{
    std::vector<MIDIDeviceRecord*> records;
    DeviceManager::getInstance()->listMIDIDeviceRecords(records);
    for (MIDIDeviceRecord* record : records)
        nameRecord(*record, "MIDIOuput_");
}

MIDIDeviceFactory::~MIDIDeviceFactory() = default;

// Unusable records are skipped and return false. Virtual devices of kind 0 or 1 share one counter,
// while other devices count inputs and outputs apart. Any other case stores an empty name.
// m_lastNamed is how addDevice learns the pair just stored.
bool MIDIDeviceFactory::nameRecord(const MIDIDeviceRecord& record, const char* outputPrefix)
{
    if (!record.usable)
        return false;
    std::string name;
    if (record.interfaceName == "virtual") {
        if (record.kind == 0 || record.kind == 1)
            name = "MidiVirtual_" + std::to_string(m_virtualCounter++);
    } else if (record.kind == 0) {
        name = "MidiInput_" + std::to_string(m_inputCounter++);
    } else if (record.kind == 1) {
        name = outputPrefix + std::to_string(m_outputCounter++);
    }
    m_lastNamed = DeviceNamePair{name, record.displayName};
    store(m_table, m_lastNamed, record.id);
    return true;
}

// A filter of 0 or 1 keeps only records of that kind, 2 keeps all, and anything else lists
// nothing.
void MIDIDeviceFactory::listDeviceIds(std::vector<int32_t>& ids, int32_t filter)
{
    if (filter < 0 || filter > 2)
        return;
    DeviceManager* manager = DeviceManager::getInstance();
    for (const auto& entry : m_table) {
        if (filter != 2) {
            MIDIDeviceRecord* record = manager->getMIDIDeviceRecord(entry.second);
            if (!record || record->kind != filter)
                continue;
        }
        ids.push_back(entry.second);
    }
}

// Unlike the audio factory, this checks no assignment with the manager before creating the module.
MIDIDeviceInterface* MIDIDeviceFactory::createById(Context* context, int32_t id)
{
    const auto* entry = findById(m_table, id);
    if (!entry)
        return nullptr;
    DeviceManager* manager = DeviceManager::getInstance();
    MIDIDeviceRecord* record = manager->getMIDIDeviceRecord(id);
    if (!record || !record->available)
        return nullptr;
    auto* module = new MIDIDeviceModule(entry->first.name, id, record->inputCount, record->outputCount, record->kind,
                                        record->displayName);
    module->setContext(context);
    manager->setMIDIDeviceModule(id, module);
    return module;
}

// The new pair is kept in m_addedDevices only while no process-wide Factory exists;
// getAddedDevices reads it from there.
void MIDIDeviceFactory::addDevice(int32_t id)
{
    MIDIDeviceRecord* record = DeviceManager::getInstance()->getMIDIDeviceRecord(id);
    if (!record || !nameRecord(*record, "MIDIOutput_"))
        return;
    if (!Factory::exists())
        m_addedDevices.push_back(m_lastNamed);
}

// An id not in the table is ignored. While no process-wide Factory exists, the removed pair is
// kept for getRemovedDevices.
void MIDIDeviceFactory::removeDevice(int32_t id)
{
    const auto* entry = findById(m_table, id);
    if (!entry)
        return;
    if (!Factory::exists())
        m_removedDevices.push_back(entry->first);
    m_table.erase(entry->first);
}

// Appends to out; the list is emptied only by clearAddedDevices.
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

std::vector<DeviceNamePair> MIDIDeviceFactory::listDevices() { return pairsOf(m_table); }

Module* MIDIDeviceFactory::createByName(Context* context, const std::string& name)
{
    auto found = m_table.find(DeviceNamePair{name, std::string()});
    return found == m_table.end() ? nullptr : createById(context, found->second);
}

Module* MIDIDeviceFactory::createByDisplayName(Context* context, const std::string& displayName)
{
    const auto* entry = findByDisplayName(m_table, displayName);
    return entry ? createById(context, entry->second) : nullptr;
}

void MIDIDeviceFactory::clear() { m_table.clear(); }

// The audio factory is created and owned here; the MIDI factory is its own singleton and is only
// registered.
Factory::Factory()
{
    logInfo("Factory init AudioDeviceFactory");
    m_audioDeviceFactory = new AudioDeviceFactory();
    registerFactory(m_audioDeviceFactory);
    logInfo("Factory init MIDIDeviceFactory");
    registerFactory(MIDIDeviceFactory::getInstance());
}

// clear deletes the MIDI singleton and empties the audio factory before that factory is deleted.
Factory::~Factory()
{
    clear();
    delete m_audioDeviceFactory;
}

// Each listed name maps to its pair and to this factory; a name already registered is taken over
// by the later factory.
void Factory::registerFactory(BaseFactory* factory)
{
    if (!factory)
        return;
    for (const DeviceNamePair& pair : factory->listDevices()) {
        m_nameTable[pair.name] = pair;
        m_factoryTable[pair.name] = factory;
    }
}

void Factory::refreshFactory(BaseFactory* factory)
{
    unregisterFactory(factory);
    registerFactory(factory);
}

// Removes every name that belongs to this factory from both tables.
void Factory::unregisterFactory(BaseFactory* factory)
{
    for (auto it = m_factoryTable.begin(); it != m_factoryTable.end();) {
        if (it->second == factory) {
            m_nameTable.erase(it->first);
            it = m_factoryTable.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<DeviceNamePair> Factory::listAllDevices()
{
    std::vector<DeviceNamePair> pairs;
    for (const auto& entry : m_nameTable)
        pairs.push_back(entry.second);
    return pairs;
}

bool Factory::lookupNames(const std::string& name, DeviceNamePair& out)
{
    auto found = m_nameTable.find(name);
    if (found == m_nameTable.end())
        return false;
    out = found->second;
    return true;
}

// The name must appear in both tables; the creating factory is then asked by the same name.
Module* Factory::createByName(Context* context, const std::string& name)
{
    auto named = m_nameTable.find(name);
    if (named == m_nameTable.end())
        return nullptr;
    auto factory = m_factoryTable.find(name);
    return factory == m_factoryTable.end() ? nullptr : factory->second->createByName(context, name);
}

// The first name with a matching display name decides. Its factory's result, even null, is
// returned without trying other names.
Module* Factory::createByDisplayName(Context* context, const std::string& displayName)
{
    for (const auto& entry : m_nameTable) {
        if (entry.second.displayName != displayName)
            continue;
        auto factory = m_factoryTable.find(entry.first);
        return factory == m_factoryTable.end() ? nullptr : factory->second->createByDisplayName(context, displayName);
    }
    return nullptr;
}

void Factory::clear()
{
    m_factoryTable.clear();
    m_nameTable.clear();
    // Creating the MIDI factory only to delete it would rebuild its table from a device
    // manager that may be gone at shut-down.
    MIDIDeviceFactory::deleteInstance();
    // The audio factory is emptied but kept; the destructor deletes it.
    if (m_audioDeviceFactory)
        m_audioDeviceFactory->clear();
}

}  // namespace varnel
