// One line of the modulation-routing text: "KEY=value" pieces separated by ";", one route per
// line. The text comes from saved host state, so every field is read defensively: malformed
// pieces are ignored, numbers that are not finite floats keep the field's earlier value and
// integers saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/ParameterAction.h"

namespace VSQ {

struct ModulationRoute {
    std::string source;
    std::string destination;
    std::string control;              // empty: no control
    int32_t sourceFunction = 0;       // shape code 0-9
    int32_t controlFunction = 0;
    float minimum = -9999.0f;
    float maximum = 9999.0f;
    float offset = 0.0f;
    float amount = 1.0f;
    uint8_t combineMode = kCombineOffset;
    uint16_t triggerZoneMask = 0xFFFF;
};

// Shape code of a function word ("LINEAR_INV" 1 ... "SWITCH_INV" 9); any other word gives 0.
int32_t parseFunctionName(std::string_view text);
// Combine mode of a MATH word: "REPLACE" 1, "ACCUM" 4, "SCALE" 8, anything else 2.
uint8_t parseMathName(std::string_view text);

// Reads one line's pieces into route (which should hold the defaults on entry) and reports
// whether the line carried "INV=1". Keys and values are upper-cased before matching.
void parseModulationLine(const std::string& line, ModulationRoute& route, bool& inverted);

// The row check applied before a route is built: source and destination must be named, and
// an inverted line needs a non-negative amount, which it then negates.
bool validateRoute(ModulationRoute& route, bool inverted);

// Nominal value range of a routing-text source name; false for names without a fixed range.
bool sourceRange(std::string_view name, float& min, float& max);

// Note-expression sources "EXP_VOLUME" ... "EXP_EXTRA": their kind 0-7, or -1 for other names.
constexpr int kExpressionKinds = 8;
int expressionKind(std::string_view name);

// Unsigned decimal digits at the start of text, saturated at UINT32_MAX; 0 when none lead.
uint32_t leadingUnsigned(std::string_view text);

}  // namespace VSQ
