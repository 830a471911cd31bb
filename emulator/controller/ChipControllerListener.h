// What the chip host offers its controller: parameter reports, text and shared-block
// updates, the key map and hardware-hook records. Every operation has an empty default;
// a host overrides the ones it serves, and calling a default does nothing.
#pragma once

#include <cstdint>

struct HookRecord;

class ChipControllerListener {
public:
    virtual ~ChipControllerListener() = default;

    // kind 0: queue a parameter event for the host; 1: store the shown value; 2: mark the
    // id as changed.
    virtual void parameterChanged(uint16_t id, int32_t kind, float value)
    {
        (void)id, (void)kind, (void)value;
    }
    // An automation-slot setting (host id 1280 + 16 x slot + id); kind as for
    // parameterChanged.
    virtual void automSlotParameterChanged(int32_t slot, uint16_t id, int32_t kind, float value)
    {
        (void)slot, (void)id, (void)kind, (void)value;
    }
    // Copies the text into the host's text block registered under `key`.
    virtual void writeTextBlockTree(const char* text, int32_t key) { (void)text, (void)key; }
    // Sends a 128-byte table to the host as eight 16-byte entries.
    virtual void sendEightEntries(const uint8_t* table) { (void)table; }
    virtual void sharedBlockChanged(void* block, int32_t a, int32_t b) { (void)block, (void)a, (void)b; }
    // Hands a hardware-hook record to the hosting engine, unchanged.
    virtual void notifyHost(HookRecord* record) { (void)record; }
};
