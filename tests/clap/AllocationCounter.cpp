// Replaces the global allocation functions of the test program to count allocations
// made on one thread while it is armed. Kept in its own file so no caller sees through
// the replacement.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_armed = false;
thread_local size_t t_count = 0;

}  // namespace

void* operator new(size_t size)
{
    if (t_armed) {
        ++t_count;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace cliptest {

size_t allocationsDuring(const std::function<void()>& body)
{
    t_count = 0;
    t_armed = true;
    body();
    t_armed = false;
    return t_count;
}

}  // namespace cliptest
