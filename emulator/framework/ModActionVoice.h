// Voice modulators of the automation slots: one per synth voice, each at once a
// quantum timer (the controller's quantum manager ticks it) and a modulator (the
// parameter actions of its routes read it). Curve voices play the slot's curve
// block, step voices its step table.
#pragma once

#include <cstdint>

#include "quantum/QuantumTimer.h"
#include "framework/ModDataBlock.h"
#include "framework/Modulator.h"

namespace VSQ {

// The slot's and the layer zone's values that a voice runs by, read afresh at
// every use (they are modulated settings).
struct ModVoiceSettings {
    int32_t loopMode = 0;       // 0 play once, 1 loop while held then play on, 2 loop always
    uint64_t frameLength = 32;  // steps per frame (step voices; length - 1 masks the position)
    float swing = 0.0f;         // -1..1 fraction
    uint64_t loopIn = 0;        // step / point index within a frame
    uint64_t loopOut = 31;
    int16_t delay = 0;          // steps to wait before running
    uint64_t frame = 0;         // the voice's frame number
    float rampIncrement = 0.0f; // step voices: fade-in gain per step
};

// What a voice needs of the modulation action that owns it.
class ModActionParent {
public:
    virtual ~ModActionParent() = default;
    // Length of one step of `voice` in seconds.
    virtual float stepDuration(uint64_t voice) = 0;
    // The current settings for `voice`.
    virtual ModVoiceSettings voiceSettings(uint64_t voice) = 0;
    // The shared block (BLOCK_CURVE or BLOCK_MOD_DATA); may be null.
    virtual const void* dataBlock() = 0;
};

class ModActionVoice : public varnel::QuantumTimer, public Modulator {
public:
    explicit ModActionVoice(uint8_t rangeKind);
    ~ModActionVoice() override = default;

    // Stores the flag and sends triggered(this, on, 1) to every listener.
    void setActive(bool on) override;
    virtual void restart() = 0;
    virtual void jumpTo(uint64_t step) = 0;
    int getRangeKind() override { return rangeKind; }

    void setGate(uint8_t g) { gate = g; }

    ModActionParent* action = nullptr; // owner; set by it
    uint64_t voiceIndex = 0;
    uint64_t position = 0;     // curve point index, or absolute step index
    float carry = 0.0f;        // fraction of a quantum carried to the next interval
    float rampGain = 1.0f;     // step voices: fade-in gain, 1.0 = none
    int16_t delay = 0;         // steps still to wait
    uint8_t rangeKind = 0;
    uint8_t gate = 0;          // 1 while the note is held
    uint8_t previousGate = 0;  // the gate at the previous step
    uint64_t stepCounter = 0;  // steps since restart (swing alternation)

protected:
    float currentStepDuration();
    ModVoiceSettings currentSettings();
    const void* currentBlock();
};

// One timed segment of a curve: linear ramp, exponential approach or hold.
struct CurveSegment {
    static constexpr float kSilence = 3.2e-05f;

    double step = 0.0;     // linear: level change per quantum; exponential: factor m
    double expTerm = 0.0;  // exponential: A
    double expBase = 0.0;  // exponential: C (level = C + A)
    float time = 0.0f;     // seconds
    float target = 0.0f;
    float curvature = 0.0f;
    float delta = 0.0f;    // target - start
    uint32_t remaining = 0; // quanta left
    uint8_t shape = kCurveShapeLinear; // 255 linear, 254 hold, 10 exp, 11 stepped, 0-2 as exp
    uint8_t distanceTimed = 0;
    uint8_t stopAtSilence = 0;

    void load(const CurvePoint& p);
    void load(float time, float target, float curvature, uint8_t shape);
    // Shape setup from the segment's delta and remaining quanta.
    void setup(double startLevel);
    // Starts the segment from `startLevel`; false when it is already finished
    // (the level is then the target).
    bool start(double& level, double quantaPerSecond, bool align);
    // Writes `count` values from the current level; false when stop-at-silence
    // is set and the level is below kSilence.
    bool render(float* out, uint32_t count, double& level);
    // Advances by `count` quanta (linear and exponential shapes only).
    bool advance(uint32_t count, double& level);
    // Advances at most to the segment's end; true while the segment goes on.
    bool advanceBy(uint32_t quanta, double& level);
};

class CurveActionVoice : public ModActionVoice {
public:
    static constexpr double kIntervalsPerSecond = 240.0;

    explicit CurveActionVoice(uint8_t rangeKind);

    int64_t tick(double quantaPerSecond) override;
    void reset() override;
    void restart() override;
    void jumpTo(uint64_t step) override;

    // value from level: 2 (level - 0.5) for bipolar voices, else the level.
    void setValueFromLevel();
    void applyListeners();

    CurveSegment segment;
    double level = 0.0;

private:
    void nextSegment(double quantaPerSecond);
};

class StepActionVoice : public ModActionVoice {
public:
    StepActionVoice();

    int64_t tick(double quantaPerSecond) override;
    void reset() override;
    void restart() override;
    void jumpTo(uint64_t step) override;
    float getRangeMin() override;
    float getRangeMax() override;

private:
    void output();
    void advanceStep();
};

} // namespace VSQ
