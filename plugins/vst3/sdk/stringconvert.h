// UTF-8 <-> UTF-16 conversion for the SDK's 16-bit strings.
#pragma once

#include <string>

#include "pluginterfaces/vst/vsttypes.h"

namespace Steinberg::Vst::StringConvert {

// UTF-16 (NUL-ended, at most maxUnits units read) to UTF-8. Unpaired surrogates become
// U+FFFD so that a broken host string never stops the conversion.
std::string convert(const TChar* text, size_t maxUnits = 4096);

// UTF-8 to UTF-16 into a buffer of capacity units, always NUL-terminated; malformed bytes
// become U+FFFD. Returns false when the text had to be cut.
bool convert(const std::string& text, TChar* out, size_t capacity);

}  // namespace Steinberg::Vst::StringConvert
