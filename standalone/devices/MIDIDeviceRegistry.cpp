/*
 * Keeps a static table of MIDI devices built lazily from the factory's enumeration. Every lookup
 * calls ensureBuilt, which rebuilds only after invalidate or clear has set s_rebuildNeeded.
 * Entries are numbered from 0, outputs first and then inputs, each in the maps' name order, so a
 * device that is both appears twice. shutdownMIDIDevices empties the table and tells the factory's
 * worker to die.
 */
#include "sadevices/MIDIDeviceRegistry.h"

#include "sadevices/DeviceFactories.h"
#include "sadevices/MIDIDeviceFactoryThread.h"

using varnel::MIDIDevice::Factory;

// Entries are overwritten by index rather than cleared; going from five devices to three replaces
// entries 0 to 2 and erases 3 and 4. The result of enumerate is ignored, so a failed scan rebuilds
// from the previous maps.
void MIDIDeviceRegistry::rebuild()
{
    Factory* factory = Factory::getInstance();
    if (!factory)
        return;
    factory->enumerate();
    int32_t index = 0;
    auto add = [&](const std::map<std::string, int64_t>& devices, bool input) {
        for (const auto& [name, id] : devices) {
            auto entry = std::make_unique<MIDIDeviceEntry>();
            entry->name = name;
            entry->portMidiId = static_cast<int32_t>(id);
            entry->isInput = input ? 1 : 0;
            entry->isOutput = input ? 0 : 1;
            entry->usable = true;
            s_entries[index++] = std::move(entry);
        }
    };
    add(factory->outputDevices(), false);
    add(factory->inputDevices(), true);
    // Entries past the new end belong to devices that are gone.
    s_entries.erase(s_entries.lower_bound(index), s_entries.end());
}

void MIDIDeviceRegistry::ensureBuilt()
{
    if (s_rebuildNeeded) {
        // The flag is cleared before rebuilding, so a rebuild that finds no factory is not retried
        // until invalidate.
        s_rebuildNeeded = false;
        rebuild();
    }
}

// Appends to ids without clearing them.
void MIDIDeviceRegistry::listIds(std::vector<int32_t>& ids)
{
    ensureBuilt();
    for (const auto& [index, entry] : s_entries)
        ids.push_back(entry->portMidiId);
}

MIDIDeviceEntry* MIDIDeviceRegistry::getEntry(int32_t index)
{
    ensureBuilt();
    auto found = s_entries.find(index);
    return found == s_entries.end() ? nullptr : found->second.get();
}

// Returns the first match, which for a device that is both input and output is its output entry.
MIDIDeviceEntry* MIDIDeviceRegistry::findByPortMidiId(int32_t id)
{
    ensureBuilt();
    for (const auto& [index, entry] : s_entries) {
        if (entry->portMidiId == id)
            return entry.get();
    }
    return nullptr;
}

void MIDIDeviceRegistry::invalidate()
{
    s_rebuildNeeded = true;
}

void MIDIDeviceRegistry::clear()
{
    s_entries.clear();
    s_rebuildNeeded = true;
}

void varnel::shutdownMIDIDevices()
{
    MIDIDeviceRegistry::clear();
    using MIDIInputs = varnel::MIDIDevice::Factory;
    if (MIDIInputs* factory = MIDIInputs::getInstance())
        factory->die();
    // The worker deletes the factory when it ends.
    MIDIInputs::resetInstance();
}
