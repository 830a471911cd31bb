// Numbered list of the PortMidi devices the MIDI device factory enumerated: outputs
// first, then inputs, each group in name order. Built lazily, emptied at shut-down.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MIDIDeviceEntry {
    int32_t reserved = 0;
    std::string interfaceName;
    std::string name;
    int32_t isInput = 0;
    int32_t isOutput = 0;
    int32_t portMidiId = -1;
    bool usable = false;
};

class MIDIDeviceRegistry {
public:
    static void rebuild();
    // Appends the PortMidi id of every entry, in index order.
    static void listIds(std::vector<int32_t>& ids);
    // The entry stored under a registry index (not a PortMidi id); null when none.
    static MIDIDeviceEntry* getEntry(int32_t index);
    // The entry of a PortMidi id; null when none.
    static MIDIDeviceEntry* findByPortMidiId(int32_t id);
    // Marks the list stale, so the next access enumerates the devices again.
    static void invalidate();
    // Frees every entry and marks the list stale.
    static void clear();

private:
    static void ensureBuilt();
    static inline std::map<int32_t, std::unique_ptr<MIDIDeviceEntry>> s_entries;
    static inline bool s_rebuildNeeded = true;
};
