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
    d.param(0, 2.0f);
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
    d.egs(0x101, extFlag ? 2 : 0);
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
                             P, false, [data](ChipDriver& d) { d.egs(0x1035, data); },
                             subtract ? P - c.value : P + c.value});
        }
    }
    // Register 0xF3: signed 14-bit value of the word >> 2, applied >> 2.
    cases.push_back({"pitch modulation up", 8000, false,
                     [](ChipDriver& d) { d.egs(0xF2, 0x10); d.egs(0xF3, 0x00); }, 8000 + 256});
    cases.push_back({"pitch modulation down", 8000, false,
                     [](ChipDriver& d) { d.egs(0xF2, 0xF0); d.egs(0xF3, 0x00); }, 8000 - 256});
    // Registers 0x120-0x13F: the voice's 16-bit word as it stands, applied >> 2.
    cases.push_back({"voice pitch modulation word", 8000, false,
                     [](ChipDriver& d) { d.egs(0x120, 0xFC); d.egs(0x121, 0x00); }, 8000 - 256});
    cases.push_back({"another voice's pitch modulation word", 8000, false,
                     [](ChipDriver& d) { d.egs(0x122, 0x10); d.egs(0x123, 0x00); }, 8000});
    // Alternative voice pitch (0x140-0x15F) chosen per operator by 0x102-0x107.
    const auto altPitch = [](ChipDriver& d) {
        d.egs(0x140, static_cast<uint8_t>((5000 << 2) >> 8));
        d.egs(0x141, static_cast<uint8_t>((5000 << 2) & 0xFF));
        d.egs(0x107, 1);
    };
    cases.push_back({"alternative pitch", 8000, true, altPitch, 5000});
    cases.push_back({"alternative pitch without the extension flag", 8000, false, altPitch, 8000});
    // Alternative pitch modulation (0x160-0x17F, 16-bit word) chosen by 0x108-0x10D.
    const auto altMod = [](ChipDriver& d) {
        d.egs(0xF2, 0x10);
        d.egs(0xF3, 0x00);  // the plain modulation, replaced where selected
        d.egs(0x160, 0x08);
        d.egs(0x161, 0x00);
        d.egs(0x10D, 1);
    };
    cases.push_back({"alternative pitch modulation", 8000, true, altMod, 8000 + 512});
    cases.push_back({"alternative pitch modulation without the extension flag", 8000, false, altMod, 8000 + 256});
    // Per-slot pitch offset (plain addresses 0x200-0x2BF: op 5, voice 0 at 0x2A0).
    const auto offset = [](ChipDriver& d) {
        d.egs(0x2A0, 0xF8);
        d.egs(0x2A1, 0x00);
    };
    cases.push_back({"pitch offset", 8000, true, offset, 8000 - 512});
    cases.push_back({"pitch offset without the extension flag", 8000, false, offset, 8000});
    // The fixed-frequency flag ignores the voice pitch but keeps the modulation.
    cases.push_back({"fixed frequency with modulation", 8000, false,
                     [](ChipDriver& d) {
                         d.opPitch(0, 5, 3000, true);
                         d.egs(0xF2, 0x10);
                         d.egs(0xF3, 0x00);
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
