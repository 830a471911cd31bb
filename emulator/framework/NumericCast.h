// Float-to-integer conversion that never leaves the target's range: values
// outside it saturate to the nearest limit, NaN gives 0, the rest truncate
// toward zero like a C cast.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace VSQ {

template <typename Int, typename Float>
constexpr Int saturateCast(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    using Lim = std::numeric_limits<Int>;
    if (v != v)
        return Int(0);
    // Compare against the limits as floats: min is exact (zero or a power of
    // two); max + 1 is a power of two, so v >= that bound is out of range.
    constexpr Float lo = Float(Lim::min());
    constexpr Float hiExclusive = (Float(Lim::max() / 2 + 1)) * Float(2);
    if (v <= lo)
        return Lim::min();
    if (v >= hiExclusive)
        return Lim::max();
    return Int(v);
}

} // namespace VSQ
