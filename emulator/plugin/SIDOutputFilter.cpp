/*
 * Builds the four output-stage biquads from a design table picked by model and runs each block
 * through them in series, in place.
 */
#include "plugin/SIDOutputFilter.h"

namespace {

using T = BiquadType;

constexpr BiquadDesign kLowShelf{T::LowShelf, 120.0f, 1.4142135f, 0.8912509f};
constexpr BiquadDesign kHighShelf{T::HighShelf, 10000.0f, 1.4142135f, 0.8413951f};
constexpr BiquadDesign kPresence{T::Peak, 14754.0f, 1.738f, 1.6032454f};
constexpr BiquadDesign kFinal[2] = {
    {T::Peak, 749.2f, 2.0f, 1.1220185f},
    {T::Peak, 19567.7f, 2.0f, 0.8912509f},
};

}  // namespace

void SIDOutputFilter::updateCoefficients()
{
    if (model != 1 && model != 2) {
        for (BiquadSection& section : sections) {
            section.b0 = 1.0f;
            section.b1 = section.b2 = section.A1 = section.A2 = 0.0f;
        }
        return;
    }
    // model - 1 picks kFinal[0] for model 1 and kFinal[1] for model 2; the check above keeps that
    // index in range.
    const BiquadDesign layout[kSections] = {kLowShelf, kHighShelf, kPresence, kFinal[model - 1]};
    for (int i = 0; i < kSections; ++i) {
        designBiquad(sections[i], layout[i], static_cast<float>(sampleRate));
    }
}

void SIDOutputFilter::process(float* samples, int32_t frames)
{
    // Each section filters the whole block before the next one starts, so the sections act in
    // series.
    for (BiquadSection& section : sections) {
        section.run(samples, frames);
    }
}
