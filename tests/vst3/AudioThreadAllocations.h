// Counts heap allocations of the calling thread while a probe lives (every allocator
// entry, through the program's realtime probe).
#pragma once

#include <cstddef>

#include "RealtimeProbe.h"

namespace vst3_test {

class AllocationProbe
{
public:
    size_t count() const { return m_probe.counts().allocations; }

private:
    nuva_test::RealtimeProbe m_probe;
};

}  // namespace vst3_test
