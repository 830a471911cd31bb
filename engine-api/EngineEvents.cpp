#include "ostinel/EngineEvents.h"

#include <algorithm>
#include <cstring>

namespace ostinel {

void sortMidiEvents(EngineMidiEvent* events, size_t count)
{
    if (events == nullptr || count < 2) {
        return;
    }
    // std::stable_sort is the merge sort asked for: it takes a temporary buffer when one
    // can be had and merges in place otherwise.
    std::stable_sort(events, events + count, [](const EngineMidiEvent& a, const EngineMidiEvent& b) {
        return a.sampleOffset < b.sampleOffset;
    });
}

size_t appendMidiEvents(EngineMidiEventBlock& block, const EngineMidiEvent* events, size_t count)
{
    if (block.count < 0 || block.count > kMaxMidiEvents) {
        return 0;
    }
    const size_t room = size_t(kMaxMidiEvents - block.count);
    const size_t taken = (events == nullptr) ? 0 : std::min(room, count);
    if (taken > 0) {
        std::memcpy(&block.events[block.count], events, taken * sizeof(EngineMidiEvent));
        block.count += int64_t(taken);
    }
    return taken;
}

bool appendEngineEvent(EngineEventBuffer& buffer, const EngineEvent& event)
{
    if (buffer.count >= uint32_t(kMaxEngineEvents)) {
        return false;
    }
    buffer.events[buffer.count] = event;
    ++buffer.count;
    return true;
}

}  // namespace ostinel
