#include "chip/YM_EGS_OPS_EMU.h"

#include "chip/ChipTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace chip;

namespace {

// Host values arrive as floating point; out-of-range values saturate and NaN gives 0.
template <typename T>
T saturatingCast(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // 2^bits for unsigned, 2^(bits-1) for signed: the first value above the range.
    constexpr double hi = std::numeric_limits<T>::is_signed
                              ? -static_cast<double>(std::numeric_limits<T>::min())
                              : 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
    if (v <= lo)
        return std::numeric_limits<T>::min();
    if (v >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

constexpr int32_t kLevelTable[8] = {30, 877, 1426, 2605, 4806, 9467, 17600, 32648};

// Output converter: quantises a voice's 16-bit value by the converter mode.
struct Quantizer {
    bool ranges;          // modes 0 and 1: three ranges, the finest near zero
    uint32_t r3, r2, r1;  // half-widths of the ranges
    int32_t off3, off2, off1;
    int32_t mask;         // modes 2 and above: bits cleared

    Quantizer(uint64_t mode, int16_t offset)
    {
        ranges = mode < 2;
        const uint32_t scale = mode == 1 ? 4 : 1;
        r3 = 2048 * scale;
        r2 = 1024 * scale;
        r1 = 512 * scale;
        off3 = (offset & 0x3FFF) << 2;
        off2 = (offset & 0x7FFF) << 1;
        off1 = static_cast<uint16_t>(offset);
        mask = 0x7FFF >> ((17 - mode) & 31);
    }

    // Modes 0 and 1, without branches: the ranges nest, so the coarsest applicable
    // rule is selected last.
    int32_t byRanges(int32_t v) const
    {
        const uint32_t x = static_cast<uint16_t>(v);
        int32_t r = v;
        r = ((x + r1) & 0xFFFF) > 2 * r1 - 1 ? (v & ~1) + off1 : r;
        r = ((x + r2) & 0xFFFF) > 2 * r2 - 1 ? (v & ~3) - off2 : r;
        r = ((x + r3) & 0xFFFF) > 2 * r3 - 1 ? (v & ~7) + off3 : r;
        return static_cast<int16_t>(r);
    }
    int32_t byMask(int32_t v) const { return static_cast<int16_t>(v & ~mask); }
    int32_t operator()(int32_t v) const { return ranges ? byRanges(v) : byMask(v); }
};

// Gains of one voice's pass: local copies of the stored ramp.
struct GainRamp {
    int64_t gain[2], step[2], target[2];
    bool ramping;

    explicit GainRamp(const RenderState& r)
    {
        for (int k = 0; k < 2; ++k) {
            gain[k] = r.gain[k];
            step[k] = r.gainStep[k];
            target[k] = r.gainTarget[k];
        }
        ramping = step[0] != 0 || step[1] != 0;
    }

    // QUESTION: while one side is still ramping, a side that has reached its target
    // keeps adding its step and is clamped back to the target; whether it should
    // rather stand still is not confirmed. Both give the same gains, since a non-zero
    // step always heads for the target.
    void advance()
    {
        bool done = true;
        for (int k = 0; k < 2; ++k) {
            gain[k] += step[k];
            if ((step[k] > 0 && gain[k] > target[k]) || (step[k] < 0 && gain[k] < target[k]))
                gain[k] = target[k];
            done = done && gain[k] == target[k];
        }
        ramping = !done;
    }
};

// Adds one voice sample (main v, pan component u) to the output.
inline void emit(int32_t* left, int32_t* right, int shift, const Quantizer& quant, const GainRamp& g,
                 int32_t v, int32_t u)
{
    const int64_t q = quant(static_cast<int16_t>(v));
    const int64_t l = (g.gain[0] * (q - u) + 0x4000) >> 15;
    const int64_t r = (g.gain[1] * (q + u) + 0x4000) >> 15;
    *left = static_cast<int32_t>(static_cast<uint32_t>(*left) + (static_cast<uint32_t>(l) << shift));
    *right = static_cast<int32_t>(static_cast<uint32_t>(*right) + (static_cast<uint32_t>(r) << shift));
}

// The voice's output lags its computed carrier sum by one voice sample: sample i
// plays A[i - 1], sample 0 the carry of the previous pass. B is null when the pass
// has no pan component.
template <int Stride, int Shift>
void outputStage(int32_t* left, int32_t* right, int count, VoiceOutput carry, const int32_t* A, const int32_t* B,
                 const Quantizer& quant, GainRamp g)
{
    emit(left, right, Shift, quant, g, carry.main, carry.side);
    int i = 1;
    while (g.ramping && i < count) {
        g.advance();
        emit(left + i * Stride, right + i * Stride, Shift, quant, g, A[i - 1], B ? B[i - 1] : 0);
        ++i;
    }
    for (; i < count; ++i)
        emit(left + i * Stride, right + i * Stride, Shift, quant, g, A[i - 1], B ? B[i - 1] : 0);
}

// Samples 1..count-1 of a pass with steady gains of at most unity x 2 and no pan
// component: 32-bit products suffice (|v| <= 32768), and the loop vectorises.
template <int Stride, int Shift, bool Ranges>
void steadyOutput(int32_t* left, int32_t* right, int count, const int32_t* A, const Quantizer& quant, int32_t gainL,
                  int32_t gainR)
{
    for (int i = 1; i < count; ++i) {
        const int32_t v = Ranges ? quant.byRanges(static_cast<int16_t>(A[i - 1]))
                                 : quant.byMask(static_cast<int16_t>(A[i - 1]));
        const uint32_t l = static_cast<uint32_t>((gainL * v + 0x4000) >> 15);
        const uint32_t r = static_cast<uint32_t>((gainR * v + 0x4000) >> 15);
        left[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(left[i * Stride]) + (l << Shift));
        right[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(right[i * Stride]) + (r << Shift));
    }
}

// Samples 1..count-1 at unity gains (32768): (32768 x w + 0x4000) >> 15 is w itself.
template <int Stride, int Shift, bool Ranges, bool Side>
void unityOutput(int32_t* left, int32_t* right, int count, const int32_t* A, const int32_t* B, const Quantizer& quant)
{
    for (int i = 1; i < count; ++i) {
        const int32_t v = Ranges ? quant.byRanges(static_cast<int16_t>(A[i - 1]))
                                 : quant.byMask(static_cast<int16_t>(A[i - 1]));
        const int32_t u = Side ? B[i - 1] : 0;
        const auto l = static_cast<uint32_t>(v) - static_cast<uint32_t>(u);
        const auto r = static_cast<uint32_t>(v) + static_cast<uint32_t>(u);
        left[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(left[i * Stride]) + (l << Shift));
        right[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(right[i * Stride]) + (r << Shift));
    }
}

// The pan component of a pass without one.
const int32_t kZeroSide[kMaxPass] = {};

// Samples 1..count-1 of a pass with steady gains and a pan component.
template <int Stride, int Shift, bool Ranges>
void steadySideOutput(int32_t* left, int32_t* right, int count, const int32_t* A, const int32_t* B,
                      const Quantizer& quant, int64_t gainL, int64_t gainR)
{
    for (int i = 1; i < count; ++i) {
        const int64_t v = Ranges ? quant.byRanges(static_cast<int16_t>(A[i - 1]))
                                 : quant.byMask(static_cast<int16_t>(A[i - 1]));
        const int64_t u = B[i - 1];
        const auto l = static_cast<uint32_t>((gainL * (v - u) + 0x4000) >> 15);
        const auto r = static_cast<uint32_t>((gainR * (v + u) + 0x4000) >> 15);
        left[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(left[i * Stride]) + (l << Shift));
        right[i * Stride] = static_cast<int32_t>(static_cast<uint32_t>(right[i * Stride]) + (r << Shift));
    }
}

template <int Stride, int Shift>
void voiceOutput(int32_t* left, int32_t* right, int count, VoiceOutput carry, const int32_t* A, const int32_t* B,
                 bool side, const Quantizer& quant, const GainRamp& g)
{
    if (g.ramping) {
        outputStage<Stride, Shift>(left, right, count, carry, A, side ? B : nullptr, quant, g);
        return;
    }
    emit(left, right, Shift, quant, g, carry.main, carry.side);
    if (g.gain[0] == 32768 && g.gain[1] == 32768) {
        if (quant.ranges)
            side ? unityOutput<Stride, Shift, true, true>(left, right, count, A, B, quant)
                 : unityOutput<Stride, Shift, true, false>(left, right, count, A, B, quant);
        else
            side ? unityOutput<Stride, Shift, false, true>(left, right, count, A, B, quant)
                 : unityOutput<Stride, Shift, false, false>(left, right, count, A, B, quant);
        return;
    }
    auto wide = [&](const int32_t* sideBuffer) {
        if (quant.ranges)
            steadySideOutput<Stride, Shift, true>(left, right, count, A, sideBuffer, quant, g.gain[0], g.gain[1]);
        else
            steadySideOutput<Stride, Shift, false>(left, right, count, A, sideBuffer, quant, g.gain[0], g.gain[1]);
    };
    if (side) {
        wide(B);
        return;
    }
    if (g.gain[0] < 0 || g.gain[0] > 65536 || g.gain[1] < 0 || g.gain[1] > 65536) {
        wide(kZeroSide);  // gains beyond twice unity need 64-bit products
        return;
    }
    const auto gl = static_cast<int32_t>(g.gain[0]), gr = static_cast<int32_t>(g.gain[1]);
    if (quant.ranges)
        steadyOutput<Stride, Shift, true>(left, right, count, A, quant, gl, gr);
    else
        steadyOutput<Stride, Shift, false>(left, right, count, A, quant, gl, gr);
}

// Sixteen placeholder descriptors: the emulator's real parameters are addressed by
// number through setChipParam, and nothing reads these.
void describeParameters(std::vector<ParameterInfo>& parameters)
{
    ParameterInfo future;
    future.type = ParameterInfo::Stepped;
    future.min = 0.0f;
    future.max = 99.0f;
    future.defaultValue = 0.0f;
    future.factor = 1.0f;
    parameters.resize(16);
    for (ParameterInfo& p : parameters) {
        p = future;
        p.setName("Future");
    }
}

} // namespace

YM_EGS_OPS_EMU::YM_EGS_OPS_EMU()
{
    std::memset(&render, 0, sizeof(render));
    egsReset(egs);
    opsInit(ops);
    render.levelByte = 127;
    render.dacMode = 0;
    render.dacOffset = 0;
    render.volume = 1.0f;
    render.pan = 0.5f;
    render.level = 1.0f;
    render.levelMode = 0;
    for (int k = 0; k < 2; ++k) {
        render.gainTarget[k] = 32768;
        render.gain[k] = 32768;
        render.gainStep[k] = 0;
    }
    render.mixIntoOutput = false;
    render.interleaved = true;

    chipTables();  // build the shared tables before the first render

    std::strncpy(m_info.name, "YM2129_YM2128", sizeof(m_info.name) - 1);
    std::strncpy(m_info.shortName, "EGSOPS", sizeof(m_info.shortName) - 1);
    m_info.infoTag = 1;
    m_info.outputScale[0] = 1.0f / 65536;
    m_info.outputScale[1] = 1.0f / 65536;
    m_info.outputCount = 2;
    m_info.clockDivider = 12;
    m_info.supportedRates = {589156.25, 9426500.0, 8200000.0};
    describeParameters(m_info.parameters);
}

bool YM_EGS_OPS_EMU::resetChip(uint64_t, uint64_t, uint64_t)
{
    egsReset(egs);
    opsReset(ops);
    render.sampleCounter = 0;
    render.interleavePos = 0;
    std::memset(render.leftoverL, 0, sizeof(render.leftoverL));
    std::memset(render.leftoverR, 0, sizeof(render.leftoverR));
    render.levelByte = 127;
    return true;
}

void YM_EGS_OPS_EMU::writeRegister(uint16_t address, uint8_t data, uint64_t chip)
{
    if (chip == 0)
        egsWriteRegister(egs, address, data);
    else if (chip == 1)
        opsWriteRegister(ops, address, data);
}

void YM_EGS_OPS_EMU::setChipParam(uint64_t id, float value)
{
    switch (id) {
    case ChipParam::kDacMode: render.dacMode = saturatingCast<uint64_t>(value); break;
    // QUESTION: offsets beyond 16 bits keep their low 16 bits (wrap) rather than
    // saturate; the controller only sends small offsets.
    case ChipParam::kDacOffset: render.dacOffset = static_cast<int16_t>(saturatingCast<int64_t>(value)); break;
    case ChipParam::kLevelMode:
        render.levelMode = saturatingCast<int32_t>(value);
        updateOutputLevel(render.levelByte);
        break;
    case ChipParam::kOutputLevel:
        render.levelByte = static_cast<uint8_t>(saturatingCast<uint64_t>(value));
        updateOutputLevel(render.levelByte);
        break;
    case ChipParam::kExtensions: opsSetExtensions(ops, saturatingCast<int32_t>(value) != 0); break;
    case ChipParam::kVolume:
        render.volume = value;
        updateGains();
        break;
    case ChipParam::kPan:
        render.pan = value;
        updateGains();
        break;
    case ChipParam::kSummedOutput: render.interleaved = saturatingCast<int32_t>(value) == 0; break;
    default: break;
    }
}

void YM_EGS_OPS_EMU::updateOutputLevel(uint8_t byte)
{
    float level;
    switch (render.levelMode) {
    case 0: level = 1.0f; break;
    case 1: level = static_cast<float>(kLevelTable[(byte >> 4) & 7] / 32648.0); break;
    case 2: {
        const float f = ((byte >> 2) & 31) / 31.0f;
        level = f * f;
        break;
    }
    case 3: {
        const float f = byte / 127.0f;
        level = f * f;
        break;
    }
    default: return;
    }
    if (level != render.level) {
        render.level = level;
        updateGains();
    }
}

void YM_EGS_OPS_EMU::updateGains()
{
    const float twoVolume = 2.0f * render.volume;
    const float l = std::floor(render.level * ((1.0f - render.pan) * twoVolume) * 32768.0f + 0.5f);
    const float r = std::floor(render.level * (twoVolume * render.pan) * 32768.0f + 0.5f);
    const int32_t target[2] = {saturatingCast<int32_t>(l), saturatingCast<int32_t>(r)};

    bool reaim = target[0] != render.gainTarget[0] || target[1] != render.gainTarget[1];
    for (int k = 0; k < 2; ++k) {
        const int32_t g = render.gain[k], s = render.gainStep[k], t = target[k];
        if ((g < t && s <= 0) || (g > t && s >= 0) || (g == t && s != 0))
            reaim = true;
    }
    for (int k = 0; k < 2; ++k)
        render.gainTarget[k] = target[k];
    if (!reaim)
        return;
    // Every ramp reaches its target within 256 voice samples.
    for (int k = 0; k < 2; ++k) {
        const int64_t diff = static_cast<int64_t>(target[k]) - render.gain[k];
        const int64_t mag = ((diff < 0 ? -diff : diff) + 255) >> 8;
        render.gainStep[k] = static_cast<int32_t>(diff < 0 ? -mag : mag);
    }
}

void YM_EGS_OPS_EMU::randomizeState()
{
    randomizeEgs(egs);
    randomizeOps(ops);
}

void YM_EGS_OPS_EMU::renderPass(int32_t* left, int32_t* right, bool interleavedLayout, int count)
{
    opsNoiseStep(ops, count, render.noise);
    // Each voice's output lags its carrier sum by one sample: read the carries first.
    VoiceOutput carry[kVoices];
    for (int v = 0; v < kVoices; ++v)
        carry[v] = readVoiceOutput(ops, v);
    // Envelopes and operator plans of all voices, then the feedback operators side by
    // side, then each voice's remaining operators and output.
    for (int v = 0; v < kVoices; ++v) {
        EgsVoiceOutput env;
        stepEgsVoice(egs, v, count, render.sampleCounter, render.egLevels[v], env);
        planOpsVoice(ops, v, count, env, render.egLevels[v], render.plans[v]);
    }
    renderFeedbackOps(ops, render.plans, count, render.noise, render.feedbackOut);

    const Quantizer quant(render.dacMode, render.dacOffset);
    const GainRamp gains(render);
    for (int v = 0; v < kVoices; ++v) {
        const VoiceMix mix = renderOpsVoice(ops, v, count, render.plans[v], render.feedbackOut[v], render.noise);
        // A silent pass leaves A and B at zero: only the carried sample can sound.
        const int n = mix.audible ? count : 1;
        if (interleavedLayout)
            voiceOutput<16, 4>(left + kVoiceOrder[v], right + kVoiceOrder[v], n, carry[v], ops.A, ops.B, mix.side,
                               quant, gains);
        else
            voiceOutput<1, 0>(left, right, n, carry[v], ops.A, ops.B, mix.side, quant, gains);
    }
    endPass(count);
}

void YM_EGS_OPS_EMU::endPass(int count)
{
    render.sampleCounter = static_cast<uint16_t>(render.sampleCounter + count);
    render.frameCounter += count;
    for (int k = 0; k < 2; ++k) {
        const int64_t step = render.gainStep[k];
        const int64_t target = render.gainTarget[k];
        const int64_t gain = render.gain[k] + step * count;
        if ((step > 0 && gain > target) || (step < 0 && gain < target)) {
            render.gain[k] = static_cast<int32_t>(target);
            render.gainStep[k] = 0;
        } else {
            render.gain[k] = static_cast<int32_t>(gain);
        }
    }
}

int YM_EGS_OPS_EMU::renderBlock(int32_t** buffers, uint64_t frames)
{
    int32_t* left = buffers[0];
    int32_t* right = buffers[1];
    if (!render.mixIntoOutput) {
        std::memset(left, 0, sizeof(int32_t) * frames);
        std::memset(right, 0, sizeof(int32_t) * frames);
    }
    if (render.interleaved) {
        renderInterleaved(left, right, frames);
        return 0;
    }
    while (frames > 0) {
        const int n = static_cast<int>(std::min<uint64_t>(frames, kMaxPass));
        renderPass(left, right, false, n);
        left += n;
        right += n;
        frames -= static_cast<uint64_t>(n);
    }
    return 0;
}

void YM_EGS_OPS_EMU::renderInterleaved(int32_t* left, int32_t* right, uint64_t frames)
{
    auto addFrame = [](int32_t& out, int32_t v) {
        out = static_cast<int32_t>(static_cast<uint32_t>(out) + static_cast<uint32_t>(v));
    };
    // The rest of a group that an earlier block ended inside.
    if (render.interleavePos != 0 && render.interleavePos != 16) {
        int k = render.interleavePos;
        for (; k < 16 && frames > 0; ++k, --frames) {
            addFrame(*left++, render.leftoverL[k]);
            addFrame(*right++, render.leftoverR[k]);
        }
        if (k < 16) {
            render.interleavePos = static_cast<uint8_t>(k);
            return;
        }
        render.interleavePos = 0;
    }
    while (frames >= 16) {
        const int g = static_cast<int>(std::min<uint64_t>(frames / 16, kMaxPass));
        renderPass(left, right, true, g);
        left += 16 * g;
        right += 16 * g;
        frames -= 16 * static_cast<uint64_t>(g);
    }
    if (frames > 0) {
        std::memset(render.leftoverL, 0, sizeof(render.leftoverL));
        std::memset(render.leftoverR, 0, sizeof(render.leftoverR));
        renderPass(render.leftoverL, render.leftoverR, true, 1);
        const int r = static_cast<int>(frames);
        for (int k = 0; k < r; ++k) {
            addFrame(left[k], render.leftoverL[k]);
            addFrame(right[k], render.leftoverR[k]);
        }
        render.interleavePos = static_cast<uint8_t>(r);
    } else {
        render.interleavePos = 0;
    }
}
