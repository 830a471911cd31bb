/*
 * Parses the modulation-routing text into ModulationRoute values and answers lookups on source
 * names. Each ';'-separated piece is upper-cased, split at '=' and dispatched on its key. Numeric
 * fields go through readNumber or readDecimal, so malformed or out-of-range text keeps or
 * saturates a value instead of producing infinity or overflow. Name lookups for function words,
 * MATH words, expression kinds and source ranges are linear searches over fixed tables.
 */
#include "framework/ModulationRoute.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "VNL/PlatformTools.h"

namespace VSQ {

namespace {

// A number field keeps its earlier value unless the whole text is a finite number that fits a
// float: 1e39 or an overflowing exponent would otherwise turn into infinity in the actions.
void readNumber(const std::string& text, float& field) {
    double value = 0.0;
    // errno is cleared first so an ERANGE seen afterwards was not left over from an earlier call.
    // It is cleared again afterwards so it does not reach the caller.
    errno = 0;
    const bool parsed = stringToDouble(text.c_str(), value);
    // An ERANGE with a zero result, an underflow to 0, is accepted; any other ERANGE leaves the
    // field untouched.
    const bool overflowed = errno == ERANGE && value != 0.0;
    errno = 0;
    if (!parsed || overflowed || !std::isfinite(value) || std::fabs(value) > FLT_MAX) return;
    field = static_cast<float>(value);
}

// The C conversion "%d": leading white space, an optional sign, digits; 0 when no digit leads.
// Saturates at the int32 range instead of overflowing.
int32_t readDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Capping at INT32_MAX + 1 rather than INT32_MAX lets "-2147483648" give INT32_MIN
        // exactly, while positive text of that size still saturates to INT32_MAX on return; "
        // -99999999999" also gives INT32_MIN.
        if (magnitude > int64_t(INT32_MAX) + 1) magnitude = int64_t(INT32_MAX) + 1;
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

int expressionKind(std::string_view name) {
    static constexpr std::string_view kNames[kExpressionKinds] = {
        "EXP_VOLUME",    "EXP_PAN",        "EXP_TUNING",   "EXP_VIBRATO",
        "EXP_EXPRESSION", "EXP_BRIGHTNESS", "EXP_PRESSURE", "EXP_EXTRA",
    };
    for (int kind = 0; kind < kExpressionKinds; ++kind)
        if (name == kNames[kind]) return kind;
    return -1;
}

uint32_t leadingUnsigned(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        // No sign or white space is skipped: "+5" and " 5" both give 0, and "12ab" gives 12.
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

int32_t parseFunctionName(std::string_view text) {
    static constexpr std::string_view kNames[] = {
        "LINEAR_INV", "SQUARED", "SQUARED_INV", "CUBE", "CUBE_INV",
        "SQRT",       "SQRT_INV", "SWITCH",     "SWITCH_INV",
    };
    for (int32_t i = 0; i < int32_t(std::size(kNames)); ++i)
        if (text == kNames[i]) return i + 1;
    return 0;
}

uint8_t parseMathName(std::string_view text) {
    if (text == "REPLACE") return kCombineReplace;
    if (text == "ACCUM") return kCombineAccum;
    if (text == "SCALE") return kCombineScale;
    // Unknown and empty words fall back to the offset mode, which is also the route's default.
    return kCombineOffset;
}

void parseModulationLine(const std::string& line, ModulationRoute& route, bool& inverted) {
    // inverted is reset first, so a line without an INV piece reports false even if the caller's
    // flag was set.
    inverted = false;
    std::vector<std::string> pieces;
    splitString(line, ";", pieces);
    std::vector<std::string> parts;
    std::string upper;
    for (const std::string& piece : pieces) {
        toUpperCase(piece, upper);
        parts.clear();
        splitString(upper, "=", parts);
        // Pieces that do not split into exactly a key and a value are skipped; when a key repeats,
        // the later piece wins.
        if (parts.size() != 2) continue;
        const std::string& key = parts[0];
        const std::string& value = parts[1];
        if (key == "SOURCE") route.source = value;
        else if (key == "DESTINATION") route.destination = value;
        else if (key == "CONTROL") route.control = value;
        else if (key == "SOURCE_FUNC") route.sourceFunction = parseFunctionName(value);
        else if (key == "CONTROL_FUNC") route.controlFunction = parseFunctionName(value);
        else if (key == "MIN") readNumber(value, route.minimum);
        else if (key == "MAX") readNumber(value, route.maximum);
        else if (key == "OFFSET") readNumber(value, route.offset);
        else if (key == "AMOUNT") readNumber(value, route.amount);
        else if (key == "MATH") route.combineMode = parseMathName(value);
        else if (key == "TRIGGER_ZONE")
            route.triggerZoneMask = static_cast<uint16_t>(1u << (uint32_t(readDecimal(value)) & 31));
        else if (key == "INV") inverted = value == "1";
    }
}

bool validateRoute(ModulationRoute& route, bool inverted) {
    if (route.source.empty() || route.destination.empty()) return false;
    if (inverted) {
        if (route.amount < 0.0f) return false;
        // Inversion is stored as a negative amount, so amount 0.5 becomes -0.5; a line that
        // already has a negative amount and is marked INV is rejected.
        route.amount = -route.amount;
    }
    return true;
}

bool sourceRange(std::string_view name, float& min, float& max) {
    struct Range {
        std::string_view name;
        float min, max;
    };
    static constexpr Range kRanges[] = {
        {"PB", -1.0f, 1.0f},         {"PB_POS", 0.0f, 1.0f},     {"PB_NEG", 0.0f, 1.0f},
        {"CP", 0.0f, 1.0f},          {"PC", 0.0f, 127.0f},       {"POLYKT", -127.0f, 127.0f},
        {"MONOKT", -127.0f, 127.0f}, {"POLYKEY", 0.0f, 127.0f},  {"MONOKEY", 0.0f, 127.0f},
        {"POLYVEL", 0.0f, 1.0f},     {"MONOVEL", 0.0f, 1.0f},    {"POLYRAND", 0.0f, 1.0f},
        {"MONORAND", 0.0f, 1.0f},    {"MPE_PB", -1.0f, 1.0f},    {"MPE_CP", 0.0f, 1.0f},
        {"MPE_CC74", 0.0f, 1.0f},
    };
    for (const Range& r : kRanges) {
        if (name == r.name) {
            min = r.min;
            max = r.max;
            return true;
        }
    }
    // Exact names are tried first. After that, any CC name longer than "CC" alone, such as "CC7",
    // and the eight expression sources read 0..1.
    if ((name.size() > 2 && startsWith(name, "CC")) || expressionKind(name) >= 0) {
        min = 0.0f;
        max = 1.0f;
        return true;
    }
    // The prefix alone is not enough: "STEP" has no range, while "STEP1" gives -128..127.
    if (name.size() > 4 && startsWith(name, "STEP")) {
        min = -128.0f;
        max = 127.0f;
        return true;
    }
    return false;
}

}  // namespace VSQ
