/*
 * Applies a per-voice modulation value: the value is stored in that voice's own patch copy, and
 * the affected register of the envelope or operator chip is rewritten from the copy's packed
 * fields, or the voice's pitch-envelope or LFO state is refreshed. Because the register data is
 * taken from the copy, setField must run before the writes. Routes map a named controller to LFO
 * pitch depth, amplitude depth or EG bias depth, and are kept identical in every voice of a layer.
 */
#include "controller/VoiceModulation.h"

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/DX7RegWriteCallback.h"
#include "controller/DX7Tables.h"
#include "controller/LayerState.h"
#include "controller/PatchBanks.h"
#include "controller/ParameterSpace.h"
#include "framework/NumericCast.h"
#include "framework/SynthBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

using namespace paramspace;

namespace {

// Per-voice register bases of the envelope chip; the operator chip's are ChipPort's.
using namespace ChipPort;
constexpr int kRegFrequency = kEgsVoice + kEgsOperatorPitch;  // 0x1020
constexpr int kRegDetune = kEgsVoice + kEgsDetune;            // 0x1030
constexpr int kRegRate = kEgsVoice + kEgsRate;                // 0x1040
constexpr int kRegLevel = kEgsVoice + kEgsLevel;              // 0x1060
constexpr int kRegSensitivity = kEgsVoice + kEgsSensitivity;  // 0x10E0
constexpr int kRegPitchEnvOff = kEgsVoiceHigh + kEgsAltPitchSelect;    // 0x2002
constexpr int kRegVibratoOff = kEgsVoiceHigh + kEgsAltPitchModSelect;  // 0x2008
constexpr int kRegModVolume = kEgsExtAmpMod;                           // 0x180
// The assertion pins the composed addresses, so a change in ChipPort's constants stops the build.
static_assert(kRegFrequency == 0x1020 && kRegSensitivity == 0x10E0 && kRegPitchEnvOff == 0x2002 &&
              kRegVibratoOff == 0x2008 && kOpsKeySync == 0x2060);

// Codes above 127 keep pitch bend and channel pressure apart from controller numbers in the route
// maps.
constexpr int kPitchBendCode = 128;
constexpr int kChannelPressureCode = 129;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

int controllerCode(const std::string& source)
{
    if (startsWith(source, "CC")) {
        int number = 0;
        // "CC1" gives 1, and "CC200" is masked to 72. An unparsable number, like an unknown
        // source, yields 0, the same key as CC0.
        if (std::sscanf(source.c_str() + 2, "%d", &number) != 1)
            number = 0;
        return number & 127;
    }
    if (source == "MPE_CC74")
        return 74;
    if (source == "CP" || source == "MPE_CP")
        return kChannelPressureCode;
    if (source == "PB_POS")
        return kPitchBendCode;
    return 0;
}

} // namespace

void VoiceModulation::apply(uint64_t voice, uint32_t id, float value)
{
    if (voice >= static_cast<uint64_t>(kVoices) || id < static_cast<uint32_t>(kPatchBase) ||
        id >= static_cast<uint32_t>(kParameterCount))
        return;
    PatchAddress address;
    // Splits the layer-local id into layer, row and operator block.
    decodeLocal(static_cast<int>(id) - kPatchBase, address);
    const int layer = address.layer;
    const int row = address.row;
    const int b = address.block;
    const int v = static_cast<int>(voice);
    PatchRecord& copy = *patches.voicePatch(layer, v);
    copy.setField(row, b, roundParameterValue(value));

    // V offsets the per-voice register block; both lambdas keep only the low 8 bits of their data.
    const int V = kVoiceStride * v;
    const auto egs = [&](int reg, int data) {
        registers.writeEgs(static_cast<uint64_t>(layer), static_cast<uint16_t>(reg), static_cast<uint8_t>(data & 0xFF));
    };
    const auto ops = [&](int reg, int data) {
        registers.writeOps(static_cast<uint64_t>(layer), static_cast<uint16_t>(reg), static_cast<uint8_t>(data & 0xFF));
    };
    // Patch-wide rows have no block, so block 0 keeps the index in range; those rows never read o
    // or e.
    const PatchOperator& o = copy.op[row < kPitchEnvRow ? b : 0];
    const PatchExtension& e = copy.ext[row < kPitchEnvRow ? b : 0];

    switch (row) {
    case RowEnvRate1: case RowEnvRate1 + 1: case RowEnvRate1 + 2: case RowEnvRate1 + 3:
        egs(kRegRate + V + 4 * b + row, egsRate(o.rates[row]));
        break;
    case RowEnvLevel1: case RowEnvLevel1 + 1: case RowEnvLevel1 + 2: case RowEnvLevel1 + 3:
        egs(kRegLevel + V + 4 * b + (row - RowEnvLevel1), egsLevel(o.levels[row - RowEnvLevel1]));
        break;
    case RowRateScale:
    case RowAmpSensitivity:
        // One register holds amplitude sensitivity in bits 3-4 and rate scaling in bits 0-2, so
        // either row rewrites both: 2 and 3 give (2 << 3) | 3 = 19.
        egs(kRegSensitivity + V + b, ((o.sensitivities & 3) << 3) | (o.rateScaleDetune & 7));
        break;
    case RowDetune: egs(kRegDetune + V + b, egsDetune(o.rateScaleDetune >> 3)); break;
    case RowFixedPitch:
    case RowCoarse:
    case RowFine: {
        // The frequency word goes to two consecutive registers, high byte first.
        const uint16_t word = operatorFrequencyWord(o.modeCoarse >> 1, o.fine, (o.modeCoarse & 1) != 0);
        egs(kRegFrequency + V + 2 * b, word >> 8);
        egs(kRegFrequency + 1 + V + 2 * b, word);
        break;
    }
    case RowExtWaveform:
    // Example: waveform 5 with variant 2 gives 5 x 4 + 2 = 22.
    case RowExtWaveVariant: ops(kOpsWaveform + V + b, (e.waveform & 63) * 4 + e.waveVariant); break;
    // The register is an off switch, so an enable of 0 writes 1.
    case RowExtPitchEnv: egs(kRegPitchEnvOff + V + b, e.pitchEnvEnable == 0 ? 1 : 0); break;
    case RowExtFeedback: ops(kOpsFeedback + V + b, e.feedback); break;
    case RowExtNoise: ops(kOpsNoise + V + b, e.noise); break;
    case RowExtPan: ops(kOpsPan + V + b, static_cast<uint8_t>(e.pan)); break;
    case RowExtVibrato: egs(kRegVibratoOff + V + b, e.vibratoEnable == 0 ? 1 : 0); break;
    case RowExtModVolume: {
        // Taken from the raw value rather than the copy: 127 gives c = 254 and writes 0, 64 writes
        // 127, and 0 writes 255. This register is indexed by 16 x block + voice instead of V.
        const int c = 2 * std::clamp(VSQ::saturateCast<int>(value + 0.5f), 0, 127);
        egs(kRegModVolume + 16 * b + v, c == 254 ? 0 : 255 - c);
        break;
    }
    case RowAlgorithm: ops(kOpsAlgorithm + V, copy.algorithm); break;
    case RowFeedback: ops(kOpsVoiceFeedback + V, copy.feedbackKeySync & 7); break;
    case RowKeySync: ops(kOpsKeySync + V, copy.feedbackKeySync >> 3); break;
    default:
        // Pitch-envelope rows have no register here; all eight values are copied into the voice
        // slot.
        if (row >= RowPitchEnvRate1 && row < RowPitchEnvRate1 + 8) {
            VoiceSlot& slot = layers.voiceLogic(layer).voices[v];
            std::copy(std::begin(copy.pitchEnvRates), std::end(copy.pitchEnvRates), slot.pegRate);
            std::copy(std::begin(copy.pitchEnvLevels), std::end(copy.pitchEnvLevels), slot.pegLevel);
        } else if (row >= RowLfoSpeed && row <= RowLfoPitchSensitivity) {
            LfoState& lfo = layers.block(layer).lfos[v];
            lfo.speed = copy.lfoSpeed;
            lfo.delay = copy.lfoDelay;
            lfo.pitchDepth = copy.lfoPitchDepth;
            lfo.ampDepth = copy.lfoAmpDepth;
            // lfoBits holds key sync in bit 0, the wave in bits 1-3 and pitch sensitivity in bits
            // 4-6.
            lfo.keySync = (copy.lfoBits & 1) != 0;
            lfo.wave = (copy.lfoBits >> 1) & 7;
            lfo.pitchSens = (copy.lfoBits >> 4) & 7;
        }
        // Scaling rows, mute and transpose act when the voice model next reads the copy.
        break;
    }
}

void VoiceModulation::clearRoutes()
{
    for (int layer = 0; layer < LayerState::kLayers; ++layer)
        for (LfoState& lfo : layers.block(layer).lfos)
            lfo.routes.clear();
}

bool VoiceModulation::addDirectRoute(const VSQ::ModulationRoute& route)
{
    const int code = controllerCode(route.source);
    const std::string& destination = route.destination;
    if (destination.size() <= 2)
        return false;
    // The first character selects the layer, where anything other than 'A' means layer 1, and the
    // target name starts after two characters.
    const int layer = destination[0] == 'A' ? 0 : 1;
    const std::string_view target = std::string_view(destination).substr(2);
    int32_t ControllerRoute::*member = nullptr;
    if (target == "PCH VIBRATO")
        member = &ControllerRoute::pitchDepth;
    else if (target == "PCH TREMOLO")
        member = &ControllerRoute::ampDepth;
    else if (target == "PCH EGBIAS")
        member = &ControllerRoute::egBiasDepth;
    else
        return false;
    // Example: an amount of 0.456 gives 46; anything above 0.99 gives 99.
    const int amount = std::min(99, VSQ::saturateCast<int>(std::floor(route.amount * 100.0 + 0.5)));

    LfoState* lfos = layers.block(layer).lfos;
    ControllerRoute entry;
    // The existing entry for this controller is taken from the first voice that has one, so
    // setting one depth keeps the other depths already routed. Without one, a default entry is
    // used.
    for (int i = 0; i < kVoices; ++i) {
        auto found = lfos[i].routes.find(code);
        if (found != lfos[i].routes.end()) {
            entry = found->second;
            break;
        }
    }
    entry.*member = amount;
    // Every voice of the layer gets the same entry.
    for (int i = 0; i < kVoices; ++i)
        lfos[i].routes[code] = entry;
    return true;
}
