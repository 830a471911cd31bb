/*
 * Runs the modulation side of a synthesizer controller: it finds descriptors by name, builds one
 * parameter-action vector per descriptor, feeds note, channel and controller data into each
 * layer's modulator banks, and drives the automation slots. Routing text is split into lines, and
 * each valid line becomes a route. A route is attached to the actions of one or more layers. Its
 * source is either a named modulator or a step block; a step block yields a lazily created slot
 * action whose voices are queued as timers in the quantum manager. initParameterActions must run
 * before routes are parsed, because routes to descriptors without built actions are dropped. Every
 * rebuild first clears all routes, deactivates the modulators and destroys the slot actions, and
 * only then parses the text again.
 */
#include "framework/SynthBase.h"

#include <cctype>
#include <cstring>

#include "VNL/PlatformTools.h"
#include "framework/ModDataBlock.h"

namespace VSQ {

namespace {

// Index reported for a name that matches no descriptor.
constexpr uint16_t kNotFound = 0xFFFF;

// True only when text is at least as long as prefix and begins with it; for example, "STEP3"
// starts with "STEP", while "STE" does not.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Packs the layer above the low 8 bits and the slot into them, so layer 1, slot 3 gives 0x103.
// Slots stay below 15, so ids never collide.
uint64_t timerId(uint64_t layer, uint64_t slot) { return (layer << 8) | slot; }

// Pressure, controllers and aftertouch are divided by 127; velocity alone is multiplied by the
// rounded reciprocal. The two differ in the last bit for some values (9, 13, 18, ...).
float dividedBy127(uint8_t v7) { return float(v7) / 127.0f; }

// Points every voice entry at one shared modulator, so all per-voice routes read the same source.
void fillAll(Modulator* out[kSynthVoices], Modulator& m) {
    for (size_t v = 0; v < kSynthVoices; ++v) out[v] = &m;
}

// With perVoice, voice v reads bank[v]; without it, every voice reads bank[0].
template <typename M>
void fillVoices(Modulator* out[kSynthVoices], M (&bank)[kSynthVoices], bool perVoice) {
    for (size_t v = 0; v < kSynthVoices; ++v) out[v] = &bank[perVoice ? v : 0];
}

}  // namespace

// ---- Descriptors ----

const ParameterInfo* SynthParams::findParameter(std::string_view upperName, uint16_t& index) {
    // Set before the search so a failed lookup leaves 0xFFFF in index.
    index = kNotFound;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const char* name = parameters[i].name;
        if (!name) continue;
        const size_t length = std::strlen(name);
        // Comparing lengths first lets the loop below stop at length without reading past
        // upperName.
        if (length != upperName.size()) continue;
        size_t k = 0;
        while (k < length && char(std::toupper(static_cast<unsigned char>(name[k]))) == upperName[k]) ++k;
        // Only the descriptor's name is upper-cased, so "Cutoff" matches "CUTOFF" but not
        // "Cutoff".
        if (k == length) {
            index = static_cast<uint16_t>(i);
            return &parameters[i];
        }
    }
    return nullptr;
}

// ---- Construction ----

SynthBase::SynthBase() = default;

SynthBase::~SynthBase() = default;

bool SynthBase::addDirectRoute(const ModulationRoute& route) {
    (void)route;
    // The base class handles no direct routes; addModulationRoute returns this result for
    // descriptors flagged kCombineDirectRoute.
    return false;
}

bool SynthBase::initParameterActions(ParameterActionListener* listener, AutomSlotListener* slotListener) {
    // parameterActions[i] always belongs to parameters[i], so a descriptor index from
    // findParameter addresses its actions.
    parameterActions.resize(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo& descriptor = parameters[i];
        // These descriptors keep an empty vector, which addRouteToLayer ignores.
        if (descriptor.id == kNoModulationId) continue;
        ParameterActionVector& actions = parameterActions[i];
        // A per-voice descriptor gets 16 actions, any other descriptor gets one.
        actions.resize((descriptor.options & kOptionPerVoice) ? kSynthVoices : 1);
        for (size_t j = 0; j < actions.size(); ++j)
            actions[j].init(j, static_cast<uint16_t>(i), &descriptor, listener);
    }
    // Each slot learns its own index and the listener before any setting arrives.
    for (size_t s = 0; s < kAutomSlots; ++s) automSlots[s].initSettings(s, slotListener);
    automSlotListener = slotListener;
    return true;
}

// ---- Automation slots from the host ----

void SynthBase::setAutomSlotParameter(uint64_t slot, uint16_t subId, float value) {
    if (slot >= kAutomSlots) return;
    // Sub-id 0 goes through setAutomSlotActive so that timers are added or removed along with the
    // switch; any other sub-id is stored as a slot setting.
    if (subId == kAutomOnOff)
        setAutomSlotActive(slot, value > 0.0f);
    else
        automSlots[slot].setSetting(subId, value);
}

void SynthBase::setAutomSlotParameterNotify(uint64_t slot, uint16_t subId, float value) {
    setAutomSlotParameter(slot, subId, value);
    // Notified after the value is stored, so the listener reads the new state.
    if (automSlotListener) automSlotListener->automSlotChanged(slot, subId, 0, value);
}

float SynthBase::getAutomSlotParameter(uint64_t slot, uint16_t subId) const {
    // An out-of-range slot reads as 0.
    return slot < kAutomSlots ? automSlots[slot].getSetting(subId) : 0.0f;
}

void SynthBase::collectAutomSlotParameters(std::vector<ParameterInfo>& out) const {
    for (const AutomSlot& slot : automSlots) slot.collectSettings(out);
}

void SynthBase::addTimers(ModAction& action, uint64_t id) {
    // The manager must be set; every caller checks it first.
    for (auto& v : action.voices) quantumManager->addTimer(v.get(), id);
}

void SynthBase::removeTimers(ModAction& action) {
    for (auto& v : action.voices) quantumManager->removeTimer(v.get());
}

void SynthBase::setAutomSlotActive(uint64_t slot, bool on) {
    // Returning when the state is unchanged keeps timers from being added or removed twice.
    if (slot >= kAutomSlots || automSlots[slot].active == on) return;
    const bool wasActive = automSlots[slot].active;
    for (uint64_t layer = 0; layer < kSynthLayers; ++layer) {
        ModAction* action = layers[layer].slotActions[slot].get();
        // A layer without a manager or slot action is skipped, yet the slot's flag still changes
        // below.
        if (!quantumManager || !action) continue;
        action->setActiveAll(on ? 1 : 0);
        // Switching off removes the voices' timers; switching on queues them under the id of this
        // layer and slot.
        if (wasActive)
            removeTimers(*action);
        else
            addTimers(*action, timerId(layer, slot));
    }
    automSlots[slot].setActive(on);
}

// ---- Notes and MIDI ----

void SynthBase::voiceNoteOn(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity) {
    if (layer >= kSynthLayers || voice >= kSynthVoices) return;
    // Automation is retriggered before the note's modulators change, and mode 1 counts the active
    // notes at this point.
    if (quantumManager) retriggerAutomation(layer, voice);
    LayerModulators& L = layers[layer];
    // Each note on a layer flips the toggle, so successive notes give 1, 0, 1 and so on, starting
    // at 1.
    L.altToggle = !L.altToggle;
    const float alt = L.altToggle ? 1.0f : 0.0f;
    const float velocityValue = MIDI7Modulator::scaled(velocity);
    L.voiceAlt[voice].set(alt);
    L.voiceKeyTrack[voice].set(L.voiceKeyTrack[voice].keyValue(key));
    L.voiceVelocity[voice].set(velocityValue);
    L.voiceKey[voice].set(float(key));
    L.voiceRandom[voice].randomize();
    // The mono modulators take the latest note on any voice of the layer.
    L.monoAlt.set(alt);
    L.monoKeyTrack.set(L.monoKeyTrack.keyValue(key));
    L.monoVelocity.set(velocityValue);
    L.monoKey.set(float(key));
    L.monoRandom.randomize();
}

void SynthBase::retriggerAutomationIfTimed(uint64_t layer, uint64_t voice) {
    // The voice is not range-checked here; it goes on to the slot actions.
    if (quantumManager && layer < kSynthLayers) retriggerAutomation(layer, voice);
}

// Each active slot with an action gets its voice gate opened. Mode 0 restarts only that voice and
// runs its timer at once; mode 2 resets all voices and reschedules the slot's id; mode 3 waits for
// the delay that syncStart reports. Any other mode only opens the gate.
void SynthBase::retriggerAutomation(uint64_t layer, uint64_t voice) {
    for (uint64_t s = 0; s < kAutomSlots; ++s) {
        ModAction* action = layers[layer].slotActions[s].get();
        if (!automSlots[s].active || !action) continue;
        action->setGate(voice, 1);
        int32_t mode = automSlots[s].retriggerMode;
        if (mode == 1) {
            // Only the first note of a phrase restarts the whole slot.
            if (getActiveNoteCount(layer) != 1) continue;
            mode = 2;
        }
        switch (mode) {
        case 0:
            action->restartVoice(voice);
            // A voice index the action lacks restarts without rescheduling.
            if (ModActionVoice* v = action->voice(voice)) quantumManager->rescheduleTimer(v, 0);
            break;
        case 2:
            action->resetAll();
            quantumManager->rescheduleById(timerId(layer, s), 0);
            break;
        case 3: {
            const int64_t delay = action->syncStart(voice, quantumManager->getRate());
            // A delay of zero or below, such as -5, reschedules at once.
            quantumManager->rescheduleById(timerId(layer, s), delay > 0 ? uint64_t(delay) : 0);
            break;
        }
        default: break;
        }
    }
}

void SynthBase::voiceNoteOff(uint64_t layer, uint64_t voice) {
    // Only the layer is range-checked; voice goes straight to setGate.
    if (layer >= kSynthLayers) return;
    for (uint64_t s = 0; s < kAutomSlots; ++s) {
        ModAction* action = layers[layer].slotActions[s].get();
        if (!automSlots[s].active || !action) continue;
        // A mono action follows the last held note.
        if (action->voiceCount() >= 2 || getHeldNoteCount(layer) == 0) action->setGate(voice, 0);
    }
}

void SynthBase::updateChannelModulators(uint64_t layer, uint8_t status, uint8_t data1, uint8_t data2) {
    if (layer >= kSynthLayers) return;
    LayerModulators& L = layers[layer];
    // The low nibble, which carries the channel, is masked off.
    switch (status & 0xF0) {
    case 0xC0: L.programChange.set(float(data1)); break;
    case 0xD0: L.channelPressure.set(dividedBy127(data1)); break;
    case 0xE0: {
        // data2 supplies the upper 7 bits and data1 the lower 7, so data1 0 and data2 0x40 give
        // 8192.
        const uint16_t bend = static_cast<uint16_t>(((data2 & 0x7F) << 7) | (data1 & 0x7F));
        const float b = PitchBendModulator::bendValue(bend);
        L.pitchBend.set(b);
        // One bend value feeds all three modulators: the full bend, its upward part and its
        // downward part.
        L.pitchBendUp.set(PitchBendPosModulator::partOf(b));
        L.pitchBendDown.set(PitchBendNegModulator::partOf(b));
        break;
    }
    default: break;
    }
}

void SynthBase::updateControllerModulator(LayerModulators& L, uint8_t controller, uint8_t value) {
    // Controller numbers beyond 127 are not MIDI controllers and index nothing.
    if (controller >= kControllers || !L.ccModulators[controller]) return;
    L.ccModulators[controller]->set(dividedBy127(value));
}

void SynthBase::setPolyAftertouch(LayerModulators& L, uint64_t voice, uint8_t value) {
    // An out-of-range voice is ignored.
    if (voice < kSynthVoices) L.voiceAftertouch[voice].set(dividedBy127(value));
}

void SynthBase::setExpression(LayerModulators& L, uint64_t voice, uint32_t kind, float value) {
    if (voice < kSynthVoices && kind < uint32_t(kExpressionKinds)) L.voiceExpression[kind][voice].set(value);
}

// ---- Routing ----

void SynthBase::resetModulators() {
    // Routes go first, so no action still points at a modulator as it is switched off.
    clearActionTableRoutes(parameterActions);
    for (LayerModulators& L : layers) {
        // Controller modulators stay allocated and are only deactivated; findSourceModulators can
        // reactivate them.
        for (auto& cc : L.ccModulators)
            if (cc) cc->setActive(false);
        // The alternate sources keep their state across rebuilds.
        for (size_t v = 0; v < kSynthVoices; ++v) {
            L.voiceKeyTrack[v].setActive(false);
            L.voiceKey[v].setActive(false);
            L.voiceVelocity[v].setActive(false);
            L.voiceRandom[v].setActive(false);
            L.voiceAftertouch[v].setActive(false);
            for (auto& kind : L.voiceExpression) kind[v].setActive(false);
        }
        L.monoKeyTrack.setActive(false);
        L.monoVelocity.setActive(false);
        L.monoKey.setActive(false);
        L.monoRandom.setActive(false);
        L.channelPressure.setActive(false);
        L.programChange.setActive(false);
        L.pitchBend.setActive(false);
        L.pitchBendUp.setActive(false);
        L.pitchBendDown.setActive(false);
    }
    for (AutomSlot& slot : automSlots) slot.clearRoutes();
    // Cleared here so that routes made by the next parse mark again the blocks they take.
    for (ModDataBlockRef& ref : stepBlocks) ref.used = false;
    for (ModDataBlockRef& ref : curveBlocks) ref.used = false;
    // Slot actions are destroyed here; new routes create them again.
    for (LayerModulators& L : layers) clearSlotActions(L);
    for (size_t layer = 0; layer < kSynthLayers; ++layer) {
        for (size_t v = 0; v < kSynthVoices; ++v) {
            mpePitchBend[layer][v].setActive(false);
            mpePressure[layer][v].setActive(false);
            mpeTimbre[layer][v].setActive(false);
        }
    }
}

void SynthBase::clearSlotActions(LayerModulators& L) {
    for (auto& slotAction : L.slotActions) {
        if (!slotAction) continue;
        // Timers are removed first so the manager holds no queued voice of an action about to be
        // destroyed.
        if (quantumManager) removeTimers(*slotAction);
        slotAction.reset();
    }
}

void SynthBase::setModulationText(const char* text, int32_t tag) {
    routingText.clear();
    clearModulations();
    // Null or empty text leaves the text empty and keeps the previous tag; parsing then only
    // resets.
    if (text && *text) {
        routingText = text;
        routingTag = tag;
    }
    parseModulationText();
    // Runs after parsing, because only parsing marks the blocks that routes take. Unused curve
    // blocks are reset only when they are dirty.
    for (ModDataBlockRef& ref : stepBlocks)
        if (!ref.used && ref.block) resetStepBlock(ref.block);
    for (ModDataBlockRef& ref : curveBlocks)
        if (!ref.used && ref.block && (blockFlags(ref.block) & kBlockFlagDirty)) resetCurveBlock(ref.block);
}

void SynthBase::parseModulationText() {
    // Old routes and slot actions must be gone before the new lines add theirs.
    resetModulators();
    if (routingText.empty()) return;
    std::vector<std::string> lines;
    splitLines(routingText, lines, true);
    for (const std::string& line : lines) {
        ModulationRoute route;
        bool inverted = false;
        parseModulationLine(line, route, inverted);
        // Lines that fail validation are skipped without notice.
        if (!validateRoute(route, inverted)) continue;
        addModulationRoute(route);
    }
    // Runs after every line, because routes create the slot actions. Actions of inactive slots
    // stay idle until setAutomSlotActive switches them on.
    for (uint64_t layer = 0; layer < kSynthLayers; ++layer) {
        for (uint64_t s = 0; s < kAutomSlots; ++s) {
            ModAction* action = layers[layer].slotActions[s].get();
            if (!action || !automSlots[s].active) continue;
            action->setActiveAll(1);
            if (quantumManager) addTimers(*action, timerId(layer, s));
        }
    }
}

bool SynthBase::addModulationRoute(const ModulationRoute& route) {
    uint16_t index = kNotFound;
    // The destination must be upper-case to match, because findParameter does not upper-case it.
    if (const ParameterInfo* descriptor = findParameter(route.destination, index)) {
        if (descriptor->combineModes & kCombineDirectRoute) return addDirectRoute(route);
        // The listener hears of the target even when the check below attaches nothing.
        routeTargetAdded(0, 0, index);
        uint16_t zones = static_cast<uint16_t>(descriptor->auxId);
        // For example, a zone mask of 3 narrowed by a trigger mask of 2 leaves zone 1 only, which
        // serves layer 1 in modes 3 and 4.
        if (descriptor->options & kOptionTriggerZones) zones &= route.triggerZoneMask;
        // Still reports success, so the line is not counted as failed.
        if (index >= parameterActions.size()) return true;  // actions not built yet
        ParameterActionVector& actions = parameterActions[index];
        switch (layerMode) {
        case 1:
        // Single-layer modes ignore the zones.
        case 2: addRouteToLayer(0, actions, route); break;
        case 3:
        case 4:
            if (zones & 1) addRouteToLayer(0, actions, route);
            if (zones & 2) addRouteToLayer(1, actions, route);
            break;
        case 5:
            // A zone served by anything but layer 0 or 1 receives nothing.
            for (size_t zone = 0; zone < 2; ++zone)
                if ((zones & (1u << zone)) && zoneLayer[zone] >= 0 && zoneLayer[zone] < int64_t(kSynthLayers))
                    addRouteToLayer(uint64_t(zoneLayer[zone]), actions, route);
            break;
        // Other layer modes attach nothing, yet still return true.
        default: break;
        }
        return true;
    }
    // A name that is not a parameter counts only as a slot setting, and then only when it starts
    // with "STEP".
    if (!startsWith(route.destination, "STEP")) return false;
    // Every slot and layer holding actions of that name gets the route; the call returns true even
    // when none matched.
    for (uint64_t s = 0; s < kAutomSlots; ++s) {
        for (uint64_t layer = 0; layer < kSynthLayers; ++layer) {
            ParameterActionVector* actions = automSlots[s].findActions(layer, route.destination);
            if (!actions || actions->empty()) continue;
            routeTargetAdded(1, s, (*actions)[0].getParameterId());
            addRouteToLayer(layer, *actions, route);
        }
    }
    return true;
}

ModAction* SynthBase::slotAction(uint64_t layer, size_t slot, size_t voiceCount, void* block, bool bipolar) {
    std::unique_ptr<ModAction>& action = layers[layer].slotActions[slot];
    // One action per layer and slot: later routes reuse it, and the first call's voice count,
    // block and polarity stay.
    if (action) return action.get();
    // Only step tables and curves make actions; another block type builds nothing.
    const int32_t type = blockType(block);
    // Null makes the caller add no route.
    if (type != BLOCK_MOD_DATA && type != BLOCK_CURVE) return nullptr;
    action = std::make_unique<ModAction>(voiceCount, block, bipolar);
    action->layer = int64_t(layer);
    action->syncProvider = syncProvider;
    action->pitchProvider = this;
    // The action reaches its slot and that slot's zone for this layer through these pointers.
    action->zone = &automSlots[slot].zone(layer);
    action->slot = &automSlots[slot];
    return action.get();
}

void SynthBase::addRouteToLayer(uint64_t layer, ParameterActionVector& actions, const ModulationRoute& route) {
    // Covers descriptors skipped by initParameterActions and layers out of range.
    if (actions.empty() || layer >= kSynthLayers) return;
    const ParameterInfo* descriptor = actions[0].getDescriptor();
    const size_t count = actions.size();
    const bool perVoice = count > 1 && descriptor && (descriptor->options & kOptionPerVoice);
    // At most 16 actions are routed; a non-per-voice target routes only its first action.
    const size_t n = perVoice ? (count < kSynthVoices ? count : kSynthVoices) : 1;

    // Zeroed so that a null sources[0] means no modulator has that name.
    Modulator* sources[kSynthVoices] = {};
    // MPE names are tried only when the layer's own banks know the name. An unknown control name
    // leaves the controls null, so routes carry no weight.
    if (!findSourceModulators(layers[layer], route.source, sources, perVoice))
        findMpeModulators(layer, route.source, sources);
    Modulator* controls[kSynthVoices] = {};
    if (!route.control.empty() && !findSourceModulators(layers[layer], route.control, controls, perVoice))
        findMpeModulators(layer, route.control, controls);

    auto routeFrom = [&](Modulator* source, Modulator* control, bool rescale) {
        ModRoute r;
        r.source = source;
        r.control = control;
        r.offset = route.offset;
        r.amount = route.amount;
        r.sourceMin = route.minimum;
        r.sourceMax = route.maximum;
        r.sourceFunction = route.sourceFunction;
        r.controlFunction = route.controlFunction;
        // The tag records the layer the route was built for.
        r.tag = int64_t(layer);
        r.rescale = rescale;
        return r;
    };

    if (sources[0]) {
        for (size_t i = 0; i < n; ++i) {
            // A mode outside the descriptor's mask is refused, and the route is still added.
            actions[i].setCombineMode(route.combineMode);
            actions[i].addRoute(routeFrom(sources[i], controls[i], false));
        }
        return;
    }
    // Otherwise the source must be "STEP" followed by more text; "STEP" alone falls through as an
    // unknown source.
    if (route.source.size() <= 4 || !startsWith(route.source, "STEP")) return;  // unknown source
    // The number after "STEP" selects the slot and the step block, so "STEP3" uses slot 3.
    const uint32_t d = leadingUnsigned(std::string_view(route.source).substr(4));
    if (d >= kAutomSlots || d >= stepBlocks.size()) return;
    ModDataBlockRef& ref = stepBlocks[d];
    // Marked before the null-block check; a registered null block is skipped by the reset loop
    // anyway.
    ref.used = true;
    if (!ref.block) return;
    // A descriptor whose minimum is below zero makes the slot action bipolar.
    const bool bipolar = descriptor && descriptor->min < 0.0f;
    ModAction* action = slotAction(layer, d, n, ref.block, bipolar);
    if (!action) return;
    for (size_t i = 0; i < n; ++i) {
        ModActionVoice* element = action->voice(i);
        if (!element) continue;
        // Scaling to the parameter's range needs the descriptor option, a ranged step voice and a
        // route that does not accumulate.
        const bool rescale = descriptor && (descriptor->options & kOptionRescaleSteps) &&
                             element->getRangeKind() == kRangeRanged && route.combineMode != kCombineAccum;
        actions[i].setCombineMode(route.combineMode);
        actions[i].addRoute(routeFrom(element, controls[i], rescale));
    }
}

bool SynthBase::findSourceModulators(LayerModulators& L, const std::string& name, Modulator* out[kSynthVoices],
                                     bool perVoice) {
    if (perVoice) {
        // For per-voice targets, expression names are checked before the fixed names; all names
        // match exactly, case included.
        const int kind = expressionKind(name);
        if (kind >= 0) {
            fillVoices(out, L.voiceExpression[kind], true);
            return true;
        }
    }
    if (name == "PB") fillAll(out, L.pitchBend);
    else if (name == "PB_POS") fillAll(out, L.pitchBendUp);
    else if (name == "PB_NEG") fillAll(out, L.pitchBendDown);
    else if (name == "CP") fillAll(out, L.channelPressure);
    else if (name == "PC") fillAll(out, L.programChange);
    else if (name == "POLYAFT") fillVoices(out, L.voiceAftertouch, perVoice);
    else if (name == "POLYALT") {
        // POLY names on a target that is not per-voice fall back to the mono modulator. POLYAFT
        // instead falls back to voice 0's aftertouch.
        if (perVoice) fillVoices(out, L.voiceAlt, true);
        else fillAll(out, L.monoAlt);
    } else if (name == "MONOALT") fillAll(out, L.monoAlt);
    else if (name == "POLYKT") {
        if (perVoice) fillVoices(out, L.voiceKeyTrack, true);
        else fillAll(out, L.monoKeyTrack);
    } else if (name == "MONOKT") fillAll(out, L.monoKeyTrack);
    else if (name == "POLYKEY") {
        if (perVoice) fillVoices(out, L.voiceKey, true);
        else fillAll(out, L.monoKey);
    } else if (name == "MONOKEY") fillAll(out, L.monoKey);
    else if (name == "POLYVEL") {
        if (perVoice) fillVoices(out, L.voiceVelocity, true);
        else fillAll(out, L.monoVelocity);
    } else if (name == "MONOVEL") fillAll(out, L.monoVelocity);
    else if (name == "POLYRAND") {
        if (perVoice) fillVoices(out, L.voiceRandom, true);
        else fillAll(out, L.monoRandom);
    } else if (name == "MONORAND") fillAll(out, L.monoRandom);
    else if (name.size() > 2 && startsWith(name, "CC")) {
        // Outside data: only leading digits count, and the number always lands in 0-127.
        const uint32_t controller = leadingUnsigned(std::string_view(name).substr(2)) & 127;
        std::unique_ptr<MIDI7Modulator>& cc = L.ccModulators[controller];
        // A newly made controller starts inactive; an existing one becomes active again only if it
        // already holds a non-zero value.
        if (!cc) {
            cc = std::make_unique<MIDI7Modulator>();
            cc->setActive(false);
        } else if (cc->value != 0.0f) {
            cc->setActive(true);
        }
        fillAll(out, *cc);
    } else {
        // False lets addRouteToLayer try the MPE names.
        return false;
    }
    return true;
}

void SynthBase::findMpeModulators(uint64_t layer, const std::string& name, Modulator* out[kSynthVoices]) {
    // MPE sources are always per voice, whatever the target; an unknown name leaves out null, and
    // the route is dropped.
    if (layer >= kSynthLayers) return;
    if (name == "MPE_PB") fillVoices(out, mpePitchBend[layer], true);
    else if (name == "MPE_CP") fillVoices(out, mpePressure[layer], true);
    else if (name == "MPE_CC74") fillVoices(out, mpeTimbre[layer], true);
}

}  // namespace VSQ
