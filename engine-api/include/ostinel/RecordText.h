// Text into the fixed character fields of the engine's records, and text out of the
// engine's answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "ostinel/OstinelABI.h"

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

// Why the engine's last ENGINE_CREATE failed, in its own words; "" when it does not say.
inline std::string queryCreateError(EntryFn entry)
{
    if (entry == nullptr)
        return {};
    std::string reason(16384, '\0');
    if (entry(nullptr, ENGINE_QUERY_CREATE_ERROR, reason.data(), nullptr, nullptr, int32_t(reason.size()), 0, 0,
              0.0f) != 0)
        return {};
    reason.resize(strnlen(reason.data(), reason.size()));
    return reason;
}

}  // namespace ostinel
