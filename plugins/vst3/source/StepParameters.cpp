/*
 * Turns engine parameter descriptors into host parameters (stepped, list and on/off). Each one
 * holds an EngineStep with a copy of the descriptor's type, range, factor and offset. Each toPlain
 * asks plainOf for the step the engine plays. Stepped and list parameters fall back to the SDK's
 * conversion when plainOf refuses. List values are shifted to start at 0 and clamped to the list's
 * length. The on/off text goes through toPlain.
 */
#include "StepParameters.h"

#include <algorithm>
#include <cmath>

#include "pluginterfaces/base/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace nuva::vst3 {

EngineStep::EngineStep(const ::ParameterInfo& descriptor)
    : m_record(nullptr, descriptor.type, 0, 0, descriptor.min, descriptor.max, descriptor.defaultValue)
{
    m_record.factor = descriptor.factor;
    m_record.offset = descriptor.offset;
}

bool EngineStep::plainOf(ParamValue normalized, ParamValue& plain) const
{
    // On/off descriptors pass even with an empty range, and the negated comparison also rejects a
    // NaN range.
    if (m_record.type != ::ParameterInfo::OnOff && !(m_record.max - m_record.min > 0.0f))
        return false;
    // The engine gets the value as a float and rounds it with its descriptor.
    float v = std::isnan(normalized) ? 0.0f : float(std::clamp(normalized, 0.0, 1.0));
    m_record.unpack01(v);
    m_record.packOnOff(v);
    plain = v;
    return true;
}

// The step count is the range width truncated to int32, so min 0 and max 7 give 7 steps.
SteppedParameter::SteppedParameter(const TChar* title, ParamID id, const ::ParameterInfo& descriptor, UnitID unit)
    : RangeParameter(title, id, nullptr, descriptor.min, descriptor.max, descriptor.defaultValue,
                     int32(descriptor.max - descriptor.min), Vst::ParameterInfo::kCanAutomate, unit),
      m_step(descriptor)
{
}

ParamValue SteppedParameter::toPlain(ParamValue normalized) const
{
    ParamValue plain = 0.0;
    return m_step.plainOf(normalized, plain) ? plain : RangeParameter::toPlain(normalized);
}

ListParameter::ListParameter(const TChar* title, ParamID id, const ::ParameterInfo& descriptor, UnitID unit)
    : StringListParameter(title, id, nullptr, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsList, unit),
      m_step(descriptor)
{
}

ParamValue ListParameter::toPlain(ParamValue normalized) const
{
    ParamValue plain = 0.0;
    // A list without entries, or an empty engine range, gets the SDK's own division.
    if (info.stepCount <= 0 || !m_step.plainOf(normalized, plain))
        return StringListParameter::toPlain(normalized);
    // An entry of the list, also should the engine's range and the list disagree.
    return std::clamp(plain - m_step.lowest(), 0.0, ParamValue(info.stepCount));
}

OnOffParameter::OnOffParameter(const TChar* title, ParamID id, const ::ParameterInfo& descriptor, UnitID unit)
    : Parameter(title, id, nullptr, 0.0, 1, Vst::ParameterInfo::kCanAutomate, unit), m_step(descriptor)
{
    // The default is put through packOnOff, as plainOf does, and becomes both the default and the
    // current normalized value.
    float on = descriptor.defaultValue;
    descriptor.packOnOff(on);
    info.defaultNormalizedValue = valueNormalized = on;
}

ParamValue OnOffParameter::toPlain(ParamValue normalized) const
{
    ParamValue plain = 0.0;
    // When plainOf refuses, plain stays 0, which shows as Off.
    m_step.plainOf(normalized, plain);
    return plain;
}

void OnOffParameter::toString(ParamValue normalized, String128 string) const
{
    UString(string, str16BufferSize(String128)).assign(toPlain(normalized) > 0.5 ? STR16("On") : STR16("Off"));
}

bool OnOffParameter::fromString(const TChar* string, ParamValue& normalized) const
{
    if (!string)
        return false;
    if (strcmp16(string, STR16("On")) == 0 || strcmp16(string, STR16("Off")) == 0) {
        // The second character tells "On" ('n') from "Off" ('f').
        normalized = string[1] == 'n' ? 1.0 : 0.0;
        return true;
    }
    // A number is the normalized value, as the SDK reads it.
    return Parameter::fromString(string, normalized);
}

}  // namespace nuva::vst3
