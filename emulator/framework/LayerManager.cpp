/*
 * Keeps per-layer, per-voice state for an owned patch and drives a LayerHost that does the actual
 * playing. init sizes each layer's voice state from its record and binds per-voice parameter
 * actions to the generic descriptors; it must run before the note, timer and query calls, which
 * index that state. Host commands go through setLayerParameter, which updates the record, pushes
 * the value into the actions and asks the host to refresh pitch or gain. Routed modulation arrives
 * in parameterModulated, note calls start, glide and stop voices in layers whose sourceId matches,
 * and tick advances delayed starts and glides. Host callbacks are skipped whenever there is no
 * host.
 */
#include "framework/LayerManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "framework/GenericParam.h"
#include "framework/NumericCast.h"

namespace VSQ {

namespace {

// Parameter ids (the command numbers) of the per-voice actions.
constexpr uint16_t kIdTranspose = 5;
constexpr uint16_t kIdDetune = 6;
constexpr uint16_t kIdAmplitude = 7;
constexpr uint16_t kIdFixed = 8;
constexpr uint16_t kIdSteps = 14;

constexpr uint8_t kReplace = 1;

// Packs layer and voice into one action index, which actionTriggered and parameterModulated undo
// with /256 and &255, so voice must stay below 256. Example: layer 1, voice 3 gives 259.
uint64_t actionIndex(uint64_t layer, uint64_t voice)
{
    return layer * 256 + voice;
}

} // namespace

// Takes ownership of patch, which the destructor deletes. A null patch leaves every layer without
// a record.
LayerManager::LayerManager(PatchBase* patch) : patch_(patch) {}

LayerManager::~LayerManager()
{
    delete patch_;
}

// Null for a layer out of range or when there is no patch; callers below then skip the layer or
// return defaults.
LayerRecord* LayerManager::record(uint64_t layer) const
{
    if (layer >= kLayers || !patch_)
        return nullptr;
    return patch_->layers[layer];
}

// Maps a voice number to a slot of the layer's voice state: -1 when the layer has no voices, the
// voice itself when in range, otherwise slot 0. Example: with 4 voices, voice 2 gives 2 and voice
// 9 gives 0. Layer is not range-checked here.
int64_t LayerManager::voiceIndex(uint64_t layer, uint64_t voice) const
{
    const size_t n = layers_[layer].voices.size();
    if (n == 0)
        return -1;
    return voice < n ? static_cast<int64_t>(voice) : 0;
}

void LayerManager::init(LayerHost* host, uint32_t options)
{
    host_ = host;
    options_ = options;
    // Only layers 0 and 1 are asked, and their capabilities are ORed and applied to every layer.
    // Without a host all capabilities count.
    capabilities_ = host ? (host->getCapabilities(0) | host->getCapabilities(1)) : LayerHost::CapAll;

    const GenericParam& generic = GenericParam::instance();
    for (uint64_t l = 0; l < kLayers; ++l) {
        LayerState& L = layers_[l];
        const LayerRecord* rec = record(l);
        const size_t n = rec ? rec->voiceCount : 0;
        // The 4-bit steps descriptor is used when there is no record or the steps mask is 15; any
        // other mask selects the 7-bit one.
        const bool steps4 = !rec || rec->stepsMask == 15;

        // Voice state is sized only here; CmdVoiceCount later changes the record but not this
        // size. Each voice starts at full steps: the mask, or 15 without a record.
        L.voices.assign(n, VoiceState{});
        for (VoiceState& v : L.voices)
            v.values.amplitudeSteps = rec ? rec->stepsMask : 15.0f;

        struct Slot {
            uint32_t capability;
            ParameterActionVector* actions;
            uint16_t id;
            size_t generic;
        };
        // Pairs each per-voice action vector with its capability, command id and generic
        // descriptor. Vectors whose capability the host lacks are left as they were, and routing
        // and resetAll ignore them.
        const Slot slots[] = {
            {LayerHost::CapDetune, &L.detune, kIdDetune, GenericParam::Detune},
            {LayerHost::CapTranspose, &L.transpose, kIdTranspose, GenericParam::Transpose},
            {LayerHost::CapFixedFrequency, &L.fixedFrequency, kIdFixed, GenericParam::FixedFreq},
            {LayerHost::CapAmplitude, &L.amplitude, kIdAmplitude, GenericParam::Amplitude},
            {LayerHost::CapAmplitudeSteps, &L.amplitudeSteps, kIdSteps,
             steps4 ? GenericParam::Amplitude4 : GenericParam::Amplitude7},
        };
        for (const Slot& s : slots) {
            if (!has(s.capability))
                continue;
            // Existing routes are cleared before the vector is resized and rebound. Each action
            // then carries its packed layer/voice index, so the callbacks below can find the voice
            // again.
            clearActionRoutes(*s.actions);
            s.actions->resize(n);
            for (size_t v = 0; v < n; ++v)
                (*s.actions)[v].init(actionIndex(l, v), s.id, &generic.info(s.generic), this);
        }
    }
}

// --- Commands -------------------------------------------------------------------------------

void LayerManager::updatePitchAll(uint64_t layer)
{
    // Asks the host to recompute pitch for every voice slot of the layer.
    if (!host_)
        return;
    for (uint64_t v = 0; v < layers_[layer].voices.size(); ++v)
        host_->updateVoicePitch(v, layer);
}

void LayerManager::updateGainAll(uint64_t layer)
{
    if (!host_)
        return;
    for (uint64_t v = 0; v < layers_[layer].voices.size(); ++v)
        host_->updateVoiceGain(v, layer);
}

void LayerManager::setLayerParameter(uint64_t layer, uint16_t k, float value)
{
    LayerRecord* rec = record(layer);
    if (!rec)
        return;
    LayerState& L = layers_[layer];
    // Pushes the new command value into each voice's action, bounded by both the voice count and
    // the action count. Nothing happens when the host lacks the capability.
    auto resetAll = [&](ParameterActionVector& actions, uint32_t capability) {
        if (!has(capability))
            return;
        for (size_t v = 0; v < L.voices.size() && v < actions.size(); ++v)
            actions[v].resetValue(value);
    };

    switch (k) {
    // Deactivating an active layer stops each voice; for gated layers the gate is closed and gain
    // refreshed first, so the host sees the zero gate before stopVoice. Activating only sets the
    // flag; sound waits for the next note.
    case CmdActive: {
        const bool active = value > 0;
        if (rec->active && !active) {
            for (uint64_t v = 0; v < L.voices.size(); ++v) {
                if (rec->flags & LayerRecord::GatedGain) {
                    L.voices[v].gate = 0.0f;
                    if (host_)
                        host_->updateVoiceGain(v, layer);
                }
                if (host_)
                    host_->stopVoice(v, layer);
            }
        }
        rec->active = active;
        if (host_)
            host_->layerActiveChanged(layer, active);
        // The key map only covers active layers, so it must be rebuilt on every change of the
        // flag.
        rebuildKeyMap();
        break;
    }
    case CmdMonoRetrigger:
        rec->monoRetrigger = value > 0;
        break;
    case CmdKeyLow:
    case CmdKeyHigh:
        (k == CmdKeyLow ? rec->keyLow : rec->keyHigh) =
            static_cast<uint8_t>(saturateCast<int32_t>(value) & 127);
        rebuildKeyMap();
        break;
    case CmdDelayStart:
        rec->delayStart = value;
        // A zero delay resets every voice's delay record; tick also stops looking at delays once
        // delayStart is not positive.
        if (value == 0.0f) {
            for (VoiceState& v : L.voices)
                v.delay = DelayRecord{};
        }
        break;
    case CmdTranspose:
    case CmdDetune:
        (k == CmdTranspose ? rec->transpose : rec->detune) = saturateCast<int8_t>(value);
        resetAll(k == CmdTranspose ? L.transpose : L.detune,
                 k == CmdTranspose ? LayerHost::CapTranspose : LayerHost::CapDetune);
        updatePitchAll(layer);
        break;
    case CmdAmplitude:
        rec->amplitude = value;
        resetAll(L.amplitude, LayerHost::CapAmplitude);
        updateGainAll(layer);
        break;
    case CmdFixedFrequency:
        rec->fixedFrequency = value > 0;
        resetAll(L.fixedFrequency, LayerHost::CapFixedFrequency);
        updatePitchAll(layer);
        break;
    case CmdRefreshPitch:
        updatePitchAll(layer);
        break;
    case CmdValue10:
        rec->commandValue10 = value;
        break;
    case CmdGlideAmount:
        rec->glideAmount = value;
        // A zero amount drops any glide in progress and forgets the last key, so the next note
        // starts without a slide.
        if (value == 0.0f) {
            for (VoiceState& v : L.voices) {
                v.glide.offset = 0.0f;
                v.glide.lastKey = kNoGlideKey;
            }
        }
        break;
    case CmdGlideMode:
        rec->glideMode = saturateCast<int64_t>(value);
        break;
    case CmdVoiceCount:
        // Stored only; the per-voice state keeps the size it was given by init.
        rec->voiceCount = static_cast<uint8_t>(saturateCast<int8_t>(value));
        break;
    case CmdAmplitudeSteps:
        // Masked with the layer's steps mask, so with mask 15 a value of 20 is stored as 4.
        rec->amplitudeSteps = static_cast<uint8_t>(saturateCast<int32_t>(value) & rec->stepsMask);
        resetAll(L.amplitudeSteps, LayerHost::CapAmplitudeSteps);
        updateGainAll(layer);
        break;
    default:
        break;
    }
}

// Same as setLayerParameter, then reports the change to the host with flag 0, a command rather
// than modulation.
void LayerManager::setLayerParameterNotify(uint64_t layer, uint16_t k, float value)
{
    setLayerParameter(layer, k, value);
    if (host_)
        host_->layerParameterChanged(layer, k, 0);
}

float LayerManager::getLayerParameter(uint64_t layer, uint16_t k) const
{
    const LayerRecord* rec = record(layer);
    // Without a record the defaults are returned: amplitude 1, 15 steps, key high 127, and 0 for
    // everything else.
    if (!rec) {
        switch (k) {
        case CmdAmplitude: return 1.0f;
        case CmdAmplitudeSteps: return 15.0f;
        case CmdKeyHigh: return 127.0f;
        default: return 0.0f;
        }
    }
    switch (k) {
    case CmdActive: return rec->active ? 1.0f : 0.0f;
    case CmdMonoRetrigger: return rec->monoRetrigger ? 1.0f : 0.0f;
    case CmdKeyLow: return rec->keyLow;
    case CmdKeyHigh: return rec->keyHigh;
    case CmdDelayStart: return rec->delayStart;
    case CmdTranspose: return rec->transpose;
    case CmdDetune: return rec->detune;
    case CmdAmplitude: return rec->amplitude;
    case CmdFixedFrequency: return rec->fixedFrequency ? 1.0f : 0.0f;
    case CmdValue10: return rec->commandValue10;
    case CmdGlideAmount: return rec->glideAmount;
    case CmdGlideMode: return static_cast<float>(rec->glideMode);
    case CmdVoiceCount: return rec->voiceCount;
    case CmdAmplitudeSteps: return rec->amplitudeSteps;
    default: return 0.0f;
    }
}

void LayerManager::listParameters(std::vector<ParameterInfo>& out)
{
    // Descriptors are laid out as layer * 16 + command number; slots not filled below stay
    // cleared.
    out.resize(32);
    for (ParameterInfo& p : out)
        p.clear();

    const GenericParam& generic = GenericParam::instance();
    for (size_t l = 0; l < kLayers; ++l) {
        const LayerRecord* rec = record(l);
        // 0x13 adds the per-voice bit 0x10 to 0x03, only for layers that have voices.
        const uint8_t perVoice = rec && rec->voiceCount != 0 ? 0x13 : 0x03;
        const bool steps4 = !rec || rec->stepsMask == 15;
        auto slot = [&](uint16_t k, const char* suffix) -> ParameterInfo& {
            ParameterInfo& p = out[l * 16 + k];
            char name[64];
            // Names read "Lnn suffix" with a two-digit, one-based layer number, e.g. layer 0 gives
            // "L01 Transpose"; getParameterActions parses the same layout.
            std::snprintf(name, sizeof name, "L%02zu %s", l + 1, suffix);
            p.setName(name);
            p.id = static_cast<int16_t>(l * 16 + k);
            return p;
        };
        auto own = [&](uint16_t k, const char* suffix, uint32_t type, float max) -> ParameterInfo& {
            out[l * 16 + k] = ParameterInfo(nullptr, type, kReplace, 0, 0.0f, max, 0.0f);
            out[l * 16 + k].options = 3;
            return slot(k, suffix);
        };
        auto copy = [&](uint16_t k, const char* suffix, size_t from) -> ParameterInfo& {
            out[l * 16 + k] = generic.info(from);
            return slot(k, suffix);
        };

        own(0, "Active", 2, 1.0f).displayMode = 3;
        own(1, "Mono Retrig", 2, 1.0f).displayMode = 3;
        own(4, "Delay Start", 1, 100.0f);
        // Transpose and Detune keep the generic options and add the per-voice bits, while Amp and
        // Amp (steps) replace them.
        if (has(LayerHost::CapTranspose))
            copy(5, "Transpose", GenericParam::Transpose).options |= perVoice;
        if (has(LayerHost::CapDetune))
            copy(6, "Detune", GenericParam::Detune).options |= perVoice;
        if (has(LayerHost::CapAmplitude))
            copy(7, "Amp", GenericParam::Amplitude).options = perVoice;
        ParameterInfo& fixed = own(8, "Fixed Freq", 2, 1.0f);
        fixed.displayMode = 3;
        fixed.flags |= 0x81;
        own(11, "Glide Amount", 1, 100.0f);
        if (has(LayerHost::CapAmplitudeSteps))
            copy(14, "Amp (steps)", steps4 ? GenericParam::Amplitude4 : GenericParam::Amplitude7).options =
                perVoice;
    }
}

// --- Routing --------------------------------------------------------------------------------

ParameterActionVector* LayerManager::getParameterActions(std::string_view name, int& layer)
{
    // "Lnn WORD": the destination word starts at the fifth character.
    if (name.size() < 5 || name[0] != 'L')
        return nullptr;
    // The layer number is the two characters after 'L', one-based. Example: "L02 DETUNE" gives n
    // 2, layer 1 and word "DETUNE"; the fourth character is not checked.
    const std::string number(name.substr(1, 2));
    int n = 0;
    if (std::sscanf(number.c_str(), "%2d", &n) != 1 || n < 1 || n > kLayers)
        return nullptr;
    LayerState& L = layers_[n - 1];
    const std::string_view word = name.substr(4);
    ParameterActionVector* found = nullptr;
    // Words must match exactly, in upper case, and only for capabilities the host has. layer is
    // written only on a match.
    if (word == "AMP (STEPS)" && has(LayerHost::CapAmplitudeSteps))
        found = &L.amplitudeSteps;
    else if (word == "AMP" && has(LayerHost::CapAmplitude))
        found = &L.amplitude;
    else if (word == "DETUNE" && has(LayerHost::CapDetune))
        found = &L.detune;
    else if (word == "TRANSPOSE" && has(LayerHost::CapTranspose))
        found = &L.transpose;
    else if (word == "FIXED FREQ" && has(LayerHost::CapFixedFrequency))
        found = &L.fixedFrequency;
    if (found)
        layer = n - 1;
    return found;
}

void LayerManager::clearRoutes()
{
    // The trigger flags read by getLayerGain are cleared too, so gated layers fall back to gate
    // times layer amplitude until a route triggers again.
    for (LayerState& L : layers_)
        L.triggered[0] = L.triggered[1] = 0;
    for (LayerState& L : layers_)
        clearActionRoutes(L.amplitude);
    for (LayerState& L : layers_)
        clearActionRoutes(L.amplitudeSteps);
    for (LayerState& L : layers_)
        clearActionRoutes(L.detune);
    for (LayerState& L : layers_)
        clearActionRoutes(L.transpose);
    for (LayerState& L : layers_)
        clearActionRoutes(L.fixedFrequency);
}

void LayerManager::actionTriggered(uint64_t index, uint16_t parameterId, uint8_t on, uint8_t flag)
{
    // Layer comes from the packed index, e.g. 259 gives layer 1. Only amplitude and steps actions
    // count.
    const uint64_t layer = (index / 256) & 255;
    if (layer >= kLayers || (parameterId != kIdAmplitude && parameterId != kIdSteps))
        return;
    // A nonzero flag sets triggered[0] and zero sets triggered[1]. Bits are only ORed here and
    // cleared in clearRoutes.
    layers_[layer].triggered[flag ? 0 : 1] |= on;
}

void LayerManager::parameterModulated(float value, uint64_t index, uint16_t parameterId, bool modulated)
{
    // Unpacks the index as built by actionIndex, e.g. 259 is layer 1, voice 3. Indexes beyond the
    // sized voices are ignored.
    const uint64_t layer = (index / 256) & 255;
    const uint64_t voice = index & 255;
    if (layer >= kLayers || voice >= layers_[layer].voices.size())
        return;
    // Modulation is reported to the host with flag 1 before the value is stored.
    if (modulated && host_)
        host_->layerParameterChanged(layer, parameterId, 1);
    VoiceValues& values = layers_[layer].voices[voice].values;
    switch (parameterId) {
    case kIdTranspose: values.transpose = value; break;
    case kIdDetune: values.detune = value; break;
    case kIdFixed: values.fixedFrequency = value; break;
    case kIdAmplitude: values.amplitude = value; break;
    case kIdSteps: values.amplitudeSteps = value; break;
    default: return;
    }
    if (!host_)
        return;
    // Amplitude and steps changes refresh gain; transpose, detune and fixed frequency refresh
    // pitch.
    if (parameterId == kIdAmplitude || parameterId == kIdSteps)
        host_->updateVoiceGain(voice, layer);
    else
        host_->updateVoicePitch(voice, layer);
}

// --- Key map and voices ---------------------------------------------------------------------

void LayerManager::rebuildKeyMap()
{
    // Marks every key covered by an active layer with a valid range, ORed over all layers.
    // Example: layers on 36-60 and 48-72 mark 36-72.
    std::fill(std::begin(keyMap_), std::end(keyMap_), uint8_t{0});
    if (patch_) {
        for (const LayerRecord* rec : patch_->layers) {
            if (!rec || !rec->active || rec->keyLow > rec->keyHigh)
                continue;
            // k < 128 keeps writes inside the 128-entry map whatever the record holds.
            for (unsigned k = rec->keyLow; k <= rec->keyHigh && k < 128; ++k)
                keyMap_[k] = 1;
        }
    }
    if (host_)
        host_->keyMapChanged(keyMap_);
}

bool LayerManager::takesNotes(uint64_t layer, int64_t id) const
{
    const LayerRecord* rec = record(layer);
    // Absent layers, layers of another source and layers with IgnoreNotes never take notes.
    return rec && rec->sourceId == id && !(rec->flags & LayerRecord::IgnoreNotes);
}

void LayerManager::startLayerVoice(int64_t id, uint64_t voice, uint8_t key, uint8_t glideKey)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        if (!takesNotes(l, id))
            continue;
        const int64_t vi = voiceIndex(l, voice);
        if (vi < 0)
            continue;
        const uint64_t v = static_cast<uint64_t>(vi);
        const LayerRecord* rec = record(l);
        VoiceState& vs = layers_[l].voices[v];
        // An inactive layer or a key outside the range does not start; gated layers only get their
        // gate closed.
        if (!rec->active || key < rec->keyLow || key > rec->keyHigh) {
            if (rec->flags & LayerRecord::GatedGain) {
                vs.gate = 0.0f;
                if (host_)
                    host_->updateVoiceGain(v, l);
            }
            continue;
        }
        // A start with no delay opens the gate and starts the voice at once. Otherwise tick starts
        // it later; delayStart is in hundredths of a second, so 50 arms 0.5 s.
        if (rec->delayStart <= 0.0f) {
            vs.gate = 1.0f;
            if (host_)
                host_->delayedStart(v, l, key);
        } else {
            vs.delay.seconds = rec->delayStart * 0.01f;
            vs.delay.key = key;
            vs.delay.pending = 1;
        }
        // The glide source key is recorded even while the start is still pending.
        vs.glide.lastKey = glideKey;
    }
}

void LayerManager::noteOnLayers(int64_t id, uint64_t voice, uint8_t key, bool retrigger, bool start, bool event)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        if (!takesNotes(l, id))
            continue;
        const LayerRecord* rec = record(l);
        const int64_t vi = voiceIndex(l, voice);
        if (vi < 0 || !rec->active || key < rec->keyLow || key > rec->keyHigh)
            continue;
        const uint64_t v = static_cast<uint64_t>(vi);
        GlideRecord& g = layers_[l].voices[v].glide;
        // A lastKey at or above kNoGlideKey means there is no previous key, so there is no slide.
        // With glide on, the key is kept for the next note.
        if (rec->glideAmount <= 0.0f || g.lastKey >= kNoGlideKey) {
            // No glide, or nothing to glide from yet.
            g.offset = 0.0f;
            g.lastKey = rec->glideAmount <= 0.0f ? kNoGlideKey : key;
        } else {
            // The offset is in cents from the pitch now sounding (previous key plus any unfinished
            // offset) to the new key. Example: last key 60, offset 0, new key 64 gives -400, which
            // tick then shrinks toward 0.
            g.offset = (static_cast<float>(g.lastKey) + g.offset / 100.0f - static_cast<float>(key)) * 100.0f;
            g.mode = rec->glideMode;
            g.lastKey = key;
        }
        if (host_)
            host_->updateVoicePitch(v, l);

        // Pitch is refreshed for every matching layer, but starts only happen when start is set
        // and there is a host.
        if (!start || !host_)
            continue;
        const bool restart = retrigger || rec->monoRetrigger;
        // Without option bit 1, a restart calls retriggerVoice and an event still sends a note
        // event as well. With bit 1, a restart refreshes gain and begins the voice afresh instead
        // of sending the note event.
        if (!(options_ & 1)) {
            if (restart)
                host_->retriggerVoice(v, l, key);
            if (event)
                host_->voiceNoteEvent(v, l);
        } else if (restart) {
            host_->updateVoiceGain(v, l);
            host_->beginVoice(v, l, key);
        } else if (event) {
            host_->voiceNoteEvent(v, l);
        }
    }
}

void LayerManager::voiceOff(int64_t id, uint64_t voice)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        const int64_t vi = voiceIndex(l, voice);
        if (!takesNotes(l, id) || vi < 0)
            continue;
        const uint64_t v = static_cast<uint64_t>(vi);
        VoiceState& vs = layers_[l].voices[v];
        // Gated layers get their gate closed and gain refreshed before stopVoice; the delay record
        // is reset as well.
        if (record(l)->flags & LayerRecord::GatedGain) {
            vs.gate = 0.0f;
            if (host_)
                host_->updateVoiceGain(v, l);
        }
        if (host_)
            host_->stopVoice(v, l);
        vs.delay = DelayRecord{};
    }
}

void LayerManager::cancelDelays(int64_t id, uint64_t voice)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        const int64_t vi = voiceIndex(l, voice);
        // Only delay records are reset; voices already sounding are untouched.
        if (takesNotes(l, id) && vi >= 0)
            layers_[l].voices[static_cast<uint64_t>(vi)].delay = DelayRecord{};
    }
}

void LayerManager::refreshPitch(int64_t id, uint64_t voice)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        const int64_t vi = voiceIndex(l, voice);
        if (takesNotes(l, id) && vi >= 0 && host_)
            host_->updateVoicePitch(static_cast<uint64_t>(vi), l);
    }
}

void LayerManager::refreshGain(int64_t id, uint64_t voice)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        const int64_t vi = voiceIndex(l, voice);
        if (takesNotes(l, id) && vi >= 0 && host_)
            host_->updateVoiceGain(static_cast<uint64_t>(vi), l);
    }
}

void LayerManager::resetGlide(int64_t id)
{
    for (uint64_t l = 0; l < kLayers; ++l) {
        if (!takesNotes(l, id))
            continue;
        // Forgets glide state for every voice of the source's layers, so each voice's next note
        // starts without a slide.
        for (VoiceState& vs : layers_[l].voices) {
            vs.glide.offset = 0.0f;
            vs.glide.lastKey = kNoGlideKey;
        }
    }
}

void LayerManager::setGlideKey(int64_t id, uint64_t voice, uint64_t layer, uint8_t key)
{
    if (layer >= kLayers || !takesNotes(layer, id))
        return;
    const int64_t vi = voiceIndex(layer, voice);
    // Sets the key the next note glides from; voiceIndex maps out-of-range voices to slot 0.
    if (vi >= 0)
        layers_[layer].voices[static_cast<uint64_t>(vi)].glide.lastKey = key;
}

// --- Timer ----------------------------------------------------------------------------------

int64_t LayerManager::tick(double quantaPerSecond)
{
    if (!patch_)
        return std::numeric_limits<int64_t>::max();

    // Each call is one tick of 1/kTicksPerSecond seconds; pending delays and glides advance by one
    // tick per call.
    constexpr float kStep = static_cast<float>(1.0 / kTicksPerSecond);
    for (uint64_t l = 0; l < kLayers; ++l) {
        const LayerRecord* rec = record(l);
        if (!rec)
            continue;
        LayerState& L = layers_[l];
        if (rec->delayStart > 0.0f) {
            for (uint64_t v = 0; v < L.voices.size(); ++v) {
                DelayRecord& d = L.voices[v].delay;
                if (!d.pending)
                    continue;
                if (d.seconds > 0.0f)
                    d.seconds -= kStep;
                // A residue far below one tick is float rounding of a whole number of ticks;
                // anything larger still waits for the next tick, so no voice starts early.
                if (d.seconds <= kStep * 1e-3f) {
                    d.seconds = 0.0f;
                    d.pending = 0;
                    // The gate opens before delayedStart, whose default gain update then sees it.
                    L.voices[v].gate = 1.0f;
                    if (host_)
                        host_->delayedStart(v, l, d.key);
                }
            }
        }
        if (rec->glideAmount > 0.0f) {
            // Amounts above 100 would make the glide run away instead of settling.
            const float g = std::min(rec->glideAmount, 100.0f);
            for (uint64_t v = 0; v < L.voices.size(); ++v) {
                GlideRecord& gr = L.voices[v].glide;
                float& o = gr.offset;
                if (o > 1.0f || o < -1.0f) {
                    // Mode 0 multiplies the offset each tick by g * 0.0098738. Other modes move it
                    // toward 0 by 101 - g cents per tick without overshooting; e.g. g 100 takes
                    // -400 to 0 in 400 ticks. Offsets within ±1 cent snap to 0, and pitch is
                    // refreshed every tick.
                    if (gr.mode == 0) {
                        o = g * 0.0098738f * o;
                    } else {
                        const float step = 101.0f - g;
                        o = o > 0.0f ? std::max(0.0f, o - step) : std::min(0.0f, o + step);
                    }
                } else {
                    o = 0.0f;
                }
                if (host_)
                    host_->updateVoicePitch(v, l);
            }
        }
    }

    // Returns the whole number of quanta for this tick, rounded to nearest, with the signed
    // remainder carried to the next call. Example: 1.4 per tick gives 1 (carry 0.4), then 2 (carry
    // -0.2), then 1.
    const double e = carry_ + quantaPerSecond / kTicksPerSecond;
    const int64_t n = saturateCast<int64_t>(e + 0.5);
    carry_ = e - static_cast<double>(n);
    // A non-finite rate would keep the carry non-finite on every later call, so it is reset to 0.
    if (!std::isfinite(carry_))
        carry_ = 0.0;
    return n;
}

// --- Pitch and gain -------------------------------------------------------------------------

float LayerManager::getPitchCents(uint64_t layer, uint64_t voice) const
{
    if (layer >= kLayers)
        return 0.0f;
    const int64_t vi = voiceIndex(layer, voice);
    if (vi < 0)
        return 0.0f;
    const VoiceState& vs = layers_[layer].voices[static_cast<uint64_t>(vi)];
    // Example: detune 5 cents, transpose 2 semitones and glide offset -400 give -195 cents.
    return vs.values.detune + 100.0f * vs.values.transpose + vs.glide.offset;
}

void LayerManager::getPitchRatio(uint64_t layer, uint64_t voice, float& frequency) const
{
    const float cents = getPitchCents(layer, voice);
    // Scales frequency in place by 2^(cents/1200), e.g. 1200 cents doubles it. Zero cents leaves
    // it unchanged.
    if (cents != 0.0f)
        frequency *= std::exp2(cents / 1200.0f);
}

bool LayerManager::isFixedFrequency(uint64_t layer, uint64_t voice) const
{
    const LayerRecord* rec = record(layer);
    const int64_t vi = layer < kLayers ? voiceIndex(layer, voice) : -1;
    // With the fixed-frequency capability, the per-voice modulated value decides; otherwise the
    // layer's command flag does.
    if (has(LayerHost::CapFixedFrequency) && vi >= 0)
        return layers_[layer].voices[static_cast<uint64_t>(vi)].values.fixedFrequency != 0.0f;
    return rec && rec->fixedFrequency;
}

float LayerManager::getLayerGain(uint64_t layer, uint64_t voice) const
{
    const LayerRecord* rec = record(layer);
    const int64_t vi = layer < kLayers ? voiceIndex(layer, voice) : -1;
    if (!rec || vi < 0)
        return 0.0f;
    const LayerState& L = layers_[layer];
    const VoiceState& vs = L.voices[static_cast<uint64_t>(vi)];
    // A zero mask cannot scale the steps; use them as they are.
    const float steps = rec->stepsMask ? vs.values.amplitudeSteps / rec->stepsMask : vs.values.amplitudeSteps;
    const float s = steps * vs.values.amplitude;
    // Ungated layers return steps times amplitude. Gated layers return 0 when inactive. Otherwise
    // a flagged trigger uses that product alone, and a flag-0 trigger multiplies it by gate times
    // layer amplitude. With no trigger, gate times layer amplitude is returned alone.
    if (!(rec->flags & LayerRecord::GatedGain))
        return s;
    if (!rec->active)
        return 0.0f;
    if (L.triggered[0])
        return s;
    const float g = vs.gate * rec->amplitude;
    return L.triggered[1] ? s * g : g;
}

} // namespace VSQ
