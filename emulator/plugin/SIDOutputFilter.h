// Model of a classic sound chip's analogue output stage: four single-precision biquads.
// Not on the instrument's signal path; offered beside the other filters of the family.
//
// Sections for model 1 and model 2 (type(f in Hz, divisor, gain A = 10^(dB/40))):
//   0  low shelf   LS(120, 1.4142135, 0.8912509)     -2 dB below 120 Hz (coupling capacitors)
//   1  high shelf  HS(10000, 1.4142135, 0.8413951)   -3 dB above 10 kHz (output buffer roll-off)
//   2  peak        PK(14754, 1.738, 1.6032454)
//   3  peak        model 1: PK(749.2, 2, 1.1220185)   +2 dB, the older chip's mid-range bump
//                  model 2: PK(19567.7, 2, 0.8912509) -2 dB, the newer chip's top-end dip
// Any other model makes every section pass the signal unchanged. A section at or above
// the Nyquist frequency passes the signal too.
#pragma once

#include "plugin/Filter.h"

class SIDOutputFilter : public Filter {
public:
    static constexpr int kSections = 4;

    void process(float* samples, int32_t frames) override;
    void updateCoefficients() override;

    int32_t model = 0;
    BiquadSection sections[kSections];
};
