// Counts the heap allocations a piece of code makes on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace cliptest {

size_t allocationsDuring(const std::function<void()>& body);

}  // namespace cliptest
