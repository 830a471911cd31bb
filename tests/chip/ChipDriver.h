// Drives an emulator the way the instrument controller does: register writes,
// chip parameters and block renders only.
#pragma once

#include "chip/YM_EGS_OPS_EMU.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace chiptest {

constexpr uint64_t kEgs = 0;
constexpr uint64_t kOps = 1;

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

    void summed() { param(32, 1.0f); }
    void interleaved() { param(32, 0.0f); }

    // 14-bit log pitch, 1024 per octave.
    void voicePitch(int v, int pitch)
    {
        const int word = pitch << 2;
        egs(static_cast<uint16_t>(2 * v), static_cast<uint8_t>(word >> 8));
        egs(static_cast<uint16_t>(2 * v + 1), static_cast<uint8_t>(word & 0xFF));
    }
    // Operator pitch for one voice (through the voice mask); fixed ignores the voice pitch.
    void opPitch(int v, int op, int pitch, bool fixed)
    {
        const int word = (pitch << 2) | (fixed ? 1 : 0);
        const uint16_t base = static_cast<uint16_t>(0x1000 | (v << 8));
        egs(static_cast<uint16_t>(base | (0x20 + 2 * op)), static_cast<uint8_t>(word >> 8));
        egs(static_cast<uint16_t>(base | (0x21 + 2 * op)), static_cast<uint8_t>(word & 0xFF));
    }
    void envelope(int v, int op, const OpEnvelope& e)
    {
        const uint16_t base = static_cast<uint16_t>(0x1000 | (v << 8));
        for (int k = 0; k < 4; ++k) {
            egs(static_cast<uint16_t>(base | (0x40 + op * 4 + k)), e.rates[k]);
            egs(static_cast<uint16_t>(base | (0x60 + op * 4 + k)), e.levels[k]);
        }
        egs(static_cast<uint16_t>(0x80 + op * 16 + v), e.outputLevel);
    }
    void algorithm(int v, int alg, int feedback)
    {
        ops(static_cast<uint16_t>(0x2000 | (v << 8) | 0x40), static_cast<uint8_t>(alg));
        ops(static_cast<uint16_t>(0x2000 | (v << 8) | 0x50), static_cast<uint8_t>(feedback));
    }
    void keySync(int v, bool on) { ops(static_cast<uint16_t>(0x2000 | (v << 8) | 0x60), on ? 1 : 0); }
    // Waveform register value (0-37, mapped to a table by the chip); needs extensions.
    void waveform(int v, int op, int value)
    {
        ops(static_cast<uint16_t>(0x2000 | (v << 8) | op), static_cast<uint8_t>(value));
    }
    void keyOn(int v) { egs(0xF1, static_cast<uint8_t>((v << 2) | 1)); }
    void keyOff(int v) { egs(0xF1, static_cast<uint8_t>((v << 2) | 2)); }

    // Mutes operators through their per-slot amplitude modulation (envelope-chip
    // extension): an added attenuation of 2040 keeps them below audibility whatever
    // their envelope does. Call once, before anything else switches the extension flag.
    void muteOps(int v, std::initializer_list<int> opsToMute)
    {
        for (int op : opsToMute)
            egs(static_cast<uint16_t>(0x180 + op * 16 + v), 255);
        egs(0x101, 0);
        egs(0x101, 2);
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
