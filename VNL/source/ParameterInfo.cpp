/*
 * Describes one parameter: its type, display mode, range, factor and offset, and three heap texts
 * it owns (a name, a "|"-separated value list and a display text). Copying duplicates each text,
 * and every setter swaps texts through replaceText, so each record frees only its own. pack01 and
 * unpack01 move a value between the parameter's range and 0..1, and toString picks a text form
 * from the display mode. copyParameterMap applies the deep copy across a keyed map.
 */
#include "VNL/ParameterInfo.h"

#include "VNL/MidiHelpers.h"
#include "VNL/PlatformTools.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Requires a non-null text; the caller owns the result and frees it with delete[].
char* copyText(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Frees an owned text and gives its replacement. Callers take the copy first, so the new
// text may be the old one. (Fields of the packed record are never bound to references.)
char* replaceText(char* old, char* copy)
{
    delete[] old;
    return copy;
}

// A null text gives an empty list, which the callers treat as having no entries.
std::vector<std::string_view> splitEntries(const char* text)
{
    std::vector<std::string_view> entries;
    if (text)
        splitString(std::string_view(text), std::string_view("|"), entries);
    return entries;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True for a printf format that consumes exactly one double: literal text, "%%" and one
// conversion of flags, width and precision (at most three digits each) and e E f F g G.
bool isSingleDoubleFormat(const char* format)
{
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        // A lone '%' at the end leaves p on the terminator, which the check below rejects.
        ++p;
        if (*p == '%')
            continue;
        // strchr would match the terminator itself, so the '\0' test keeps the scan inside the
        // string.
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        int digits = 0;
        for (; isDigit(*p); ++p)
            ++digits;
        if (digits > 3)
            return false;
        if (*p == '.') {
            ++p;
            digits = 0;
            for (; isDigit(*p); ++p)
                ++digits;
            if (digits > 3)
                return false;
        }
        if (*p == '\0' || !std::strchr("eEfFgG", *p))
            return false;
        ++conversions;
    }
    // "%.2f dB" passes; "%d", "%f %f" and "100%%" fail because they have the wrong type or a count
    // other than one.
    return conversions == 1;
}

void formatWithDisplayText(char* out, size_t size, const char* displayText, double value)
{
    // The texts come from the record's producer; anything but one double conversion would
    // read arguments that are not there.
    const char* format = isSingleDoubleFormat(displayText) ? displayText : "%f";
    std::snprintf(out, size, format, value);
}

void copyEntry(char* out, size_t size, std::string_view entry)
{
    // The entry is not NUL-terminated, so the precision bounds how much snprintf reads.
    std::snprintf(out, size, "%.*s", static_cast<int>(entry.size()), entry.data());
}

}  // namespace

ParameterInfo::ParameterInfo() = default;

ParameterInfo::ParameterInfo(const char* name, uint32_t type, uint8_t combineModes, uint16_t flags,
                             float min, float max, float defaultValue)
    : type(type), combineModes(combineModes), flags(flags), min(min), max(max), defaultValue(defaultValue)
{
    setName(name);
}

ParameterInfo::ParameterInfo(const ParameterInfo& other)
{
    *this = other;
}

ParameterInfo& ParameterInfo::operator=(const ParameterInfo& other)
{
    // Without this guard, clearName would free the other record's name before it was copied.
    if (this == &other)
        return *this;
    clearName();
    clearValueList();
    clearDisplayText();
    magic = other.magic;
    type = other.type;
    displayMode = other.displayMode;
    options = other.options;
    combineModes = other.combineModes;
    flags = other.flags;
    min = other.min;
    max = other.max;
    defaultValue = other.defaultValue;
    factor = other.factor;
    id = other.id;
    auxId = other.auxId;
    offset = other.offset;
    if (other.name)
        name = copyText(other.name);
    // setValueList applies the list rule again: with two or more entries min and max are reset to
    // 0 and count − 1; a list with fewer entries is not copied.
    setValueList(other.valueList);
    // Uses the same upper length bound as setDisplayText.
    if (other.displayText && std::strlen(other.displayText) <= kMaxDisplayText)
        displayText = copyText(other.displayText);
    return *this;
}

ParameterInfo::~ParameterInfo()
{
    delete[] name;
    delete[] valueList;
    delete[] displayText;
}

// Keeps the name; clear() also drops it.
void ParameterInfo::reset()
{
    clearValueList();
    clearDisplayText();
    magic = kMagic;
    type = 0;
    displayMode = 0;
    options = 0;
    combineModes = 0;
    flags = 0;
    min = 0.0f;
    max = 1.0f;
    defaultValue = 0.0f;
    factor = 1.0f;
    id = -1;
    auxId = -1;
    offset = 0.0f;
}

void ParameterInfo::clear()
{
    reset();
    clearName();
}

void ParameterInfo::setName(const char* text)
{
    // Null and empty names are both stored as null.
    name = replaceText(name, text && *text ? copyText(text) : nullptr);
}

void ParameterInfo::clearName()
{
    name = replaceText(name, nullptr);
}

void ParameterInfo::setValueList(const char* text)
{
    // "Low|Mid|High" has 3 entries, so min becomes 0 and max 2; with a null text or a single entry
    // the list is dropped and the range stays as it was.
    const size_t entries = splitEntries(text).size();
    valueList = replaceText(valueList, entries >= 2 ? copyText(text) : nullptr);
    if (entries >= 2) {
        min = 0.0f;
        max = static_cast<float>(entries - 1);
    }
}

void ParameterInfo::clearValueList()
{
    valueList = replaceText(valueList, nullptr);
}

void ParameterInfo::setDisplayText(const char* text)
{
    // strnlen stops at kMaxDisplayText + 1, so a text that is too long is never scanned in full
    // and ends up stored as null.
    const size_t length = text ? strnlen(text, kMaxDisplayText + 1) : 0;
    displayText = replaceText(displayText, length >= 1 && length <= kMaxDisplayText ? copyText(text) : nullptr);
}

void ParameterInfo::clearDisplayText()
{
    displayText = replaceText(displayText, nullptr);
}

void ParameterInfo::pack01(float& v) const
{
    switch (type) {
    case Continuous:
    case Stepped:
    case List:
        // A zero or negative range leaves v unchanged. With min -10 and max 10, v = 0 packs to
        // 0.5.
        if (max - min > 0.0f)
            v = (v - min) / (max - min);
        break;
    case OnOff:
        packOnOff(v);
        break;
    default:
        break;
    }
}

void ParameterInfo::unpack01(float& v) const
{
    const float range = max - min;
    switch (type) {
    case Continuous:
    // Types 4 and 5 are scaled like Continuous.
    case 4:
    case 5:
        if (range > 0.0f)
            v = std::fma(v, range, min);
        break;
    case Stepped:
    case List:
        // The rounded step is kept as a float: the same value as through an int, without
        // an undefined conversion for values beyond the int range.
        if (range > 0.0f)
            v = std::floor(std::fma(v, range, 0.5f)) + min;
        break;
    case OnOff:
        unpackOnOff(v);
        break;
    default:
        break;
    }
}

void ParameterInfo::packOnOff(float& v) const
{
    if (type == OnOff)
        v = v == offset ? 0.0f : 1.0f;
}

void ParameterInfo::unpackOnOff(float& v) const
{
    if (type == OnOff)
        v = v != 0.0f ? factor : offset;
}

void ParameterInfo::toString(char* out, float v, size_t size) const
{
    if (!out || size == 0)
        return;
    // Texts that have nothing to show leave an empty string rather than stale bytes.
    out[0] = '\0';
    switch (displayMode) {
    case Default:
        switch (type) {
        case Continuous:
        case 4:
        case 5:
            std::snprintf(out, size, "%f", v);
            break;
        case Stepped: {
            // Rounds halves up: 2.5 shows 3 and -2.5 shows -2. Magnitudes beyond the int range
            // print through %.0f, so no undefined cast happens.
            const double rounded = std::floor(static_cast<double>(v) + 0.5);
            if (std::fabs(rounded) <= 2147483647.0)
                std::snprintf(out, size, "%d", static_cast<int>(rounded));
            else
                std::snprintf(out, size, "%.0f", rounded);
            break;
        }
        case OnOff:
            std::snprintf(out, size, "%s", v != 0.0f ? "True" : "False");
            break;
        case List: {
            const auto entries = splitEntries(valueList);
            // A rounded index outside the list leaves the empty string.
            const double index = std::floor(static_cast<double>(v) + 0.5);
            if (index >= 0.0 && index < static_cast<double>(entries.size()))
                copyEntry(out, size, entries[static_cast<size_t>(index)]);
            break;
        }
        default:
            break;
        }
        break;
    case CFormatOffsetFactor:
        if (displayText)
            formatWithDisplayText(out, size, displayText, (v + offset) * factor);
        else
            std::snprintf(out, size, "%f", v);
        break;
    case CFormatFactorOffset:
        if (displayText)
            formatWithDisplayText(out, size, displayText, std::fma(factor, v, offset));
        else
            std::snprintf(out, size, "%f", v);
        break;
    case OnOffCenter:
        std::snprintf(out, size, "%s", v < 0.5f ? "Off" : "On");
        break;
    case OnOffZero:
        std::snprintf(out, size, "%s", v == 0.0f ? "Off" : "On");
        break;
    case OnOffValue:
        std::snprintf(out, size, "%s", v == offset ? "Off" : "On");
        break;
    case StereoPan: {
        // v = 0.25 gives pan -50, shown as " 50% L"; values from 0.49 to 0.51 show "C".
        const double pan = (static_cast<double>(v) - 0.5) * 200.0;
        if (v < 0.49f)
            std::snprintf(out, size, "%3.f%% L", std::fabs(pan));
        else if (v > 0.51f)
            std::snprintf(out, size, "%3.f%% R", pan);
        else
            std::snprintf(out, size, "C");
        break;
    }
    case Linear2dB:
        if (v < 0.000001f)
            std::snprintf(out, size, "-oo dB");
        else if (v == 1.0f)
            std::snprintf(out, size, "0 dB");
        else
            std::snprintf(out, size, "%+3.f dB", 20.0 * std::log10(static_cast<double>(v)));
        break;
    case Linear2dBConcave:
        if (v < 0.000001f)
            std::snprintf(out, size, "-oo dB");
        else if (v > 0.99999f)
            std::snprintf(out, size, "0 dB");
        else
            std::snprintf(out, size, "%+3.f dB", 20.0 * std::log10(static_cast<double>(v) * v));
        break;
    case Float2Midi7:
        // Zero-padded to three digits, so 0.5 shows "064".
        std::snprintf(out, size, "%03d", float2midi7(v));
        break;
    case Float2Midi14:
        std::snprintf(out, size, "%05d", float2midi14(v));
        break;
    case ListText: {
        const auto entries = splitEntries(displayText);
        if (entries.size() < 2) {
            std::snprintf(out, size, "%f", v);
            break;
        }
        const float count = static_cast<float>(entries.size());
        // With 3 entries, v = 0 picks entry 0, v = 0.2 picks entry 1 (1.1) and v = 0.5 picks entry
        // 2 (2.0).
        const float index = std::floor(std::fma(count, v, 0.5f));
        // n x v + 0.5 reaches n at v = 1; values outside 0..1 stay on the first or last entry.
        size_t i = 0;
        if (index >= count)
            i = entries.size() - 1;
        else if (index > 0.0f)
            i = static_cast<size_t>(index);
        copyEntry(out, size, entries[i]);
        break;
    }
    case FixedString:
        if (displayText)
            std::snprintf(out, size, "%s", displayText);
        break;
    default:
        break;
    }
}

uint32_t ParameterInfo::getDisplayModeFromText(const std::string& text)
{
    // Matching is exact and case-sensitive, so the order of the table does not matter; "cformat"
    // is an alias, and any unmatched text returns Default.
    static const std::pair<const char*, uint32_t> keywords[] = {
        {"cformatoffsetfactor", CFormatOffsetFactor},
        {"cformat", CFormatOffsetFactor},
        {"onoffcenter", OnOffCenter},
        {"onoffzero", OnOffZero},
        {"stereopan", StereoPan},
        {"linear2db", Linear2dB},
        {"linear2dbconcave", Linear2dBConcave},
        {"float2midi7", Float2Midi7},
        {"float2midi14", Float2Midi14},
        {"list", ListText},
        {"onoffvalue", OnOffValue},
        {"cformatfactoroffset", CFormatFactorOffset},
        {"fixedstring", FixedString},
    };
    for (const auto& [keyword, mode] : keywords) {
        if (text == keyword)
            return mode;
    }
    return Default;
}

void ParameterInfo::getCombineModeName(uint8_t mode, std::string& out)
{
    // Each mode is a single bit; any other value leaves out unchanged.
    switch (mode) {
    case 1: out = "Replace"; break;
    case 2: out = "Offset"; break;
    case 4: out = "Accum"; break;
    case 8: out = "Scale"; break;
    default: break;
    }
}

void ParameterInfo::listCombineModes(std::vector<uint8_t>& out)
{
    // Appends to out without clearing it first.
    for (uint8_t mode : {1, 2, 4, 8})
        out.push_back(mode);
}

void ParameterInfo::listFlags(std::vector<uint16_t>& out)
{
    // Appends the 11 single-bit flags 1 through 1024.
    for (int bit = 0; bit < 11; ++bit)
        out.push_back(static_cast<uint16_t>(1u << bit));
}

void copyParameterMap(std::map<uint16_t, ParameterInfo>& destination,
                      const std::map<uint16_t, ParameterInfo>& source)
{
    // operator[] default-constructs any missing entry before the deep-copy assignment; keys found
    // only in destination are kept.
    for (const auto& [key, record] : source)
        destination[key] = record;
}
