// The test program's global operator new counts what one thread allocates while a probe
// is open, so a test can show that a process call allocates nothing. The plug-in module
// binds to the program's operator new like to any other symbol of the executable.
#include <cstdlib>
#include <new>

#include "AudioThreadAllocations.h"

namespace {
thread_local int t_open = 0;
thread_local size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size)
{
    t_allocations += t_open;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace vst3_test {

AllocationProbe::AllocationProbe()
{
    t_allocations = 0;
    t_open = 1;
}

AllocationProbe::~AllocationProbe()
{
    t_open = 0;
}

size_t AllocationProbe::count() const
{
    return t_allocations;
}

}  // namespace vst3_test
