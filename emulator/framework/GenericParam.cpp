/*
 * Builds the six shared per-voice descriptors once and gives each only the per-voice option bit.
 * "Amplitude" also gets a display factor of 100 and a three-digit format, so a stored 0.0-1.0 is
 * shown as 0-100. instance() hands out the single shared object.
 */
#include "framework/GenericParam.h"

namespace VSQ {

namespace {

constexpr uint8_t kPerVoice = 0x10;
constexpr uint8_t kReplace = 1, kOffset = 2, kAccum = 4, kScale = 8;

} // namespace

// The order of this list must match GenericParam::Index, because info() reads infos_ by those
// index values.
GenericParam::GenericParam()
    : infos_{
          ParameterInfo("Amplitude (4-bit)", 1, kReplace | kOffset | kScale, 0x0441, 0.0f, 15.0f, 15.0f),
          ParameterInfo("Amplitude (7-bit)", 1, kReplace | kOffset | kScale, 0x0541, 0.0f, 127.0f, 127.0f),
          ParameterInfo("Amplitude", 0, kReplace | kOffset | kScale, 0x0501, 0.0f, 1.0f, 1.0f),
          ParameterInfo("Detune", 1, kReplace | kOffset, 0x0541, -100.0f, 100.0f, 0.0f),
          ParameterInfo("Transpose", 1, kReplace | kOffset | kAccum, 0x0541, -128.0f, 127.0f, 0.0f),
          ParameterInfo("Fixed Freq", 2, kReplace, 0x0481, 0.0f, 1.0f, 0.0f),
      }
{
    // Assigned rather than ORed, so every descriptor ends up with the per-voice bit alone in its
    // options.
    for (ParameterInfo& p : infos_)
        p.options = kPerVoice;
    // "Amplitude" is shown as 0-100.
    infos_[Amplitude].displayMode = 11;
    infos_[Amplitude].factor = 100.0f;
    infos_[Amplitude].setDisplayText("%3.0f");
}

GenericParam::~GenericParam() = default;

const GenericParam& GenericParam::instance()
{
    return *Singleton<GenericParam>::getInstance();
}

} // namespace VSQ
