// Timing sources of the automation actions: the controller's transport (tempo and
// positions in quarter notes) and the synthesizer's current pitch of a voice.
#pragma once

#include <cstdint>

namespace VSQ {

class SyncProvider {
public:
    virtual ~SyncProvider() = default;
    virtual float getFreeTempo() = 0;     // free-running tempo, beats per minute
    virtual float getTempo() = 0;         // host tempo, beats per minute
    virtual float getSongPosition() = 0;  // quarter notes
    virtual float getBarPosition() = 0;   // start of the current bar, quarter notes
};

class PitchProvider {
public:
    virtual ~PitchProvider() = default;
    virtual float getPitchHz(uint64_t layer, uint64_t voice) = 0;
};

}  // namespace VSQ
