// Key and pedal state machine of the voice manager: every state x event cell.
#include <gtest/gtest.h>

#include <vector>

#include "framework/KeyPedalState.h"

using VSQ::KeyPedalState;

namespace {

constexpr uint8_t KD = KeyPedalState::KeyDown, KU = KeyPedalState::KeyUp;
constexpr uint8_t SU = KeyPedalState::SustainUp, SD = KeyPedalState::SustainDown;
constexpr uint8_t OU = KeyPedalState::SostenutoUp, OD = KeyPedalState::SostenutoDown;

// Event sequences from idle that reach each state.
const std::vector<uint8_t> kPathTo[11] = {
    {},
    {KD},
    {SD},
    {SD, OD, SU},
    {SD, OD},
    {KD, OD, KU},
    {KD, OD},
    {KD, OD, SD},
    {KD, SD},
    {KD, OD, SD, KU},
    {KD, SD, KU},
};

struct Cell {
    int next;   // -1: unhandled, the state stays
    int output;
};
constexpr Cell N{-1, 0};

// Columns: key down, key up, sustain up, sustain down, sostenuto up, sostenuto down.
const Cell kExpected[11][6] = {
    {{1, 1}, N, N, {2, 0}, N, N},
    {N, {0, 2}, N, {8, 0}, N, {6, 0}},
    {{8, 1}, N, {0, 0}, N, N, {4, 0}},
    {{6, 1}, N, N, {4, 0}, {0, 0}, N},
    {{7, 1}, N, {3, 0}, N, {2, 0}, N},
    {{6, 0}, N, N, {9, 0}, {0, 2}, N},
    {N, {5, 0}, N, {7, 0}, {1, 0}, N},
    {N, {9, 0}, {6, 0}, N, {8, 0}, N},
    {N, {10, 0}, {1, 0}, N, N, {7, 0}},
    {{7, 0}, N, {5, 0}, N, {10, 0}, N},
    {{8, 0}, N, {0, 2}, N, N, {9, 0}},
};

KeyPedalState reach(int state)
{
    KeyPedalState s;
    s.init(false, false);
    for (uint8_t e : kPathTo[state])
        s.apply(e);
    return s;
}

} // namespace

TEST(VoiceManagerPedalMachine, EveryStateAndEvent)
{
    for (int state = 0; state < 11; ++state) {
        ASSERT_EQ(reach(state).state(), state) << "path to state " << state;
        for (int event = 0; event < 6; ++event) {
            KeyPedalState s = reach(state);
            const auto out = s.apply(static_cast<uint8_t>(event));
            const Cell& c = kExpected[state][event];
            EXPECT_EQ(s.state(), c.next < 0 ? state : c.next) << "state " << state << " event " << event;
            EXPECT_EQ(out, c.output) << "state " << state << " event " << event;
        }
    }
}

TEST(VoiceManagerPedalMachine, InitialStatesAndOutOfRangeEvents)
{
    KeyPedalState s;
    s.init(false, false);
    EXPECT_EQ(s.state(), 0);
    s.init(true, false);
    EXPECT_EQ(s.state(), 2);
    s.init(true, true);
    EXPECT_EQ(s.state(), 4);
    // Sostenuto alone catches no key: idle ignores the pedal.
    s.init(false, true);
    EXPECT_EQ(s.state(), 0);

    // Out-of-range events change nothing.
    EXPECT_EQ(s.apply(6), KeyPedalState::None);
    EXPECT_EQ(s.state(), 0);
}
