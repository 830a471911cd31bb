// Random patches for the layers. Not every field is drawn uniformly: one of four styles is
// picked, envelopes keep shapes that sound, carriers get high and modulators moderate output
// levels, frequencies stay mostly on simple ratios, operators with strong feedback are kept
// quieter, and the extension fields are used only while extensions are on.
#pragma once

#include "controller/PatchRecord.h"

#include <functional>

// A draw in [0, 1]; the default draws randomUnit<float>(), which is 0 for every draw while
// the platform's deterministic-random switch is on.
using RandomUnitSource = std::function<float()>;

// The integer part of n x u, or 0 when that equals n: 0 .. n-1.
int randomBelow(int n);

// Replaces every field of the patch (all 176 bytes) with a random voice; the draws are made in
// a fixed order, so a given sequence of draws always gives the same patch.
void randomizePatch(PatchRecord& patch, bool extensionsOn, const RandomUnitSource& source = {});

// Per algorithm 0-31: bit k set when operator block k is a carrier (block 0 = operator 6),
// and the number of the operator that carries the feedback.
uint8_t algorithmCarrierMask(int algorithm);
int algorithmFeedbackOperator(int algorithm);
