// SDK interface calls come from the host; an exception must never unwind into it.
#pragma once

namespace nuva::vst3 {

template <typename R, typename F>
R noThrow(R fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <typename F>
void noThrow(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

}  // namespace nuva::vst3
