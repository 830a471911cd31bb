// Putting a block's events in the order and the records the engine expects.
#pragma once

#include <cstddef>

#include "ostinel/OstinelABI.h"

namespace ostinel {

// Stable sort by sample offset, ascending, compared as signed 32-bit numbers: events with
// equal offsets keep the order in which they were gathered. A merge sort with a temporary
// buffer, in place when no buffer can be had.
void sortMidiEvents(EngineMidiEvent* events, size_t count);

// Copies events behind those already in the block while it holds fewer than
// kMaxMidiEvents; returns how many were taken (the rest do not fit). A count outside
// 0..kMaxMidiEvents is taken as a full block.
size_t appendMidiEvents(EngineMidiEventBlock& block, const EngineMidiEvent* events, size_t count);

// Appends one event in arrival order; false (and the event dropped) when the buffer
// already holds kMaxEngineEvents.
bool appendEngineEvent(EngineEventBuffer& buffer, const EngineEvent& event);

}  // namespace ostinel
