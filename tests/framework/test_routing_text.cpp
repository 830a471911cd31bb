/*
 * Tests the text form of modulation routing in two stages. The first stage covers the parsing
 * helpers (parseModulationLine, parseFunctionName, validateRoute, sourceRange), which turn one
 * "KEY=VALUE;..." line into a ModulationRoute. The second stage covers setModulationText on a
 * TestSynth, which splits the text into lines and wires named source modulators into parameter
 * actions, slot-setting actions, slot actions or direct routes. Every synth case builds a fresh
 * TestSynth, so controller modulators, slot actions and timers made by one case never reach the
 * next. Most expectations compare modulator addresses found through the fixture's routes(),
 * targets, parameterActions and layers, rather than computed values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "framework/ModulationRoute.h"
#include "synth_fixture.h"

using namespace VSQ;
using synthtest::HostBlock;
using synthtest::TestSynth;

namespace {

// Pairs one route line with a check that receives the parsed route and the inverted flag reported
// by the parser.
struct LineCase {
    const char* line;
    std::function<void(const ModulationRoute&, bool inverted)> check;
};

// Parses into a default-constructed route, so every key a line omits keeps its default; the
// inverted flag is written back only when the caller passes a pointer for it.
ModulationRoute parsed(const std::string& line, bool* inverted = nullptr) {
    ModulationRoute r;
    bool inv = false;
    parseModulationLine(line, r, inv);
    if (inverted) *inverted = inv;
    return r;
}

}  // namespace

// Values are upper-cased before use, so lower-case keys and values such as "a: volume" are matched
// as "A: VOLUME".
TEST(RoutingLine, PiecesAreUpperCasedAndReadIntoTheRoute) {
    const LineCase cases[] = {
        {"source=polyvel;destination=a: volume;amount=0.5",
         [](const ModulationRoute& r, bool inv) {
             EXPECT_EQ(r.source, "POLYVEL");
             EXPECT_EQ(r.destination, "A: VOLUME");
             EXPECT_FLOAT_EQ(r.amount, 0.5f);
             EXPECT_FALSE(inv);
         }},
        {"SOURCE=CC1;DESTINATION=X;CONTROL=pb;SOURCE_FUNC=cube_inv;CONTROL_FUNC=SWITCH",
         [](const ModulationRoute& r, bool) {
             EXPECT_EQ(r.control, "PB");
             // CUBE_INV is code 5 and SWITCH code 8, matching the function word table tested
             // below.
             EXPECT_EQ(r.sourceFunction, 5);
             EXPECT_EQ(r.controlFunction, 8);
         }},
        {"MIN=-3.5;MAX=1,5;OFFSET=.25;AMOUNT=2e1",
         [](const ModulationRoute& r, bool) {
             EXPECT_FLOAT_EQ(r.minimum, -3.5f);
             // A comma counts as the decimal point, so "1,5" reads as 1.5; ".25" and the exponent
             // form "2e1" are accepted as well.
             EXPECT_FLOAT_EQ(r.maximum, 1.5f);
             EXPECT_FLOAT_EQ(r.offset, 0.25f);
             EXPECT_FLOAT_EQ(r.amount, 20.0f);
         }},
        // Defaults of a line that sets nothing.
        {"",
         [](const ModulationRoute& r, bool inv) {
             EXPECT_TRUE(r.source.empty() && r.destination.empty() && r.control.empty());
             EXPECT_EQ(r.sourceFunction, 0);
             // An empty line yields the defaults: a range of -9999 to 9999, amount 1, combine mode
             // 2 (the same value MATH=OFFSET gives) and a trigger mask with all 16 zone bits set.
             EXPECT_FLOAT_EQ(r.minimum, -9999.0f);
             EXPECT_FLOAT_EQ(r.maximum, 9999.0f);
             EXPECT_FLOAT_EQ(r.offset, 0.0f);
             EXPECT_FLOAT_EQ(r.amount, 1.0f);
             EXPECT_EQ(r.combineMode, 2);
             EXPECT_EQ(r.triggerZoneMask, 0xFFFF);
             EXPECT_FALSE(inv);
         }},
        // Malformed pieces and unknown keys are ignored; a repeated key keeps its last value.
        {"SOURCE=A=B;SOURCENAME;MIN=;FOO=1;SOURCE=PB;;SOURCE=CP;AMOUNT=0.5;AMOUNT=0.75",
         [](const ModulationRoute& r, bool) {
             // Each piece is handled on its own. "SOURCE=A=B" has two '=' signs and "SOURCENAME"
             // has none, so both are dropped. "MIN=" has no number, so the minimum keeps its
             // default. Of the three accepted SOURCE pieces, the last one, CP, wins.
             EXPECT_EQ(r.source, "CP");
             EXPECT_FLOAT_EQ(r.minimum, -9999.0f);
             EXPECT_FLOAT_EQ(r.amount, 0.75f);
         }},
        // Numbers that are not finite floats keep the earlier value.
        {"AMOUNT=1e39;MIN=nan;MAX=inf;OFFSET=1e400", [](const ModulationRoute& r, bool) {
             // 1e39 fits a double but overflows a float, so the finite-float test rejects it just
             // as it rejects nan, inf and 1e400.
             EXPECT_FLOAT_EQ(r.amount, 1.0f);
             EXPECT_FLOAT_EQ(r.minimum, -9999.0f);
             EXPECT_FLOAT_EQ(r.maximum, 9999.0f);
             EXPECT_FLOAT_EQ(r.offset, 0.0f);
         }},
        {"AMOUNT=0.5x;OFFSET=7 ;MIN=abc", [](const ModulationRoute& r, bool) {
             // A number must fill the whole value. Trailing letters or even one trailing space
             // reject it, rather than keeping the numeric prefix.
             EXPECT_FLOAT_EQ(r.amount, 1.0f);
             EXPECT_FLOAT_EQ(r.offset, 0.0f);
             EXPECT_FLOAT_EQ(r.minimum, -9999.0f);
         }},
        {"INV=1", [](const ModulationRoute&, bool inv) { EXPECT_TRUE(inv); }},
        {"INV=2", [](const ModulationRoute&, bool inv) { EXPECT_FALSE(inv); }},
    };
    // The line text is traced so that a failing check names its input.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        bool inv = false;
        const ModulationRoute r = parsed(c.line, &inv);
        c.check(r, inv);
    }
}

TEST(RoutingLine, FunctionAndMathWords) {
    // Unknown and empty function words both give 0, the same code as LINEAR.
    const std::pair<const char*, int32_t> functions[] = {
        {"LINEAR", 0},  {"LINEAR_INV", 1}, {"SQUARED", 2}, {"SQUARED_INV", 3}, {"CUBE", 4},  {"CUBE_INV", 5},
        {"SQRT", 6},    {"SQRT_INV", 7},   {"SWITCH", 8},  {"SWITCH_INV", 9},  {"WOBBLE", 0}, {"", 0},
    };
    for (const auto& [word, code] : functions) EXPECT_EQ(parseFunctionName(word), code) << word;
    // The modes are single bits (REPLACE 1, OFFSET 2, ACCUM 4, SCALE 8), and matching ignores
    // case. MULTIPLY gives 2, the same as the default.
    const std::pair<const char*, int> maths[] = {
        {"math=replace", 1}, {"MATH=ACCUM", 4}, {"MATH=Scale", 8}, {"MATH=OFFSET", 2}, {"MATH=MULTIPLY", 2},
    };
    for (const auto& [line, mode] : maths) EXPECT_EQ(parsed(line).combineMode, mode) << line;
}

// TRIGGER_ZONE=n sets bit n mod 32 of a 16-bit mask, so 15 gives 0x8000, 16 gives 0 and 33 gives
// 2. Leading blanks and a sign are accepted, and only leading digits count ("2ZONES" gives 4, "X"
// reads as 0 and gives 1). The value -1 selects bit 31, which leaves nothing, and
// -99999999999999999999 saturates to -2147483648, whose low five bits are 0, giving 1.
TEST(RoutingLine, TriggerZoneSaturatesAndWraps) {
    const std::pair<const char*, uint16_t> zones[] = {
        {"TRIGGER_ZONE=0", 1},      {"TRIGGER_ZONE=1", 2},         {"TRIGGER_ZONE=15", 0x8000},
        {"TRIGGER_ZONE=16", 0},     {"TRIGGER_ZONE=33", 2},        {"TRIGGER_ZONE=X", 1},
        {"TRIGGER_ZONE= +3", 8},    {"TRIGGER_ZONE=2ZONES", 4},    {"TRIGGER_ZONE=-1", 0},
        // Far beyond int32: saturates to 2147483647, whose low five bits select bit 31.
        {"TRIGGER_ZONE=99999999999999999999", 0},
        {"TRIGGER_ZONE=-99999999999999999999", 1},
    };
    for (const auto& [line, mask] : zones) EXPECT_EQ(parsed(line).triggerZoneMask, mask) << line;
}

// A parse that stepped through the exponent would loop 2^31 times here and hold up the suite.
TEST(RoutingLine, LongExponentsEndAtTheDoubleRange) {
    // Overflowing values are refused and keep their defaults (amount 1, maximum 9999), while 0e...
    // is a plain 0. The underflowing 1e-2147483647 becomes a finite 0 and replaces the minimum.
    const ModulationRoute r = parsed("AMOUNT=1e2147483647;OFFSET=0e2147483647;MIN=1e-2147483647;MAX=-1e99999");
    EXPECT_FLOAT_EQ(r.amount, 1.0f);
    EXPECT_FLOAT_EQ(r.offset, 0.0f);
    EXPECT_FLOAT_EQ(r.minimum, 0.0f);
    EXPECT_FLOAT_EQ(r.maximum, 9999.0f);
}

// With inverted set, a positive amount is negated in place (0.5 becomes -0.5) and a negative one
// is refused. Without inversion a negative amount passes, and a route lacking either source or
// destination fails in both cases.
TEST(RoutingLine, ValidateDropsIncompleteAndNegativeInvertedLines) {
    ModulationRoute r = parsed("SOURCE=PB;DESTINATION=PITCH;AMOUNT=0.5");
    EXPECT_TRUE(validateRoute(r, true));
    EXPECT_FLOAT_EQ(r.amount, -0.5f);
    r = parsed("SOURCE=PB;DESTINATION=PITCH;AMOUNT=-1");
    EXPECT_FALSE(validateRoute(r, true));
    EXPECT_TRUE(validateRoute(r, false));
    r = parsed("DESTINATION=PITCH");
    EXPECT_FALSE(validateRoute(r, false));
    r = parsed("SOURCE=PB");
    EXPECT_FALSE(validateRoute(r, false));
}

// sourceRange reports whether a source name is known and, if so, its value range; for example
// STEP3 gives -128 to 127 and CC74 gives 0 to 1. Family prefixes with no number (STEP, CC) and
// unknown suffixes are unknown. POLYAFT, POLYALT and MONOALT are also unknown here, though
// setModulationText below still routes them.
TEST(RoutingLine, SourceRanges) {
    const struct {
        const char* name;
        bool known;
        float min, max;
    } rows[] = {
        {"PB", true, -1, 1},          {"PB_NEG", true, 0, 1},    {"PC", true, 0, 127},
        {"POLYKT", true, -127, 127},  {"MONOKEY", true, 0, 127}, {"CC74", true, 0, 1},
        {"EXP_PAN", true, 0, 1},      {"MPE_PB", true, -1, 1},   {"STEP3", true, -128, 127},
        {"POLYAFT", false, 0, 0},     {"POLYALT", false, 0, 0},  {"MONOALT", false, 0, 0},
        {"EXP_FOO", false, 0, 0},     {"STEP", false, 0, 0},     {"CC", false, 0, 0},
    };
    for (const auto& row : rows) {
        // The range outputs are compared only for known names.
        float min = 0, max = 0;
        EXPECT_EQ(sourceRange(row.name, min, max), row.known) << row.name;
        if (row.known) {
            EXPECT_EQ(min, row.min) << row.name;
            EXPECT_EQ(max, row.max) << row.name;
        }
    }
}

// ---- Routes built by the synth base ----

namespace {

// One source name with lookups for the modulator that must become the route's source on each kind
// of destination.
struct SourceCase {
    const char* source;
    // The modulator expected for voice v of a per-voice destination and of a shared one.
    std::function<Modulator*(TestSynth&, size_t v)> perVoice;
    std::function<Modulator*(TestSynth&)> shared;  // null: no route
};

}  // namespace

TEST(RoutingText, EachSourceNameReachesItsModulators) {
    using S = TestSynth;
    // Controller numbers reduce modulo 128, so CC135 gives 7. A leading non-digit reads as 0, and
    // an oversized number saturates to 2147483647, whose low seven bits give 127.
    const SourceCase cases[] = {
        {"PB", [](S& s, size_t) { return &s.layers[0].pitchBend; }, [](S& s) { return &s.layers[0].pitchBend; }},
        {"PB_POS", [](S& s, size_t) { return &s.layers[0].pitchBendUp; },
         [](S& s) { return &s.layers[0].pitchBendUp; }},
        {"PB_NEG", [](S& s, size_t) { return &s.layers[0].pitchBendDown; },
         [](S& s) { return &s.layers[0].pitchBendDown; }},
        {"CP", [](S& s, size_t) { return &s.layers[0].channelPressure; },
         [](S& s) { return &s.layers[0].channelPressure; }},
        {"PC", [](S& s, size_t) { return &s.layers[0].programChange; },
         [](S& s) { return &s.layers[0].programChange; }},
        {"POLYAFT", [](S& s, size_t v) { return &s.layers[0].voiceAftertouch[v]; },
         [](S& s) { return &s.layers[0].voiceAftertouch[0]; }},
        {"POLYALT", [](S& s, size_t v) { return &s.layers[0].voiceAlt[v]; }, [](S& s) { return &s.layers[0].monoAlt; }},
        {"MONOALT", [](S& s, size_t) { return &s.layers[0].monoAlt; }, [](S& s) { return &s.layers[0].monoAlt; }},
        {"POLYKT", [](S& s, size_t v) { return &s.layers[0].voiceKeyTrack[v]; },
         [](S& s) { return &s.layers[0].monoKeyTrack; }},
        {"MONOKT", [](S& s, size_t) { return &s.layers[0].monoKeyTrack; },
         [](S& s) { return &s.layers[0].monoKeyTrack; }},
        {"POLYKEY", [](S& s, size_t v) { return &s.layers[0].voiceKey[v]; }, [](S& s) { return &s.layers[0].monoKey; }},
        {"MONOKEY", [](S& s, size_t) { return &s.layers[0].monoKey; }, [](S& s) { return &s.layers[0].monoKey; }},
        {"POLYVEL", [](S& s, size_t v) { return &s.layers[0].voiceVelocity[v]; },
         [](S& s) { return &s.layers[0].monoVelocity; }},
        {"MONOVEL", [](S& s, size_t) { return &s.layers[0].monoVelocity; },
         [](S& s) { return &s.layers[0].monoVelocity; }},
        {"POLYRAND", [](S& s, size_t v) { return &s.layers[0].voiceRandom[v]; },
         [](S& s) { return &s.layers[0].monoRandom; }},
        {"MONORAND", [](S& s, size_t) { return &s.layers[0].monoRandom; },
         [](S& s) { return &s.layers[0].monoRandom; }},
        {"CC7", [](S& s, size_t) { return s.layers[0].ccModulators[7].get(); },
         [](S& s) { return s.layers[0].ccModulators[7].get(); }},
        // Controller numbers wrap into 0-127; only leading digits count.
        {"CC135", [](S& s, size_t) { return s.layers[0].ccModulators[7].get(); },
         [](S& s) { return s.layers[0].ccModulators[7].get(); }},
        {"CCX", [](S& s, size_t) { return s.layers[0].ccModulators[0].get(); },
         [](S& s) { return s.layers[0].ccModulators[0].get(); }},
        {"CC-5", [](S& s, size_t) { return s.layers[0].ccModulators[0].get(); },
         [](S& s) { return s.layers[0].ccModulators[0].get(); }},
        {"CC99999999999999999999", [](S& s, size_t) { return s.layers[0].ccModulators[127].get(); },
         [](S& s) { return s.layers[0].ccModulators[127].get(); }},
        {"EXP_PAN", [](S& s, size_t v) { return &s.layers[0].voiceExpression[1][v]; }, nullptr},
        {"EXP_EXTRA", [](S& s, size_t v) { return &s.layers[0].voiceExpression[7][v]; }, nullptr},
        {"MPE_PB", [](S& s, size_t v) { return &s.mpePitchBend[0][v]; }, [](S& s) { return &s.mpePitchBend[0][0]; }},
        {"MPE_CP", [](S& s, size_t v) { return &s.mpePressure[0][v]; }, [](S& s) { return &s.mpePressure[0][0]; }},
        {"MPE_CC74", [](S& s, size_t v) { return &s.mpeTimbre[0][v]; }, [](S& s) { return &s.mpeTimbre[0][0]; }},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.source);
        TestSynth synth;
        // The mixed-case "A: Volume" still resolves because values are upper-cased. On the shared
        // Cutoff, poly sources fall back to their mono twin or, where none exists (POLYAFT, MPE),
        // to element 0; EXP_ sources have no shared form, so Cutoff gets no route.
        const std::string text = std::string("SOURCE=") + c.source + ";DESTINATION=A: Volume\n" + "SOURCE=" +
                                 c.source + ";DESTINATION=Cutoff";
        synth.setModulationText(text.c_str(), 0);
        // Each of the kSynthVoices volume actions must hold exactly one route, from that voice's
        // own modulator for poly sources.
        for (size_t v = 0; v < kSynthVoices; ++v) {
            ASSERT_EQ(synth.routes(synthtest::kVolume, v).size(), 1u) << v;
            EXPECT_EQ(synth.routes(synthtest::kVolume, v)[0].source, c.perVoice(synth, v)) << v;
        }
        if (c.shared) {
            ASSERT_EQ(synth.routes(synthtest::kCutoff).size(), 1u);
            EXPECT_EQ(synth.routes(synthtest::kCutoff)[0].source, c.shared(synth));
        } else {
            EXPECT_TRUE(synth.routes(synthtest::kCutoff).empty());
        }
    }
}

// Checks that every parsed field reaches the built route on voice 3: SQRT becomes 6, SQUARED_INV
// becomes 3, the range becomes sourceMin and sourceMax, and tag 0 is layer A. Rescaling stays off
// for this velocity source.
TEST(RoutingText, RouteCarriesNumbersFunctionsControlAndMode) {
    TestSynth synth;
    synth.setModulationText(
        "SOURCE=POLYVEL;DESTINATION=A: VOLUME;CONTROL=CC1;SOURCE_FUNC=SQRT;CONTROL_FUNC=SQUARED_INV;"
        "MIN=0.1;MAX=0.9;OFFSET=0.25;AMOUNT=0.5;MATH=REPLACE",
        7);
    // The second argument of setModulationText is stored as routingTag.
    EXPECT_EQ(synth.routingTag, 7);
    const ModRoute& r = synth.routes(synthtest::kVolume, 3)[0];
    EXPECT_EQ(r.source, &synth.layers[0].voiceVelocity[3]);
    EXPECT_EQ(r.control, synth.layers[0].ccModulators[1].get());
    EXPECT_EQ(r.sourceFunction, 6);
    EXPECT_EQ(r.controlFunction, 3);
    EXPECT_FLOAT_EQ(r.sourceMin, 0.1f);
    EXPECT_FLOAT_EQ(r.sourceMax, 0.9f);
    EXPECT_FLOAT_EQ(r.offset, 0.25f);
    EXPECT_FLOAT_EQ(r.amount, 0.5f);
    EXPECT_EQ(r.tag, 0);
    EXPECT_FALSE(r.rescale);
    EXPECT_EQ(synth.parameterActions[synthtest::kVolume][3].getCombineMode(), kCombineReplace);
    // targets gets one entry per destination parameter, not per voice. Kind 0 marks an ordinary
    // parameter, and 16 volume actions still yield one entry.
    ASSERT_EQ(synth.targets.size(), 1u);
    EXPECT_EQ(synth.targets[0].kind, 0);
    EXPECT_EQ(synth.targets[0].id, synthtest::kVolume);

    // INV negates the amount; a mode outside the descriptor's mask is refused.
    synth.setModulationText("SOURCE=CP;DESTINATION=NARROW;AMOUNT=0.5;INV=1;MATH=SCALE", 0);
    // NARROW's descriptor does not allow SCALE (8), so its action keeps the offset mode while INV
    // still turns 0.5 into -0.5.
    EXPECT_FLOAT_EQ(synth.routes(synthtest::kNarrow)[0].amount, -0.5f);
    EXPECT_EQ(synth.parameterActions[synthtest::kNarrow][0].getCombineMode(), kCombineOffset);
}

// Every text must leave all parameter actions, slot speed actions, layer slot actions, controller
// modulators and direct routes empty. The last text holds only separators, line ends and a bare
// "=".
TEST(RoutingText, MalformedLinesBuildNothing) {
    const char* texts[] = {
        "DESTINATION=A: VOLUME",                                  // no source
        "SOURCE=POLYVEL",                                         // no destination
        "SOURCE=POLYVEL;DESTINATION=A: VOLUME;INV=1;AMOUNT=-1",   // inverted, negative amount
        "SOURCE=WOBBLE;DESTINATION=A: VOLUME",                    // unknown source
        "SOURCE=POLYVEL;DESTINATION=NOWHERE",                     // unknown destination
        "SOURCE=POLYVEL;DESTINATION=LOCKED",                      // destination without actions
        "SOURCE=POLYVEL;DESTINATION=A: VOLUME=2",                 // piece with two "="
        "SOURCE POLYVEL;DESTINATION A: VOLUME",                   // pieces without "="
        "SOURCE=STEP0;DESTINATION=A: VOLUME",                     // no block registered
        "SOURCE=STEP15;DESTINATION=A: VOLUME",                    // beyond the slots
        "SOURCE=STEP99999999999999999999;DESTINATION=A: VOLUME",  // saturates beyond the slots
        "SOURCE=EXP_PAN;DESTINATION=PITCH",                       // expression on a shared parameter
        "SOURCE=POLYVEL;DESTINATION=STEP3 LOOPMODE",              // unpublished slot setting
        "SOURCE=POLYVEL;DESTINATION=STEP3SPEED",
        ";;;\r\n\r\n=\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TestSynth synth;
        synth.setModulationText(text, 0);
        // The check covers every action of every parameter, per-voice lists included.
        for (const auto& actions : synth.parameterActions)
            for (const ParameterAction& a : actions) EXPECT_TRUE(a.getRoutes().empty());
        for (AutomSlot& slot : synth.automSlots)
            for (ParameterAction& a : slot.zone(0).speedActions) EXPECT_TRUE(a.getRoutes().empty());
        for (const auto& L : synth.layers) {
            for (const auto& action : L.slotActions) EXPECT_EQ(action, nullptr);
            for (const auto& cc : L.ccModulators) EXPECT_EQ(cc, nullptr);
        }
        EXPECT_TRUE(synth.directRoutes.empty());
    }
}

// CR LF, a lone CR and LF all end a line, and the blank line between two LFs builds nothing.
// MONOKEY on the per-voice volume reaches the last voice, 15, too.
TEST(RoutingText, LinesSplitOnEveryLineEnd) {
    TestSynth synth;
    synth.setModulationText("SOURCE=PB;DESTINATION=PITCH\r\nSOURCE=CP;DESTINATION=CUTOFF\rSOURCE=PC;DESTINATION="
                            "NARROW\n\nSOURCE=MONOKEY;DESTINATION=A: VOLUME",
                            0);
    EXPECT_EQ(synth.routes(synthtest::kPitch).size(), 1u);
    EXPECT_EQ(synth.routes(synthtest::kCutoff).size(), 1u);
    EXPECT_EQ(synth.routes(synthtest::kNarrow).size(), 1u);
    EXPECT_EQ(synth.routes(synthtest::kVolume, 15).size(), 1u);
}

// A DIRECT destination is handed over through directRoutes only; no parameter action holds it and
// no target is recorded.
TEST(RoutingText, DirectDestinationsGoToTheDerivedClass) {
    TestSynth synth;
    synth.setModulationText("SOURCE=PB;DESTINATION=DIRECT;AMOUNT=0.3", 0);
    ASSERT_EQ(synth.directRoutes.size(), 1u);
    EXPECT_FLOAT_EQ(synth.directRoutes[0].amount, 0.3f);
    EXPECT_TRUE(synth.routes(synthtest::kDirect).empty());
    EXPECT_TRUE(synth.targets.empty());
}

// Which layers receive a route depends on layerMode, the trigger mask and, in mode 5, zoneLayer.
// Mode 3 serves both layers, one per zone, so zone 1 alone reaches layer 1. In mode 5 zoneLayer
// maps zones to layers, so zoneLayer[0]=1 sends zone 0 to layer 1, and without a zone the routes
// follow zone order (1, then 0). Modes 0 and 6 and zones mapped to layers 7 or -1 build nothing.
TEST(RoutingText, LayerModesAndTriggerZones) {
    struct Case {
        int32_t layerMode;
        int64_t zoneLayer0, zoneLayer1;
        const char* text;
        std::vector<int64_t> tags;  // layers that received a route, in order
    };
    const Case cases[] = {
        {1, 0, 0, "SOURCE=PB;DESTINATION=PITCH", {0}},
        {2, 0, 0, "SOURCE=PB;DESTINATION=PITCH;TRIGGER_ZONE=1", {0}},
        {3, 0, 0, "SOURCE=PB;DESTINATION=PITCH", {0, 1}},
        {3, 0, 0, "SOURCE=PB;DESTINATION=PITCH;TRIGGER_ZONE=1", {1}},
        {4, 0, 0, "SOURCE=PB;DESTINATION=PITCH;TRIGGER_ZONE=0", {0}},
        {3, 0, 0, "SOURCE=PB;DESTINATION=PITCH;TRIGGER_ZONE=16", {}},
        // Cutoff serves layer A only and ignores trigger zones.
        {3, 0, 0, "SOURCE=PB;DESTINATION=CUTOFF;TRIGGER_ZONE=1", {0}},
        {5, 1, 0, "SOURCE=PB;DESTINATION=PITCH;TRIGGER_ZONE=0", {1}},
        {5, 1, 0, "SOURCE=PB;DESTINATION=PITCH", {1, 0}},
        // A zone served by no valid layer receives nothing.
        {5, 7, -1, "SOURCE=PB;DESTINATION=PITCH", {}},
        {0, 0, 0, "SOURCE=PB;DESTINATION=PITCH", {}},
        {6, 0, 0, "SOURCE=PB;DESTINATION=PITCH", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.layerMode));
        TestSynth synth;
        synth.layerMode = c.layerMode;
        synth.zoneLayer[0] = c.zoneLayer0;
        synth.zoneLayer[1] = c.zoneLayer1;
        synth.setModulationText(c.text, 0);
        // The destination of each case is picked by searching its text for CUTOFF.
        const uint16_t param = std::strstr(c.text, "CUTOFF") ? synthtest::kCutoff : synthtest::kPitch;
        const auto& routes = synth.routes(param);
        ASSERT_EQ(routes.size(), c.tags.size());
        for (size_t i = 0; i < routes.size(); ++i) {
            // A route's tag is its layer index, so each route must also read that layer's own
            // pitch bend.
            EXPECT_EQ(routes[i].tag, c.tags[i]);
            EXPECT_EQ(routes[i].source, &synth.layers[c.tags[i]].pitchBend);
        }
    }
}

// "STEPn SPEED" and "STEPn LOOPIN" target slot settings in both layers, each layer's route reading
// that layer's channel pressure. Slot 2 is not named and stays empty. The four targets have kind
// 1, carry the slot index and setting id, and come two per line: [0] is slot 3's speed and [2]
// slot 0's loop-in.
TEST(RoutingText, SlotSettingsAreDestinationsInBothLayers) {
    TestSynth synth;
    synth.setModulationText("source=cp;destination=step3 speed\nSOURCE=CC2;DESTINATION=STEP0 LOOPIN", 0);
    for (uint64_t layer = 0; layer < 2; ++layer) {
        AutomSlotZone& z = synth.automSlots[3].zone(layer);
        // Every speed action of the zone must carry the route.
        for (const ParameterAction& a : z.speedActions) {
            ASSERT_EQ(a.getRoutes().size(), 1u);
            EXPECT_EQ(a.getRoutes()[0].source, &synth.layers[layer].channelPressure);
        }
        EXPECT_EQ(synth.automSlots[0].zone(layer).loopInAction[0].getRoutes().size(), 1u);
        EXPECT_TRUE(synth.automSlots[2].zone(layer).speedActions[0].getRoutes().empty());
    }
    ASSERT_EQ(synth.targets.size(), 4u);
    EXPECT_EQ(synth.targets[0].kind, 1);
    EXPECT_EQ(synth.targets[0].index, 3u);
    EXPECT_EQ(synth.targets[0].id, uint32_t(kAutomSpeed));
    EXPECT_EQ(synth.targets[2].index, 0u);
    EXPECT_EQ(synth.targets[2].id, uint32_t(kAutomLoopIn));
}

TEST(RoutingText, StepSourcesBuildSlotActions) {
    TestSynth synth;
    // STEP0 to STEP3 read the blocks in the order they are registered here: a step block, a curve
    // block, a block of another type and a null block.
    HostBlock steps(BLOCK_MOD_DATA), curve(BLOCK_CURVE), other(0);
    synth.registerModDataBlock(steps.data(), 10);
    synth.registerModDataBlock(curve.data(), 11);
    synth.registerModDataBlock(other.data(), 12);
    synth.registerModDataBlock(nullptr, 13);
    synth.setModulationText(
        "SOURCE=STEP0;DESTINATION=A: VOLUME\n"
        "SOURCE=STEP0;DESTINATION=CUTOFF\n"
        "SOURCE=STEP0;DESTINATION=CUTOFF;MATH=ACCUM\n"
        "SOURCE=STEP1;DESTINATION=PITCH\n"
        "SOURCE=STEP2;DESTINATION=NARROW\n"
        "SOURCE=STEP3;DESTINATION=NARROW\n",
        0);
    // Because volume is per-voice, the slot action gets 16 voices. It records its block, layer,
    // zone, slot and the synth as its sync provider.
    ModAction* step = synth.layers[0].slotActions[0].get();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->voiceCount(), 16u);
    EXPECT_EQ(step->block, steps.data());
    EXPECT_EQ(step->layer, 0);
    EXPECT_EQ(step->zone, &synth.automSlots[0].zone(0));
    EXPECT_EQ(step->slot, &synth.automSlots[0]);
    EXPECT_EQ(step->syncProvider, &synth);
    for (size_t v = 0; v < kSynthVoices; ++v) {
        // Each voice of the volume parameter is fed by the matching step voice.
        EXPECT_EQ(synth.routes(synthtest::kVolume, v)[0].source, step->voice(v));
        EXPECT_NE(dynamic_cast<StepActionVoice*>(step->voice(v)), nullptr);
    }
    // A shared destination takes element 0; range-scaled only where the descriptor asks and the
    // mode is not Accum. The second route from the same source replaces the first.
    ASSERT_EQ(synth.routes(synthtest::kCutoff).size(), 1u);
    EXPECT_EQ(synth.routes(synthtest::kCutoff)[0].source, step->voice(0));
    // False because the surviving Cutoff route is the ACCUM one.
    EXPECT_FALSE(synth.routes(synthtest::kCutoff)[0].rescale);
    EXPECT_FALSE(synth.routes(synthtest::kVolume, 0)[0].rescale);

    // A curve block gives curve voices, bipolar for a destination whose minimum is negative.
    ModAction* curveAction = synth.layers[0].slotActions[1].get();
    ASSERT_NE(curveAction, nullptr);
    auto* curveVoice = dynamic_cast<CurveActionVoice*>(curveAction->voice(0));
    ASSERT_NE(curveVoice, nullptr);
    EXPECT_EQ(curveVoice->getRangeKind(), kRangeBipolar);
    EXPECT_EQ(synth.routes(synthtest::kPitch)[0].source, curveVoice);

    // Another block type or a missing block builds no action and no route.
    EXPECT_EQ(synth.layers[0].slotActions[2], nullptr);
    EXPECT_EQ(synth.layers[0].slotActions[3], nullptr);
    EXPECT_TRUE(synth.routes(synthtest::kNarrow).empty());
    // Every entry in stepBlocks ends marked used after this rebuild.
    for (const ModDataBlockRef& ref : synth.stepBlocks) EXPECT_TRUE(ref.used);
}

// Cutoff's descriptor asks for rescaling, so the default mode keeps it on; ACCUM turns it off. The
// second text replaces the first route.
TEST(RoutingText, RescaleFollowsDescriptorAndMode) {
    TestSynth synth;
    HostBlock steps(BLOCK_MOD_DATA);
    synth.registerModDataBlock(steps.data(), 0);
    synth.setModulationText("SOURCE=STEP0;DESTINATION=CUTOFF", 0);
    EXPECT_TRUE(synth.routes(synthtest::kCutoff)[0].rescale);
    synth.setModulationText("SOURCE=STEP0;DESTINATION=CUTOFF;MATH=ACCUM", 0);
    EXPECT_FALSE(synth.routes(synthtest::kCutoff)[0].rescale);
}

// After the rebuild, a step block no line reads is reset (bytes 64 and 32 to 0, byte 34 to 127),
// while the block STEP0 reads keeps its bytes. The curve with bit 0 of byte 12 set is reset to a
// fresh curve's byte 36 and has that bit cleared with bit 4 set; the curve with the bit clear is
// left alone.
TEST(RoutingText, RebuildClearsRoutesAndResetsUnusedBlocks) {
    TestSynth synth;
    HostBlock usedSteps(BLOCK_MOD_DATA), idleSteps(BLOCK_MOD_DATA), dirtyCurve(BLOCK_CURVE), keptCurve(BLOCK_CURVE);
    usedSteps.bytes[64] = 5;
    idleSteps.bytes[64] = 5;
    idleSteps.bytes[32] = 9;
    dirtyCurve.bytes[36] = 0x11;
    dirtyCurve.bytes[12] |= 1;
    keptCurve.bytes[36] = 0x11;
    keptCurve.bytes[12] &= ~1;
    synth.registerModDataBlock(usedSteps.data(), 0);
    synth.registerModDataBlock(idleSteps.data(), 1);
    synth.registerCurveBlock(dirtyCurve.data(), 0);
    synth.registerCurveBlock(keptCurve.data(), 1);

    // Values given before the rebuild show what it does to sources: the alternate sources stay
    // active, while pitch bend and MPE pressure are switched off but keep their values.
    synth.layers[0].voiceAlt[0].set(1.0f);
    synth.layers[0].monoAlt.set(1.0f);
    synth.layers[0].pitchBend.set(0.5f);
    synth.mpePressure[1][4].set(0.5f);
    synth.setModulationText("SOURCE=STEP0;DESTINATION=PITCH\nSOURCE=PB;DESTINATION=CUTOFF", 0);
    EXPECT_EQ(usedSteps.bytes[64], 5);
    EXPECT_EQ(idleSteps.bytes[64], 0);
    EXPECT_EQ(idleSteps.bytes[32], 0);
    EXPECT_EQ(idleSteps.bytes[34], 127);
    EXPECT_EQ(dirtyCurve.bytes[36], HostBlock(BLOCK_CURVE).bytes[36]);
    EXPECT_EQ(dirtyCurve.bytes[12] & 0x11, 0x10);
    EXPECT_EQ(keptCurve.bytes[36], 0x11);
    EXPECT_EQ(synth.routes(synthtest::kCutoff).size(), 1u);

    // An empty text clears every route; only the alternate sources stay active.
    usedSteps.bytes[64] = 5;
    synth.setModulationText("", 0);
    EXPECT_TRUE(synth.routingText.empty());
    EXPECT_TRUE(synth.routes(synthtest::kCutoff).empty());
    EXPECT_TRUE(synth.routes(synthtest::kPitch).empty());
    EXPECT_EQ(synth.layers[0].slotActions[0], nullptr);
    EXPECT_EQ(usedSteps.bytes[64], 0);
    EXPECT_TRUE(synth.layers[0].voiceAlt[0].active);
    EXPECT_TRUE(synth.layers[0].monoAlt.active);
    EXPECT_FALSE(synth.layers[0].pitchBend.active);
    EXPECT_FLOAT_EQ(synth.layers[0].pitchBend.value, 0.5f);
    EXPECT_FALSE(synth.mpePressure[1][4].active);
    synth.setModulationText("SOURCE=PB;DESTINATION=CUTOFF", 5);
    // A null text clears routes like an empty one, but routingTag keeps the 5 from the call
    // before.
    synth.setModulationText(nullptr, 3);
    EXPECT_EQ(synth.routingTag, 5);
    EXPECT_TRUE(synth.routes(synthtest::kCutoff).empty());
}

// A controller modulator is created on the first route that names it and starts inactive; a
// control change switches it on. Value 127 gives 1.0, so cutoff becomes 60.
TEST(RoutingText, ControllerModulatorsAreCreatedOnceAndFollowControlChanges) {
    TestSynth synth;
    synth.setModulationText("SOURCE=CC1;DESTINATION=CUTOFF;AMOUNT=0.5", 0);
    MIDI7Modulator* cc1 = synth.layers[0].ccModulators[1].get();
    ASSERT_NE(cc1, nullptr);
    EXPECT_FALSE(cc1->active);
    synth.updateControllerModulator(synth.layers[0], 1, 127);
    EXPECT_TRUE(cc1->active);
    // Cutoff 10 + 100 * 1.0 * 0.5, clamped to 100.
    EXPECT_FLOAT_EQ(synth.value(synthtest::kCutoff), 60.0f);
    // A rebuild keeps the modulator; a non-zero value switches it back on.
    synth.setModulationText("SOURCE=CC1;DESTINATION=CUTOFF;AMOUNT=0.5", 0);
    // The rebuild reuses the same object and reactivates it because its value is non-zero.
    EXPECT_EQ(synth.layers[0].ccModulators[1].get(), cc1);
    EXPECT_TRUE(cc1->active);
}

// With layer mode 3 the slot gets an action in each layer. Pitch is shared, so each action has one
// voice, and turning the slot on gives two timers with ids 0 and 256.
TEST(RoutingText, ActiveSlotsStartTheirTimersAfterARebuild) {
    TestSynth synth;
    varnel::QuantumManager qm;
    synth.quantumManager = &qm;
    HostBlock steps(BLOCK_MOD_DATA);
    synth.registerModDataBlock(steps.data(), 0);
    synth.layerMode = 3;
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    synth.setModulationText("SOURCE=STEP0;DESTINATION=PITCH", 0);
    ASSERT_NE(synth.layers[0].slotActions[0], nullptr);
    ASSERT_NE(synth.layers[1].slotActions[0], nullptr);
    EXPECT_TRUE(synth.layers[1].slotActions[0]->voice(0)->active);
    ASSERT_EQ(qm.getQueue().size(), 2u);
    // Sorted because only the set of ids is checked, not their order in the queue.
    std::vector<uint64_t> ids = {qm.getQueue()[0].id, qm.getQueue()[1].id};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{0, 256}));  // layer << 8 | slot
    // The rebuild takes the old timers out before it deletes their actions.
    synth.setModulationText("SOURCE=PB;DESTINATION=PITCH", 0);
    EXPECT_TRUE(qm.getQueue().empty());
}
