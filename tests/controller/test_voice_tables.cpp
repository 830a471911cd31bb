/*
 * Checks the lookup tables returned by dx7Tables() and the conversion helpers that read them.
 * Short tables are compared whole, and long rule-built ones are compared at chosen indexes,
 * including the neighbours where a value departs from its rule. The helper tests pin normal
 * results and what out-of-range patch bytes turn into. One test reaches dx7Tables() first from
 * four threads and expects the same built object in each.
 */
#include "controller/DX7Tables.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Copies any iterable table into a vector of int, so EXPECT_EQ can compare it with a brace list
// whatever the table's element type, and can print both sides on failure.
template <typename A>
std::vector<int> asInts(const A& a)
{
    return std::vector<int>(a.begin(), a.end());
}

} // namespace

TEST(VoiceTables, ListedTablesMatchTheInstrument)
{
    const DX7Tables& t = dx7Tables();
    EXPECT_EQ(asInts(t.coarseLog),
              (std::vector<int>{-4096, 0,     4096,  6492,  8192,  9512,  10588, 11500, 12288, 12984, 13608,
                                14170, 14684, 15156, 15596, 16004, 16384, 16744, 17080, 17400, 17704, 17992,
                                18266, 18528, 18780, 19020, 19252, 19476, 19692, 19898, 20100, 20292}));
    EXPECT_EQ(asInts(t.fixedLog), (std::vector<int>{0, 13606, 27212, 40820}));
    EXPECT_EQ(asInts(t.lfoSine),
              (std::vector<int>{2,   5,   8,   11,  14,  17,  20,  23,  26,  29,  32,  35,  38,  41,  44,  47,
                                50,  53,  56,  58,  61,  64,  67,  69,  72,  74,  77,  79,  82,  84,  86,  89,
                                91,  93,  95,  97,  99,  101, 103, 105, 106, 108, 110, 111, 113, 114, 115, 117,
                                118, 119, 120, 121, 122, 123, 124, 124, 125, 125, 126, 126, 127, 127, 127, 127}));
    EXPECT_EQ(asInts(t.pitchSensTable), (std::vector<int>{0, 10, 20, 33, 55, 92, 153, 255}));
    EXPECT_EQ(asInts(t.bendStepTable), (std::vector<int>{0, 25, 13, 9, 7, 5, 5, 3, 3, 3, 3, 3, 3, 0, 0, 0}));
    EXPECT_EQ(asInts(t.bendRangeTable),
              (std::vector<int>{0, 22, 43, 65, 86, 107, 129, 151, 172, 194, 215, 236, 255, 0, 0, 0}));
    EXPECT_EQ(asInts(t.velocityTableB),
              (std::vector<int>{110, 100, 90, 85, 80, 75, 70, 65, 58, 54, 50, 46, 42, 38, 34, 30,
                                28,  26,  24, 22, 20, 18, 16, 14, 12, 10, 8,  6,  4,  2,  1,  0}));
    // The two rate tables must match entry for entry, so the spot checks on pegRateTable below
    // cover portaRateTable too.
    EXPECT_EQ(t.pegRateTable, t.portaRateTable);
    EXPECT_EQ(t.pegRateTable[0], 1);
    EXPECT_EQ(t.pegRateTable[26], 15);
    EXPECT_EQ(t.pegRateTable[95], 211);
    EXPECT_EQ(t.pegRateTable[96], 232);
    EXPECT_EQ(t.pegRateTable[99], 255);
    EXPECT_EQ(t.velocityTableA[0], 127);
    EXPECT_EQ(t.velocityTableA[10], 126);
    EXPECT_EQ(t.velocityTableA[17], 120);
    EXPECT_EQ(t.velocityTableA[64], 28);
    EXPECT_EQ(t.velocityTableA[127], 0);
    EXPECT_EQ(t.velSensCurve[0], 0);
    EXPECT_EQ(t.velSensCurve[15], 100);
    EXPECT_EQ(t.velSensCurve[31], 133);
    EXPECT_EQ(t.expCurve[10], 11);
    EXPECT_EQ(t.expCurve[27], 224);
    EXPECT_EQ(t.expCurve[35], 255);
}

TEST(VoiceTables, RuleBuiltTablesKeepTheirExceptions)
{
    const DX7Tables& t = dx7Tables();
    // Each case carries its table name and index, because the values alone would not say which
    // entry failed.
    struct Case {
        const char* table;
        int index;
        int got;
        int want;
    };
    // Adjacent indexes are listed together, such as logAtten 184 to 186 or bendCurve 63 to 65, to
    // pin where a step starts and ends. For example, bendCurve holds 64 from 63 through 65.
    const Case cases[] = {
        {"fineLog", 0, t.fineLog[0], 0},           {"fineLog", 1, t.fineLog[1], 58},
        {"fineLog", 2, t.fineLog[2], 117},         {"fineLog", 99, t.fineLog[99], 4066},
        {"keyGroup", 0, t.keyGroup[0], 0},         {"keyGroup", 1, t.keyGroup[1], 0},
        {"keyGroup", 21, t.keyGroup[21], 26},      {"keyGroup", 127, t.keyGroup[127], 168},
        {"linCurve", 21, t.linCurve[21], 168},     {"linCurve", 22, t.linCurve[22], 178},
        {"linCurve", 31, t.linCurve[31], 248},     {"linCurve", 32, t.linCurve[32], 255},
        {"levelAtten", 0, t.levelAtten[0], 127},   {"levelAtten", 1, t.levelAtten[1], 122},
        {"levelAtten", 4, t.levelAtten[4], 110},   {"levelAtten", 5, t.levelAtten[5], 107},
        {"levelAtten", 6, t.levelAtten[6], 104},   {"levelAtten", 15, t.levelAtten[15], 86},
        {"levelAtten", 17, t.levelAtten[17], 84},  {"levelAtten", 18, t.levelAtten[18], 82},
        {"levelAtten", 19, t.levelAtten[19], 81},  {"levelAtten", 20, t.levelAtten[20], 79},
        {"levelAtten", 99, t.levelAtten[99], 0},   {"logAtten", 0, t.logAtten[0], 255},
        {"logAtten", 1, t.logAtten[1], 255},       {"logAtten", 2, t.logAtten[2], 224},
        {"logAtten", 184, t.logAtten[184], 15},    {"logAtten", 185, t.logAtten[185], 15},
        {"logAtten", 186, t.logAtten[186], 14},    {"logAtten", 205, t.logAtten[205], 10},
        {"logAtten", 206, t.logAtten[206], 9},     {"logAtten", 255, t.logAtten[255], 0},
        {"bendCurve", 40, t.bendCurve[40], 40},    {"bendCurve", 41, t.bendCurve[41], 42},
        {"bendCurve", 63, t.bendCurve[63], 64},    {"bendCurve", 64, t.bendCurve[64], 64},
        {"bendCurve", 65, t.bendCurve[65], 64},    {"bendCurve", 87, t.bendCurve[87], 86},
        {"bendCurve", 88, t.bendCurve[88], 88},    {"bendCurve", 127, t.bendCurve[127], 127},
        {"pegLevel", 0, t.pegLevelTable[0], 0},    {"pegLevel", 19, t.pegLevelTable[19], 97},
        {"pegLevel", 20, t.pegLevelTable[20], 98}, {"pegLevel", 50, t.pegLevelTable[50], 128},
        {"pegLevel", 85, t.pegLevelTable[85], 163}, {"pegLevel", 86, t.pegLevelTable[86], 166},
        {"pegLevel", 99, t.pegLevelTable[99], 255},
    };
    // EXPECT rather than ASSERT, so every wrong entry is reported in one run.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.table << "[" << c.index << "]";
}

TEST(VoiceTables, EnvelopeChipConversions)
{
    EXPECT_EQ(egsRate(0), 0);
    EXPECT_EQ(egsRate(50), 32);
    EXPECT_EQ(egsRate(99), 63);
    EXPECT_EQ(egsLevel(0), 63);
    EXPECT_EQ(egsLevel(99), 0);
    EXPECT_EQ(egsDetune(7), 0);
    EXPECT_EQ(egsDetune(14), 7);
    EXPECT_EQ(egsDetune(6), 0x9);  // one step down: magnitude 1, subtract
    // Seven steps down sets bit 3 with magnitude 7, giving 0xF.
    EXPECT_EQ(egsDetune(0), 0xF);
    // Out-of-range patch bytes stay inside the tables.
    EXPECT_EQ(egsRate(200), 63);
    // Each helper clamps to the nearer end. So -5 reads as level 0, and 99 reads as detune 14.
    EXPECT_EQ(egsLevel(-5), 63);
    EXPECT_EQ(egsDetune(99), 7);
}

TEST(VoiceTables, BuiltOnceWhenFirstReachedFromSeveralThreads)
{
    // Each thread writes only its own slot, so the vector needs no lock. join() makes the writes
    // visible before they are read.
    std::vector<const DX7Tables*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &dx7Tables(); });
    for (auto& th : threads)
        th.join();
    for (const DX7Tables* p : seen) {
        EXPECT_EQ(p, &dx7Tables());
        // Checking a built value, not just the address, catches a thread that got the object
        // before its tables were filled.
        EXPECT_EQ(p->pegLevelTable[50], 128);
    }
}

TEST(VoiceTables, FrequencyWordsAndVelocityCodes)
{
    // In ratio mode the word is coarseLog[coarse] + fineLog[fine] + 9004 with bit 0 cleared, so
    // coarse 0 gives -4096 + 9004 = 4908. In fixed mode it is fixedLog + 136 * fine + 5804 with
    // bit 0 set, so 0, 0 gives 5805.
    EXPECT_EQ(operatorFrequencyWord(1, 0, false), 9004);
    EXPECT_EQ(operatorFrequencyWord(0, 0, true), 5805);
    EXPECT_EQ(operatorFrequencyWord(0, 0, false), 4908);       // ratio 0.5: one octave below 1.0
    EXPECT_EQ(operatorFrequencyWord(2, 0, false), 9004 + 4096); // ratio 2: one octave above
    EXPECT_EQ(operatorFrequencyWord(3, 99, true), (40820 + 136 * 99 + 5804) | 1);
    EXPECT_EQ(operatorFrequencyWord(31, 99, false), (20292 + 4066 + 9004) & ~1);
    // Bit 0 is the mode flag whatever the table sums give.
    EXPECT_EQ(operatorFrequencyWord(11, 0, false) & 1, 0);
    // Here the sum 13606 + 136 + 5804 = 19546 is even, yet fixed mode must still make the word
    // odd.
    EXPECT_EQ(operatorFrequencyWord(1, 1, true) & 1, 1);
    // Patch values past the tables are clamped, not read past the end.
    EXPECT_EQ(operatorFrequencyWord(40, 150, false), operatorFrequencyWord(31, 99, false));

    // Mode 1 reads velocityTableA at the velocity itself. Modes 0 and 2 read velocityTableB at
    // velocity / 4, so 127 maps to B[31] = 0 and 0 maps to B[0] = 110.
    EXPECT_EQ(velocityCode(127, 1), 0);
    EXPECT_EQ(velocityCode(127, 0), 0);
    EXPECT_EQ(velocityCode(0, 0), 110);
    EXPECT_EQ(velocityCode(0, 1), 127);
    EXPECT_EQ(velocityCode(64, 1), 28);
    EXPECT_EQ(velocityCode(64, 2), 28);  // table B at 64 / 4 = 16
    // A velocity past 127 is masked to its low seven bits rather than clamped: 200 reads as 72.
    EXPECT_EQ(velocityCode(200, 1), velocityCode(200 & 127, 1));
}
