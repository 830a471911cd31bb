#pragma once

#include <cstdint>

namespace VSQ {

// Per-key state machine of the voice manager: tracks whether a key is held, sustained by the
// sustain pedal or held by the sostenuto pedal, and tells the caller when a key starts
// sounding and when its note must be released.
class KeyPedalState {
public:
    enum Event : uint8_t {
        KeyDown = 0,
        KeyUp = 1,
        SustainUp = 2,
        SustainDown = 3,
        SostenutoUp = 4,
        SostenutoDown = 5,
    };
    enum Output : uint8_t {
        None = 0,
        StartSounding = 1,
        ReleaseNow = 2,
    };
    static constexpr uint8_t kStateCount = 11;
    static constexpr uint8_t kEventCount = 6;

    // State 2 when the sustain pedal is down, else 0; then a pressed sostenuto pedal is applied
    // as an event.
    void init(bool sustainDown, bool sostenutoDown);
    // Applies one event; events a state does not handle change nothing and output None.
    Output apply(uint8_t event);

    uint8_t state() const { return state_; }
    uint8_t spare() const { return spare_; }
    void setSpare(uint8_t value) { spare_ = value; }

private:
    uint8_t state_ = 0;
    uint8_t spare_ = 0;
};

} // namespace VSQ
