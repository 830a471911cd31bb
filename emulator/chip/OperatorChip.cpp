#include "chip/OperatorChip.h"

#include "chip/ChipTables.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace chip {
namespace {

// Waveform register value -> waveform table index. Tables 2 and 3 are never selected.
constexpr uint8_t kWaveformMap[38] = {0,  8,  14, 15, 1,  9,  20, 36, 4,  10, 21, 29, 5,  11, 30, 31, 32, 33, 34,
                                      35, 16, 17, 18, 19, 23, 13, 37, 7,  26, 27, 28, 6,  12, 24, 25, 22, 0,  0};

// Input codes: 0 none, 1 M, 2 A, 3 C corrected (+1 when negative), 4 C, 5 feedback.
// Output codes: 1 M only, 2 write A, 3 add to A.
struct OpRoute {
    uint8_t carrier, input, output;
};
struct AlgorithmEntry {
    int32_t carrierAttenuation;  // added to every carrier's attenuation (by number of carriers)
    OpRoute ops[kOps];
};

// clang-format off
constexpr AlgorithmEntry kAlgorithmTable[32] = {
    {256, {{0,5,1},{0,1,1},{0,1,1},{1,1,2},{0,0,1},{1,1,3}}},
    {256, {{0,0,1},{0,1,1},{0,1,1},{1,1,2},{0,5,1},{1,1,3}}},
    {256, {{0,5,1},{0,1,1},{1,1,2},{0,0,1},{0,1,1},{1,1,3}}},
    {256, {{0,5,1},{0,1,1},{1,1,2},{0,0,1},{0,1,1},{1,1,3}}},  // ops 0-2 form a feedback chain
    {416, {{0,5,1},{1,1,2},{0,0,1},{1,1,3},{0,0,1},{1,1,3}}},
    {416, {{0,5,1},{1,1,2},{0,0,1},{1,1,3},{0,0,1},{1,1,3}}},  // ops 0-1 form a feedback chain
    {256, {{0,5,1},{0,1,2},{0,0,3},{1,2,2},{0,0,1},{1,1,3}}},
    {256, {{0,0,1},{0,1,2},{0,5,3},{1,2,2},{0,0,1},{1,1,3}}},
    {256, {{0,0,1},{0,1,2},{0,0,3},{1,2,2},{0,5,1},{1,1,3}}},
    {256, {{0,0,2},{0,0,3},{1,2,2},{0,5,1},{0,1,1},{1,1,3}}},
    {256, {{0,5,2},{0,0,3},{1,2,2},{0,0,1},{0,1,1},{1,1,3}}},
    {256, {{0,0,2},{0,0,3},{0,0,3},{1,2,2},{0,5,1},{1,1,3}}},
    {256, {{0,5,2},{0,0,3},{0,0,3},{1,2,2},{0,0,1},{1,1,3}}},
    {256, {{0,5,2},{0,0,3},{0,2,1},{1,1,2},{0,0,1},{1,1,3}}},
    {256, {{0,0,2},{0,0,3},{0,2,1},{1,1,2},{0,5,1},{1,1,3}}},
    {0,   {{0,5,1},{0,1,2},{0,0,1},{0,1,3},{0,0,3},{1,2,2}}},
    {0,   {{0,0,1},{0,1,2},{0,0,1},{0,1,3},{0,5,3},{1,2,2}}},
    {0,   {{0,0,1},{0,1,1},{0,1,2},{0,5,3},{0,0,3},{1,2,2}}},
    {416, {{0,5,1},{1,1,2},{1,4,3},{0,0,1},{0,1,1},{1,1,3}}},
    {416, {{0,0,2},{0,0,3},{1,2,2},{0,5,1},{1,1,3},{1,4,3}}},
    {512, {{0,0,2},{1,1,2},{1,3,3},{0,5,1},{1,1,3},{1,4,3}}},  // op 0 is also copied to C
    {512, {{0,5,1},{1,1,2},{1,4,3},{1,4,3},{0,0,1},{1,1,3}}},
    {512, {{0,5,1},{1,1,2},{1,4,3},{0,0,1},{1,1,3},{1,0,3}}},
    {608, {{0,5,1},{1,1,2},{1,4,3},{1,4,3},{1,0,3},{1,0,3}}},
    {608, {{0,5,1},{1,1,2},{1,4,3},{1,0,3},{1,0,3},{1,0,3}}},
    {416, {{0,5,2},{0,0,3},{1,2,2},{0,0,1},{1,1,3},{1,0,3}}},
    {416, {{0,0,2},{0,0,3},{1,2,2},{0,5,1},{1,1,3},{1,0,3}}},
    {416, {{1,0,2},{0,5,1},{0,1,1},{1,1,3},{0,0,1},{1,1,3}}},
    {512, {{0,5,1},{1,1,2},{0,0,1},{1,1,3},{1,0,3},{1,0,3}}},
    {512, {{1,0,2},{0,5,1},{0,1,1},{1,1,3},{1,0,3},{1,0,3}}},
    {608, {{0,5,1},{1,1,2},{1,0,3},{1,0,3},{1,0,3},{1,0,3}}},
    {672, {{1,5,2},{1,0,3},{1,0,3},{1,0,3},{1,0,3},{1,0,3}}},
};
// clang-format on

// Per algorithm: does any operator read the second modulation bus raw (input 4)?
constexpr bool usesBusC(int alg)
{
    for (const auto& r : kAlgorithmTable[alg].ops)
        if (r.input == 4)
            return true;
    return false;
}

// Attenuation from which only the sign of a waveform entry survives (a >> 10 >= 14).
constexpr int kSignOnlyLevel = 3584;

inline int32_t twosComplement(int32_t y)
{
    return y + (y < 0 ? 1 : 0);
}

inline int32_t sideOf(int32_t sideGain, int32_t y)
{
    return (sideGain * y) >> 14;
}

enum class LevelKind { Buffer, Const, Sign };
enum class InKind { None, Bus, BusCorrected, Feedback };
enum class OutKind { M, WriteA, AddA, WriteAB, AddAB };

struct OpJob {
    uint32_t phase;
    uint32_t inc;
    const int16_t* levels;  // per-sample 4 x attenuation (Buffer)
    uint32_t level4;        // 4 x attenuation (Const)
    const uint16_t* wave;
    const int32_t* bus;     // modulation input (Bus, BusCorrected)
    int32_t* M;
    int32_t* A;
    int32_t* B;
    int32_t sideGain;
    int fbShift;            // 7 - feedback level (Feedback)
    int32_t fbNewest, fbOlder;
    int selfShift;          // self-feedback shift (Self)
    int32_t out1, out2;
    const uint16_t* noise;
    uint32_t noiseMask;     // noise word bit that doubles the step (Noise)
    int count;
};

// One operator over a pass, specialised on what varies per voice and operator.
template <LevelKind Lk, InKind In, OutKind Out, bool Noise, bool Self>
void opKernel(OpJob& j)
{
    const uint16_t* amplitude = chipTables().amplitude;
    const uint16_t* wave = j.wave;
    uint32_t phase = j.phase;
    const uint32_t inc = j.inc;
    int32_t fbN = j.fbNewest, fbO = j.fbOlder;
    int32_t o1 = j.out1, o2 = j.out2;
    int32_t* const M = j.M;
    int32_t* const A = j.A;
    int32_t* const B = j.B;
    const int count = j.count;
    for (int n = 0; n < count; ++n) {
        int32_t mod = 0;
        if constexpr (In == InKind::Bus) {
            mod = j.bus[n];
        } else if constexpr (In == InKind::BusCorrected) {
            mod = twosComplement(j.bus[n]);
        } else if constexpr (In == InKind::Feedback) {
            mod = ((fbN >> 2) + (fbO >> 2)) >> j.fbShift;
        }
        if constexpr (Self)
            mod += ((o1 >> 2) + (o2 >> 2)) >> j.selfShift;
        const uint32_t idx = ((phase >> 11) + static_cast<uint32_t>(mod)) & 0xFFFu;
        int32_t y;
        if constexpr (Lk == LevelKind::Sign) {
            y = static_cast<int16_t>(wave[idx]) >> 15;
        } else if constexpr (Lk == LevelKind::Const) {
            y = operatorValue(amplitude, wave[idx], j.level4);
        } else {
            y = operatorValue(amplitude, wave[idx], static_cast<uint16_t>(j.levels[n]));
        }
        if constexpr (Self) {
            o2 = o1;
            o1 = y;
        }
        if constexpr (In == InKind::Feedback) {
            fbO = fbN;
            fbN = static_cast<int16_t>(y);
        }
        M[n] = y;
        if constexpr (Out != OutKind::M) {
            const int32_t yp = twosComplement(y);
            if constexpr (Out == OutKind::WriteA || Out == OutKind::WriteAB)
                A[n] = yp;
            else
                A[n] += yp;
            if constexpr (Out == OutKind::WriteAB)
                B[n] = sideOf(j.sideGain, yp);
            else if constexpr (Out == OutKind::AddAB)
                B[n] += sideOf(j.sideGain, yp);
        }
        if constexpr (Noise)
            phase += (j.noise[n] & j.noiseMask) ? 2 * inc : 0;
        else
            phase += inc;
    }
    j.phase = phase;
    j.fbNewest = fbN;
    j.fbOlder = fbO;
    j.out1 = o1;
    j.out2 = o2;
}

using KernelFn = void (*)(OpJob&);

constexpr int kLevelKinds = 3, kInKinds = 4, kOutKinds = 5;
constexpr int kernelIndex(int lk, int in, int out, int noise, int self)
{
    return (((lk * kInKinds + in) * kOutKinds + out) * 2 + noise) * 2 + self;
}
constexpr int kKernelCount = kLevelKinds * kInKinds * kOutKinds * 4;

template <int I>
constexpr KernelFn kernelAt()
{
    constexpr int self = I % 2;
    constexpr int noise = (I / 2) % 2;
    constexpr int out = (I / 4) % kOutKinds;
    constexpr int in = (I / (4 * kOutKinds)) % kInKinds;
    constexpr int lk = I / (4 * kOutKinds * kInKinds);
    return &opKernel<static_cast<LevelKind>(lk), static_cast<InKind>(in), static_cast<OutKind>(out), noise != 0,
                     self != 0>;
}

template <std::size_t... I>
constexpr std::array<KernelFn, sizeof...(I)> makeKernels(std::index_sequence<I...>)
{
    return {kernelAt<static_cast<int>(I)>()...};
}

constexpr std::array<KernelFn, kKernelCount> kKernels = makeKernels(std::make_index_sequence<kKernelCount>{});

// Per-sample attenuations to the kernels' form: carrier attenuation added (16 bits),
// clamped to 4095, times 4.
void toLevel4(int16_t* levels, int count, int32_t D)
{
    for (int n = 0; n < count; ++n) {
        const int l = static_cast<uint16_t>(levels[n] + D);
        levels[n] = static_cast<int16_t>((l > 4095 ? 4095 : l) * 4);
    }
}

// Per-operator settings of one voice and pass.
struct OpSetup {
    int slot;
    bool carrier;
    int32_t staticLevel;  // effective (carrier attenuation added, clamped) or -1
    const int16_t* levels;
    const uint16_t* wave;
    uint32_t noiseMask;   // 0 = no noise
    int selfShift;        // -1 = no self-feedback
    int32_t sideGain;
    uint32_t inc;
};

// Feedback chain of algorithms 3 and 5: ops 0..n-1 computed together sample by sample;
// the last one is the carrier and feeds the feedback memory.
void renderChain(OpsState& s, int voice, int n, const OpSetup* ops, int count, const uint16_t* noise,
                 bool writeMix, bool writeSide)
{
    const uint16_t* amplitude = chipTables().amplitude;
    VoiceCarry& vc = s.voiceCarry[voice];
    const int L = s.feedbackLevel[voice];
    int32_t fbN = vc.fbNewest, fbO = vc.fbOlder;
    uint32_t phase[3];
    int32_t o1[3], o2[3];
    for (int k = 0; k < n; ++k) {
        phase[k] = s.phase[ops[k].slot];
        o1[k] = s.out1[ops[k].slot];
        o2[k] = s.out2[ops[k].slot];
    }
    const int32_t sideGain = ops[n - 1].sideGain;
    for (int i = 0; i < count; ++i) {
        int32_t prev = 0;
        for (int k = 0; k < n; ++k) {
            const OpSetup& op = ops[k];
            int32_t mod = k == 0 ? (L ? ((fbN >> 2) + (fbO >> 2)) >> (7 - L) : 0) : prev;
            if (op.selfShift >= 0)
                mod += ((o1[k] >> 2) + (o2[k] >> 2)) >> op.selfShift;
            const uint32_t idx = ((phase[k] >> 11) + static_cast<uint32_t>(mod)) & 0xFFFu;
            const uint32_t level4 = op.staticLevel >= 0 ? static_cast<uint32_t>(op.staticLevel) * 4
                                                        : static_cast<uint16_t>(op.levels[i]);
            const int32_t y = operatorValue(amplitude, op.wave[idx], level4);
            o2[k] = o1[k];
            o1[k] = y;
            const uint32_t step = op.inc;
            if (op.noiseMask)
                phase[k] += (noise[i] & op.noiseMask) ? 2 * step : 0;
            else
                phase[k] += step;
            prev = y;
        }
        fbO = fbN;
        fbN = static_cast<int16_t>(prev);
        s.M[i] = prev;
        if (writeMix) {
            const int32_t yp = twosComplement(prev);
            s.A[i] = yp;
            if (writeSide)
                s.B[i] = sideOf(sideGain, yp);
        }
    }
    for (int k = 0; k < n; ++k) {
        s.phase[ops[k].slot] = phase[k];
        s.out1[ops[k].slot] = o1[k];
        s.out2[ops[k].slot] = o2[k];
    }
    vc.fbNewest = static_cast<int16_t>(fbN);
    vc.fbOlder = static_cast<int16_t>(fbO);
}

} // namespace

void opsInit(OpsState& s)
{
    std::memset(&s, 0, sizeof(s));
    opsReset(s);
}

void opsReset(OpsState& s)
{
    // Everything but the noise word and the mix buffers, which only construction clears.
    auto clear = [](auto& field) { std::memset(&field, 0, sizeof(field)); };
    clear(s.voiceCarry);
    clear(s.waveform);
    clear(s.opFeedback);
    clear(s.noiseSelect);
    clear(s.sideGain);
    s.noiseShift = 0;
    s.noiseCount = 0;
    s.extensions = false;
    clear(s.lastKey);
    clear(s.phase);
    clear(s.out1);
    clear(s.out2);
    clear(s.keySync);
    clear(s.feedbackLevel);
    clear(s.algorithm);
    s.modeByte = 16;
}

void randomizeOps(OpsState& s)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const int a = std::rand();
        const int b = std::rand();
        const int c = std::rand();
        s.phase[slot] = (static_cast<uint32_t>((a % 255) * 257 + (b % 257)) << 7) | ((c >> 8) & 0x7F);
    }
}

void opsSetExtensions(OpsState& s, bool on)
{
    if (on == s.extensions)
        return;
    std::memset(s.out1, 0, sizeof(s.out1));
    std::memset(s.out2, 0, sizeof(s.out2));
    s.noiseShift = 0;
    s.noiseCount = 0;
    s.extensions = on;
}

void opsWriteRegister(OpsState& s, uint16_t address, uint8_t data)
{
    if (address < 0x2000) {
        if ((address & 1) == 0) {
            s.modeByte = data & 0x1F;
            if (data & 0x20)
                std::fill(std::begin(s.keySync), std::end(s.keySync), uint8_t{1});
            else if (data & 0x40)
                std::fill(std::begin(s.keySync), std::end(s.keySync), uint8_t{0});
        } else {
            const uint8_t m = s.modeByte;
            if (m == 0 || (m >= 16 && m <= 19) || (m >= 23 && m <= 27)) {
                std::fill(std::begin(s.algorithm), std::end(s.algorithm), static_cast<uint8_t>(data >> 3));
                std::fill(std::begin(s.feedbackLevel), std::end(s.feedbackLevel), static_cast<uint8_t>(data & 7));
            }
        }
        return;
    }
    const int op = address & 0xF;
    const int kind = (address >> 4) & 0xF;
    const int voice = (address >> 8) & 0xF;
    if (op > 5)
        return;
    const int slot = op * kVoices + voice;
    switch (kind) {
    case 0: s.waveform[slot] = kWaveformMap[std::min<int>(data, 37)]; break;
    case 1: s.noiseSelect[slot] = data & 7; break;
    case 2: s.opFeedback[slot] = data; break;
    case 3: s.sideGain[slot] = static_cast<int16_t>(static_cast<int8_t>(data) * 256); break;
    case 4: s.algorithm[voice] = data & 0x1F; break;
    case 5: s.feedbackLevel[voice] = data & 7; break;
    case 6: s.keySync[voice] = data & 1; break;
    default: break;
    }
}

void opsNoiseStep(OpsState& s, int count, uint16_t* noise)
{
    if (!s.extensions)
        return;
    uint32_t shift = s.noiseShift, counter = s.noiseCount, word = s.noiseWord;
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = ((shift ^ (shift >> 5)) & 1u) ^ 1u;
        const uint32_t m = (counter - 1u) ^ counter;
        counter -= 1u;
        word = bit ? (word | m) : (word & ~m);
        noise[i] = static_cast<uint16_t>(word);
        shift = (bit << 22) | (shift >> 1);
    }
    s.noiseShift = shift;
    s.noiseCount = counter;
    s.noiseWord = word;
}

VoiceOutput readVoiceOutput(const OpsState& s, int voice)
{
    const VoiceCarry& c = s.voiceCarry[voice];
    const int alg = s.algorithm[voice];
    if (alg >= 15 && alg <= 17)
        return {c.lastOut, c.lastSide};
    return {static_cast<int32_t>(static_cast<uint32_t>(c.lastOut) + static_cast<uint32_t>(c.othersLast)),
            static_cast<int32_t>(static_cast<uint32_t>(c.lastSide) + static_cast<uint32_t>(c.othersSideLast))};
}

VoiceMix renderOpsVoice(OpsState& s, int voice, int count, const EgsVoiceOutput& env, int16_t (*levels)[kMaxPass],
                        const uint16_t* noise)
{
    const ChipTables& tables = chipTables();
    const int alg = s.algorithm[voice];
    const AlgorithmEntry& row = kAlgorithmTable[alg];
    const int32_t D = row.carrierAttenuation;
    const bool ext = s.extensions;
    const int L = s.feedbackLevel[voice];
    VoiceCarry& vc = s.voiceCarry[voice];

    OpSetup ops[kOps];
    bool mixAudible = false;
    bool side = false;
    for (int op = 0; op < kOps; ++op) {
        OpSetup& o = ops[op];
        o.slot = op * kVoices + voice;
        o.carrier = row.ops[op].carrier != 0;
        const int32_t st = env.staticLevel[op];
        if (st >= 0) {
            int32_t eff = (o.carrier && D) ? ((st + D) & 0xFFFF) : st;
            o.staticLevel = std::min(eff, 4095);
        } else {
            o.staticLevel = -1;
        }
        o.levels = levels[op];
        if (st < 0)
            toLevel4(levels[op], count, o.carrier ? D : 0);
        o.wave = tables.waveTables[ext ? s.waveform[o.slot] : 0];
        o.noiseMask = (ext && s.noiseSelect[o.slot]) ? (1u << (s.noiseSelect[o.slot] - 1)) : 0u;
        o.selfShift = (ext && s.opFeedback[o.slot]) ? ((7 - s.opFeedback[o.slot]) & 31) : -1;
        o.sideGain = ext ? s.sideGain[o.slot] : 0;
        o.inc = env.increment[op];
        if (o.carrier && (o.staticLevel < 0 || o.staticLevel < kSignOnlyLevel))
            mixAudible = true;
        if (o.carrier && o.sideGain != 0)
            side = true;

        // Key sync restarts the phase for the first sample after the key flag rose.
        if (env.keyOn[op] && !s.lastKey[o.slot] && s.keySync[voice])
            s.phase[o.slot] = 0;
        s.lastKey[o.slot] = env.keyOn[op];
    }
    const int chainLength = alg == 3 ? 3 : alg == 5 ? 2 : 0;
    if (chainLength)
        renderChain(s, voice, chainLength, ops, count, noise, mixAudible, side);

    const bool copyToC = usesBusC(alg);
    for (int op = chainLength; op < kOps; ++op) {
        const OpSetup& o = ops[op];
        const OpRoute& r = row.ops[op];

        OpJob j;
        j.phase = s.phase[o.slot];
        j.inc = env.increment[op];
        j.levels = o.levels;
        j.level4 = o.staticLevel >= 0 ? static_cast<uint32_t>(o.staticLevel) * 4 : 0;
        j.wave = o.wave;
        j.bus = r.input == 1 ? s.M : r.input == 2 ? s.A : s.C;
        j.M = s.M;
        j.A = s.A;
        j.B = s.B;
        j.sideGain = o.sideGain;
        j.fbShift = 7 - L;
        j.fbNewest = vc.fbNewest;
        j.fbOlder = vc.fbOlder;
        j.selfShift = o.selfShift;
        j.out1 = s.out1[o.slot];
        j.out2 = s.out2[o.slot];
        j.noise = noise;
        j.noiseMask = o.noiseMask;
        j.count = count;

        const int lk = o.staticLevel < 0 ? 0 : o.staticLevel >= kSignOnlyLevel ? 2 : 1;
        int in = 0;
        switch (r.input) {
        case 1: case 2: case 4: in = 1; break;
        case 3: in = 2; break;
        case 5: in = L ? 3 : 0; break;
        default: in = 0; break;
        }
        // Carriers of a silent pass leave A and B alone; without a pan component
        // B stays unwritten.
        int out = 0;
        if (o.carrier && !mixAudible)
            out = 0;
        else if (r.output == 2)
            out = (o.carrier && side) ? 3 : 1;
        else if (r.output == 3)
            out = (o.carrier && side) ? 4 : 2;

        // Op 5's carry: the other carriers' sum before op 5 adds to it.
        if (op == 5 && r.output != 2) {
            vc.othersLast = mixAudible ? s.A[count - 1] : 0;
            vc.othersSideLast = (mixAudible && side) ? s.B[count - 1] : 0;
        }
        const int32_t prevOut1 = j.out1;
        kKernels[kernelIndex(lk, in, out, o.noiseMask != 0, o.selfShift >= 0)](j);

        s.phase[o.slot] = j.phase;
        if (o.selfShift >= 0) {
            s.out1[o.slot] = j.out1;
            s.out2[o.slot] = j.out2;
        } else {
            s.out1[o.slot] = s.M[count - 1];
            s.out2[o.slot] = count >= 2 ? s.M[count - 2] : prevOut1;
        }
        if (r.input == 5) {
            if (L) {
                vc.fbNewest = static_cast<int16_t>(j.fbNewest);
                vc.fbOlder = static_cast<int16_t>(j.fbOlder);
            } else {
                const int16_t newest = vc.fbNewest;
                vc.fbNewest = static_cast<int16_t>(s.M[count - 1]);
                vc.fbOlder = count >= 2 ? static_cast<int16_t>(s.M[count - 2]) : newest;
            }
            if (r.output == 1 && copyToC)
                std::memcpy(s.C, s.M, sizeof(int32_t) * count);
        }
        if (alg == 20 && op == 0)
            std::memcpy(s.C, s.M, sizeof(int32_t) * count);

        if (op == 5) {
            const int32_t last = twosComplement(s.M[count - 1]);
            const int32_t prevLast = vc.lastOut, prevSide = vc.lastSide;
            vc.lastOut = last;
            vc.lastSide = sideOf(o.sideGain, last);
            if (r.output == 2) {
                if (count >= 2) {
                    const int32_t before = twosComplement(s.M[count - 2]);
                    vc.othersLast = before;
                    vc.othersSideLast = sideOf(o.sideGain, before);
                } else {
                    vc.othersLast = prevLast;
                    vc.othersSideLast = prevSide;
                }
            }
        }
    }
    return {mixAudible, side};
}

} // namespace chip
