/*
 * Carries out the controller facade's own work: register writes sent to one layer's emulator and
 * chip, the report slots the host and framework call, the global options and instrument actions
 * taken under the host's mutex, host parameter dispatch by id range, and the control tick. Host
 * parameter ids split into layer-global rows (one stride per layer, then the common rows after two
 * strides) and patch ids, which go to the loader. Every layer edit ends by reapplying the layer
 * settings, which also enables or disables each emulator from its layer's on flag. A row that
 * needs a restart first rebuilds the voice models and restarts and resets the voices.
 * initInstrument loads the patches, applies the settings with a rebuild, builds the parameter
 * descriptors and then arms the control tick once.
 */
#include "controller/YM_EGS_OPS_CTRL.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/ChipHWHook.h"
#include "controller/DX7Tables.h"
#include "controller/ParameterSpace.h"
#include "framework/NumericCast.h"

#include <algorithm>
#include <cmath>

using namespace paramspace;

namespace {

using ChipPort::kEnvelopeChip;
using ChipPort::kOperatorChip;

// Envelope-chip register that every layer gets when the extensions setting changes: 2 with
// extensions on, otherwise 1 in MPE mode, otherwise 0.
constexpr uint16_t kExtensionRegister = 257;

// Clamps a host value to a layer-global or common descriptor's range. A free row's 0-1 range
// is a placeholder: the converter offset and level mode behind two of them take wider values.
int settingValue(const DescriptorRow* row, float value)
{
    // saturateCast keeps a huge or out-of-range host float from overflowing int. A null row, or a
    // free row with an empty name suffix, skips the clamp and passes the value through unchanged.
    const int v = VSQ::saturateCast<int>(value);
    return row && row->nameSuffix[0] != '\0' ? std::clamp(v, row->minimum, row->maximum) : v;
}

// Holds the host's mutex for a scope; a null mutex means the caller already holds it.
class HostLock {
public:
    explicit HostLock(varnel::Mutex* m) : mutex(m)
    {
        if (mutex)
            mutex->lock();
    }
    ~HostLock()
    {
        if (mutex)
            mutex->unlock();
    }
    // Copying is deleted so that two objects can never unlock the same lock for one scope.
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    varnel::Mutex* mutex;
};

} // namespace

// Members are built in declaration order, so each collaborator receives the ones already
// constructed. The facade itself serves as the register sink and the listener source.
YM_EGS_OPS_CTRL::YM_EGS_OPS_CTRL(std::vector<ChipEmu*>* emulatorList, ChipControllerListener* hostListener)
    : ChipController(emulatorList, hostListener),
      layers(emulatorList, this),
      link(*this),
      loader(layers, link, *this, hostListener),
      midi(layers, link, loader, *this),
      voiceModulation(layers, loader.banks(), *this)
{
    // The facade is its own sync provider and quantum manager, so the quantum timer calls back
    // into controlTick.
    syncProvider = this;
    quantumManager = this;
    dx7Tables();  // builds the process-wide tables once; throws when the guard cannot run
    // Only emulator 0 is enabled here. applyLayerSettings later sets each emulator from its
    // layer's on flag.
    enableEmulator(0, true);
}

YM_EGS_OPS_CTRL::~YM_EGS_OPS_CTRL() = default;

// ---- register path ---------------------------------------------------------------------

void YM_EGS_OPS_CTRL::writeChip(uint64_t layer, uint16_t address, uint8_t data, uint64_t chip)
{
    // A write to a layer index past the layer count is dropped, and so is a write to a layer with
    // no emulator.
    if (layer >= static_cast<uint64_t>(kLayers))
        return;
    if (ChipEmu* emu = layers.emulator(static_cast<int>(layer)))
        emu->writeRegister(address, data, chip);
}

void YM_EGS_OPS_CTRL::writeEgs(uint64_t index, uint16_t address, uint8_t data)
{
    writeChip(index, address, data, kEnvelopeChip);
}

void YM_EGS_OPS_CTRL::writeOps(uint64_t index, uint16_t address, uint8_t data)
{
    writeChip(index, address, data, kOperatorChip);
}

void YM_EGS_OPS_CTRL::randomizeEmulators()
{
    // Only emulators that are actually YM_EGS_OPS_EMU are randomized; any other emulator type is
    // skipped.
    for (int layer = 0; layer < kLayers; ++layer)
        if (auto* emu = dynamic_cast<YM_EGS_OPS_EMU*>(layers.emulator(layer)))
            emu->randomizeState();
}

// ---- synth-base slots ------------------------------------------------------------------

int YM_EGS_OPS_CTRL::getActiveNoteCount(uint64_t layer)
{
    return layer < kLayers ? layers.activeNoteCount(static_cast<int>(layer)) : 0;
}

float YM_EGS_OPS_CTRL::getPitchHz(uint64_t layer, uint64_t voice)
{
    // Only layer 0 is reported, the same layer that every voice note is sent to. Other layers, and
    // voice indices of 16 or more, get 440 Hz.
    if (layer != 0 || voice >= kVoices)
        return 440.0f;
    const int pitch = layers.voiceLogic(0).voices[voice].currentPitch;
    // Pitch is in 1/4096-octave steps, with 20136 at middle C (261.626 Hz). For example, 20136 +
    // 4096 = 24232 gives 523.25 Hz, one octave up.
    return static_cast<float>(261.62558 * std::pow(2.0, (pitch - 20136) / 4096.0));
}

void YM_EGS_OPS_CTRL::routeTargetAdded(int32_t kind, uint64_t index, uint32_t id)
{
    if (!reports())
        return;
    // Kind 0 reports a plain parameter and kind 1 an automation slot, both with code 2 and a zero
    // value. Any other kind reports nothing, and the id keeps only its low 16 bits.
    if (kind == 0)
        reports()->parameterChanged(static_cast<uint16_t>(id & 0xFFFF), 2, 0.0f);
    else if (kind == 1)
        reports()->automSlotParameterChanged(static_cast<int32_t>(index), static_cast<uint16_t>(id & 0xFFFF), 2, 0.0f);
}

void YM_EGS_OPS_CTRL::automSlotChanged(uint64_t slot, uint16_t subId, uint32_t kind, float value)
{
    // The slot's kind says what the host does with the value: a modulated setting (kind 1)
    // shows its modulated value, a set one (kind 0) is queued as a parameter event.
    if (!reports())
        return;
    // Only the low 8 bits of the kind reach the host.
    reports()->automSlotParameterChanged(static_cast<int32_t>(slot), subId, static_cast<int32_t>(kind & 0xFF),
                                        value);
}

void YM_EGS_OPS_CTRL::parameterModulated(float value, uint64_t voice, uint16_t id, bool modulated)
{
    // The host hears the value only when it is flagged as modulated. Any id in the patch range
    // still reaches the voice's patch copy either way.
    if (modulated && reports())
        reports()->parameterChanged(id, 1, value);
    if (id >= kPatchBase && id < kParameterCount)
        voiceModulation.apply(voice, id, value);
}

void YM_EGS_OPS_CTRL::setMasterSetting7(uint32_t mode)
{
    // The change test runs before the store. Only a real change of mode reparses the modulation
    // text.
    const bool changed = static_cast<uint32_t>(layerMode) != mode;
    layerMode = static_cast<int32_t>(std::min<uint32_t>(mode, INT32_MAX));
    // Modes 1 and 2 clear both routing flags, and modes 3-5 set only the second one. Mode 0 and
    // modes above 5 leave both flags as they were.
    if (mode == 1 || mode == 2) {
        routingFlags[0] = routingFlags[1] = false;
    } else if (mode >= 3 && mode <= 5) {
        routingFlags[0] = false;
        routingFlags[1] = true;
    }
    if (changed)
        parseModulationText();
    // Mode 5 is MPE: MIDI input and the layers switch together. Every call silences the layers,
    // whether or not the mode changed.
    midi.setMpeMode(mode == 5);
    layers.setMpe(mode == 5);
    layers.silence();
}

void YM_EGS_OPS_CTRL::setGlobalOption(uint32_t id, varnel::Mutex* lock, double value)
{
    // The audio thread reads every one of these, so the host's mutex is held for each write.
    HostLock held(lock);
    // The hardware link and the MIDI input claim their own option ids first. The switch below only
    // sees ids that neither of them accepted.
    if (link.setOption(id, value) || midi.setOption(id, value))
        return;
    switch (id) {
    // A value of 0 releases every voice holding the key; any other value releases only the last
    // one.
    case kOptionReleaseOnlyLastOfKey: layers.setReleaseAllOfKey(value == 0); break;
    case kOptionRandomPowerOn:
        randomPowerOn = value > 0;
        if (randomPowerOn)
            randomizeEmulators();
        break;
    case kOptionMasterTune:
        // The tune value maps to value*2+128, clamped to 0-255. So 0 gives 128, -64 gives 0 and
        // +63.5 gives 255.
        layers.setMasterTune(VSQ::saturateCast<uint8_t>(std::clamp(value * 2.0 + 128.0, 0.0, 255.0)));
        break;
    // A value of 0 selects the scaling mode in which key zero counts as 40.
    case kOptionScalingMode: layers.setZeroKeyIs40(VSQ::saturateCast<int>(value) == 0); break;
    default: break;
    }
}

void YM_EGS_OPS_CTRL::setGlobalOption2(uint32_t action, varnel::Mutex* lock, double value)
{
    // Every action reads or writes patches the audio thread uses, the operator copy included,
    // so the host's mutex is held for each of them.
    HostLock held(lock);
    loader.handleInstrumentAction(action, value);
}

// ---- chip-controller slots -------------------------------------------------------------

int YM_EGS_OPS_CTRL::startProcessing()
{
    // Notes are released before the voices restart, so no held note survives into the new run. The
    // random power-on state is applied again at every start, and the call always returns 1.
    layers.allNotesOff();
    layers.restartVoices();
    if (randomPowerOn)
        randomizeEmulators();
    return 1;
}

void YM_EGS_OPS_CTRL::initInstrument()
{
    loader.loadInitialPatches();
    applyLayerSettings(true);
    createHardwareHook();
    buildParameterDescriptors(parameters);
    initParameterActions(this, this);
    layers.clearPendingKeyEvents();
    // Emulator 1 (layer B) mixes its render into the output, so both layers are heard together.
    if (auto* second = dynamic_cast<YM_EGS_OPS_EMU*>(layers.emulator(1)))
        second->render.mixIntoOutput = true;
    // A repeated preparation must not leave two entries of the control tick queued.
    removeTimer(this);
    // The first tick fires at frame 0. Each later interval is the frame count that controlTick
    // returns.
    addTimer(this, 0);
}

int64_t YM_EGS_OPS_CTRL::controlTick(double rate)
{
    layers.controlStep(midi.layerRecords(), midi.mpeZones());
    // A non-finite or non-positive rate counts as 0 frames, so the tick returns only the rounded
    // carry.
    const double frameRate = std::isfinite(rate) && rate > 0 ? rate : 0.0;
    // Each tick's rounding error carries forward to the next. At 44100 Hz a tick is 118.389
    // frames: the first tick returns 118 with a carry of 0.389, and the next has 118.778 and
    // returns 119 with a carry of -0.221. The average therefore stays exact.
    const double x = frameRate / kControlRate + controlCarry;
    const double n = std::floor(x + 0.5);
    controlCarry = x - n;
    return static_cast<int64_t>(n);
}

void YM_EGS_OPS_CTRL::createHardwareHook()
{
    // The hook reports through the host listener and talks on the hardware SysEx port.
    auto* hook = new ChipHWHookEngineSDK(reports());
    hook->setPort(kHardwareSysexPort);
    setHardwareHook(hook);
}

// ---- host parameters -------------------------------------------------------------------

void YM_EGS_OPS_CTRL::setParameter(uint32_t id, float value)
{
    // Ids from the layer-global base up to the patch base go to the layer rows. Ids from the patch
    // base up to the parameter count go to the loader as patch edits. All other ids are ignored.
    if (id >= static_cast<uint32_t>(kLayerGlobalBase) && id < static_cast<uint32_t>(kPatchBase))
        setLayerParameter(static_cast<int>(id) - kLayerGlobalBase, value);
    else if (id >= static_cast<uint32_t>(kPatchBase) && id < static_cast<uint32_t>(kParameterCount))
        loader.setPatchParameter(static_cast<int>(id) - kPatchBase, false, value);
}

void YM_EGS_OPS_CTRL::setLayerParameter(int n, float value)
{
    if (n < 0)
        return;
    // Indices past both layers' strides are the common rows, and each of them applies to both
    // emulators.
    if (n >= 2 * kLayerGlobalStride) {
        const int row = n - 2 * kLayerGlobalStride;
        const int v = settingValue(commonDescriptor(row), value);
        switch (row) {
        case CommonDacOffset: layers.setChipParamBoth(ChipParam::kDacOffset, static_cast<float>(v)); break;
        case CommonLayerDetune: layers.setLayerDetune(static_cast<uint8_t>(v)); break;
        case CommonLevelMode: layers.setChipParamBoth(ChipParam::kLevelMode, static_cast<float>(v)); break;
        case CommonExtensions:
            // The extensions flag is stored first, so the register value and the chip parameter
            // below both read the new state.
            layers.setExtensions(v > 0);
            for (int layer = 0; layer < kLayers; ++layer)
                writeEgs(static_cast<uint64_t>(layer), kExtensionRegister,
                         layers.extensions() ? 2 : (midi.mpe() ? 1 : 0));
            layers.setChipParamBoth(ChipParam::kExtensions, layers.extensions() ? 1.0f : 0.0f);
            break;
        case CommonDacBits: layers.setChipParamBoth(ChipParam::kDacMode, static_cast<float>(v)); break;
        default: break;
        }
        applyLayerSettings(false);
        return;
    }

    // Below two strides the index splits into a layer and a row. For example, n = stride + 3 is
    // row 3 of layer 1.
    const int layer = n / kLayerGlobalStride;
    const int row = n % kLayerGlobalStride;
    const int v = settingValue(layerGlobalDescriptor(row), value);
    bool restart = false;
    switch (row) {
    case RowBankPatch:
        // The patch number comes from the raw value, not the clamped one, and the mask wraps it to
        // 0-31.
        loader.loadBankPatch(layer, VSQ::saturateCast<int>(value) & 31);  // a bank holds 32 patches
        break;
    case RowVolume:
        if (ChipEmu* emu = layers.emulator(layer))
            emu->setChipParam(ChipParam::kVolume, static_cast<float>(v) / 64.0f);
        break;
    case RowPan:
        if (ChipEmu* emu = layers.emulator(layer))
            emu->setChipParam(ChipParam::kPan, static_cast<float>(v + 100) / 200.0f);  // exact at -100, 0, +100
        break;
    default:  // free rows and the instrument-routed "Pch" destinations store nothing
        // setLayerRow reports whether the change needs the voices rebuilt and restarted.
        restart = layers.setLayerRow(layer, row, v);
        // Layer on/off and the key-range bounds change which keys each layer plays, so the key map
        // is rebuilt and sent to the host.
        if (row == RowLayerOn || row == RowKeyLow || row == RowKeyHigh)
            updateKeyMap();
        break;
    }
    if (restart) {
        // The voice models are rebuilt before the voices restart and reset, so the restarted
        // voices pick up the new settings.
        loader.rebuildVoiceModels();
        layers.restartVoices();
        layers.resetVoices();
    }
    applyLayerSettings(false);
}

void YM_EGS_OPS_CTRL::applyLayerSettings(bool rebuild)
{
    layers.applySettings();
    // Emulators are switched on or off only after the settings have been applied.
    for (int layer = 0; layer < kLayers; ++layer)
        enableEmulator(static_cast<size_t>(layer), layers.layerOn(layer));
    if (rebuild) {
        loader.rebuildVoiceModels();
        layers.restartVoices();
    }
}

void YM_EGS_OPS_CTRL::updateKeyMap()
{
    // The rebuilt map is sent to the host as eight entries, but only when there is a listener.
    const uint8_t* keyMap = layers.updateKeyMap();
    if (reports())
        reports()->sendEightEntries(keyMap);
}
