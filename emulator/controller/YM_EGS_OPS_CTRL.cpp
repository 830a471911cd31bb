#include "controller/YM_EGS_OPS_CTRL.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/BankTextBlocks.h"
#include "controller/ChipHWHook.h"
#include "controller/DX7Tables.h"
#include "controller/ParameterSpace.h"
#include "controller/SysexMessages.h"
#include "framework/NumericCast.h"

#include <algorithm>
#include <cmath>

namespace {

using ChipPort::kEnvelopeChip;
using ChipPort::kOperatorChip;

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
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    varnel::Mutex* mutex;
};

} // namespace

YM_EGS_OPS_CTRL::YM_EGS_OPS_CTRL(std::vector<ChipEmu*>* emulatorList, ChipControllerListener* hostListener)
    : ChipController(emulatorList, hostListener)
{
    syncProvider = this;
    quantumManager = this;
    dx7Tables();  // builds the process-wide tables once; throws when the guard cannot run
    for (int layer = 0; layer < kLayers; ++layer) {
        layerBlocks[layer].voiceLogic.connect(this, layer);
        layerBlocks[layer].layerOn = layer == 0;
    }
    settings[0].layerOn = true;
    enableEmulator(0, true);
}

YM_EGS_OPS_CTRL::~YM_EGS_OPS_CTRL() = default;

// ---- small helpers ---------------------------------------------------------------------

ChipEmu* YM_EGS_OPS_CTRL::emulator(int layer) const
{
    if (!emulatorList() || layer < 0 || static_cast<size_t>(layer) >= emulatorList()->size())
        return nullptr;
    return (*emulatorList())[static_cast<size_t>(layer)];
}

void YM_EGS_OPS_CTRL::writeChip(int layer, uint16_t address, uint8_t data, uint64_t chip)
{
    if (ChipEmu* emu = emulator(layer))
        emu->writeRegister(address, data, chip);
}

void YM_EGS_OPS_CTRL::writeEgs(uint64_t index, uint16_t address, uint8_t data)
{
    if (index < kLayers)
        writeChip(static_cast<int>(index), address, data, kEnvelopeChip);
}

void YM_EGS_OPS_CTRL::writeOps(uint64_t index, uint16_t address, uint8_t data)
{
    if (index < kLayers)
        writeChip(static_cast<int>(index), address, data, kOperatorChip);
}

void YM_EGS_OPS_CTRL::setChipParamBoth(uint64_t id, float value)
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (ChipEmu* emu = emulator(layer))
            emu->setChipParam(id, value);
}

void YM_EGS_OPS_CTRL::silenceOperatorLevels(int layer)
{
    for (int address = ChipPort::kEgsOperatorLevel; address <= ChipPort::kEgsOperatorLevelLast; ++address)
        writeChip(layer, static_cast<uint16_t>(address), 0xFF, kEnvelopeChip);
}

void YM_EGS_OPS_CTRL::restartVoices()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        layerBlocks[layer].restartKeySequence();
        silenceOperatorLevels(layer);
    }
}

void YM_EGS_OPS_CTRL::randomizeEmulators()
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (auto* emu = dynamic_cast<YM_EGS_OPS_EMU*>(emulator(layer)))
            emu->randomizeState();
}

// ---- synth-base slots ------------------------------------------------------------------

int YM_EGS_OPS_CTRL::getActiveNoteCount(uint64_t layer)
{
    return layer < kLayers ? layerBlocks[layer].voiceLogic.countKeysDown() : 0;
}

float YM_EGS_OPS_CTRL::getPitchHz(uint64_t layer, uint64_t voice)
{
    if (layer != 0 || voice >= kVoices)
        return 440.0f;
    const int pitch = layerBlocks[0].voiceLogic.voices[voice].currentPitch;
    return static_cast<float>(261.62558 * std::pow(2.0, (pitch - 20136) / 4096.0));
}

void YM_EGS_OPS_CTRL::routeTargetAdded(int32_t kind, uint64_t index, uint32_t id)
{
    if (!reports())
        return;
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
    reports()->automSlotParameterChanged(static_cast<int32_t>(slot), subId, static_cast<int32_t>(kind & 0xFF),
                                        value);
}

void YM_EGS_OPS_CTRL::setNoteTuningSource(VSQ::NoteTuningSource* source)
{
    for (LayerBlock& block : layerBlocks)
        block.voiceLogic.tuningSource = source;
}

void YM_EGS_OPS_CTRL::allLayersNotesOff()
{
    for (LayerBlock& block : layerBlocks)
        block.voiceLogic.allNotesOff();
}

void YM_EGS_OPS_CTRL::resetForModeChange()
{
    allLayersNotesOff();
    restartVoices();
    for (LayerBlock& block : layerBlocks)
        block.voiceLogic.resetVoices();
}

void YM_EGS_OPS_CTRL::setMasterSetting7(uint32_t mode)
{
    const bool changed = static_cast<uint32_t>(layerMode) != mode;
    layerMode = static_cast<int32_t>(std::min<uint32_t>(mode, INT32_MAX));
    if (mode == 1 || mode == 2) {
        routingFlags[0] = routingFlags[1] = false;
    } else if (mode >= 3 && mode <= 5) {
        routingFlags[0] = false;
        routingFlags[1] = true;
    }
    if (changed)
        parseModulationText();
    mpeMode = mode == 5;
    for (LayerBlock& block : layerBlocks)
        block.voiceLogic.mpe = mpeMode;
    resetForModeChange();
}

void YM_EGS_OPS_CTRL::setGlobalOption(uint32_t id, varnel::Mutex* lock, double value)
{
    // The audio thread reads every one of these, so the host's mutex is held for each write.
    HostLock held(lock);
    const bool on = value > 0;
    switch (id) {
    case kOptionHardwareLink: link.linkEnabled = on; break;
    case kOptionMidiThruToHardware: midiThruToHardware = on; break;
    case kOptionMidiInput: midiInputOn = on; break;
    case kOptionBankExchange: link.bankExchange = on; break;
    case kOptionHardwareLayer: link.hardwareLayer = VSQ::saturateCast<unsigned>(value); break;
    case kOptionSendToHardware: link.sendToHardware = on; break;
    case kOptionAcceptFromHardware: link.acceptFromHardware = on; break;
    case kOptionCommonBankTarget: link.commonBankTarget = VSQ::saturateCast<int>(value); break;
    case kOptionReleaseOnlyLastOfKey:
        for (LayerBlock& block : layerBlocks)
            block.voiceLogic.releaseAllOfKey = value == 0;
        break;
    case kOptionProgramChange: programChangeEnabled = on; break;
    case kOptionRandomPowerOn:
        randomPowerOn = on;
        if (on)
            randomizeEmulators();
        break;
    case kOptionVelocityCurve: velocityCurve = VSQ::saturateCast<int32_t>(value); break;
    case kOptionMasterTune: {
        const double tune = std::clamp(value * 2.0 + 128.0, 0.0, 255.0);
        for (LayerBlock& block : layerBlocks)
            block.voiceLogic.masterTune = VSQ::saturateCast<uint8_t>(tune);
        break;
    }
    case kOptionScalingMode: setScalingMode(static_cast<float>(value)); break;
    default: break;
    }
}

void YM_EGS_OPS_CTRL::setGlobalOption2(uint32_t action, varnel::Mutex* lock, double value)
{
    // Every action reads or writes patches the audio thread uses, the operator copy included,
    // so the host's mutex is held for each of them.
    HostLock held(lock);
    handleInstrumentAction(action, value);
}

void YM_EGS_OPS_CTRL::setScalingMode(float value)
{
    const bool zeroIs40 = VSQ::saturateCast<int>(value) == 0;
    for (LayerBlock& block : layerBlocks) {
        block.voiceLogic.zeroKeyIs40 = zeroIs40;
        for (OperatorScaling& op : block.voiceLogic.operators)
            op.breakPointOffset = 20 + (zeroIs40 ? 1 : 0);
    }
}

// ---- chip-controller slots -------------------------------------------------------------

int YM_EGS_OPS_CTRL::startProcessing()
{
    allLayersNotesOff();
    restartVoices();
    if (randomPowerOn)
        randomizeEmulators();
    return 1;
}

void YM_EGS_OPS_CTRL::initInstrument()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        PatchRecord patch = *patches.current(layer);
        initVoice(patch);
        loadPatchIntoLayer(layer, patch, false);
    }
    applyLayerSettings(true);
    createHardwareHook();
    buildParameterDescriptors(parameters);
    initParameterActions(this, this);
    for (int layer = 0; layer < kLayers; ++layer)
        std::fill(std::begin(layerBlocks[layer].pendingKeyEvents), std::end(layerBlocks[layer].pendingKeyEvents), -1);
    if (auto* second = dynamic_cast<YM_EGS_OPS_EMU*>(emulator(1)))
        second->render.mixIntoOutput = true;
    // A repeated preparation must not leave two entries of the control tick queued.
    removeTimer(this);
    addTimer(this, 0);
}

int64_t YM_EGS_OPS_CTRL::controlTick(double rate)
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (ChipEmu* emu = emulator(layer))
            layerBlocks[layer].controlStep(*emu, layerRecords[layer], mpeState, extensionsOn);
    const double frameRate = std::isfinite(rate) && rate > 0 ? rate : 0.0;
    const double x = frameRate / kControlRate + controlCarry;
    const double n = std::floor(x + 0.5);
    controlCarry = x - n;
    return static_cast<int64_t>(n);
}

// ---- hardware instrument ---------------------------------------------------------------

void YM_EGS_OPS_CTRL::createHardwareHook()
{
    auto* hook = new ChipHWHookEngineSDK(reports());
    hook->setPort(kHardwareSysexPort);
    setHardwareHook(hook);
}

void YM_EGS_OPS_CTRL::forwardShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (ChipHWHook* hook = getHardwareHook())
        hook->sendMidi(data1, data2, status);
}

bool YM_EGS_OPS_CTRL::sendRaw(const uint8_t* data, size_t length)
{
    ChipHWHook* hook = getHardwareHook();
    if (!hook || !data)
        return false;
    hook->sendSysex(data, length);
    return true;
}

bool YM_EGS_OPS_CTRL::sendSingleVoice(const PatchRecord& patch)
{
    uint8_t message[kSingleVoiceDumpSize];
    buildSingleVoiceDump(patch, message);
    return sendRaw(message, sizeof message);
}

bool YM_EGS_OPS_CTRL::sendBank(const PatchRecord bank[kBankSlots])
{
    uint8_t message[kBulkDumpSize];
    return buildBulkDump(bank, message) && sendRaw(message, sizeof message);
}

bool YM_EGS_OPS_CTRL::sendParameterChange(int byte3, int byte4, int value)
{
    uint8_t message[kParameterChangeSize];
    buildParameterChange(byte3, byte4, value, message);
    return sendRaw(message, sizeof message);
}

bool YM_EGS_OPS_CTRL::sendFunctionParameter(int parameter, int value)
{
    uint8_t message[kParameterChangeSize];
    buildFunctionParameterChange(parameter, value, message);
    return sendRaw(message, sizeof message);
}

bool YM_EGS_OPS_CTRL::requestDump(int format)
{
    uint8_t message[kDumpRequestSize];
    buildDumpRequest(format, message);
    return sendRaw(message, sizeof message);
}

bool YM_EGS_OPS_CTRL::sendPatchParameterChange(int layer, int row, int block, int value)
{
    const PatchRecord* patch = patches.current(layer);
    SysexParameterSend send;
    const int local = paramspace::localId(0, row, block);
    if (!getHardwareHook() || !patch || !encodeSysexParameterChange(local, value, *patch, send))
        return false;
    return sendParameterChange(send.number >> 7, send.number & 0x7F, send.value);
}

bool YM_EGS_OPS_CTRL::writeBankTextBlock(int bank)
{
    const PatchBanks::Bank* records = patches.bank(bank);
    // The host registers its own writable shared blocks as handles.
    void* block = const_cast<void*>(textSlots.handle(bank));
    if (!records || !block)
        return false;
    writeBankNameRows(block, records->data());
    if (reports())
        reports()->sharedBlockChanged(block, 1, 0);
    return true;
}

// ---- bank text blocks ------------------------------------------------------------------

void YM_EGS_OPS_CTRL::runCommands(int64_t k, void* textBlock, bool refreshOnly)
{
    if (k < 0 || k >= TextSlots::kCount)
        return;
    textSlots.setHandle(static_cast<int>(k), textBlock);
    if (k >= PatchBanks::kBanks)
        return;
    if (refreshOnly)
        writeBankTextBlock(static_cast<int>(k));
    else
        executeBankBlock(static_cast<int>(k), textBlock);
}
