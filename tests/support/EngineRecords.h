// The engine's view of the plug-in's records, by byte offset: event records, event lists
// and the audio configuration. Shared by the engine-host tests and the benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/BlockAccess.h"

namespace plugin_test {

inline constexpr const char* kIdentifier = "com.varnel.Emulator.NUVA";

using zuro::blockGet;
using zuro::blockPut;

// A 32-byte event record.
struct Event {
    uint8_t bytes[32] = {};

    // Kind 176 at offset 0, id at 4, value at 8, INFINITY at 24 and the offset at 28; every other
    // byte stays zero.
    static Event parameter(int32_t id, float value, uint32_t offset = 0)
    {
        Event e;
        blockPut<int32_t>(e.bytes, 0, 176);
        blockPut<int32_t>(e.bytes, 4, id);
        blockPut<float>(e.bytes, 8, value);
        blockPut<float>(e.bytes, 24, INFINITY);
        blockPut<uint32_t>(e.bytes, 28, offset);
        return e;
    }
    // The kind word stays 0, so kind() reads 0 for these events. Status and two data bytes go to
    // 12..14, with byte 15 set to 1.
    static Event midi(uint8_t status, uint8_t d1, uint8_t d2, uint32_t offset = 0)
    {
        Event e;
        e.bytes[12] = status;
        e.bytes[13] = d1;
        e.bytes[14] = d2;
        e.bytes[15] = 1;
        blockPut<uint32_t>(e.bytes, 28, offset);
        return e;
    }
    int32_t kind() const { return blockGet<int32_t>(bytes, 0); }
    int32_t id() const { return blockGet<int32_t>(bytes, 4); }
    float value() const { return blockGet<float>(bytes, 8); }
    uint32_t offset() const { return blockGet<uint32_t>(bytes, 28); }
};
// set() copies an Event array as raw bytes, 32 per event, which needs exactly this size.
static_assert(sizeof(Event) == 32);

// Count word followed by events, as the engine lays an event list out.
class EventList {
public:
    // Zero-filled, so count() is 0 before the first set().
    explicit EventList(size_t capacity = 4096) : memory(8 + 32 * capacity, 0), capacity(capacity) {}
    void set(const std::vector<Event>& events)
    {
        // Events past capacity are dropped silently: 5000 events with the default capacity store
        // 4096.
        const size_t n = std::min(events.size(), capacity);
        blockPut<uint64_t>(memory.data(), 0, n);
        if (n > 0)
            std::memcpy(memory.data() + 8, events.data(), 32 * n);
    }
    uint64_t count() const { return blockGet<uint64_t>(memory.data(), 0); }
    // No bounds check; i must be below count().
    Event at(size_t i) const
    {
        Event e;
        std::memcpy(e.bytes, memory.data() + 8 + 32 * i, 32);
        return e;
    }
    std::vector<Event> events() const
    {
        std::vector<Event> out;
        for (size_t i = 0; i < count(); ++i)
            out.push_back(at(i));
        return out;
    }
    // Points at the count word, which is where the engine reads the list.
    void* data() { return memory.data(); }

private:
    std::vector<uint8_t> memory;
    size_t capacity;
};

// The 45-byte audio configuration record.
inline std::vector<uint8_t> audioConfig(double rate, int32_t block)
{
    // Rate as a double at 0 and truncated to an int at 8, 1/rate at 12, block at 20, block/rate at
    // 24 and 1/block at 32; bytes 40..44 stay zero. For 48000 Hz and a block of 256, offset 24
    // holds about 0.00533.
    std::vector<uint8_t> c(45, 0);
    blockPut<double>(c.data(), 0, rate);
    blockPut<int32_t>(c.data(), 8, static_cast<int32_t>(rate));
    blockPut<double>(c.data(), 12, 1.0 / rate);
    blockPut<int32_t>(c.data(), 20, block);
    blockPut<double>(c.data(), 24, block / rate);
    blockPut<double>(c.data(), 32, 1.0 / block);
    return c;
}

}  // namespace plugin_test
