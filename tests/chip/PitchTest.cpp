// Every source of an operator's pitch, each checked against the same operator at the
// fixed frequency that the chip's pitch arithmetic gives: detune by voice-pitch column,
// pitch modulation (plain and extension registers), the alternative pitch and pitch
// modulation selects and the per-slot pitch offset, with and without the extension flag.
#include "ChipDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <string>

using namespace chiptest;

namespace {

// Frames after key-on from which the modulators below have come to rest.
constexpr size_t kSettled = 1500;

// A sine carrier on op 5 of voice 0 (algorithm 15) at voice pitch P. The modulators
// come to rest at the attenuation limit within kSettled frames; from then on the
// output is op 5 alone (its phase does not depend on its modulation).
void lonePitchVoice(ChipDriver& d, int P, bool extFlag)
{
    d.summed();
    d.unquantised();
    d.algorithm(0, 15, 0);
    d.keySync(0, true);
    d.voicePitch(0, P);
    d.envelope(0, 5, OpEnvelope{});
    OpEnvelope silent;
    for (uint8_t& l : silent.levels)
        l = 63;
    silent.outputLevel = 255;
    for (int op = 0; op < 5; ++op)
        d.envelope(0, op, silent);
    d.opPitch(0, 5, 0, false);
    d.egs(ChipPort::kEgsExtensionFlag, extFlag ? 2 : 0);
}

struct PitchCase {
    std::string what;
    int voicePitch;
    bool extFlag;
    std::function<void(ChipDriver&)> writes;
    int expected;  // the operator's log pitch (before the 14-bit wrap)
};

// Detune row, voice-pitch column (P >> 8) and the table's value there: both ends of
// each row's first and last non-zero runs.
struct DetuneCase {
    int row, column, value;
};
constexpr DetuneCase kDetuneEdges[] = {
    {1, 31, 1}, {1, 32, 0},  {2, 23, 3}, {2, 24, 2},  {2, 39, 1}, {2, 40, 0},  {3, 19, 5}, {3, 20, 4},
    {3, 41, 1}, {3, 42, 0},  {4, 19, 7}, {4, 20, 6},  {4, 43, 1}, {4, 44, 0},  {5, 18, 9}, {5, 19, 8},
    {5, 43, 1}, {5, 44, 0},  {6, 17, 11}, {6, 18, 10}, {6, 44, 1}, {6, 45, 0}, {7, 17, 13}, {7, 18, 12},
    {7, 45, 1}, {7, 46, 0},  {0, 10, 0},
};

std::vector<PitchCase> pitchCases()
{
    std::vector<PitchCase> cases;
    for (const DetuneCase& c : kDetuneEdges) {
        for (bool subtract : {false, true}) {
            const int P = c.column * 256 + 100;
            const auto data = static_cast<uint8_t>(c.row | (subtract ? 8 : 0));
            cases.push_back({"detune row " + std::to_string(c.row) + " column " + std::to_string(c.column) +
                                 (subtract ? " subtracted" : ""),
                             P, false, [data](ChipDriver& d) { d.egs(egsVoiceReg(0, ChipPort::kEgsDetune + 5), data); },
                             subtract ? P - c.value : P + c.value});
        }
    }
    // Pitch modulation of every voice: signed 14-bit value of the word >> 2, applied >> 2.
    cases.push_back({"pitch modulation up", 8000, false,
                     [](ChipDriver& d) { d.egsPair(ChipPort::kEgsPitchModAll, 0x1000); }, 8000 + 256});
    cases.push_back({"pitch modulation down", 8000, false,
                     [](ChipDriver& d) { d.egsPair(ChipPort::kEgsPitchModAll, 0xF000); }, 8000 - 256});
    // One voice's pitch modulation: its 16-bit word as it stands, applied >> 2.
    cases.push_back({"voice pitch modulation word", 8000, false,
                     [](ChipDriver& d) { d.egsPair(ChipPort::kEgsVoicePitchMod, 0xFC00); }, 8000 - 256});
    cases.push_back({"another voice's pitch modulation word", 8000, false,
                     [](ChipDriver& d) { d.egsPair(ChipPort::kEgsVoicePitchMod + 2, 0x1000); }, 8000});
    // Alternative voice pitch, chosen per operator.
    const auto altPitch = [](ChipDriver& d) {
        d.egsPair(ChipPort::kEgsAltPitch, 5000 << 2);
        d.egs(ChipPort::kEgsAltPitchSelect + 5, 1);
    };
    cases.push_back({"alternative pitch", 8000, true, altPitch, 5000});
    cases.push_back({"alternative pitch without the extension flag", 8000, false, altPitch, 8000});
    // Alternative pitch modulation (16-bit word), chosen per operator.
    const auto altMod = [](ChipDriver& d) {
        d.egsPair(ChipPort::kEgsPitchModAll, 0x1000);  // the plain modulation, replaced where selected
        d.egsPair(ChipPort::kEgsAltPitchMod, 0x0800);
        d.egs(ChipPort::kEgsAltPitchModSelect + 5, 1);
    };
    cases.push_back({"alternative pitch modulation", 8000, true, altMod, 8000 + 512});
    cases.push_back({"alternative pitch modulation without the extension flag", 8000, false, altMod, 8000 + 256});
    // Per-slot pitch offset (plain addresses only), here op 5 of voice 0.
    const auto offset = [](ChipDriver& d) {
        d.egsPair(ChipPort::kEgsOpPitchOffset + 32 * 5, 0xF800);
    };
    cases.push_back({"pitch offset", 8000, true, offset, 8000 - 512});
    cases.push_back({"pitch offset without the extension flag", 8000, false, offset, 8000});
    // The fixed-frequency flag ignores the voice pitch but keeps the modulation.
    cases.push_back({"fixed frequency with modulation", 8000, false,
                     [](ChipDriver& d) {
                         d.opPitch(0, 5, 3000, true);
                         d.egsPair(ChipPort::kEgsPitchModAll, 0x1000);
                     },
                     3000 + 256});
    return cases;
}

} // namespace

TEST(EnvelopeChip, OperatorPitchFollowsEveryPitchSource)
{
    for (const PitchCase& c : pitchCases()) {
        ChipDriver tested, fixed;
        lonePitchVoice(tested, c.voicePitch, c.extFlag);
        lonePitchVoice(fixed, c.voicePitch, c.extFlag);  // same key column for the envelope
        c.writes(tested);
        fixed.opPitch(0, 5, c.expected & 0x3FFF, true);
        tested.keyOn(0);
        fixed.keyOn(0);
        tested.render(kSettled);
        fixed.render(kSettled);
        const Stereo a = tested.render(1500), b = fixed.render(1500);
        EXPECT_EQ(a, b) << c.what;
        EXPECT_NE(*std::min_element(a.left.begin(), a.left.end()), *std::max_element(a.left.begin(), a.left.end()))
            << c.what;
    }
}
