// Measures of rendered audio shared by the test programs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuva_test {

// Root mean square over [from, to), by default to the end; 0 for an empty range.
inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double s = 0.0;
    to = std::min(to, x.size());
    if (to <= from)
        return 0.0;
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * double(x[i]);
    return std::sqrt(s / double(to - from));
}

inline float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// Fundamental by counting upward zero crossings over [from, to), with sub-sample positions;
// 0 with fewer than two crossings.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings == 0 ? 0.0 : rate * crossings / (last - first);
}

}  // namespace nuva_test
