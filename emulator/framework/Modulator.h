// Modulators: named value sources (key, velocity, controllers, pitch bend,
// random, alternation, MPE values, automation steps and curves). A modulator holds
// its current value and the listeners (parameter actions) that follow it; the
// owner writes the value and then notifies the listeners.
#pragma once

#include <cstdint>
#include <vector>

namespace VSQ {

class Modulator;

// Anything that can be switched on and off (modulators, automation slots).
class Activatable {
public:
    virtual ~Activatable() = default;
    virtual void setActive(bool on) { active = on; }
    bool isActive() const { return active; }

    bool active = false;
};

// Follower of modulators.
class ModListener {
public:
    virtual ~ModListener() = default;
    // Re-evaluate: `changed` is the modulator that moved (null for a general
    // update); `reset` restarts accumulated state.
    virtual void apply(Modulator* changed, bool reset) = 0;
    // A followed modulator started anew (on = 1) or was switched (flag = 1).
    virtual void triggered(Modulator* source, uint8_t on, uint8_t flag) = 0;
    // A followed modulator is being destroyed: forget every reference to it.
    virtual void modulatorDestroyed(Modulator* gone) { (void)gone; }
};

// Range kinds reported by getRangeKind.
enum ModRangeKind : int {
    kRangeUnipolar = 0, // 0..1
    kRangeBipolar = 1,  // -1..1
    kRangeRanged = 2,   // getRangeMin..getRangeMax
};

class Modulator : public Activatable {
public:
    Modulator() = default;
    ~Modulator() override;

    // Listeners hold raw pointers to their sources.
    Modulator(const Modulator&) = delete;
    Modulator& operator=(const Modulator&) = delete;

    virtual float getValue() { return value; }
    virtual int getRangeKind() { return kRangeUnipolar; }
    virtual float getRangeMin() { return 0.0f; }
    virtual float getRangeMax() { return 1.0f; }

    // Trigger protocol: value = v, setActive(true), triggered(this, 1, 0) to every
    // listener, then apply(this, false) to every listener, each in list order.
    void set(float v);
    void trigger();
    // The two halves of the protocol.
    void notifyTriggered(uint8_t on, uint8_t flag);
    void notifyApply(bool reset);

    // Listener list, changed only by the parameter actions.
    const std::vector<ModListener*>& getListeners() const { return listeners; }
    bool hasListener(const ModListener* l) const;
    void addListener(ModListener* l);    // no duplicates
    void removeListener(ModListener* l); // first occurrence

    float value = 0.0f;

private:
    std::vector<ModListener*> listeners; // in subscription order; not owned
};

// Any float; 1.0 / 0.0 for the alternate sources, the owner's float for
// expression sources.
class GenericFloatModulator : public Modulator {};

// (key - centreKey) x keyScale, in -127..127.
class KeyTrackModulator : public Modulator {
public:
    int getRangeKind() override { return kRangeRanged; }
    float getRangeMin() override { return -127.0f; }
    float getRangeMax() override { return 127.0f; }
    float keyValue(uint8_t key) const { return (float(key) - float(centreKey)) * keyScale; }

    uint8_t centreKey = 60;
    float keyScale = 1.0f;
};

// A 7-bit MIDI value scaled to 0..1.
class MIDI7Modulator : public Modulator {
public:
    static constexpr float kScale = 0.007874016f; // 1/127
    static float scaled(uint8_t v7) { return float(v7) * kScale; }
};

// A 7-bit MIDI value as it is, 0..127.
class MIDI7ModulatorRaw : public Modulator {
public:
    int getRangeKind() override { return kRangeRanged; }
    float getRangeMin() override { return 0.0f; }
    float getRangeMax() override { return 127.0f; }
};

// A new random number 0..1 on every note.
class RandomModulator : public Modulator {
public:
    // Trigger protocol with a fresh random value.
    void randomize();
};

// (14-bit bend - 8192) / 8192, in -1..1.
class PitchBendModulator : public Modulator {
public:
    int getRangeKind() override { return kRangeBipolar; }
    float getRangeMin() override { return -1.0f; }
    float getRangeMax() override { return 1.0f; }
    static float bendValue(uint16_t bend14) { return (float(bend14) - 8192.0f) * (1.0f / 8192.0f); }
};

// The positive part of a bend value.
class PitchBendPosModulator : public Modulator {
public:
    static float partOf(float bend) { return bend > 0.0f ? bend : 0.0f; }
};

// The negative part of a bend value, as a positive number.
class PitchBendNegModulator : public Modulator {
public:
    static float partOf(float bend) { return bend < 0.0f ? -bend : 0.0f; }
};

} // namespace VSQ
