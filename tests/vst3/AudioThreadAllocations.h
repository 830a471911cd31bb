// Counts heap allocations (operator new) of the calling thread while a probe lives.
#pragma once

#include <cstddef>

namespace vst3_test {

class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();
    size_t count() const;
};

}  // namespace vst3_test
