// RPN/NRPN decoding and the MPE channel table of the generic synth controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/MpeChannelTable.h"
#include "framework/XRPNDecoder.h"

using VSQ::MpeChannelTable;
using VSQ::XRPNDecoder;

namespace {

// Formats each completed message with its 14-bit number n = msb × 128 + lsb. For example, number
// bytes 1 and 2 print as "#130", followed by the data bytes as "msb/lsb".
class XRPNRecorder : public VSQ::XRPNListener {
public:
    std::vector<std::string> done;
    void rpnCompleted(uint8_t ch, uint16_t n, uint8_t msb, uint8_t lsb) override { add("RPN", ch, n, msb, lsb); }
    void nrpnCompleted(uint8_t ch, uint16_t n, uint8_t msb, uint8_t lsb) override { add("NRPN", ch, n, msb, lsb); }
    void add(const char* kind, int ch, int n, int msb, int lsb)
    {
        done.push_back(std::string(kind) + " ch" + std::to_string(ch) + " #" + std::to_string(n) + " " +
                       std::to_string(msb) + "/" + std::to_string(lsb));
    }
};

// One control change: controller number and value.
struct CC {
    uint8_t c, v;
};

} // namespace

// Each case drives a new decoder on channel 0 and checks both the completed messages and the final
// state. A message completes on its data LSB (CC 38), or on any other CC using the data LSB it
// already holds. Resets come from mixing RPN and NRPN halves, from a stray CC between number and
// data, and from data sent with no number.
TEST(SynthControllerXRPN, SequencesAndWhatTheyComplete)
{
    struct Case {
        const char* what;
        std::vector<CC> ccs;
        std::vector<std::string> done;
        int finalState;
    };
    const Case cases[] = {
        {"RPN msb first, both data bytes", {{101, 0}, {100, 0}, {6, 12}, {38, 0}}, {"RPN ch0 #0 12/0"}, 0},
        {"RPN lsb first", {{100, 6}, {101, 0}, {6, 15}, {38, 3}}, {"RPN ch0 #6 15/3"}, 0},
        {"data LSB before MSB", {{101, 1}, {100, 2}, {38, 5}, {6, 7}}, {"RPN ch0 #130 7/5"}, 0},
        {"no final data byte yet", {{101, 0}, {100, 0}, {6, 12}}, {}, 6},
        {"other CC completes with stored LSB", {{101, 0}, {100, 0}, {6, 12}, {7, 99}}, {"RPN ch0 #0 12/0"}, 0},
        {"NRPN waits in state 7", {{99, 1}, {98, 2}, {38, 9}}, {}, 7},
        {"NRPN completes on the next CC", {{99, 1}, {98, 2}, {38, 9}, {1, 0}}, {"NRPN ch0 #130 0/9"}, 0},
        {"NRPN lsb first", {{98, 3}, {99, 4}, {6, 1}, {38, 2}}, {"NRPN ch0 #515 1/2"}, 0},
        {"101 then 7 resets", {{101, 0}, {7, 100}, {6, 12}, {38, 0}}, {}, 0},
        {"mixed halves reset", {{101, 0}, {98, 0}, {6, 12}, {38, 0}}, {}, 0},
        {"data without a number", {{6, 12}, {38, 0}}, {}, 0},
        {"parameter number then other CC", {{101, 0}, {100, 0}, {7, 1}}, {}, 0},
        {"121 resets in state 0", {{121, 0}}, {}, 0},
        {"two messages in a row",
         {{101, 0}, {100, 0}, {6, 2}, {38, 0}, {101, 0}, {100, 1}, {6, 64}, {38, 0}},
         {"RPN ch0 #0 2/0", "RPN ch0 #1 64/0"},
         0},
    };
    // A new recorder and decoder per case, so no state carries over from an earlier sequence.
    for (const Case& c : cases) {
        XRPNRecorder rec;
        XRPNDecoder dec(&rec);
        for (const CC& cc : c.ccs)
            dec.controlChange(0, cc.c, cc.v);
        EXPECT_EQ(rec.done, c.done) << c.what;
        EXPECT_EQ(dec.channelState(0).state, c.finalState) << c.what;
    }
}

// RPN bytes on channel 0 and NRPN bytes on channel 1 interleave without disturbing each other. The
// NRPN number 5 × 128 + 6 = 646 completes on a channel given as 17, whose bits above 15 are
// dropped. After completion, channel 0 reads number 127/127, data 0/0 and not RPN.
TEST(SynthControllerXRPN, ResetValuesAndChannelsAreIndependent)
{
    XRPNRecorder rec;
    XRPNDecoder dec(&rec);
    dec.controlChange(0, 101, 0);
    dec.controlChange(1, 99, 5);
    dec.controlChange(0, 100, 0);
    dec.controlChange(1, 98, 6);
    dec.controlChange(1, 6, 1);
    dec.controlChange(0, 6, 2);
    dec.controlChange(0, 38, 0);
    dec.controlChange(1 + 16, 38, 1); // channel bits above 15 are ignored
    EXPECT_EQ(rec.done, (std::vector<std::string>{"RPN ch0 #0 2/0", "NRPN ch1 #646 1/1"}));
    const auto& s = dec.channelState(0);
    EXPECT_EQ(s.paramMsb, 127);
    EXPECT_EQ(s.paramLsb, 127);
    EXPECT_EQ(s.dataMsb, 0);
    EXPECT_EQ(s.dataLsb, 0);
    EXPECT_FALSE(s.isRpn);
}

// Zone letters per channel: '.' means no zone (-1), 'L' and 'U' are the lower and upper managers,
// and '0' and '1' are members of zone 0 and zone 1. Upper members count down from channel 15, so
// with 2 upper members, channel 15 is member 0 and channel 14 is member 1.
TEST(SynthControllerMpeTable, ZonesFromMemberCounts)
{
    struct Case {
        uint64_t lower, upper;
        // Expected zone / member index per channel 1..16 (m = manager).
        const char* zones;
        std::vector<int> members;
    };
    const Case cases[] = {
        {0, 0, "................", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {3, 0, "L000............", {-1, 0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {0, 2, ".............11U", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, -1}},
        {15, 0, "L000000000000000", {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        // The upper zone is written last and wins where the zones overlap.
        {7, 10, "L00001111111111U", {-1, 0, 1, 2, 3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}},
        // Counts above 15 are limited to 15.
        {40, 0, "L000000000000000", {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        MpeChannelTable t;
        t.rebuild(c.lower, c.upper);
        for (uint8_t ch = 0; ch < 16; ++ch) {
            const auto& e = t.entry(ch);
            const char z = c.zones[ch];
            // Maps a letter to its expected zone: '.' gives -1, 'L' or '0' gives 0, and everything
            // else gives 1.
            const int64_t zone = z == '.' ? -1 : (z == 'L' || z == '0') ? 0 : 1;
            EXPECT_EQ(e.zone, zone) << c.lower << "/" << c.upper << " channel " << ch + 1;
            EXPECT_EQ(e.manager, z == 'L' || z == 'U') << c.lower << "/" << c.upper << " channel " << ch + 1;
            EXPECT_EQ(e.memberIndex, c.members[ch]) << c.lower << "/" << c.upper << " channel " << ch + 1;
        }
    }
}

// After setTwoChannelLayers, channel 1 is zone 0, channel 2 is zone 1, every other channel has no
// zone, and channel 1 loses its manager flag even though the table was built with 5 and 5 members.
TEST(SynthControllerMpeTable, TwoChannelLayers)
{
    MpeChannelTable t;
    t.rebuild(5, 5);
    t.setTwoChannelLayers();
    EXPECT_EQ(t.entry(0).zone, 0);
    EXPECT_EQ(t.entry(1).zone, 1);
    for (uint8_t ch = 2; ch < 16; ++ch)
        EXPECT_EQ(t.entry(ch).zone, -1);
    EXPECT_FALSE(t.entry(0).manager);
}
