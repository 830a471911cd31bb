/*
 * Renders the six operators of each voice over a pass and routes their outputs through the buses
 * M, A, B and C as kAlgorithmTable describes. Each pass runs in a fixed order. First, planOpsVoice
 * for every voice turns the envelope output into OpSetup records and picks the feedback operator.
 * Next, renderFeedbackOps computes every voice's feedback operator or chain, interleaving the
 * voices sample by sample. Last, renderOpsVoice runs the remaining operators through specialised
 * kernels and routes the precomputed ones from feedbackOut. Slot phases, last outputs and each
 * voice's VoiceCarry persist across passes; opsNoiseStep supplies the phase-noise words and
 * readVoiceOutput reads the carry.
 */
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
    // carrier marks an operator that receives carrierAttenuation, may write B and decides whether
    // the pass is audible; input and output use the codes above.
    uint8_t carrier, input, output;
};
struct AlgorithmEntry {
    // Added in planOpsVoice to each carrier's level, masked to 16 bits and clamped to 4095, e.g.
    // 3900 + 256 gives 4095.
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
    // True when any of the six routes has input code 4; renderOpsVoice then copies the unrouted
    // feedback operator's M into C, e.g. algorithm 18, whose op 2 reads C.
    for (const auto& r : kAlgorithmTable[alg].ops)
        if (r.input == 4)
            return true;
    return false;
}

// Attenuation from which only the sign of a waveform entry survives (a >> 10 >= 14).
constexpr int kSignOnlyLevel = 3584;

// Operator outputs are one's complement (amplitude XOR sign); adding one to negatives gives two's
// complement, e.g. ~5 = -6 becomes -5.
inline int32_t twosComplement(int32_t y)
{
    return y + (y < 0 ? 1 : 0);
}

inline int32_t sideOf(int32_t sideGain, int32_t y)
{
    // sideGain is the register byte times 256, so the result is y x byte / 64: byte 64 keeps y,
    // byte -128 gives -2y.
    return (sideGain * y) >> 14;
}

// Buffer reads per-sample levels, Const one level for the pass, and Sign (static level >=
// kSignOnlyLevel) skips the amplitude lookup and outputs 0 or -1.
enum class LevelKind { Buffer, Const, Sign };
enum class InKind { None, Bus, BusCorrected, Feedback };
// The AB forms also write the pan bus B and are chosen only for carriers of a voice with a side
// component.
enum class OutKind { M, WriteA, AddA, WriteAB, AddAB };

// Kernel inputs and the state it hands back: phase, fbNewest, fbOlder, out1 and out2 are updated
// in place and written back by renderOpsVoice.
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
// KeepM: the next operator (or bus C) reads every sample of M; otherwise only the
// last two samples are stored (the slot's and the voice's memories read them).
template <LevelKind Lk, InKind In, OutKind Out, bool Noise, bool Self, bool KeepM>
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
    int32_t last = 0, beforeLast = 0;
    for (int n = 0; n < count; ++n) {
        int32_t mod = 0;
        if constexpr (In == InKind::Bus) {
            mod = j.bus[n];
        } else if constexpr (In == InKind::BusCorrected) {
            mod = twosComplement(j.bus[n]);
        } else if constexpr (In == InKind::Feedback) {
            // Feedback term from the two last outputs, e.g. feedback level 7 gives shift 0 and the
            // sum of both quarters.
            mod = ((fbN >> 2) + (fbO >> 2)) >> j.fbShift;
        }
        if constexpr (Self)
            mod += ((o1 >> 2) + (o2 >> 2)) >> j.selfShift;
        // The modulation offsets the top bits of the phase; & 0xFFF wraps the sum into the
        // 4096-entry table.
        const uint32_t idx = ((phase >> 11) + static_cast<uint32_t>(mod)) & 0xFFFu;
        const uint32_t entry = wave[idx];
        const int32_t sign = -static_cast<int32_t>(entry >> 15);  // 0 or -1
        int32_t y;
        if constexpr (Lk == LevelKind::Sign) {
            y = sign;
        } else {
            // The entry's low 15 bits are an attenuation added to 4 x the envelope level, then
            // clamped to the amplitude table's limit.
            uint32_t a = (entry & 0x7FFFu) +
                         (Lk == LevelKind::Const ? j.level4 : static_cast<uint16_t>(j.levels[n]));
            a = a < kAmplitudeLimit ? a : kAmplitudeLimit;
            y = static_cast<int32_t>(amplitude[a]) ^ sign;
        }
        if constexpr (Self) {
            o2 = o1;
            o1 = y;
        }
        if constexpr (In == InKind::Feedback) {
            fbO = fbN;
            // The feedback memory keeps only 16 bits of the output.
            fbN = static_cast<int16_t>(y);
        }
        if constexpr (KeepM) {
            M[n] = y;
        } else {
            // Without KeepM only the last two outputs survive, stored into M after the loop.
            beforeLast = last;
            last = y;
        }
        if constexpr (Out != OutKind::M) {
            // Same as twosComplement(y): sign is -1 for negatives, so one is added.
            const int32_t yp = y - sign;  // the one's complement turned two's complement
            if constexpr (Out == OutKind::WriteA || Out == OutKind::WriteAB)
                A[n] = yp;
            else
                A[n] += yp;
            if constexpr (Out == OutKind::WriteAB)
                B[n] = sideOf(j.sideGain, yp);
            else if constexpr (Out == OutKind::AddAB)
                B[n] += sideOf(j.sideGain, yp);
        }
        // Noise either doubles the step or holds the phase for that sample, so the phase then
        // depends on every noise word.
        if constexpr (Noise)
            phase += (j.noise[n] & j.noiseMask) ? 2 * inc : 0;
        else
            phase += inc;
    }
    // These two entries feed out1/out2 and the voice carry; count must be at least 1.
    if constexpr (!KeepM) {
        M[count - 1] = last;
        if (count >= 2)
            M[count - 2] = beforeLast;
    }
    j.phase = phase;
    j.fbNewest = fbN;
    j.fbOlder = fbO;
    j.out1 = o1;
    j.out2 = o2;
}

// An operator whose samples were computed beforehand: only its outputs are routed.
template <OutKind Out>
void routeKernel(OpJob& j, const int32_t* ys)
{
    // M is always filled in full because the samples already exist; the phase stays as it was, as
    // renderFeedbackOps stored the advanced one.
    for (int n = 0; n < j.count; ++n) {
        const int32_t y = ys[n];
        j.M[n] = y;
        if constexpr (Out != OutKind::M) {
            const int32_t yp = twosComplement(y);
            if constexpr (Out == OutKind::WriteA || Out == OutKind::WriteAB)
                j.A[n] = yp;
            else
                j.A[n] += yp;
            if constexpr (Out == OutKind::WriteAB)
                j.B[n] = sideOf(j.sideGain, yp);
            else if constexpr (Out == OutKind::AddAB)
                j.B[n] += sideOf(j.sideGain, yp);
        }
    }
}

// The samples from `from` on of an operator in a silent voice: only the last two
// samples of each operator are observable there (its memories and the voice carry),
// and without phase noise or self-feedback they do not depend on earlier ones.
void lastSamplesKernel(OpJob& j, int input, OutKind out, int from)
{
    // Called with from = max(0, count - 2); each phase is computed directly as phase + n x inc,
    // which holds only because no noise or self-feedback is involved.
    const uint16_t* amplitude = chipTables().amplitude;
    for (int n = from; n < j.count; ++n) {
        int32_t mod = 0;
        // Input 5 (feedback) gives no term here; input 3 is corrected like BusCorrected.
        if (input >= 1 && input <= 4)
            mod = input == 3 ? twosComplement(j.bus[n]) : j.bus[n];
        const uint32_t phase = j.phase + static_cast<uint32_t>(n) * j.inc;
        const uint32_t idx = ((phase >> 11) + static_cast<uint32_t>(mod)) & 0xFFFu;
        // A null levels pointer marks a static level held in level4.
        const uint32_t level4 = j.levels ? static_cast<uint16_t>(j.levels[n]) : j.level4;
        const int32_t y = operatorValue(amplitude, j.wave[idx], level4);
        j.M[n] = y;
        // Only M, WriteA and AddA occur here: this path runs when the pass is silent, where
        // carriers are forced to M and only carriers write B.
        if (out == OutKind::WriteA)
            j.A[n] = twosComplement(y);
        else if (out == OutKind::AddA)
            j.A[n] += twosComplement(y);
    }
    // The phase advances over the whole pass, not just the computed samples.
    j.phase += static_cast<uint32_t>(j.count) * j.inc;
}

using RouteFn = void (*)(OpJob&, const int32_t*);
// Indexed by the OutKind value, 0 M to 4 AddAB, as renderOpsVoice's out.
constexpr RouteFn kRoutes[5] = {&routeKernel<OutKind::M>, &routeKernel<OutKind::WriteA>, &routeKernel<OutKind::AddA>,
                                &routeKernel<OutKind::WriteAB>, &routeKernel<OutKind::AddAB>};

using KernelFn = void (*)(OpJob&);

constexpr int kLevelKinds = 3, kInKinds = 4, kOutKinds = 5;
// Mixed-radix index, e.g. lk 1, in 2, out 3, noise 0, self 1, keepM 0 gives ((((6 x 5 + 3) x 2) x
// 2 + 1) x 2) = 266; kernelAt decodes it back.
constexpr int kernelIndex(int lk, int in, int out, int noise, int self, int keepM)
{
    return ((((lk * kInKinds + in) * kOutKinds + out) * 2 + noise) * 2 + self) * 2 + keepM;
}
// 3 x 4 x 5 x 8 = 480 instantiations.
constexpr int kKernelCount = kLevelKinds * kInKinds * kOutKinds * 8;

template <int I>
constexpr KernelFn kernelAt()
{
    constexpr int keepM = I % 2;
    constexpr int self = (I / 2) % 2;
    constexpr int noise = (I / 4) % 2;
    constexpr int out = (I / 8) % kOutKinds;
    constexpr int in = (I / (8 * kOutKinds)) % kInKinds;
    constexpr int lk = I / (8 * kOutKinds * kInKinds);
    return &opKernel<static_cast<LevelKind>(lk), static_cast<InKind>(in), static_cast<OutKind>(out), noise != 0,
                     self != 0, keepM != 0>;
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
    // The 16-bit cast turns any negative sum into a large value that then clamps to 4095, e.g.
    // 3900 + 256 = 4156 gives 4095 and then 16380.
    for (int n = 0; n < count; ++n) {
        const int l = static_cast<uint16_t>(levels[n] + D);
        levels[n] = static_cast<int16_t>((l > 4095 ? 4095 : l) * 4);
    }
}

} // namespace

void opsInit(OpsState& s)
{
    // The full memset also clears what opsReset keeps, the noise word and the mix buffers.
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
    // 16 is one of the mode values that let the odd register broadcast the algorithm.
    s.modeByte = 16;
}

void randomizeOps(OpsState& s)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const int a = std::rand();
        const int b = std::rand();
        const int c = std::rand();
        // At most 65534 << 7 | 127 = 8388479, so the phase stays below 2^23 with random low 7
        // bits.
        s.phase[slot] = (static_cast<uint32_t>((a % 255) * 257 + (b % 257)) << 7) | ((c >> 8) & 0x7F);
    }
}

void opsSetExtensions(OpsState& s, bool on)
{
    // Only a real change clears the self-feedback memories and the noise shift register and
    // counter; the noise word is kept.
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
        // Even address: low 5 bits set the mode; bit 5 turns key sync on for all voices, or else
        // bit 6 turns it off.
        if ((address & 1) == 0) {
            s.modeByte = data & 0x1F;
            if (data & 0x20)
                std::fill(std::begin(s.keySync), std::end(s.keySync), uint8_t{1});
            else if (data & 0x40)
                std::fill(std::begin(s.keySync), std::end(s.keySync), uint8_t{0});
        } else {
            const uint8_t m = s.modeByte;
            // The odd address broadcasts algorithm (data >> 3, 0-31) and feedback level (data & 7)
            // only in the listed modes and is otherwise ignored.
            if (m == 0 || (m >= 16 && m <= 19) || (m >= 23 && m <= 27)) {
                std::fill(std::begin(s.algorithm), std::end(s.algorithm), static_cast<uint8_t>(data >> 3));
                std::fill(std::begin(s.feedbackLevel), std::end(s.feedbackLevel), static_cast<uint8_t>(data & 7));
            }
        }
        return;
    }
    // Bits 0-3 select the operator, 4-7 the field, 8-11 the voice; fields 4-6 are per voice but
    // still need an operator index of 0-5.
    const int op = address & 0xF;
    const int kind = (address >> 4) & 0xF;
    const int voice = (address >> 8) & 0xF;
    if (op > 5)
        return;
    const int slot = op * kVoices + voice;
    switch (kind) {
    // Values above 37 clamp to 37, which maps to table 0 like 36.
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
        // New bit is the inverted XOR of shift bits 0 and 5, inserted at bit 22 below, giving a
        // 23-bit shift register.
        const uint32_t bit = ((shift ^ (shift >> 5)) & 1u) ^ 1u;
        // (c - 1) ^ c covers bits 0 up to the lowest set bit of c, so word bit k takes the new bit
        // once every 2^k samples, e.g. c = 4 gives mask 7; c = 0 gives all bits.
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
    // In algorithms 15-17 op 5 writes A itself, so the voice output is its own last sample; others
    // add the other carriers' sum, in unsigned arithmetic so it wraps.
    if (alg >= 15 && alg <= 17)
        return {c.lastOut, c.lastSide};
    return {static_cast<int32_t>(static_cast<uint32_t>(c.lastOut) + static_cast<uint32_t>(c.othersLast)),
            static_cast<int32_t>(static_cast<uint32_t>(c.lastSide) + static_cast<uint32_t>(c.othersSideLast))};
}

void planOpsVoice(OpsState& s, int voice, int count, const EgsVoiceOutput& env, int16_t (*levels)[kMaxPass],
                  VoicePlan& plan)
{
    const ChipTables& tables = chipTables();
    const int alg = s.algorithm[voice];
    const AlgorithmEntry& row = kAlgorithmTable[alg];
    const int32_t D = row.carrierAttenuation;
    const bool ext = s.extensions;

    plan.mixAudible = false;
    plan.side = false;
    plan.lastSamplesOnly = true;
    // Algorithms 3 and 5 run ops 0-2 and 0-1 as feedback chains, all computed in
    // renderFeedbackOps.
    plan.chainLength = alg == 3 ? 3 : alg == 5 ? 2 : 0;
    plan.feedbackOp = -1;
    for (int op = 0; op < kOps; ++op) {
        OpSetup& o = plan.ops[op];
        o.slot = op * kVoices + voice;
        o.carrier = row.ops[op].carrier != 0;
        const int32_t st = env.staticLevel[op];
        if (st >= 0) {
            // Static levels stay unscaled here; the kernels multiply by 4 themselves.
            int32_t eff = (o.carrier && D) ? ((st + D) & 0xFFFF) : st;
            o.staticLevel = std::min(eff, 4095);
        } else {
            o.staticLevel = -1;
        }
        o.levels = levels[op];
        // The buffer is rewritten in place, so this must run once per pass before any rendering
        // reads it.
        if (st < 0)
            toLevel4(levels[op], count, o.carrier ? D : 0);
        // Without extensions every operator uses table 0.
        o.wave = tables.waveTables[ext ? s.waveform[o.slot] : 0];
        // noiseSelect n picks word bit n - 1, e.g. 3 gives mask 4.
        o.noiseMask = (ext && s.noiseSelect[o.slot]) ? (1u << (s.noiseSelect[o.slot] - 1)) : 0u;
        // -1 means no self-feedback; e.g. opFeedback 7 gives shift 0, and values above 7 wrap into
        // 0-31.
        o.selfShift = (ext && s.opFeedback[o.slot]) ? ((7 - s.opFeedback[o.slot]) & 31) : -1;
        o.sideGain = ext ? s.sideGain[o.slot] : 0;
        o.inc = env.increment[op];
        // A pass is audible as soon as one carrier has per-sample levels or a static level below
        // the sign-only range.
        if (o.carrier && (o.staticLevel < 0 || o.staticLevel < kSignOnlyLevel))
            plan.mixAudible = true;
        if (o.carrier && o.sideGain != 0)
            plan.side = true;
        // The feedback operator depends on nothing but itself: it can be computed
        // ahead, side by side with the other voices' (renderFeedbackOps).
        if (row.ops[op].input == 5 && !plan.chainLength && s.feedbackLevel[voice])
            plan.feedbackOp = op;
        if (plan.chainLength && op == plan.chainLength - 1)
            plan.feedbackOp = op;  // the chain's last operator: its samples feed the memory
        // Noise or self-feedback makes an operator depend on all earlier samples, so the silent
        // shortcut cannot be used for operators rendered by renderOpsVoice.
        if ((o.noiseMask || o.selfShift >= 0) && op >= plan.chainLength && op != plan.feedbackOp)
            plan.lastSamplesOnly = false;

        // Key sync restarts the phase for the first sample after the key flag rose.
        if (env.keyOn[op] && !s.lastKey[o.slot] && s.keySync[voice])
            s.phase[o.slot] = 0;
        // Stored every pass so that only a rising key flag resets the phase.
        s.lastKey[o.slot] = env.keyOn[op];
    }
}

namespace {

// One operator of a feedback loop, in a record so that the loops below need few
// registers.
struct LoopOp {
    uint32_t phase, inc;
    int32_t out1, out2;  // the slot's own last outputs, for self-feedback
    int32_t selfShift;
    // Used as an AND mask so the self-feedback term costs no branch.
    int32_t selfMask;    // -1 with self-feedback, else 0
    uint32_t noiseMask;  // 0: no phase noise
    // n & levelMask gives index 0 for a constant level, so the same read serves both cases.
    uint32_t levelMask;  // 0: constant level (levels points at constLevel)
    const uint16_t* wave;
    const int16_t* levels;
    int16_t constLevel;
    int slot;
};

// A voice's feedback loop: the feedback operator alone (N = 1) or a chain of N
// operators whose last one feeds the memory.
template <int N>
struct FeedbackLoop {
    LoopOp ops[N];
    int32_t fbNewest, fbOlder;
    int32_t shift;
    // Same AND-mask scheme as selfMask.
    int32_t fbMask;  // 0: feedback level 0 (no feedback term)
    int32_t* out;
    int voice;
};

// Copies the slot's state from OpsState; runLoops writes it back.
void setUpLoopOp(LoopOp& l, const OpsState& s, const OpSetup& o)
{
    l.slot = o.slot;
    l.phase = s.phase[o.slot];
    l.inc = o.inc;
    l.out1 = s.out1[o.slot];
    l.out2 = s.out2[o.slot];
    l.selfShift = o.selfShift >= 0 ? o.selfShift : 0;
    l.selfMask = o.selfShift >= 0 ? -1 : 0;
    l.noiseMask = o.noiseMask;
    l.wave = o.wave;
    if (o.staticLevel >= 0) {
        // levels points at this record's own constLevel, so the record must stay where it was set
        // up.
        l.constLevel = static_cast<int16_t>(o.staticLevel * 4);
        l.levels = &l.constLevel;
        l.levelMask = 0;
    } else {
        l.levels = o.levels;
        l.levelMask = ~0u;
    }
}

// One sample of one loop operator with modulation input mod. Plain: no operator of
// the group has self-feedback or phase noise.
template <bool Plain>
inline int32_t loopSample(LoopOp& l, const uint16_t* amplitude, int n, int32_t mod, uint16_t noiseWord)
{
    if constexpr (!Plain)
        mod += (((l.out1 >> 2) + (l.out2 >> 2)) >> l.selfShift) & l.selfMask;
    const uint32_t idx = ((l.phase >> 11) + static_cast<uint32_t>(mod)) & 0xFFFu;
    const int32_t y =
        operatorValue(amplitude, l.wave[idx], static_cast<uint16_t>(l.levels[static_cast<uint32_t>(n) & l.levelMask]));
    l.out2 = l.out1;
    l.out1 = y;
    if constexpr (Plain)
        l.phase += l.inc;
    else
        l.phase += l.noiseMask ? ((noiseWord & l.noiseMask) ? 2 * l.inc : 0u) : l.inc;
    return y;
}

// Sample by sample across the voices: each voice's loop waits on its own previous
// sample, so the voices fill each other's waiting time.
template <int N, bool Plain>
void runLoopSamples(FeedbackLoop<N>* loops, int g, int count, const uint16_t* noise)
{
    const uint16_t* amplitude = chipTables().amplitude;
    for (int n = 0; n < count; ++n) {
        // Plain loops never read noise, so it need not be filled.
        const uint16_t word = Plain ? 0 : noise[n];
        for (FeedbackLoop<N>* l = loops; l != loops + g; ++l) {
            // The first operator takes the feedback term; each further operator takes the previous
            // one's raw output as its modulation.
            int32_t y = loopSample<Plain>(l->ops[0], amplitude, n,
                                          (((l->fbNewest >> 2) + (l->fbOlder >> 2)) >> l->shift) & l->fbMask, word);
            for (int k = 1; k < N; ++k)
                y = loopSample<Plain>(l->ops[k], amplitude, n, y, word);
            l->fbOlder = l->fbNewest;
            // Truncated to 16 bits, as VoiceCarry stores it.
            l->fbNewest = static_cast<int16_t>(y);
            l->out[n] = y;
        }
    }
}

template <int N>
void runLoops(OpsState& s, FeedbackLoop<N>* loops, int g, int count, const uint16_t* noise)
{
    // One non-plain operator in any loop of the group selects the slower path for the whole group.
    bool plain = true;
    for (const FeedbackLoop<N>* l = loops; l != loops + g; ++l)
        for (const LoopOp& o : l->ops)
            plain = plain && !o.selfMask && !o.noiseMask;
    if (plain)
        runLoopSamples<N, true>(loops, g, count, noise);
    else
        runLoopSamples<N, false>(loops, g, count, noise);
    // Writes phases, self-feedback memories and feedback memories back so renderOpsVoice continues
    // from them.
    for (const FeedbackLoop<N>* l = loops; l != loops + g; ++l) {
        for (const LoopOp& o : l->ops) {
            s.phase[o.slot] = o.phase;
            s.out1[o.slot] = o.out1;
            s.out2[o.slot] = o.out2;
        }
        s.voiceCarry[l->voice].fbNewest = static_cast<int16_t>(l->fbNewest);
        s.voiceCarry[l->voice].fbOlder = static_cast<int16_t>(l->fbOlder);
    }
}

template <int N>
int collectLoops(const OpsState& s, const VoicePlan* plans, int32_t (*out)[kMaxPass], FeedbackLoop<N>* loops)
{
    int g = 0;
    for (int v = 0; v < kVoices; ++v) {
        const VoicePlan& p = plans[v];
        const int length = p.chainLength ? p.chainLength : 1;
        // Only voices whose plan names a feedback operator and whose loop length is N; a chain
        // starts at op 0, a single loop at the feedback operator.
        if (p.feedbackOp < 0 || length != N)
            continue;
        FeedbackLoop<N>& l = loops[g++];
        l.voice = v;
        l.out = out[v];
        l.fbNewest = s.voiceCarry[v].fbNewest;
        l.fbOlder = s.voiceCarry[v].fbOlder;
        const int level = s.feedbackLevel[v];
        l.shift = 7 - level;
        // Feedback level 0 leaves the loop with no feedback term; plans only name such an operator
        // when it ends a chain.
        l.fbMask = level ? -1 : 0;
        const int first = p.chainLength ? 0 : p.feedbackOp;
        for (int k = 0; k < N; ++k)
            setUpLoopOp(l.ops[k], s, p.ops[first + k]);
    }
    return g;
}

} // namespace

void renderFeedbackOps(OpsState& s, const VoicePlan* plans, int count, const uint16_t* noise,
                       int32_t (*out)[kMaxPass])
{
    // Loops of length 1, 2 and 3 run as separate groups so each group's inner loop has a fixed
    // length.
    FeedbackLoop<1> singles[kVoices];
    FeedbackLoop<2> pairs[kVoices];
    FeedbackLoop<3> triples[kVoices];
    runLoops(s, singles, collectLoops(s, plans, out, singles), count, noise);
    runLoops(s, pairs, collectLoops(s, plans, out, pairs), count, noise);
    runLoops(s, triples, collectLoops(s, plans, out, triples), count, noise);
}

VoiceMix renderOpsVoice(OpsState& s, int voice, int count, const VoicePlan& plan, const int32_t* feedbackOut,
                        const uint16_t* noise)
{
    const int alg = s.algorithm[voice];
    const AlgorithmEntry& row = kAlgorithmTable[alg];
    const int L = s.feedbackLevel[voice];
    VoiceCarry& vc = s.voiceCarry[voice];
    const OpSetup* ops = plan.ops;
    const bool mixAudible = plan.mixAudible;
    const bool side = plan.side;
    // A feedback chain was computed ahead; its last operator is routed below like a
    // precomputed feedback operator.
    const int chainLength = plan.chainLength;

    const bool copyToC = usesBusC(alg);
    // Earlier chain operators were fully handled in renderFeedbackOps; the chain's last one is
    // routed from feedbackOut.
    for (int op = chainLength ? chainLength - 1 : 0; op < kOps; ++op) {
        const OpSetup& o = ops[op];
        const OpRoute& r = row.ops[op];

        OpJob j;
        j.phase = s.phase[o.slot];
        j.inc = o.inc;
        j.levels = o.staticLevel >= 0 ? nullptr : o.levels;
        j.level4 = o.staticLevel >= 0 ? static_cast<uint32_t>(o.staticLevel) * 4 : 0;
        j.wave = o.wave;
        // Input 1 reads M, 2 reads A, 3 and 4 read C; the other codes ignore the bus.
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

        // Buffer for per-sample levels, Sign at or above kSignOnlyLevel, otherwise Const.
        const int lk = o.staticLevel < 0 ? 0 : o.staticLevel >= kSignOnlyLevel ? 2 : 1;
        int in = 0;
        switch (r.input) {
        case 1: case 2: case 4: in = 1; break;
        case 3: in = 2; break;
        // Feedback with level 0 is treated as no input.
        case 5: in = L ? 3 : 0; break;
        default: in = 0; break;
        }
        // Carriers of a silent pass leave A and B alone; without a pan component
        // B stays unwritten.
        int out = 0;
        // out follows OutKind: 0 M, 1 WriteA, 2 AddA, 3 WriteAB, 4 AddAB; silent carriers fall to
        // M.
        if (o.carrier && !mixAudible)
            out = 0;
        else if (r.output == 2)
            out = (o.carrier && side) ? 3 : 1;
        else if (r.output == 3)
            out = (o.carrier && side) ? 4 : 2;

        // Op 5's carry: the other carriers' sum before op 5 adds to it.
        if (op == 5 && r.output != 2) {
            // Read before op 5 adds to A, so readVoiceOutput can add op 5's own last sample back.
            vc.othersLast = mixAudible ? s.A[count - 1] : 0;
            vc.othersSideLast = (mixAudible && side) ? s.B[count - 1] : 0;
        }
        const int32_t prevOut1 = j.out1;
        // Whole M is read by the next operator (input 1) or copied to bus C.
        const int keepM = (op < 5 && row.ops[op + 1].input == 1) || (r.input == 5 && r.output == 1 && copyToC) ||
                          (alg == 20 && op == 0);
        if (op == plan.feedbackOp)
            kRoutes[out](j, feedbackOut);  // computed by renderFeedbackOps, state included
        else if (!mixAudible && plan.lastSamplesOnly)
            lastSamplesKernel(j, r.input, static_cast<OutKind>(out), std::max(0, count - 2));
        else
            kKernels[kernelIndex(lk, in, out, o.noiseMask != 0, o.selfShift >= 0, keepM)](j);

        s.phase[o.slot] = j.phase;
        // Without self-feedback the kernel leaves out1/out2 unchanged, so they come from M; with
        // count 1 the previous newest becomes the older.
        if (o.selfShift >= 0) {
            s.out1[o.slot] = j.out1;
            s.out2[o.slot] = j.out2;
        } else {
            s.out1[o.slot] = s.M[count - 1];
            s.out2[o.slot] = count >= 2 ? s.M[count - 2] : prevOut1;
        }
        if (r.input == 5) {
            // For a precomputed feedback operator j carries the values renderFeedbackOps already
            // stored, so this rewrites them unchanged.
            if (L) {
                vc.fbNewest = static_cast<int16_t>(j.fbNewest);
                vc.fbOlder = static_cast<int16_t>(j.fbOlder);
            } else {
                // Feedback level 0: the memory still follows the operator's last two outputs,
                // taken from M.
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
            // Op 5's carry: its last sample in two's complement and its pan share.
            const int32_t last = twosComplement(s.M[count - 1]);
            const int32_t prevLast = vc.lastOut, prevSide = vc.lastSide;
            vc.lastOut = last;
            vc.lastSide = sideOf(o.sideGain, last);
            // With op 5 writing A, othersLast takes op 5's second-to-last sample, or the previous
            // pass's last when count is 1.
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
