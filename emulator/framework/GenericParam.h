#pragma once

#include <cstddef>

#include "VNL/ParameterInfo.h"
#include "VNL/Singleton.h"

namespace VSQ {

// Process-wide ready-made descriptors for the per-voice parameters that the voice manager and
// the layer manager give their parameter actions. Users point at them or copy and rename them.
class GenericParam : public Singleton<GenericParam> {
public:
    enum Index : size_t {
        Amplitude4 = 0, // "Amplitude (4-bit)", 0-15
        Amplitude7 = 1, // "Amplitude (7-bit)", 0-127
        Amplitude = 2,  // "Amplitude", 0.0-1.0, shown as 0-100
        Detune = 3,     // cents
        Transpose = 4,  // semitones
        FixedFreq = 5,  // on/off
        Count = 6,
    };

    GenericParam();
    virtual ~GenericParam();

    GenericParam(const GenericParam&) = delete;
    GenericParam& operator=(const GenericParam&) = delete;

    // Created on first use, kept for the life of the process.
    static const GenericParam& instance();

    const ParameterInfo& info(size_t index) const { return infos_[index]; }

private:
    ParameterInfo infos_[Count];
};

} // namespace VSQ
