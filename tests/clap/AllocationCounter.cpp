// Counts through the program's allocator probe, which also sees the allocations the
// loader makes for a thread's first touch of a library's thread-local storage.
#include "AllocationCounter.h"

#include "RealtimeProbe.h"

namespace cliptest {

size_t allocationsDuring(const std::function<void()>& body)
{
    nuva_test::RealtimeProbe probe;
    body();
    return probe.counts().allocations;
}

}  // namespace cliptest
