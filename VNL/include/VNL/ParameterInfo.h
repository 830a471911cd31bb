// Parameter descriptor record. Its byte layout crosses the boundary to the hosting
// engine by pointer, so it is packed and fixed at 64 bytes (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#pragma pack(push, 1)
struct ParameterInfo {
    // Types 4 and 5 are further kinds: pack01 leaves them, unpack01 scales them like Continuous.
    enum Type : uint32_t { Continuous = 0, Stepped = 1, OnOff = 2, List = 3 };

    enum DisplayMode : uint32_t {
        Default = 0,
        CFormatOffsetFactor = 1,
        OnOffCenter = 2,
        OnOffZero = 3,
        StereoPan = 4,
        Linear2dB = 5,
        Linear2dBConcave = 6,
        Float2Midi7 = 7,
        Float2Midi14 = 8,
        ListText = 9,
        OnOffValue = 10,
        CFormatFactorOffset = 11,
        FixedString = 12,
    };

    static constexpr int32_t kMagic = 2121;
    static constexpr size_t kMaxDisplayText = 511;

    int32_t magic = kMagic;          // always 2121
    uint32_t type = 0;               // Type
    uint32_t displayMode = 0;        // DisplayMode
    uint8_t options = 0;             // bit values 1, 2: published to the host; 16: per-voice
    uint8_t combineModes = 0;        // mask of accepted combine modes (1,2,4,8)
    uint16_t flags = 0;              // producer's bits, not interpreted here
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    float factor = 1.0f;             // display scale; the "on" value of on/off records
    char* name = nullptr;            // owned, never empty
    char* valueList = nullptr;       // owned, entries separated by '|'
    int16_t id = -1;                 // owner's identifier; -1: no modulation action
    int16_t auxId = -1;              // second identifier (layer mask in the instrument)
    char* displayText = nullptr;     // owned, at most 511 characters
    float offset = 0.0f;             // display offset; the "off" value of on/off records

    ParameterInfo();
    ParameterInfo(const char* name, uint32_t type, uint8_t combineModes, uint16_t flags, float min,
                  float max, float defaultValue);
    ParameterInfo(const ParameterInfo& other);
    ParameterInfo& operator=(const ParameterInfo& other);
    ~ParameterInfo();

    void reset();
    void clear();

    void setName(const char* text);
    void clearName();
    void setValueList(const char* text);
    void clearValueList();
    void setDisplayText(const char* text);
    void clearDisplayText();

    void pack01(float& v) const;
    void unpack01(float& v) const;
    void packOnOff(float& v) const;
    void unpackOnOff(float& v) const;

    void toString(char* out, float v, size_t size) const;

    static uint32_t getDisplayModeFromText(const std::string& text);
    static void getCombineModeName(uint8_t mode, std::string& out);
    static void listCombineModes(std::vector<uint8_t>& out);
    static void listFlags(std::vector<uint16_t>& out);
};
#pragma pack(pop)

static_assert(sizeof(ParameterInfo) == 64, "ParameterInfo crosses the engine boundary: 64 bytes");
static_assert(offsetof(ParameterInfo, magic) == 0 && offsetof(ParameterInfo, type) == 4 &&
              offsetof(ParameterInfo, displayMode) == 8 && offsetof(ParameterInfo, options) == 12 &&
              offsetof(ParameterInfo, combineModes) == 13 && offsetof(ParameterInfo, flags) == 14 &&
              offsetof(ParameterInfo, min) == 16 && offsetof(ParameterInfo, max) == 20 &&
              offsetof(ParameterInfo, defaultValue) == 24 && offsetof(ParameterInfo, factor) == 28 &&
              offsetof(ParameterInfo, name) == 32 && offsetof(ParameterInfo, valueList) == 40 &&
              offsetof(ParameterInfo, id) == 48 && offsetof(ParameterInfo, auxId) == 50 &&
              offsetof(ParameterInfo, displayText) == 52 && offsetof(ParameterInfo, offset) == 60,
              "ParameterInfo field offsets are part of the engine interface");

void copyParameterMap(std::map<uint16_t, ParameterInfo>& destination,
                      const std::map<uint16_t, ParameterInfo>& source);
