// Buffer allocation through an optional allocator, falling back to zero-filled heap memory.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace varnel {

// Allocator callback; the helpers use allocate and free only.
class Allocator {
public:
    virtual void* allocate(size_t bytes) = 0;
    virtual void* reallocate(void* pointer, size_t bytes) = 0;
    virtual void free(void* pointer) = 0;

protected:
    ~Allocator() = default;  // not deleted through this interface
};

void* defaultAlloc(size_t bytes);  // zero-filled; null on failure
void defaultFree(void* pointer);
void* defaultRealloc(void* pointer, size_t bytes);

namespace detail {

inline void* allocateBytes(size_t bytes, Allocator* allocator)
{
    return allocator ? allocator->allocate(bytes) : defaultAlloc(bytes);
}

inline void freeBytes(void* pointer, Allocator* allocator)
{
    if (allocator)
        allocator->free(pointer);
    else
        defaultFree(pointer);
}

}  // namespace detail

// dim elements; a zero or oversized count gives null (and asserts in debug builds).
template <typename T>
T* alloc_1d(size_t dim, Allocator* allocator = nullptr)
{
    assert(dim);
    if (dim == 0 || dim > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(detail::allocateBytes(dim * sizeof(T), allocator));
}

// dim_1 row pointers into one block of dim_1 x dim_2 elements; row 0 is the block. Release
// it by freeing row 0 and then the table. Null when either allocation fails (nothing is kept).
template <typename T>
T** alloc_2d(size_t dim_1, size_t dim_2, Allocator* allocator = nullptr)
{
    assert(dim_1 && dim_2);
    if (dim_1 == 0 || dim_2 == 0 || dim_1 > SIZE_MAX / sizeof(T*) || dim_2 > SIZE_MAX / sizeof(T) / dim_1)
        return nullptr;
    T** table = static_cast<T**>(detail::allocateBytes(dim_1 * sizeof(T*), allocator));
    if (!table)
        return nullptr;
    T* block = static_cast<T*>(detail::allocateBytes(dim_1 * dim_2 * sizeof(T), allocator));
    if (!block) {
        detail::freeBytes(table, allocator);
        return nullptr;
    }
    for (size_t i = 0; i < dim_1; ++i)
        table[i] = block + i * dim_2;
    return table;
}

}  // namespace varnel
