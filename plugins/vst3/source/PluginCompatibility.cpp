/*
 * Builds the JSON that names this processor's class ID together with an older class ID it stands
 * in for, and writes it into a stream the host supplies. The object is reached through
 * createInstance and queryInterface, which expose only FUnknown and IPluginCompatibility. All IDs
 * are written as 32 upper-case hex digits.
 */
#include "PluginCompatibility.h"

#include <cstdio>
#include <cstring>

#include "Ids.h"

namespace nuva::vst3 {

namespace {

// Each of the 16 bytes becomes two hex digits, so the result is always 32 characters. The unsigned
// char cast stops a negative char from sign-extending into eight digits.
std::string hexOf(const Steinberg::TUID bytes)
{
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02X", unsigned(static_cast<unsigned char>(bytes[i])));
        out += two;
    }
    return out;
}

// Old VST2-derived ID: "VST" as a number, the plug-in's four-character code, then the
// first nine characters of the product family, all in hexadecimal.
std::string oldClassId()
{
    char text[40] = {};
    // 6 digits here, 8 for the code and 2×9 for the family give exactly 32 digits (16 bytes); the
    // 40-byte buffer holds them plus the terminator.
    int n = std::snprintf(text, sizeof text, "%06X", 0x565354u);
    n += std::snprintf(text + n, sizeof text - size_t(n), "%08X", unsigned(ostinel::fourCC("ZWB4")));
    const char* family = "koravenix";
    for (int i = 0; i < 9; ++i)
        n += std::snprintf(text + n, sizeof text - size_t(n), "%02X", unsigned(static_cast<unsigned char>(family[i])));
    // Round trip through the 16 bytes so the text is the canonical upper-case form.
    Steinberg::TUID bytes = {};
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        // Each pass reads one two-digit pair, and the 32 digits written above always supply all 16
        // pairs.
        std::sscanf(text + 2 * i, "%2X", &v);
        bytes[i] = static_cast<char>(v);
    }
    return hexOf(bytes);
}

}  // namespace

std::string buildCompatibilityJSON()
{
    const std::string newId = hexOf(kPlugProcessorUID.toTUID());
    const std::string oldId = oldClassId();
    std::string json;
    json += "[\n";
    json += "    {\n";
    json += "        \"New\": \"" + newId + "\",\n";
    json += "        \"Old\" : [\n";
    json += "          \"" + oldId + "\",\n";
    json += "          \"" + oldId + "\"\n";
    json += "        ]\n";
    json += "    }\n";
    json += "]\n";
    return json;
}

Steinberg::FUnknown* PluginCompatibility::createInstance(void*)
{
    return static_cast<Steinberg::IPluginCompatibility*>(new PluginCompatibility);
}

Steinberg::tresult PLUGIN_API PluginCompatibility::getCompatibilityJSON(Steinberg::IBStream* stream)
{
    if (!stream)
        return Steinberg::kInvalidArgument;
    // Building the string may throw, for example std::bad_alloc. That is turned into kOutOfMemory
    // so no exception crosses the interface boundary. The stream's own write result is returned
    // unchanged.
    try {
        std::string json = buildCompatibilityJSON();
        Steinberg::int32 written = 0;
        return stream->write(json.data(), Steinberg::int32(json.size()), &written);
    } catch (...) {
        return Steinberg::kOutOfMemory;
    }
}

Steinberg::tresult PLUGIN_API PluginCompatibility::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj)
        return Steinberg::kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
        Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPluginCompatibility::iid)) {
        // The caller receives one reference and must release it.
        addRef();
        *obj = static_cast<Steinberg::IPluginCompatibility*>(this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

}  // namespace nuva::vst3
