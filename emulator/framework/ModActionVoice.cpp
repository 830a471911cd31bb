#include "framework/ModActionVoice.h"

namespace VSQ {

ModActionVoice::ModActionVoice(uint8_t kind) : rangeKind(kind) {}

void ModActionVoice::setActive(bool on) {
    active = on;
    notifyTriggered(on ? 1 : 0, 1);
}

float ModActionVoice::currentStepDuration() { return action ? action->stepDuration(voiceIndex) : 0.0f; }

ModVoiceSettings ModActionVoice::currentSettings() {
    return action ? action->voiceSettings(voiceIndex) : ModVoiceSettings{};
}

const void* ModActionVoice::currentBlock() { return action ? action->dataBlock() : nullptr; }

CurveActionVoice::CurveActionVoice(uint8_t kind) : ModActionVoice(kind) {}
int64_t CurveActionVoice::tick(double) { return kNever; }
void CurveActionVoice::reset() {}
void CurveActionVoice::restart() {}
void CurveActionVoice::jumpTo(uint64_t) {}
void CurveActionVoice::setValueFromLevel() {}
void CurveActionVoice::applyListeners() {}
void CurveActionVoice::nextSegment(double) {}

StepActionVoice::StepActionVoice() : ModActionVoice(kRangeRanged) {}
int64_t StepActionVoice::tick(double) { return 1; }
void StepActionVoice::reset() {}
void StepActionVoice::restart() {}
void StepActionVoice::jumpTo(uint64_t) {}
float StepActionVoice::getRangeMin() { return float(stepMinimum(currentBlock())); }
float StepActionVoice::getRangeMax() { return float(stepMaximum(currentBlock())); }
void StepActionVoice::output() {}
void StepActionVoice::advanceStep() {}

void CurveSegment::load(const CurvePoint& p) { load(p.time, p.level, p.curvature, p.shape); }
void CurveSegment::load(float t, float tg, float c, uint8_t s) {
    time = t;
    target = tg;
    curvature = c;
    shape = s;
    distanceTimed = 0;
    stopAtSilence = 0;
}
void CurveSegment::setup(double) {}
bool CurveSegment::start(double&, double, bool) { return false; }
bool CurveSegment::render(float*, uint32_t, double&) { return false; }
bool CurveSegment::advance(uint32_t, double&) { return false; }
bool CurveSegment::advanceBy(uint32_t, double&) { return false; }

} // namespace VSQ
