// Every algorithm row, with feedback, feedback chains, key sync and the extensions
// (phase noise, self-feedback, pan), against a per-sample model of the operator
// chip's rules. Voices are quiet, loud, released and silent in turn, so the
// constant-level, sign-only and silent-voice shortcuts are all taken.
#include "ChipDriver.h"
#include "ReferenceModel.h"

#include <gtest/gtest.h>

using namespace chiptest;
using chipref::ReferenceNoise;
using chipref::ReferenceVoice;

namespace {

constexpr int kVoicesUsed = 4;

struct OpSettings {
    OpEnvelope env;
    int pitch;
    int opFeedback, noiseSelect, sideByte;
};

OpSettings opSettings(int v, int op, int alg)
{
    OpSettings s{};
    const int k = v * 6 + op + alg;
    s.env.rates[0] = static_cast<uint8_t>(op == 5 ? 63 : 45 + k % 19);
    s.env.rates[1] = static_cast<uint8_t>(30 + k % 11);
    s.env.rates[2] = static_cast<uint8_t>(20 + k % 7);
    s.env.rates[3] = static_cast<uint8_t>(48 + k % 9);  // releases end within the script
    s.env.levels[0] = 0;
    s.env.levels[1] = static_cast<uint8_t>(k % 12);
    s.env.levels[2] = static_cast<uint8_t>(10 + k % 20);
    s.env.levels[3] = 63;
    s.env.outputLevel = static_cast<uint8_t>((op * 5 + v) % 20);
    if (v == 3 && chipref::kAlgorithms[alg][1 + 3 * op]) {
        // Voice 3 is (nearly) silent: its carriers come to rest near the limit (from
        // below, through rising targets) while its modulators run loud; op 5 rests at
        // 3568, which amplitude modulation raises to 3582, two steps below the
        // attenuation from which a carrier cannot sound.
        s.env.outputLevel = 200;
        s.env.levels[1] = 10;
        s.env.levels[2] = 13;
        s.env.rates[1] = s.env.rates[2] = 47;
        if (op == 5) {
            s.env.outputLevel = 3;
            s.env.levels[1] = 40;
            s.env.levels[2] = 55;
        }
    }
    s.pitch = (op * 1024 + v * 300 + (op & 1) * 517) % 4096;
    s.opFeedback = (k % 4 == 1) ? 2 + k % 7 : 0;
    s.noiseSelect = (k % 5 == 2) ? 1 + k % 7 : 0;
    s.sideByte = (k * 37) % 256;
    return s;
}

class AlgorithmModel : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(AlgorithmModel, MatchesThePerSampleRules)
{
    const auto [base, extensions] = GetParam();
    ChipDriver d;
    d.summed();
    d.unquantised();
    d.extensions(extensions);

    ReferenceVoice ref[kVoicesUsed];
    for (int v = 0; v < kVoicesUsed; ++v) {
        const int alg = (base + v) % 32;
        const int fb = v == 3 ? 0 : (v * 3 + base) % 8;  // voice 3: feedback switched on later
        d.algorithm(v, alg, fb);
        d.keySync(v, v % 2 == 0);
        const int voicePitch = 6500 + v * 700;
        d.voicePitch(v, voicePitch);
        ReferenceVoice& r = ref[v];
        r.alg = alg;
        r.feedback = fb;
        r.keySync = v % 2 == 0;
        r.extensions = extensions;
        for (int op = 0; op < 6; ++op) {
            const OpSettings s = opSettings(v, op, alg);
            d.envelope(v, op, s.env);
            d.opPitch(v, op, s.pitch, false);
            d.ops(opsReg(ChipPort::kOpsFeedback, v, op), static_cast<uint8_t>(s.opFeedback));
            d.ops(opsReg(ChipPort::kOpsNoise, v, op), static_cast<uint8_t>(s.noiseSelect));
            d.ops(opsReg(ChipPort::kOpsPan, v, op), static_cast<uint8_t>(s.sideByte));
            chipref::ReferenceEnvelope& e = r.env[op];
            e = chipref::ReferenceEnvelope{};
            for (int k = 0; k < 4; ++k) {
                e.rates[k] = s.env.rates[k];
                e.levels[k] = s.env.levels[k];
            }
            e.outputLevel = s.env.outputLevel;
            e.rateAdd = 0;
            if (v == 3 && op == 5) {
                d.egs(egsVoiceReg(3, ChipPort::kEgsSensitivity + 5), 1 << 3);  // sensitivity 1
                d.egs(ChipPort::kEgsVoiceAmpMod + 3, 7);  // depth 7: +14 once the glide settles
                e.ams = 1;
                e.amTarget = 7;
            }
            r.inc[op] = chipref::incrementOf(s.pitch + voicePitch);
            r.opFeedback[op] = s.opFeedback;
            r.noiseSelect[op] = s.noiseSelect;
            r.sideGain[op] = static_cast<int8_t>(s.sideByte) * 256;
        }
    }
    ReferenceNoise noise;

    auto key = [&](int v, bool on) {
        on ? d.keyOn(v) : d.keyOff(v);
        for (auto& e : ref[v].env)
            e.key(on);
    };
    for (int v = 0; v < kVoicesUsed; ++v)
        key(v, true);

    // (frames, what follows): release voices 0 and 2, retrigger 0, quick off-on of 1...
    // ...then, with all voices silent, feedback and self-feedback switched on, so that
    // the memories kept through the silence become audible.
    const int script[][2] = {{700, 0}, {1300, 1}, {900, 2}, {5, 3}, {2500, 4}, {6000, 5}, {1500, -1}};
    uint16_t counter = 0;
    for (const auto& step : script) {
        const Stereo out = d.renderPieces(static_cast<size_t>(step[0]), {step[0] == 5 ? 5u : 333u, 1u, 512u});
        // The model starts its key-sync check at every render call, as the chip does;
        // the pieces above start at these frames.
        std::vector<bool> callStart(static_cast<size_t>(step[0]), false);
        for (size_t f = 0, k = 0; f < callStart.size(); ++k) {
            callStart[f] = true;
            const size_t pieces[3] = {step[0] == 5 ? 5u : 333u, 1u, 512u};
            f += pieces[k % 3];
        }
        for (int i = 0; i < step[0]; ++i) {
            const uint16_t word = extensions ? noise.next() : 0;
            int64_t left = 0, right = 0;
            for (ReferenceVoice& r : ref) {
                if (callStart[static_cast<size_t>(i)])
                    r.renderStart();
                const auto [v, u] = r.sample(counter, word);
                left += v - u;
                right += v + u;
            }
            ASSERT_EQ(out.left[static_cast<size_t>(i)], static_cast<int32_t>(left))
                << "algorithms " << base << "+, frame " << counter;
            ASSERT_EQ(out.right[static_cast<size_t>(i)], static_cast<int32_t>(right))
                << "algorithms " << base << "+, frame " << counter;
            ++counter;
        }
        switch (step[1]) {
        case 0: key(0, false); key(2, false); break;
        case 1: key(0, true); break;
        case 2: key(1, false); key(1, true); break;
        case 3: key(2, false); break;
        case 4: key(0, false); key(1, false); key(2, false); break;
        case 5:
            // Voice 3's carriers become audible: what its operators kept through the
            // silence (phases, feedback memory, last outputs) is heard now.
            for (int op = 0; op < 6; ++op) {
                if (chipref::kAlgorithms[ref[3].alg][1 + 3 * op]) {
                    d.egs(static_cast<uint16_t>(ChipPort::kEgsOperatorLevel + 16 * op + 3), 0);
                    ref[3].env[op].outputLevel = 0;
                }
            }
            key(3, false);  // restarts voice 3's envelopes with the key-on below
            for (int v = 0; v < kVoicesUsed; ++v) {
                d.algorithm(v, ref[v].alg, 7);
                ref[v].feedback = 7;
                for (int op : {0, 3}) {
                    d.ops(opsReg(ChipPort::kOpsFeedback, v, op), 3);
                    ref[v].opFeedback[op] = 3;
                }
                key(v, true);
            }
            break;
        default: break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRows, AlgorithmModel,
                         ::testing::Combine(::testing::Values(0, 4, 8, 12, 16, 20, 24, 28), ::testing::Bool()));

} // namespace

TEST(Waveforms, EveryRegisterValueSelectsItsShape)
{
    // One carrier stepping one waveform index per sample, so that two periods show
    // every entry at the envelope's (modelled) level.
    for (int value = 0; value <= 40; ++value) {
        ChipDriver d;
        d.summed();
        d.unquantised();
        d.extensions(true);
        d.sineVoice(0, 0);
        d.opPitch(0, 5, 5 * 1024, true);  // increment 2048: one index per sample
        d.waveform(0, 5, value);
        d.keyOn(0);
        chipref::ReferenceEnvelope env{};
        for (int k = 0; k < 4; ++k) {
            env.rates[k] = 63;
            env.levels[k] = 0;
        }
        env.outputLevel = 0;
        env.rateAdd = 0;
        env.key(true);
        const int table = chipref::kWaveformMap[std::min(value, 37)];
        const Stereo out = d.render(2 * 4096 + 1);
        for (int n = 0; n < 2 * 4096; ++n) {
            const int y = chipref::operatorOutput(chipref::waveEntry(table, n & 4095), env.sample(static_cast<uint16_t>(n)));
            ASSERT_EQ(out.left[static_cast<size_t>(n + 1)], y < 0 ? y + 1 : y)
                << "register value " << value << " (table " << table << ") index " << (n & 4095);
        }
    }
}
