/*
 * Runs the voice modulators of automation slots. A curve voice walks the block's curve points,
 * turning each into a CurveSegment that moves its level linearly or exponentially, or holds it,
 * over a number of quanta. A step voice outputs one step-table value per step within its frame.
 * Both re-read timing and loop settings from the owning action at each use and report new values
 * through notifyApply. Their tick returns the quanta until the next call, carrying rounding
 * fractions forward so the average stays exact.
 */
#include "framework/ModActionVoice.h"

#include <algorithm>
#include <cmath>

#include "framework/NumericCast.h"

namespace VSQ {

namespace {
constexpr float kFlatDelta = 0.001f;     // smaller level changes hold instead of moving
constexpr float kFlatCurvature = 0.0001f; // smaller curvatures run linear
constexpr float kMinSteppedTime = 0.1f;   // shorter stepped segments run linear
constexpr double kPointTimeUnit = 0.12;   // curve point times count in 0.12 step durations
} // namespace

// ---- ModActionVoice --------------------------------------------------------

ModActionVoice::ModActionVoice(uint8_t kind) : rangeKind(kind) {}

void ModActionVoice::setActive(bool on) {
    active = on;
    notifyTriggered(on ? 1 : 0, 1);
}

// Without an owning action a voice sees step duration 0, default settings and a null block.
float ModActionVoice::currentStepDuration() { return action ? action->stepDuration(voiceIndex) : 0.0f; }

ModVoiceSettings ModActionVoice::currentSettings() {
    return action ? action->voiceSettings(voiceIndex) : ModVoiceSettings{};
}

const void* ModActionVoice::currentBlock() { return action ? action->dataBlock() : nullptr; }

// ---- CurveSegment ----------------------------------------------------------

void CurveSegment::load(const CurvePoint& p) { load(p.time, p.level, p.curvature, p.shape); }

void CurveSegment::load(float t, float tg, float c, uint8_t s) {
    time = t;
    target = tg;
    curvature = c;
    shape = s;
    // Clearing the two flags keeps a reused segment from inheriting them from an earlier point.
    distanceTimed = 0;
    stopAtSilence = 0;
}

// Needs delta and remaining set first, with remaining above zero, since both branches divide by
// it.
void CurveSegment::setup(double startLevel) {
    auto linear = [this] {
        if (std::fabs(delta) < kFlatDelta)
            shape = kCurveShapeHold;
        else
            step = double(delta) / remaining;
    };
    if (shape == kCurveShapeExp || shape <= 2) {
        if (std::fabs(delta) < kFlatDelta) {
            shape = kCurveShapeHold;
        } else if (std::fabs(curvature) >= kFlatCurvature) {
            // The level follows expBase + expTerm * step^n. After remaining quanta step^n equals
            // exp(curvature), so the level lands exactly on start + delta. For example, delta 0.5,
            // curvature 1 and remaining 100 give expTerm 0.291 and step exp(0.01).
            expTerm = double(delta) / (std::exp(double(curvature)) - 1.0);
            step = std::exp(double(curvature) / remaining);
            expBase = startLevel - expTerm;
        } else {
            // Near-zero curvature would make exp(curvature) - 1 almost zero and expTerm huge, so
            // such segments run linear instead.
            shape = kCurveShapeLinear;
            step = double(delta) / remaining;
        }
    } else if (shape == kCurveShapeLinear) {
        linear();
    } else if (shape == kCurveShapeStepped) {
        if (time < kMinSteppedTime)
            shape = kCurveShapeLinear;
        linear();
    }
    // Any other shape holds its start level for its time.
}

bool CurveSegment::start(double& level, double quantaPerSecond, bool align) {
    target = std::clamp(target, -1.0f, 1.0f);
    // The scaled time is signed: a target above the level makes it negative, and the check below
    // turns that, or NaN, into zero.
    if (distanceTimed)
        time *= float(level - target);
    if (!(time > 0.0f))
        time = 0.0f;
    remaining = saturateCast<uint32_t>(quantaPerSecond * time + 0.5);
    // Rounds to the nearest multiple of 4: 5 becomes 4 and 6 becomes 8, while 1 becomes 0, which
    // finishes the segment at once.
    if (align)
        remaining = (remaining + 2) & ~3u;
    if (remaining == 0) {
        level = target;
        return false;
    }
    delta = float(double(target) - level);
    setup(level);
    return true;
}

bool CurveSegment::render(float* out, uint32_t count, double& level) {
    // Each sample is the level before its step, so out[0] is the start level; remaining is not
    // counted down here.
    for (uint32_t k = 0; k < count; ++k) {
        switch (shape) {
        case kCurveShapeLinear:
            out[k] = float(level);
            level += step;
            break;
        case kCurveShapeStepped:
            // Quantises to the sixteen levels 0, 1/15 through 1: 0.5 gives round(7.5) / 15 =
            // 0.533.
            out[k] = float(std::round(level * 15.0) / 15.0);
            level += step;
            break;
        case kCurveShapeExp:
        case 0:
        case 1:
        case 2:
            out[k] = float(expBase + expTerm);
            expTerm *= step;
            level = expBase + expTerm;
            break;
        default:
            out[k] = float(level);
            break;
        }
    }
    return !(stopAtSilence && std::fabs(level) < kSilence);
}

// Only linear and exponential segments move here; shapes 0-2 get the exponential
// setup but hold when a voice advances them.
bool CurveSegment::advance(uint32_t count, double& level) {
    if (shape == kCurveShapeLinear) {
        level += step * count;
    } else if (shape == kCurveShapeExp) {
        expTerm *= std::pow(step, double(count));
        level = expBase + expTerm;
    }
    // Stops at zero rather than wrapping when count exceeds what is left.
    remaining = count < remaining ? remaining - count : 0;
    return !(stopAtSilence && std::fabs(level) < kSilence);
}

bool CurveSegment::advanceBy(uint32_t quanta, double& level) {
    advance(std::min(quanta, remaining), level);
    // The level is kept within 0..1 after every advance.
    level = std::clamp(level, 0.0, 1.0);
    return remaining > 0;
}

// ---- CurveActionVoice ------------------------------------------------------

CurveActionVoice::CurveActionVoice(uint8_t kind) : ModActionVoice(kind) {}

void CurveActionVoice::setValueFromLevel() {
    // Level 0.75 gives 0.5 on a bipolar voice; level 0 gives -1, the value restart also uses for
    // an empty block.
    value = rangeKind == kRangeBipolar ? float(2.0 * (level - 0.5)) : float(level);
}

void CurveActionVoice::applyListeners() { notifyApply(false); }

// Leaves segment and level alone; only the point index and carry start over.
void CurveActionVoice::reset() {
    position = 0;
    carry = 0.0f;
}

void CurveActionVoice::restart() {
    const void* block = currentBlock();
    delay = currentSettings().delay;
    position = 0;
    if (curvePointCount(block) == 0) {
        level = 0.0;
        value = rangeKind == kRangeBipolar ? -1.0f : 0.0f;
    } else {
        // Point 0 with nothing left to run: the first tick moves on to point 1.
        segment = CurveSegment{};
        segment.load(curvePoint(block, 0));
        level = segment.target;
        setValueFromLevel();
    }
    notifyApply(true);
}

void CurveActionVoice::jumpTo(uint64_t step) {
    // The segment already running goes on; the new position is read when nextSegment loads the
    // next point.
    position = step;
    carry = 0.0f;
    notifyApply(false);
}

int64_t CurveActionVoice::tick(double quantaPerSecond) {
    applyListeners(); // the value of the interval that ends now
    if (delay > 0) {
        --delay;
        // Each delayed tick lasts one full step duration.
        return saturateCast<int64_t>(double(currentStepDuration()) * quantaPerSecond);
    }
    // At 1000 quanta per second e starts at 4.1667, so n is 4 and 0.1667 carries over. Over
    // several ticks the returned counts average quantaPerSecond / 240.
    double e = carry + quantaPerSecond / kIntervalsPerSecond;
    int64_t n = std::max<int64_t>(saturateCast<int32_t>(e + 0.5), 0);
    carry = float(e - double(n));

    // A finished segment gets no motion this tick; the next point is loaded and moves the level
    // from the next tick.
    if (segment.remaining == 0) {
        setValueFromLevel();
        nextSegment(quantaPerSecond);
        return n;
    }
    uint32_t before = segment.remaining;
    bool goesOn = segment.advanceBy(n > int64_t(before) ? before : uint32_t(n), level);
    setValueFromLevel();
    if (goesOn)
        return n;
    nextSegment(quantaPerSecond);
    // When the segment ends inside the interval, the return is the part past its end: n = 4 with 3
    // quanta left returns 1.
    return n - int64_t(before);
}

void CurveActionVoice::nextSegment(double quantaPerSecond) {
    const ModVoiceSettings s = currentSettings();
    auto wrapped = [&](uint64_t p) { return p > s.loopOut ? s.loopIn : p; };
    // Mode 1 wraps from loopOut to loopIn while the gate is held. On the first call after release
    // it jumps past loopOut, and later calls step on. Mode 2 always wraps, and other modes keep
    // the position.
    switch (s.loopMode) {
    case 0:
        ++position;
        break;
    case 1:
        if (gate)
            position = wrapped(position + 1);
        else if (!previousGate)
            ++position;
        else
            position = s.loopOut + 1;
        break;
    case 2:
        position = wrapped(position + 1);
        break;
    default:
        break;
    }
    // Stored after the choice, so a release is seen by exactly one call.
    previousGate = gate;

    const void* block = currentBlock();
    uint32_t count = curvePointCount(block);
    if (count == 0)
        return;
    // Past the last point the voice reloads the last point each time.
    if (position >= count)
        position = count - 1;
    CurvePoint p = curvePoint(block, uint32_t(position));
    // A step duration of 0.125 seconds and a point time of 0.24 give t = 0.125 / 0.12 * 0.24 =
    // 0.25 seconds.
    double t = (double(currentStepDuration()) / kPointTimeUnit) * double(p.time);
    segment.load(float(t), std::clamp(p.level, -1.0f, 1.0f), p.curvature, p.shape);
    segment.delta = float(double(segment.target) - level);
    segment.remaining = saturateCast<uint32_t>(std::max(t, 0.0) * quantaPerSecond + 0.5);
    // setup divides by remaining, so a zero-length point skips it, and the next tick finds
    // remaining 0 and moves on again.
    if (segment.remaining == 0)
        return;
    segment.setup(level);
}

// ---- StepActionVoice -------------------------------------------------------

StepActionVoice::StepActionVoice() : ModActionVoice(kRangeRanged) {}

float StepActionVoice::getRangeMin() { return float(stepMinimum(currentBlock())); }

float StepActionVoice::getRangeMax() { return float(stepMaximum(currentBlock())); }

void StepActionVoice::reset() {
    const ModVoiceSettings s = currentSettings();
    carry = 0.0f;
    stepCounter = 0;
    // Each frame starts at frameLength * frame, for example 32 * 2 = 64.
    position = s.frameLength * s.frame;
}

void StepActionVoice::restart() {
    const ModVoiceSettings s = currentSettings();
    delay = s.delay;
    value = 0.0f;
    stepCounter = 0;
    position = s.frameLength * s.frame;
    // With increment 0.25 the output is scaled by 0.25, 0.5 and 0.75, then plays unscaled once the
    // gain reaches 1.
    rampGain = s.rampIncrement;
    notifyApply(true);
}

void StepActionVoice::output() {
    float v = float(stepValue(currentBlock(), position));
    value = v;
    // The gain grows only once the delay has run out.
    if (rampGain < 1.0f) {
        value = v * rampGain;
        if (delay <= 0)
            rampGain += currentSettings().rampIncrement;
    }
    notifyApply(false);
}

void StepActionVoice::advanceStep() {
    // Delayed steps keep the position but still record the gate.
    if (delay > 0) {
        --delay;
        previousGate = gate;
        return;
    }
    const ModVoiceSettings s = currentSettings();
    const uint64_t base = s.frameLength * s.frame;
    // The mask works only when frameLength is a power of two; position & mask is then the step
    // within the frame.
    const uint64_t mask = s.frameLength - 1;
    // Play-once stops at the frame's last step: with base 64 and length 32, position 95 stays 95.
    auto playOnce = [&] { position = std::min(base + mask, base + (position & mask) + 1); };
    auto loop = [&] {
        uint64_t p = base + (position & mask);
        position = p + 1 > base + s.loopOut ? base + s.loopIn : p + 1;
    };
    switch (s.loopMode) {
    case 0:
        playOnce();
        break;
    // On the first step after release in mode 1, the position leaves the loop at the step after
    // loopOut.
    case 1:
        if (gate)
            loop();
        else if (!previousGate)
            playOnce();
        else
            position = base + s.loopOut + 1;
        break;
    case 2:
        loop();
        break;
    default:
        break;
    }
    previousGate = gate;
}

void StepActionVoice::jumpTo(uint64_t step) {
    const ModVoiceSettings s = currentSettings();
    carry = 0.0f;
    stepCounter = 0;
    position = step + s.frameLength * s.frame;
    // The value at the target step is output at once and the position moves on, so the next tick
    // outputs the following step.
    output();
    advanceStep();
}

int64_t StepActionVoice::tick(double quantaPerSecond) {
    output();
    advanceStep();
    const float swing = currentSettings().swing;
    double d = double(currentStepDuration()) * quantaPerSecond;
    // Swing makes steps with an odd counter longer and those with an even counter shorter: 100
    // quanta with swing 0.2 give 80, then 120.
    double e;
    if (swing == 0.0f)
        e = carry + d;
    else
        e = carry + d * ((stepCounter & 1) ? 1.0 + swing : 1.0 - swing);
    ++stepCounter;
    int64_t n = saturateCast<int32_t>(e + 0.5);
    carry = float(e - double(n));
    // At least 1, so the timer is never rescheduled with zero quanta.
    return std::max<int64_t>(n, 1);
}

} // namespace VSQ
