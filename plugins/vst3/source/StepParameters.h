// Parameters whose values the engine takes in steps (stepped, list and on/off descriptors).
// The host shows, for every normalized value, the step the engine plays for it: the
// descriptor's own rounding, not the SDK's equal division of 0..1. Normalized values, step
// counts, defaults and flags stay as the SDK's classes make them, so stored projects and
// the parameter list hosts see do not change.
#pragma once

#include "VNL/ParameterInfo.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace nuva::vst3 {

// The engine's conversion of one descriptor, kept with the parameter: the engine's record
// belongs to the engine. Main thread.
class EngineStep
{
public:
    explicit EngineStep(const ::ParameterInfo& descriptor);

    // The step the engine plays for a normalized value, as a plain value (on/off: 0 or 1).
    // False when the engine has no steps to round to (an empty range).
    bool plainOf(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::ParamValue& plain) const;
    float lowest() const { return m_record.min; }

private:
    ::ParameterInfo m_record;  // type, range and on/off values only
};

class SteppedParameter : public Steinberg::Vst::RangeParameter
{
public:
    SteppedParameter(const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID id, const ::ParameterInfo& descriptor,
                     Steinberg::Vst::UnitID unit);

    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;

private:
    EngineStep m_step;
};

class ListParameter : public Steinberg::Vst::StringListParameter
{
public:
    ListParameter(const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID id, const ::ParameterInfo& descriptor,
                  Steinberg::Vst::UnitID unit);

    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;

private:
    EngineStep m_step;
};

// Plain values 0 (off) and 1 (on); texts "Off" and "On", which it also reads back.
class OnOffParameter : public Steinberg::Vst::Parameter
{
public:
    OnOffParameter(const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID id, const ::ParameterInfo& descriptor,
                   Steinberg::Vst::UnitID unit);

    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;
    void toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& normalized) const override;

private:
    EngineStep m_step;
};

}  // namespace nuva::vst3
