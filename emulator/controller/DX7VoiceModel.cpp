/*
 * Per-voice arithmetic: the operator's key-on attenuation from keyboard scaling and velocity, LFO
 * stepping and waveform shaping, controller routes summed into amplitude and pitch modulation,
 * layer and MPE pitch bend, the pitch envelope, and portamento with glissando. All lookups go
 * through the shared tables from dx7Tables(), and every patch value that indexes one is clamped
 * first. State lives only in the LfoState and VoiceSlot the caller passes. lfoNoteOn restarts the
 * delay and phase, and lfoStep advances them. amplitudeModulation and pitchModulation then read
 * the output and delayRamp that lfoStep left.
 */
#include "controller/DX7VoiceModel.h"

#include "controller/DX7Tables.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps a patch value inside the 0-99 index range of the tables.
int clamp99(int v) { return std::clamp(v, 0, 99); }

const uint8_t* scalingCurve(const DX7Tables& t, int code)
{
    // Only two bits count. Codes 0 and 3 (the linear curves) share linCurve, and codes 1 and 2
    // share expCurve.
    code &= 3;
    return (code == 0 || code == 3) ? t.linCurve.data() : t.expCurve.data();
}

// Output level with keyboard scaling applied (0-127 attenuation) for key group g.
int scaledLevel(const OperatorScaling& op, int g)
{
    const DX7Tables& t = dx7Tables();
    // The break point plus its offset is clamped to 0-127 before indexing keyGroup, and the entry
    // shifted right by 2 is the break group b that g is compared with.
    int b = t.keyGroup[std::clamp(op.breakPoint + op.breakPointOffset, 0, 127)] >> 2;
    int s;
    int code;
    if (g < b) {
        // The distance from the break group is capped at 35, so the curve index stays in 0-35. For
        // example g = 10 and b = 15 reads entry 5 of the left curve.
        int n = std::min(b - g, 35);
        code = op.leftCurve & 3;
        s = std::min(127, (scale99(clamp99(op.leftDepth)) * scalingCurve(t, code)[n]) >> 8);
    } else {
        int n = std::min(g - b, 35);
        code = op.rightCurve & 3;
        s = std::min(127, (scale99(clamp99(op.rightDepth)) * scalingCurve(t, code)[n]) >> 8);
    }
    int a = t.levelAtten[clamp99(op.outputLevel)];
    // Codes 2 and 3 take the scaling off the attenuation, floored at 0, which makes the operator
    // louder. Codes 0 and 1 add it, capped at 127.
    return code >= 2 ? std::max(0, a - s) : std::min(127, a + s);
}

// Reads the low 8 bits as two's complement: 200 gives -56 and 127 stays 127.
int signedByte(int x)
{
    x &= 0xFF;
    return x >= 128 ? x - 256 : x;
}

} // namespace

int keyOnLevel(const OperatorScaling& op, int pitch, int velocityCode)
{
    // Pitch is in 1/4096 octave, so pitch >> 10 counts quarter octaves. Key 60 at 20136 gives 19,
    // and the +1 makes key group 20.
    int a = scaledLevel(op, (pitch >> 10) + 1);
    if (op.muted)
        return 255;
    const DX7Tables& t = dx7Tables();
    int vs = std::clamp(op.velocitySens, 0, 7);
    // With sensitivity 0 this is a fixed 15 and velocity has no effect. Higher sensitivity lowers
    // the base by 2 per step and adds a share of the curve entry chosen by bits 2-6 of the
    // velocity code.
    int r = (15 - 2 * vs) + ((t.velSensCurve[(velocityCode >> 2) & 31] * vs) >> 3);
    r = std::min(r, 255);
    // The scaled level is doubled onto the 0-255 register scale, and the sum saturates at silent.
    r = std::min(255, r + 2 * a);
    // The result never goes below 4.
    return std::max(r, 4);
}

int keyLevelNoVelocity(const OperatorScaling& op, int keyGroup)
{
    if (op.muted)
        return 255;
    // Gives 0-254 from the 0-127 scaled level, while a muted operator gives 255.
    return 2 * scaledLevel(op, keyGroup);
}

void lfoStep(LfoState& lfo)
{
    const DX7Tables& t = dx7Tables();
    // Speed 0 keeps the base increment of 11 instead of reading the table.
    int increment = 11;
    if (lfo.speed != 0) {
        int s = scale99(clamp99(lfo.speed));
        // Above 160 the multiplier grows with speed: s = 200 gives ((40 >> 2) + 11) = 21, so the
        // increment is 4200.
        increment = s < 160 ? s * 11 : s * (((s - 160) >> 2) + 11);
    }
    increment &= 0xFFFF;

    int u = 99 - clamp99(lfo.delay);
    // u = 99 - delay, so a short delay gives a large d. Delay 0 gives u = 99, and (3*512 + 8192)
    // >> 1 = 4864. Delay 99 gives u = 0 and 8192 >> 7 = 64.
    int d = ((u & 15) * 512 + 8192) >> (7 - (u >> 4));
    lfo.delayCounter += d;
    // Once the counter passes 65535 it sticks there, and every later step raises delayRamp by d >>
    // 8 (at least 1) up to 255. That fades the LFO depth in after the delay.
    if (lfo.delayCounter > 65535) {
        lfo.delayRamp = std::min(255, lfo.delayRamp + std::max(1, d >> 8));
        lfo.delayCounter = 65535;
    }

    unsigned oldPhase = lfo.phase;
    unsigned phase = (oldPhase + static_cast<unsigned>(increment)) & 0xFFFF;
    // Measuring both phases relative to 0x8000 detects a step that wraps past 0x8000. Old 0x7FF0
    // plus 0x20 gives relative values 0xFFF0 then 0x0010, so crossed is true. This happens at most
    // once per cycle.
    bool crossed = ((phase - 0x8000) & 0xFFFF) < ((oldPhase - 0x8000) & 0xFFFF);
    lfo.phase = static_cast<uint16_t>(phase);

    switch (lfo.wave) {
    case 0: { // triangle
        // phase >> 7 spans 0-511. Flipping the upper half gives 0..255 rising then 255..0 falling,
        // which is shifted to -128..127.
        unsigned tri = phase >> 7;
        if (phase & 0x8000)
            tri ^= 0x1FF;
        lfo.output = static_cast<int>(tri) - 128;
        break;
    }
    case 1: // saw down
        // The inverted high byte read as signed falls as phase rises.
        lfo.output = signedByte(static_cast<int>(~(phase >> 8)));
        break;
    case 2: // saw up
        lfo.output = signedByte(static_cast<int>(phase >> 8));
        break;
    case 3: // square
        lfo.output = (phase & 0x8000) ? -128 : 127;
        break;
    case 4: { // sine
        // A 64-entry quarter-wave table. Bit 14 mirrors the index for the second and fourth
        // quarters, and bit 15 negates with -s-1, so 0 becomes -1.
        unsigned i = (phase >> 8) & 63;
        if (phase & 0x4000)
            i ^= 63;
        int s = t.lfoSine[i];
        lfo.output = (phase & 0x8000) ? -s - 1 : s;
        break;
    }
    default: // sample and hold
        // A new value is taken only when the phase crossed 0x8000. The 8-bit recurrence takes seed
        // 17 to 17*179 + 17 = 3060, which is 244 mod 256, giving output -12.
        if (crossed) {
            lfo.seed = static_cast<uint8_t>(lfo.seed * 179 + 17);
            lfo.output = signedByte(lfo.seed);
        }
        break;
    }
}

void lfoNoteOn(LfoState& lfo)
{
    // With zero delay the ramp is left as it is, so a new note does not fade the depth in again.
    if (lfo.delay != 0) {
        lfo.delayCounter = 0;
        lfo.delayRamp = 0;
    }
    // Setting the phase to 0x7FFF means the next lfoStep crosses 0x8000, so sample and hold takes
    // a fresh value on that step.
    if (lfo.keySync)
        lfo.phase = 0x7FFF;
}

ControllerSums controllerSums(const LfoState& lfo, const uint8_t* controllers)
{
    int biasMax = 0;
    int amp = 0;
    int biasSum = 0;
    for (const auto& [index, route] : lfo.routes) {
        // The route key is masked to a byte so it always indexes the 256-byte controller array.
        int value = controllers[index & 0xFF];
        if (route.ampDepth > 0)
            amp += (value * 2 * scale99(clamp99(route.ampDepth))) >> 8;
        if (route.egBiasDepth > 0) {
            int depth = scale99(clamp99(route.egBiasDepth));
            biasMax += depth;
            // Each term is value * 2 * scaled depth >> 8. For value 127 and a scaled depth of 200
            // that is 198.
            biasSum += (value * 2 * depth) >> 8;
        }
    }
    ControllerSums sums;
    biasMax = std::min(255, biasMax);
    sums.amp = std::min(255, amp);
    // Because biasSum >= 0 and biasMax <= 255, this equals max(0, biasMax - biasSum). The bias is
    // full with controllers at 0 and shrinks as they rise: biasMax 200 and biasSum 198 leave 2.
    sums.bias = 255 - std::min(255, biasSum + 255 - biasMax);
    return sums;
}

int amplitudeModulation(const LfoState& lfo, const uint8_t* controllers)
{
    ControllerSums sums = controllerSums(lfo, controllers);
    // The LFO's own depth counts only as far as delayRamp has faded in.
    int a = std::min(255, sums.amp + ((scale99(clamp99(lfo.ampDepth)) * lfo.delayRamp) >> 8));
    a = std::min(255, a + sums.bias);
    // 127 - output spans 0-255. Output 127 leaves u at the bias, and output -128 moves u nearly to
    // a. Since bias <= u <= a <= 255, the logAtten index stays in 0-255.
    int u = std::min(255, sums.bias + (((127 - lfo.output) * (a - sums.bias)) >> 8));
    return dx7Tables().logAtten[255 - u];
}

int pitchModulation(const LfoState& lfo, const uint8_t* controllers)
{
    int routed = 0;
    for (const auto& [index, route] : lfo.routes)
        if (route.pitchDepth > 0)
            routed += (controllers[index & 0xFF] * 2 * scale99(clamp99(route.pitchDepth))) >> 8;
    int total = std::min(255, routed + ((scale99(clamp99(lfo.pitchDepth)) * lfo.delayRamp) >> 8));
    // The pitch sensitivity is clamped to 0-7 and picks the scaling factor k applied to the LFO
    // output.
    int k = dx7Tables().pitchSensTable[std::clamp(lfo.pitchSens, 0, 7)];
    int o = lfo.output;
    if (o >= 0)
        return (total * ((o * k) >> 8)) >> 1;
    // For a negative output the magnitude is scaled as a positive number first, then negated.
    int m = (-(o * k)) >> 8;
    return m == 0 ? 0 : (-(m * total)) >> 1;
}

int pitchBend(int msb, int range, int step)
{
    const DX7Tables& t = dx7Tables();
    // The bend curve entry is mapped to a signed value b, centred on 64 entries.
    int b = t.bendCurve[msb & 127] * 2 - 128;
    if (step != 0) {
        // A negative b uses -b-1 as its magnitude, and the result is complemented back at the end.
        int m = t.bendStepTable[step & 15] * (b >= 0 ? b : -b - 1);
        if ((m >> 8) == 0)
            return 0;
        int result = 0;
        if (step > 0 && step < 13)
            result = (m >> 8) * std::min((step * 0x55556) >> 8, 16383);
        return b < 0 ? ~result : result;
    }
    // Range 12 maps b linearly by 128, and b = 126 is raised to 16383 rather than 16128.
    if (range == 12)
        return b == 126 ? 16383 : b * 128;
    int r = t.bendRangeTable[range & 15];
    if (b >= 0)
        return (b * 2 * r) >> 2;
    // ~x is -x-1, which matches the -b-1 magnitude used for negative b.
    return ~((r * (-b - 1) * 2) >> 2);
}

int mpeBend(int memberRange, int channelBend, int masterRange, int zoneMasterBend)
{
    // Both bends are centred on 8192, and each range is in 1/128 semitone.
    double sum = static_cast<double>(memberRange) * (channelBend - 8192) +
                 static_cast<double>(masterRange) * (zoneMasterBend - 8192);
    // range * offset / 768 converts the sum to 1/16384 octave. It is divided by 3072, rounded to
    // nearest, then multiplied by 4, so the result is a multiple of 4. Range 6144 (48 semitones)
    // at bend 16383 gives 16382 * 4 = 65528.
    return static_cast<int>(std::floor(sum / 3072.0 + 0.5)) * 4;
}

int pitchEnvelopeStart(const VoiceSlot& voice)
{
    // The voice starts from the fourth level, which is also the release target.
    return dx7Tables().pegLevelTable[clamp99(voice.pegLevel[3])] * 128;
}

void pitchEnvelopeStep(VoiceSlot& voice)
{
    // Stage 3 holds the sustain level. Stage 5 and anything below 0 are finished, and nothing
    // changes.
    if (voice.pegStage < 0 || voice.pegStage == 3 || voice.pegStage >= 5)
        return;
    const DX7Tables& t = dx7Tables();
    // Release (stage 4) heads for pegLevel[3], the same level pitchEnvelopeStart begins from.
    int i = std::min(voice.pegStage, 3);
    int target = t.pegLevelTable[clamp99(voice.pegLevel[i])] * 128;
    int step = t.pegRateTable[clamp99(voice.pegRate[i])];
    int value = voice.pegValue;
    // The value moves by at most one rate step toward the target. When the next step would
    // overshoot or the value already equals the target, it lands on the target and the stage
    // advances. Stage 2 advancing enters sustain, and stage 4 advancing finishes the envelope.
    if (value < target && value + step <= target) {
        voice.pegValue = value + step;
        return;
    }
    if (value > target && value - step >= target) {
        voice.pegValue = value - step;
        return;
    }
    voice.pegValue = target;
    ++voice.pegStage;
}

int portamentoStep(VoiceSlot& voice, int portaTime, bool glissando)
{
    // A longer portamento time reads a lower table index.
    int r = dx7Tables().portaRateTable[99 - clamp99(portaTime)];
    int target = voice.targetPitch;
    int current = voice.currentPitch;

    if (!glissando) {
        if (current < target) {
            // The step grows with the gap. An octave gap of 4096 gives ceil(4096/256) = 16, and 16
            // >> 2 = 4, so the step is 5r.
            current += r + r * (((target - current + 255) / 256) >> 2);
            if (current >= target)
                current = target;
        } else {
            // Falling uses gap >> 10 instead: a 4096 gap also gives 5r. An equal pitch lands here
            // and stays at the target.
            current -= r + r * ((current - target) >> 10);
            if (current <= target)
                current = target;
        }
        voice.currentPitch = current;
        return current;
    }

    bool rising = current < target;
    // In glissando the hidden pitch moves at 3r per step, while only the grid value is sounded.
    if (rising)
        current = std::min(target, current + 3 * r);
    else
        current = std::max(target, current - 3 * r);
    voice.currentPitch = current;

    int grid = voice.glissPitch;
    bool moved = false;
    int next = 0;
    // The grid moves at most one point per call, and only once the pitch is 340 past it.
    if (rising || current > grid) {
        if (current - grid >= 340) {
            next = grid + 341;
            moved = true;
        }
    } else if (grid - current >= 340) {
        next = grid - 340;
        moved = true;
    }
    if (moved) {
        // Three grid points in every 1024 (one octave quarter is skipped): 0, 340 and 680.
        int q = next >> 8;
        if ((q & 3) == 3)
            ++q;
        // Grid 0 steps to 341, giving q = 1 and pitch 340. From 680, 1021 gives q = 3, which
        // becomes 4, so the pitch is 1024.
        voice.glissPitch = 256 * q + 84 * (q & 3);
    }
    return voice.glissPitch;
}
