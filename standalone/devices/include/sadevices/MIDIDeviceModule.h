// The graph module of one enumerated MIDI device. Its driver receives the device's input
// messages from the MIDI device factory into a bounded ring; the module drains the ring
// into the block's event list when the graph asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "saengine/DeviceModules.h"
#include "sadevices/MIDIDeviceFactoryThread.h"
#include "sadevices/MIDIRing.h"

class MIDIDriver : public virtual varnel::Contextual, private varnel::MIDIDevice::Listener {
public:
    // Opens the device's input through the factory and starts listening to it.
    explicit MIDIDriver(int32_t deviceId);
    ~MIDIDriver() override;

    MIDIDriver(const MIDIDriver&) = delete;
    MIDIDriver& operator=(const MIDIDriver&) = delete;

    // Reader side of the ring; the time is always 0.
    bool popEvent(uint8_t& status, uint8_t& data1, uint8_t& data2, int64_t& time);
    // Reader side: drops the pending messages.
    void resetQueue() { m_ring.discard(); }
    void poll();
    bool sendEvent(uint32_t) { return false; }
    void stop() {}

    bool isInputOpen() const { return m_inputOpen; }
    uint64_t droppedMessages() const { return m_ring.dropped(); }

private:
    void onMIDIMessage(uint32_t message) override;

    varnel::MIDIRing m_ring;
    bool m_inputOpen = false;
};

namespace varnel {

class MIDIDeviceModule : public MIDIDeviceInterface {
public:
    MIDIDeviceModule(const std::string& name, int32_t id, int32_t inputCount, int32_t outputCount, int32_t kind,
                     const std::string& displayName);
    ~MIDIDeviceModule() override;

    // False when the driver cannot be made, or when the device is an input that no longer
    // exists.
    bool init(Context* context, DSPInfo* dspInfo) override;
    void setDSPInfo(DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;

    int32_t getId() const override { return m_id; }
    int32_t getKind() const override { return m_kind; }
    void acquire() override;
    void release() override;
    void pollInput() override;
    void fetchEvents(MidiEventList& events) override;
    // Output is not carried: stops at the first event, which the driver refuses.
    void sendEvents(const ostinel::EngineMidiEvent* events, size_t count);

    uint32_t getMaxEvents() const { return m_maxEvents; }
    bool getReduceJitter() const { return m_reduceJitter; }
    MIDIDriver* getDriver() const { return m_driver.get(); }
    const std::string& getName() const { return m_name; }
    const std::string& getDisplayName() const { return m_displayName; }

private:
    void computeLimits();

    int32_t m_id;
    int32_t m_inputCount;
    int32_t m_outputCount;
    std::string m_name;
    std::string m_displayName;
    int32_t m_kind;
    uint32_t m_maxEvents = 64;
    std::unique_ptr<MIDIDriver> m_driver;
    bool m_reduceJitter = true;
};

}  // namespace varnel
