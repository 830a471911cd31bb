// What the graph, the engine commands and the device manager need of the device modules.
// The device layer's PortAudio output device and PortMidi device modules implement these
// interfaces; the engine knows devices only through them.
#pragma once

#include <cstdint>
#include <vector>

#include "saengine/Module.h"

namespace varnel {

// An output audio device in the graph.
class AudioDeviceInterface : public Module {
public:
    using Module::Module;
    ~AudioDeviceInterface() override = default;

    virtual int32_t getId() const = 0;
    // Marks the device taken by its context.
    virtual void acquire() = 0;
    // False when the device cannot tell.
    virtual bool listAvailableSampleRates(std::vector<int32_t>& rates) = 0;
    virtual bool listBufferSizes(std::vector<int32_t>& sizes) = 0;
    virtual bool setOutputStereoPair(int32_t pair) = 0;
    virtual int32_t getOutputStereoPair() const = 0;
    // Milliseconds; false while the device gives none.
    virtual bool getLatency(double& milliseconds) = 0;
    // Start and stop the stream (device manager's play and stop requests).
    virtual bool onPlay() = 0;
    virtual bool onStop() = 0;
};

// A MIDI device module in the graph.
class MIDIDeviceInterface : public Module {
public:
    using Module::Module;
    ~MIDIDeviceInterface() override = default;

    virtual int32_t getId() const = 0;
    // 0 input, 1 output.
    virtual int32_t getKind() const = 0;
    virtual void acquire() = 0;
    virtual void release() = 0;
    // Render thread: reads the device's input into its driver before the block.
    virtual void pollInput() = 0;
    // Render thread: appends the block's pending messages.
    virtual void fetchEvents(MidiEventList& events) = 0;
};

}  // namespace varnel
