/*
 * Turns raw MIDI bytes into calls on the two layers' voice managers, and turns the managers' voice
 * events into layer-manager calls, because initController registers this object as each manager's
 * listener. midiMessage first sends every control change to the RPN/NRPN decoder. It then routes
 * the message by layerMode: to layer 0, to the layer the channel table names, or through the MPE
 * zones, where zoneLayer maps each zone to a layer. The channel table must be rebuilt after every
 * change to the mode or the zone sizes. Modulation routes that the base class declines are
 * attached here to layer or voice parameters, depending on the same layerMode.
 */
#include "framework/SynthController.h"

#include <algorithm>
#include <string_view>

#include "VNL/MidiHelpers.h"

namespace VSQ {

namespace {

// Accepts only indices 0 to kSynthLayers-1, so a negative zone or zoneLayer value, such as -1, is
// rejected before it is used as an array index.
bool validLayer(int64_t layer)
{
    return layer >= 0 && layer < static_cast<int64_t>(kSynthLayers);
}

// Saturates instead of wrapping: setLayerMode passes a uint32 of 0xFFFFFFFF, which becomes
// INT32_MAX. That matches no mode case, so midiMessage drops such messages after the RPN step.
int32_t toMode(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Kinds passed to routeTargetAdded for the destinations this controller adds.
constexpr int32_t kTargetVoiceParameter = 2;
constexpr int32_t kTargetLayerParameter = 3;

} // namespace

// Each manager is told its own index, so every event it reports carries the right layer.
SynthController::SynthController(PatchBase* patch) : layerManager(patch), xrpn(this)
{
    for (uint64_t l = 0; l < kSynthLayers; ++l)
        voiceManagers[l].setLayer(l);
    // -1 means no timbre is stored; mpeMessage only applies entries that are 0 or more.
    std::fill(std::begin(pendingTimbre), std::end(pendingTimbre), int16_t{-1});
}

SynthController::~SynthController() = default;

bool SynthController::initController(int32_t resolution, ParameterActionListener* listener,
                                     AutomSlotListener* slotListener)
{
    // Kept so that setVoicePolyphony can re-initialise the managers at the same resolution.
    amplitudeResolution = resolution;
    // Passes this as the VoiceListener, so voiceStarted, voiceReleased and the other events come
    // back to this object.
    for (VoiceManager& vm : voiceManagers)
        vm.init(this, resolution);
    return initParameterActions(listener, slotListener);
}

// --- MIDI -----------------------------------------------------------------------------------

void SynthController::midiMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Only channel voice messages (0x80 to 0xEF) pass; system messages and lone data bytes are
    // dropped.
    if (status < 0x80 || status >= 0xF0)
        return;
    // Data bytes are 7-bit; anything above would index past the 128-entry key tables.
    data1 &= 0x7F;
    data2 &= 0x7F;
    const uint8_t channel = status & 0x0F;
    // Every control change goes to the decoder, whatever the layer mode, even a mode that drops
    // the message below. The decoder was built with this as its listener.
    if ((status & 0xF0) == 0xB0)
        xrpn.controlChange(channel, data1, data2);

    // Modes 1 and 2 send every channel to layer 0. Modes 3 and 4 use the layer that the two-layer
    // channel table stores as the zone. Mode 5 goes through the MPE zones. Any other mode value
    // ignores the message.
    switch (layerMode) {
    case 1:
    case 2:
        channelMessage(0, status, data1, data2);
        break;
    case 3:
    case 4: {
        // The zone is used as a layer index directly, so it must pass validLayer first.
        const int64_t zone = mpeTable.entry(channel).zone;
        if (validLayer(zone))
            channelMessage(static_cast<uint64_t>(zone), status, data1, data2);
        break;
    }
    case 5:
        mpeMessage(channel, status, data1, data2);
        break;
    default:
        break;
    }
}

// Callers pass only 0 or an index that has passed validLayer, so layer always indexes
// voiceManagers and layers in range.
void SynthController::channelMessage(uint64_t layer, uint8_t status, uint8_t data1, uint8_t data2)
{
    VoiceManager& vm = voiceManagers[layer];
    switch (status & 0xF0) {
    case 0x90:
        // A note-on with velocity 0 is a note-off, which falls through with a release velocity of
        // 0.
        if (data2 != 0) {
            vm.noteOnEx(data1, data2, -1, VoiceManager::ModeKey);
            break;
        }
        [[fallthrough]];
    case 0x80:
        // Only a real 0x80 message carries its release velocity.
        vm.noteOffEx(data1, (status & 0xF0) == 0x80 ? data2 : 0, -1, VoiceManager::ModeKey);
        break;
    case 0xA0:
        setKeyAftertouch(layer, data1, data2);
        break;
    case 0xB0:
        // The modulator is updated before the manager sees the controller, so CC64 both modulates
        // and drives sustain through VoiceManager::controller.
        updateControllerModulator(layers[layer], data1, data2);
        vm.controller(data1, data2);
        break;
    // Program change and channel pressure only feed the channel modulators; no voice state
    // changes.
    case 0xC0:
    case 0xD0:
        updateChannelModulators(layer, status, data1, data2);
        break;
    case 0xE0:
        updateChannelModulators(layer, status, data1, data2);
        // data1 is the LSB and data2 the MSB; the bend is shared by every voice of the layer.
        vm.setPitchBend14(data1, data2);
        break;
    default:
        break;
    }
}

void SynthController::mpeMessage(uint8_t channel, uint8_t status, uint8_t data1, uint8_t data2)
{
    const MpeChannelTable::Entry& entry = mpeTable.entry(channel);
    // Only zones 0 and 1 exist, and a zone whose zoneLayer is unset or out of range drops the
    // message.
    if (entry.zone < 0 || entry.zone > 1 || !validLayer(zoneLayer[entry.zone]))
        return;
    const uint64_t layer = static_cast<uint64_t>(zoneLayer[entry.zone]);
    VoiceManager& vm = voiceManagers[layer];
    const uint8_t type = status & 0xF0;

    // A manager channel takes only control changes: the hook runs first, then the same steps as in
    // channelMessage. Its notes, bend and pressure are ignored.
    if (entry.manager) {
        if (type == 0xB0) {
            mpeControllerHook(entry.zone, data1, data2);
            updateControllerModulator(layers[layer], data1, data2);
            vm.controller(data1, data2);
        }
        return;
    }
    // A negative member index marks a channel outside both zones.
    if (entry.memberIndex < 0)
        return;
    const int64_t member = entry.memberIndex;
    const int64_t playing = vm.channel(static_cast<uint8_t>(member)).voice;
    const bool hasVoice = playing >= 0 && playing < static_cast<int64_t>(kSynthVoices);
    // Voice 0 is only a placeholder; each use below is guarded by hasVoice.
    const uint64_t voice = hasVoice ? static_cast<uint64_t>(playing) : 0;

    switch (type) {
    case 0x90:
        if (data2 != 0) {
            vm.noteOnEx(data1, data2, member, VoiceManager::ModeChannel);
            // Read again after noteOnEx, because the note-on may have given this channel a voice.
            // A timbre held from before the note then goes to the new voice. For example, CC74 =
            // 64 on channel 3 with no voice is stored in pendingTimbre[3] and applied at channel
            // 3's next note-on.
            const int64_t started = vm.channel(static_cast<uint8_t>(member)).voice;
            if (pendingTimbre[channel] >= 0 && started >= 0 && started < static_cast<int64_t>(kSynthVoices)) {
                mpeTimbre[layer][started].set(MIDI7Modulator::scaled(static_cast<uint8_t>(pendingTimbre[channel])));
                pendingTimbre[channel] = -1;
            }
            break;
        }
        [[fallthrough]];
    case 0x80:
        // The release is matched by member channel in ModeChannel.
        vm.noteOffEx(data1, type == 0x80 ? data2 : 0, member, VoiceManager::ModeChannel);
        break;
    // Channel pressure carries its value in data1; without a voice it is discarded, not stored.
    case 0xD0:
        if (hasVoice)
            mpePressure[layer][voice].set(MIDI7Modulator::scaled(data1));
        break;
    case 0xE0:
        if (hasVoice)
            mpePitchBend[layer][voice].set(PitchBendModulator::bendValue(static_cast<uint16_t>(joinMidi14(data1, data2))));
        break;
    case 0xB0:
        // CC74 is the only controller a member channel handles; sustain and all others are dropped
        // here.
        if (data1 != 74)
            break;
        if (hasVoice)
            mpeTimbre[layer][voice].set(MIDI7Modulator::scaled(data2));
        else
            pendingTimbre[channel] = data2;
        break;
    default:
        break;
    }
}

// --- RPN ------------------------------------------------------------------------------------

void SynthController::rpnCompleted(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t dataLsb)
{
    handleRpn(channel, number, dataMsb, dataLsb);
}

void SynthController::handleRpn(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t /*dataLsb*/)
{
    switch (number) {
    case 0: // pitch-bend range of a zone
        // RPN 0 applies only once some zone has members. Channel 0 sets manager 0 and channel 15
        // sets manager 1, regardless of zoneLayer. The MSB is in semitones and the LSB is ignored:
        // MSB 48 gives 4800 cents.
        if (lowerMembers == 0 && upperMembers == 0)
            break;
        if (channel == 0)
            voiceManagers[0].setBendRange(dataMsb * 100.0f);
        else if (channel == 15)
            voiceManagers[1].setBendRange(dataMsb * 100.0f);
        break;
    case 6: // MPE configuration
        // The MSB is the member count, which the setters clamp and follow with a table rebuild.
        if (channel == 0)
            setLowerMembers(dataMsb);
        else if (channel == 15)
            setUpperMembers(dataMsb);
        break;
    default:
        break;
    }
}

// --- Zones and layer mode -------------------------------------------------------------------

void SynthController::rebuildChannelTable()
{
    // The table follows layerMode, so midiMessage's lookups always match the current mode and
    // member counts.
    if (layerMode == 5)
        mpeTable.rebuild(lowerMembers, upperMembers);
    else if (layerMode == 3 || layerMode == 4)
        mpeTable.setTwoChannelLayers();
    else
        mpeTable.clear();
}

void SynthController::setLayerMode(uint32_t mode)
{
    // Saturates before comparing, so any value above INT32_MAX is stored as INT32_MAX.
    const int32_t m = toMode(mode);
    const bool changed = m != layerMode;
    layerMode = m;
    rebuildChannelTable();
    // routeToManagers picks its target layers by layerMode, so the modulation text is re-parsed
    // only when the mode really changed; the table is rebuilt either way.
    if (changed)
        parseModulationText();
}

void SynthController::setZoneLayer(size_t zone, int64_t layer)
{
    // Other zones are ignored. The layer is not checked here; validLayer checks it where it is
    // used.
    if (zone < 2)
        zoneLayer[zone] = layer;
}

void SynthController::setPendingMembers(size_t zone, uint64_t count)
{
    // Only stored: the table keeps the old sizes until applyPendingMembers.
    if (zone == 0)
        pendingLower = count;
    else if (zone == 1)
        pendingUpper = count;
}

void SynthController::applyPendingMembers()
{
    // Both counts are applied and clamped together, so the table is rebuilt only once.
    lowerMembers = std::min(pendingLower, MpeChannelTable::kMaxMembers);
    upperMembers = std::min(pendingUpper, MpeChannelTable::kMaxMembers);
    rebuildChannelTable();
}

void SynthController::setLowerMembers(uint64_t count)
{
    lowerMembers = std::min(count, MpeChannelTable::kMaxMembers);
    rebuildChannelTable();
}

void SynthController::setUpperMembers(uint64_t count)
{
    upperMembers = std::min(count, MpeChannelTable::kMaxMembers);
    rebuildChannelTable();
}

// --- Routing --------------------------------------------------------------------------------

bool SynthController::addModulationRoute(const ModulationRoute& route)
{
    if (SynthBase::addModulationRoute(route))
        return true;
    // Only destinations the base class did not take are tried against the managers.
    return routeToManagers(route);
}

bool SynthController::routeToManagers(const ModulationRoute& route)
{
    const std::string& destination = route.destination;
    // Names that do not start with "VOICE" belong to the layer manager, which also reports which
    // layer owns them.
    if (std::string_view(destination).substr(0, 5) != "VOICE") {
        int owner = 0;
        ParameterActionVector* actions = layerManager.getParameterActions(destination, owner);
        if (!actions)
            return false;
        // k is the first action's parameter id, or 0 if there are no actions. The reported target
        // packs owner and k: owner 1 with k 5 gives 21.
        const uint16_t k = actions->empty() ? 0 : (*actions)[0].getParameterId();
        routeTargetAdded(kTargetLayerParameter, static_cast<uint64_t>(owner) * 16 + k, k);
        int64_t target = -1;
        if (layerMode == 1 || layerMode == 2)
            target = 0;
        else if (layerMode == 3 || layerMode == 4)
            target = owner;
        else if (layerMode == 5)
            target = zoneLayer[owner];
        // When no layer fits the mode, nothing is attached, yet the route still counts as handled.
        if (validLayer(target))
            addRouteToLayer(static_cast<uint64_t>(target), *actions, route);
        return true;
    }

    // Manager 0 only checks the name, since every manager answers to the same three names.
    if (!voiceManagers[0].getParameterActions(destination))
        return false;
    // built stops a route being attached twice when both MPE zones map to the same layer.
    bool built[kSynthLayers] = {};
    auto build = [&](int64_t layer) {
        if (!validLayer(layer) || built[layer])
            return;
        built[layer] = true;
        ParameterActionVector* actions = voiceManagers[layer].getParameterActions(destination);
        // With polyphony 0 the vector is empty, so no target is reported, though the empty route
        // is still attached.
        if (!actions->empty())
            routeTargetAdded(kTargetVoiceParameter, static_cast<uint64_t>(layer), (*actions)[0].getParameterId());
        addRouteToLayer(static_cast<uint64_t>(layer), *actions, route);
    };
    if (layerMode == 1 || layerMode == 2) {
        build(0);
    } else if (layerMode == 3 || layerMode == 4) {
        build(0);
        build(1);
    } else if (layerMode == 5) {
        build(zoneLayer[0]);
        build(zoneLayer[1]);
    }
    return true;
}

void SynthController::resetModulators()
{
    // Layer and voice routes are cleared before the base reset, so routes re-added after it do not
    // pile onto old ones.
    layerManager.clearRoutes();
    // Routes to the voice parameters are rebuilt with the rest, so they are cleared with them.
    for (VoiceManager& vm : voiceManagers)
        vm.clearRoutes();
    SynthBase::resetModulators();
}

// --- Queries --------------------------------------------------------------------------------

int SynthController::getActiveNoteCount(uint64_t layer)
{
    if (layer >= kSynthLayers)
        return 0;
    // A negative count from the manager reads as 0.
    return static_cast<int>(std::max<int64_t>(0, voiceManagers[layer].getGatedVoices()));
}

int SynthController::getPolyphony(uint64_t layer)
{
    return layer < kSynthLayers ? static_cast<int>(voiceManagers[layer].getPolyphony()) : 0;
}

int SynthController::getHeldNoteCount(uint64_t layer)
{
    return layer < kSynthLayers ? std::max(0, voiceManagers[layer].getHeldKeys()) : 0;
}

float SynthController::getVoicePitch(uint64_t layer, uint64_t voice) const
{
    // The manager masks the voice index, so an out-of-range voice reads another slot rather than
    // past the array.
    return layer < kSynthLayers ? voiceManagers[layer].getVoiceFrequency(voice) : 0.0f;
}

// --- Voice settings -------------------------------------------------------------------------

void SynthController::setVoiceBendRange(float cents)
{
    forEachManager([&](VoiceManager& vm) { vm.setBendRange(cents); });
}

void SynthController::setVoiceMasterTune(float cents)
{
    forEachManager([&](VoiceManager& vm) { vm.setMasterTune(cents); });
}

void SynthController::setVoiceVelocitySensitivity(float s)
{
    forEachManager([&](VoiceManager& vm) { vm.setVelocitySensitivity(s); });
}

void SynthController::setVoiceMonoOptionA(bool on)
{
    forEachManager([&](VoiceManager& vm) { vm.setMonoOptionA(on); });
}

void SynthController::setVoiceMonoOptionB(bool on)
{
    forEachManager([&](VoiceManager& vm) { vm.setMonoOptionB(on); });
}

void SynthController::setVoiceStealMode(int64_t mode)
{
    // Saturated like the layer mode, so a huge value becomes INT32_MAX.
    forEachManager([&](VoiceManager& vm) { vm.setStealMode(toMode(mode)); });
}

void SynthController::setVoiceProtectMode(int64_t mode)
{
    forEachManager([&](VoiceManager& vm) { vm.setProtectMode(toMode(mode)); });
}

void SynthController::setNoteTuningSource(NoteTuningSource* source)
{
    forEachManager([&](VoiceManager& vm) { vm.setTuningSource(source); });
}

void SynthController::setMasterSetting3(int64_t value)
{
    // Negative counts are ignored, not clamped.
    if (value >= 0)
        setVoicePolyphony(static_cast<uint64_t>(value));
}

void SynthController::setVoicePolyphony(uint64_t n)
{
    for (VoiceManager& vm : voiceManagers) {
        const uint64_t before = vm.getPolyphony();
        // The manager ignores counts above kMaxVoices or equal to its current one, and leaves
        // polyphony unchanged then.
        vm.setPolyphony(n);
        // Only a new voice count needs new actions; re-initialising would also silence every
        // sounding voice for a count that was ignored or unchanged.
        if (vm.getPolyphony() != before)
            vm.init(this, amplitudeResolution);
    }
    // Layer 0's count stands for both layers, since both were given the same n.
    requeueSlotTimers(voiceManagers[0].getPolyphony());
}

// Every voice timer of every slot action is removed first. Only active slots get timers back, one
// for each of the first polyphony voices. The id puts the layer above bit 8: layer 1 with slot 3
// gives 0x103.
void SynthController::requeueSlotTimers(uint64_t polyphony)
{
    if (!quantumManager)
        return;
    for (uint64_t layer = 0; layer < kSynthLayers; ++layer) {
        for (uint64_t s = 0; s < kAutomSlots; ++s) {
            ModAction* action = layers[layer].slotActions[s].get();
            if (!action)
                continue;
            for (auto& v : action->voices)
                quantumManager->removeTimer(v.get());
            if (!automSlots[s].active)
                continue;
            // Capped by the action's own voice count as well, so a larger polyphony never indexes
            // past the vector.
            const size_t n = std::min<size_t>(polyphony, action->voices.size());
            for (size_t i = 0; i < n; ++i)
                quantumManager->addTimer(action->voices[i].get(), (layer << 8) | s);
        }
    }
}

bool SynthController::allNotesOff()
{
    for (VoiceManager& vm : voiceManagers)
        vm.allNotesOff();
    // Always reports success.
    return true;
}

void SynthController::collectVoiceParameters(std::vector<ParameterInfo>& out) const
{
    // Both managers publish the same three descriptors.
    voiceManagers[0].collectParameters(out);
}

// --- Notes ----------------------------------------------------------------------------------

VoiceManager& SynthController::managerFor(uint64_t layer)
{
    // Only mode 3 gives each layer its own manager; modes 4 and 5 also send these calls to layer
    // 0's manager. For example, layer 1 in mode 3 uses manager 1, and layer 1 in mode 5 uses
    // manager 0.
    return layerMode == 3 && layer < kSynthLayers ? voiceManagers[layer] : voiceManagers[0];
}

const VoiceManager& SynthController::managerFor(uint64_t layer) const
{
    return layerMode == 3 && layer < kSynthLayers ? voiceManagers[layer] : voiceManagers[0];
}

void SynthController::noteOn(uint64_t layer, uint32_t key, uint32_t noteId, float velocity)
{
    managerFor(layer).noteOn(key, noteId, velocity);
}

void SynthController::noteOff(uint64_t layer, uint32_t key, uint32_t noteId, float velocity)
{
    managerFor(layer).noteOff(key, noteId, velocity);
}

int64_t SynthController::findNoteVoice(uint64_t layer, uint32_t noteId) const
{
    // An all-ones id means no id, passed on as -1, which findVoiceByNoteId never matches.
    return managerFor(layer).findVoiceByNoteId(noteId == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(noteId));
}

void SynthController::setVoiceExpression(uint64_t layer, uint32_t kind, uint32_t key, float value)
{
    if (layer >= kSynthLayers)
        return;
    // Uses this layer's own manager in every mode, unlike managerFor; the manager prefers a gated
    // voice on the key.
    const int64_t voice = voiceManagers[layer].findVoiceByKey(key);
    if (voice >= 0)
        setExpression(layers[layer], static_cast<uint64_t>(voice), kind, value);
}

void SynthController::setKeyAftertouch(uint64_t layer, uint32_t key, uint8_t value)
{
    if (layer >= kSynthLayers)
        return;
    const int64_t voice = voiceManagers[layer].findVoiceByKey(key);
    if (voice >= 0)
        setPolyAftertouch(layers[layer], static_cast<uint64_t>(voice), value);
}

// --- Voice events ---------------------------------------------------------------------------

void SynthController::startedOrRetriggered(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity,
                                           bool retrigger, bool fresh)
{
    // The voice manager always sends a valid layer; the check keeps lastKey and the layers in
    // range.
    if (layer >= kSynthLayers)
        return;
    voiceNoteOn(layer, voice, key, velocity);
    const int64_t id = static_cast<int64_t>(layer);
    if (fresh) {
        // A new voice begins (or waits for its delayed start); the note-on only sets its glide.
        layerManager.startLayerVoice(id, voice, key, lastKey[layer]);
        layerManager.noteOnLayers(id, voice, key, false, false, false);
    } else {
        // A sounding voice only takes the new key; the two true flags differ from the fresh path,
        // and retrigger comes from the manager.
        layerManager.noteOnLayers(id, voice, key, retrigger, true, true);
    }
    // Stored after the layer manager has used the old value, so the next note glides from this
    // key.
    lastKey[layer] = key;
}

void SynthController::voiceStarted(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity)
{
    startedOrRetriggered(layer, voice, key, velocity, false, true);
}

void SynthController::voiceRetriggered(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity,
                                       bool retrigger)
{
    startedOrRetriggered(layer, voice, key, velocity, retrigger, false);
}

void SynthController::voiceReleased(uint64_t layer, uint64_t voice, uint8_t /*key*/, uint8_t /*velocity*/)
{
    // The modulators are told first, then any pending delayed start is dropped.
    voiceNoteOff(layer, voice);
    // A note released before its delayed start never sounds.
    layerManager.cancelDelays(static_cast<int64_t>(layer), voice);
}

void SynthController::voiceKilled(uint64_t layer, uint64_t voice, uint8_t /*key*/)
{
    // A kill only stops the layer voice; voiceNoteOff is not called here.
    layerManager.voiceOff(static_cast<int64_t>(layer), voice);
}

void SynthController::voicePitchChanged(uint64_t layer, uint64_t voice)
{
    // The layer manager is told to take the voice's new frequency.
    layerManager.refreshPitch(static_cast<int64_t>(layer), voice);
}

void SynthController::voiceAmplitudeChanged(uint64_t layer, uint64_t voice)
{
    // The layer manager is told to take the voice's new gain.
    layerManager.refreshGain(static_cast<int64_t>(layer), voice);
}

} // namespace VSQ
