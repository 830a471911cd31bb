// Text into the fixed character fields of the engine's records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ostinel {

// Copies text into a field of size bytes, cut to fit and always terminated; a field without
// room is left alone.
inline void copyToField(char* field, size_t size, std::string_view text)
{
    if (field == nullptr || size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace ostinel
