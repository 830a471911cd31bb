#include "framework/KeyPedalState.h"

namespace VSQ {

namespace {

struct Transition {
    int8_t next;    // -1: the event is not handled in this state
    uint8_t output;
};

constexpr Transition kNo{-1, 0};

// Rows: states 0-10; columns: key down, key up, sustain up, sustain down, sostenuto up,
// sostenuto down.
constexpr Transition kTable[KeyPedalState::kStateCount][KeyPedalState::kEventCount] = {
    /* 0 idle                        */ {{1, 1}, kNo, kNo, {2, 0}, kNo, kNo},
    /* 1 key held                    */ {kNo, {0, 2}, kNo, {8, 0}, kNo, {6, 0}},
    /* 2 sustain down, silent        */ {{8, 1}, kNo, {0, 0}, kNo, kNo, {4, 0}},
    /* 3 sostenuto down, silent      */ {{6, 1}, kNo, kNo, {4, 0}, {0, 0}, kNo},
    /* 4 both pedals down, silent    */ {{7, 1}, kNo, {3, 0}, kNo, {2, 0}, kNo},
    /* 5 released, sostenuto holds   */ {{6, 0}, kNo, kNo, {9, 0}, {0, 2}, kNo},
    /* 6 key held, sostenuto down    */ {kNo, {5, 0}, kNo, {7, 0}, {1, 0}, kNo},
    /* 7 key held, both pedals down  */ {kNo, {9, 0}, {6, 0}, kNo, {8, 0}, kNo},
    /* 8 key held, sustain down      */ {kNo, {10, 0}, {1, 0}, kNo, kNo, {7, 0}},
    /* 9 released, both pedals hold  */ {{7, 0}, kNo, {5, 0}, kNo, {10, 0}, kNo},
    /* 10 released, sustain holds    */ {{8, 0}, kNo, {0, 2}, kNo, kNo, {9, 0}},
};

} // namespace

void KeyPedalState::init(bool sustainDown, bool sostenutoDown)
{
    state_ = sustainDown ? 2 : 0;
    if (sostenutoDown)
        apply(SostenutoDown);
}

KeyPedalState::Output KeyPedalState::apply(uint8_t event)
{
    if (state_ >= kStateCount || event >= kEventCount)
        return None;
    const Transition& t = kTable[state_][event];
    if (t.next < 0)
        return None;
    state_ = static_cast<uint8_t>(t.next);
    return static_cast<Output>(t.output);
}

} // namespace VSQ
