// Per-voice modulation: a modulated parameter value changes one voice's copy of the patch and
// rewrites exactly that voice's registers. Routes to the "Pch" destinations become entries of
// the layer's controller-assignment maps (the LFO records' routes) instead.
#pragma once

#include <cstdint>

namespace VSQ {
struct ModulationRoute;
}
class DX7RegWriteCallback;
class LayerState;
class PatchBanks;

class VoiceModulation {
public:
    static constexpr int kVoices = 16;

    VoiceModulation(LayerState& layers, PatchBanks& patches, DX7RegWriteCallback& registers)
        : layers(layers), patches(patches), registers(registers)
    {
    }

    // Applies a modulated value of synth id 384-895 to one voice's patch copy and registers.
    // Voices outside 0-15 are ignored.
    void apply(uint64_t voice, uint32_t id, float value);
    // Every controller route of every voice removed.
    void clearRoutes();
    // A route to "A:PCH ..." or "B:PCH ..." as a controller route of every voice of the layer;
    // false for any other destination.
    bool addDirectRoute(const VSQ::ModulationRoute& route);

private:
    LayerState& layers;
    PatchBanks& patches;
    DX7RegWriteCallback& registers;
};
