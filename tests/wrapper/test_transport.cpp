// The transport record: validation codes, derived per-block fields, the two distance
// functions and the dump line.
#include <gtest/gtest.h>

#include "ostinel/TransportInfo.h"

using ostinel::TransportInfo;

namespace {

// Update flags: bit 0 keeps a failed update from dumping the record into the log string.
constexpr uint32_t kQuiet = 1;

// Builds a playing record at the given position, bar start, tempo and rate. Every other field
// keeps its default, so tests that call validate() directly must also set barLength and
// blockLength themselves.
TransportInfo playingAt(double position, double barStart, double tempo = 120.0, double rate = 48000.0)
{
    TransportInfo t;
    t.playing = 1;
    t.ppqPosition = position;
    t.barStart = barStart;
    t.tempo = tempo;
    t.sampleRate = rate;
    return t;
}

}  // namespace

TEST(Transport, InitialRecordAfterTheOwnersFirstUpdate)
{
    TransportInfo t;
    // A default record updated at 44100 Hz with 256 samples gives 120 bpm, which is 2 quarters per
    // second, so blockLength is 256 * 2 / 44100 quarters. The position sits on the bar start, so
    // samplesToNextBar is 0 and the bar line counts as inside the block.
    EXPECT_TRUE(t.update(256, 0, nullptr, kQuiet, 44100.0));
    EXPECT_EQ(t.sampleRate, 44100.0);
    EXPECT_EQ(t.blockSize, 256);
    EXPECT_EQ(t.barLength, 4.0);
    EXPECT_DOUBLE_EQ(t.blockLength, 256.0 * 2.0 / 44100.0);
    EXPECT_EQ(t.barLineInBlock, 1);
    EXPECT_EQ(t.samplesToNextBar, 0);
    EXPECT_EQ(t.tempo, 120.0);
    EXPECT_EQ(t.numerator, 4);
    EXPECT_EQ(t.denominator, 4);
}

// The case table fixes which code wins when several fields are bad. Rate failing with tempo still
// gives 1, so rate is checked before tempo. A position of 9, past the 4-quarter bar, returns 0
// before the loop is checked. A stopped transport returns 0 whatever the other fields hold.
TEST(Transport, ValidateCodesInOrder)
{
    struct Case {
        const char* what;
        void (*change)(TransportInfo&);
        int32_t code;
    };
    const Case cases[] = {
        {"fine", [](TransportInfo&) {}, 0},
        {"rate 0", [](TransportInfo& t) { t.sampleRate = 0; }, 1},
        {"rate and tempo bad: rate first", [](TransportInfo& t) { t.sampleRate = -1, t.tempo = 0; }, 1},
        {"tempo 0", [](TransportInfo& t) { t.tempo = 0; }, 3},
        {"tempo NaN", [](TransportInfo& t) { t.tempo = std::numeric_limits<double>::quiet_NaN(); }, 3},
        {"numerator 0", [](TransportInfo& t) { t.numerator = 0; }, 5},
        {"denominator -4", [](TransportInfo& t) { t.denominator = -4; }, 6},
        {"bar start after position", [](TransportInfo& t) { t.barStart = 3.0; }, 7},
        {"loop end negative", [](TransportInfo& t) { t.loopActive = 1, t.loopEnd = -1, t.loopStart = 0; }, 9},
        {"loop start negative", [](TransportInfo& t) { t.loopActive = 1, t.loopEnd = 8, t.loopStart = -1; }, 10},
        {"past the bar skips loop checks", [](TransportInfo& t) { t.ppqPosition = 9, t.loopActive = 1, t.loopEnd = -1; }, 0},
        {"not playing hides everything", [](TransportInfo& t) { t.playing = 0, t.tempo = 0, t.sampleRate = 0, t.barStart = 9; }, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh record at 2.5 in a bar from 0. barLength is set by hand
        // because validate() does not derive it.
        TransportInfo t = playingAt(2.5, 0.0);
        t.barLength = 4.0;
        c.change(t);
        EXPECT_EQ(t.validate(), c.code) << c.what;
    }
}

TEST(Transport, LoopThatCannotHoldThePositionIsSwitchedOff)
{
    struct Case {
        double start, end;
        bool kept;
    };
    // Position 2.5, block length 0.25.
    const Case cases[] = {{2.0, 3.0, true}, {0.0, 2.0, false}, {3.0, 2.0, false}, {2.8, 4.0, false}, {2.7, 4.0, true}};
    // validate() still returns 0 while switching off a loop that cannot hold the position. With
    // position 2.5 and block length 0.25 the block reaches 2.75. A start of 2.8 is beyond that, so
    // it is dropped, while 2.7 is kept. An end of 2.0 lies behind the position, and 3..2 is
    // inverted, so both are dropped.
    for (const Case& c : cases) {
        TransportInfo t = playingAt(2.5, 0.0);
        t.barLength = 4.0;
        t.blockLength = 0.25;
        t.loopActive = 1;
        t.loopStart = c.start;
        t.loopEnd = c.end;
        EXPECT_EQ(t.validate(), 0);
        EXPECT_EQ(t.loopActive != 0, c.kept) << c.start << ".." << c.end;
    }
}

TEST(Transport, UpdateDerivesTheBlockFields)
{
    TransportInfo t = playingAt(2.5, 0.0, 120.0, 48000.0);
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.samplesToNextBar, 36000);  // 1.5 quarters at 2 quarters per second
    EXPECT_DOUBLE_EQ(t.blockLength, 120.0 / 60.0 / 48000.0 * 256.0);
    EXPECT_EQ(t.barLineInBlock, 0);

    // The last block of the bar holds the next bar line.
    t.ppqPosition = 3.995;
    // At 120 bpm and 48000 Hz the block length is about 0.01067 quarters. So 3.995 runs past 4.0
    // and the next bar line falls in this block.
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.barLineInBlock, 1);

    // A 6/8 bar is three quarters long.
    t.numerator = 6;
    t.denominator = 8;
    t.ppqPosition = 1.0;
    // A 6/8 bar is 6 * 4 / 8 = 3 quarters. From 1.0, two quarters remain, which is one second, or
    // 48000 samples.
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.barLength, 3.0);
    EXPECT_EQ(t.samplesToNextBar, 48000);
}

TEST(Transport, LoopPointInBlock)
{
    TransportInfo t = playingAt(2.0, 0.0);
    t.loopActive = 1;
    t.loopStart = 2.0;
    t.loopEnd = 3.0;
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.loopPointInBlock, 1);  // at the loop start
    t.ppqPosition = 2.5;
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.loopPointInBlock, 0);
    t.ppqPosition = 2.995;
    // 2.995 plus about 0.01067 spans the loop end at 3.0.
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.loopPointInBlock, 1);  // the loop end lies in the block
    t.loopActive = 0;
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    EXPECT_EQ(t.loopPointInBlock, 0);
}

TEST(Transport, FailedUpdateKeepsDerivedFieldsAndDumpsOnlyWhenAsked)
{
    TransportInfo t = playingAt(2.5, 0.0);
    ASSERT_TRUE(t.update(256, 0, nullptr, kQuiet, 48000.0));
    const int32_t before = t.samplesToNextBar;
    const double length = t.blockLength;

    t.tempo = 0.0;
    t.ppqPosition = 1.0;
    std::string log = "old";
    // With the quiet flag the log string is left untouched. blockSize and sampleRate are already
    // overwritten, but the derived fields keep their earlier values.
    EXPECT_FALSE(t.update(512, 0, &log, kQuiet, 44100.0));
    EXPECT_EQ(log, "old");
    EXPECT_EQ(t.samplesToNextBar, before);
    EXPECT_EQ(t.blockLength, length);
    EXPECT_EQ(t.blockSize, 512);  // stored before validating
    EXPECT_EQ(t.sampleRate, 44100.0);

    // Without the quiet flag the dump line replaces the log, and it starts with the failing code,
    // 3 for tempo.
    EXPECT_FALSE(t.update(512, 0, &log, 0, 44100.0));
    EXPECT_EQ(log.substr(0, 7), " 3 ppq:");
    EXPECT_NE(log.find(" bpm:0.000000"), std::string::npos) << log;
}

TEST(Transport, DumpLineAndPreviousPosition)
{
    TransportInfo t = playingAt(2.5, 0.0, 120.0, 48000.0);
    t.update(256, 0, nullptr, kQuiet, 48000.0);
    std::string line;
    // dump() returns true only for code 0. D is the distance from the previous position, 2.5 from
    // a start at 0, and L is the block length.
    EXPECT_TRUE(t.dump(0, &line));
    EXPECT_EQ(line,
              " 0 ppq:  2.500000 L:  0.010667 D:    2.500000 bar:0.000000 (4/4) bpm:120.000000 play:1 loop:0 diff:0 "
              "sr:48000.000000 sl:  256 sp:0.000000 ls:0.000000 le:0.000000");
    t.ppqPosition = 3.0;
    // D becomes 0.5, which shows the earlier dump recorded 2.5. This dump then stores 3.0 as
    // previousPosition.
    EXPECT_FALSE(t.dump(7, &line));
    EXPECT_NE(line.find(" D:    0.500000"), std::string::npos) << line;
    EXPECT_EQ(t.previousPosition, 3.0);

    // Extreme values make a long line, never a cut or overrun one.
    t.songPositionSamples = 1e300;
    // A value of 1e300 printed in fixed notation runs to hundreds of digits. The line grows
    // instead of being cut off, and still ends with the loop end field.
    t.dump(0, &line);
    EXPECT_GT(line.size(), 300u);
    EXPECT_EQ(line.substr(line.size() - 12), " le:0.000000");
}

TEST(Transport, SamplesToNextBarAndBeat)
{
    // 1.5 quarters at 2 quarters per second is 0.75 s, or 36000 samples.
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 2.5, 0, 4, 4, 48000), 36000);
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 0.0, 0, 4, 4, 48000), 0);
    // A position of 5.0 is folded into its bar as 1.0, which leaves 3 quarters, 1.5 s, or 72000
    // samples.
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 5.0, 0, 4, 4, 48000), 72000);   // one bar on: folded
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 1.0, 0, 6, 8, 48000), 48000);   // 3-quarter bar
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 1.0, 0, 0, 4, 48000), 72000);   // no metre: 4 quarters
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(0, 1.0, 0, 4, 4, 48000), 0);
    // A position of 1e300 must not overflow into a negative sample count.
    EXPECT_EQ(TransportInfo::samplesToNextBarOf(120, 1e300, 0, 4, 4, 48000) >= 0, true);

    // From 2.25 the next beat is at 3.0, which is 0.75 quarters, 0.375 s, or 18000 samples.
    EXPECT_EQ(TransportInfo::samplesToNextBeat(120, 2.25, 0, 4, 4, 48000), 18000);
    EXPECT_EQ(TransportInfo::samplesToNextBeat(120, 3.0, 0, 4, 4, 48000), 0);
    EXPECT_EQ(TransportInfo::samplesToNextBeat(120, 2.5, 0, 5, 8, 48000), 0);  // bar of 2.5 ends first
    EXPECT_EQ(TransportInfo::samplesToNextBeat(-1, 2.5, 0, 4, 4, 48000), 0);
}

TEST(Transport, NotPlayingUpdateWithUnusableValuesStaysBounded)
{
    TransportInfo t;
    t.numerator = 0;
    t.tempo = 0;
    t.ppqPosition = 1e18;
    // A stopped record with zero rate, tempo and numerator and a huge position still updates
    // successfully, and its derived fields stay at 0.
    EXPECT_TRUE(t.update(256, 0, nullptr, kQuiet, 0.0));
    EXPECT_EQ(t.samplesToNextBar, 0);
    EXPECT_EQ(t.blockLength, 0.0);
}
