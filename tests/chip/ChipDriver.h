// Drives an emulator the way the instrument controller does: register writes,
// chip parameters and block renders only.
#pragma once

#include "chip/YM_EGS_OPS_EMU.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace chiptest {

constexpr uint64_t kEgs = ChipPort::kEnvelopeChip;
constexpr uint64_t kOps = ChipPort::kOperatorChip;

// Envelope-chip address of register reg (0x00-0x1FF) for voice v only.
constexpr uint16_t egsVoiceReg(int v, int reg)
{
    const int base = reg < 0x100 ? ChipPort::kEgsVoice : ChipPort::kEgsVoiceHigh;
    return static_cast<uint16_t>(base + ChipPort::kVoiceStride * v + reg);
}
// Operator-chip address of register kind (ChipPort::kOpsWaveform ...) for voice v, operator op.
constexpr uint16_t opsReg(int kind, int v, int op = 0)
{
    return static_cast<uint16_t>(kind + ChipPort::kVoiceStride * v + op);
}

struct Stereo {
    std::vector<int32_t> left, right;
    bool operator==(const Stereo&) const = default;
};

struct OpEnvelope {
    uint8_t rates[4] = {63, 63, 63, 63};
    uint8_t levels[4] = {0, 0, 0, 0};
    uint8_t outputLevel = 0;
};

class ChipDriver {
public:
    ChipDriver() : emu(std::make_unique<YM_EGS_OPS_EMU>()) {}

    void egs(uint16_t address, uint8_t data) { emu->writeRegister(address, data, kEgs); }
    void ops(uint16_t address, uint8_t data) { emu->writeRegister(address, data, kOps); }
    void param(uint64_t id, float value) { emu->setChipParam(id, value); }

    void summed() { param(ChipParam::kSummedOutput, 1.0f); }
    void interleaved() { param(ChipParam::kSummedOutput, 0.0f); }
    void extensions(bool on) { param(ChipParam::kExtensions, on ? 1.0f : 0.0f); }
    // Converter mode 2 leaves samples unchanged.
    void unquantised() { param(ChipParam::kDacMode, 2.0f); }

    // 14-bit log pitch, 1024 per octave.
    void voicePitch(int v, int pitch)
    {
        const int word = pitch << 2;
        egsPair(static_cast<uint16_t>(ChipPort::kEgsVoicePitch + 2 * v), word);
    }
    // Operator pitch for one voice (through the voice mask); fixed ignores the voice pitch.
    void opPitch(int v, int op, int pitch, bool fixed)
    {
        const int word = (pitch << 2) | (fixed ? 1 : 0);
        egsPair(egsVoiceReg(v, ChipPort::kEgsOperatorPitch + 2 * op), word);
    }
    void envelope(int v, int op, const OpEnvelope& e)
    {
        for (int k = 0; k < 4; ++k) {
            egs(egsVoiceReg(v, ChipPort::kEgsRate + op * 4 + k), e.rates[k]);
            egs(egsVoiceReg(v, ChipPort::kEgsLevel + op * 4 + k), e.levels[k]);
        }
        egs(static_cast<uint16_t>(ChipPort::kEgsOperatorLevel + op * 16 + v), e.outputLevel);
    }
    void algorithm(int v, int alg, int feedback)
    {
        ops(opsReg(ChipPort::kOpsAlgorithm, v), static_cast<uint8_t>(alg));
        ops(opsReg(ChipPort::kOpsVoiceFeedback, v), static_cast<uint8_t>(feedback));
    }
    void keySync(int v, bool on) { ops(opsReg(ChipPort::kOpsKeySync, v), on ? 1 : 0); }
    // Waveform register value (0-37, mapped to a table by the chip); needs extensions.
    void waveform(int v, int op, int value)
    {
        ops(opsReg(ChipPort::kOpsWaveform, v, op), static_cast<uint8_t>(value));
    }
    void keyOn(int v) { egs(ChipPort::kEgsKeyEvent, static_cast<uint8_t>(v * 4 + ChipPort::kKeyOn)); }
    void keyOff(int v) { egs(ChipPort::kEgsKeyEvent, static_cast<uint8_t>(v * 4 + ChipPort::kKeyOff)); }
    // A latched register pair: high byte at address, low byte at address + 1.
    void egsPair(uint16_t address, int word)
    {
        egs(address, static_cast<uint8_t>(word >> 8));
        egs(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(word & 0xFF));
    }

    // Mutes operators through their per-slot amplitude modulation (envelope-chip
    // extension): an added attenuation of 2040 keeps them below audibility whatever
    // their envelope does. Call once, before anything else switches the extension flag.
    void muteOps(int v, std::initializer_list<int> opsToMute)
    {
        for (int op : opsToMute)
            egs(static_cast<uint16_t>(ChipPort::kEgsExtAmpMod + op * 16 + v), 255);
        egs(ChipPort::kEgsExtensionFlag, 0);
        egs(ChipPort::kEgsExtensionFlag, 2);
    }

    // A single sine carrier on op 5 (algorithm 15) with its modulators muted.
    void sineVoice(int v, int pitch, const OpEnvelope& e = {})
    {
        algorithm(v, 15, 0);
        keySync(v, true);
        voicePitch(v, pitch);
        envelope(v, 5, e);
        muteOps(v, {0, 1, 2, 3, 4});
    }

    Stereo render(size_t frames)
    {
        Stereo out;
        out.left.assign(frames, 0);
        out.right.assign(frames, 0);
        int32_t* buffers[2] = {out.left.data(), out.right.data()};
        emu->renderBlock(buffers, frames);
        return out;
    }
    // Renders frames cut into the given pieces (cycled), appending to one result.
    Stereo renderPieces(size_t frames, const std::vector<size_t>& pieces)
    {
        Stereo out;
        out.left.assign(frames, 0);
        out.right.assign(frames, 0);
        size_t done = 0;
        for (size_t k = 0; done < frames; ++k) {
            const size_t n = std::min(pieces[k % pieces.size()], frames - done);
            int32_t* buffers[2] = {out.left.data() + done, out.right.data() + done};
            emu->renderBlock(buffers, n);
            done += n;
        }
        return out;
    }

    std::unique_ptr<YM_EGS_OPS_EMU> emu;
};

} // namespace chiptest
