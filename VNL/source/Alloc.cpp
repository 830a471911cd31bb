/*
 * Default allocator functions over the C heap; allocations come back zero-filled through calloc.
 */
#include "VNL/Alloc.h"

#include <cstdlib>

namespace varnel {

void* defaultAlloc(size_t bytes)
{
    return std::calloc(bytes, 1);
}

void defaultFree(void* pointer)
{
    std::free(pointer);
}

void* defaultRealloc(void* pointer, size_t bytes)
{
    return std::realloc(pointer, bytes);
}

}  // namespace varnel
