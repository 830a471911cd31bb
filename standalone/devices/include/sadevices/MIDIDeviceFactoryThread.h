// The standalone program's single owner of PortMidi: device tables, open streams, the
// input read that feeds the MIDI drivers, listener lists and a worker thread for output
// requests.
#pragma once

#include <VNL/Singleton.h>
#include <VNL/Threads.h>

#include "sadevices/MIDIBackend.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnel {
namespace MIDIDevice {

// Receiver of input messages (MIDI listeners) or of device-selection notices.
class Listener {
public:
    virtual ~Listener() = default;
    // A packed short message: status in bits 0-7, data 1 in 8-15, data 2 in 16-23.
    virtual void onMIDIMessage(uint32_t message) = 0;
    virtual void onMIDIReset() {}
    virtual void onMIDIValues(int32_t, int32_t) {}
    // Device-selection notices; listeners that keep these defaults are skipped.
    virtual void onInputSelected() {}
    virtual void onOutputSelected() {}
};

class FactoryListener {
public:
    virtual ~FactoryListener() = default;
    virtual void onDevicesEnumerated() = 0;
    virtual void onInputOpened() = 0;
    virtual void onOutputOpened() = 0;
    virtual void onClosed() = 0;
};

#pragma pack(push, 1)
struct ExternalMIDIData {
    uint64_t word0 = 0;
    uint64_t word1 = 0;
    int64_t length = 0;
    uint64_t word3 = 0;
    uint8_t* data = nullptr;
    int32_t word5 = 0;
};
#pragma pack(pop)
static_assert(sizeof(ExternalMIDIData) == 44);

constexpr size_t MAX_MIDI_QUEUE = 4096;
constexpr int32_t kReadBufferEvents = 4096;

class Factory : public Singleton<Factory>, public ThreadDetached {
public:
    Factory();
    ~Factory() override;

    void* entry() override;
    void onExit() override;

    // Initialises PortMidi and fills the name tables; false when PortMidi fails to start.
    bool enumerate();
    bool reenumerate();
    std::map<std::string, int64_t> inputDevices() const { return m_inputs; }
    std::map<std::string, int64_t> outputDevices() const { return m_outputs; }

    // Opens input id for listener, which from then on receives that device's messages.
    // One PortMidi stream serves every listener of a device, and each message of the
    // device reaches exactly one of them (the earliest registered), so a device held by
    // two modules still delivers each message once. False when the id names no input
    // device (any more) or PortMidi refuses it; the listener is then not registered.
    bool openInput(int32_t id, Listener* listener);
    // Unregisters listener; the device's stream closes with its last listener.
    bool closeInput(Listener* listener);
    bool isInputOpen(int32_t id);

    bool openOutput(int32_t id);
    bool closeOutput();
    bool openedOutput(int64_t& id, std::string& name);

    // Reads every open input and hands each message to its listener. Runs on the
    // rendering thread: when a command is opening or closing inputs at that moment it
    // skips this read instead of waiting; the messages stay queued in PortMidi.
    void poll();
    // poll() on the instance when one exists; never creates it.
    static void pollIfExists();

    bool addListener(Listener* listener, int32_t deviceId);
    bool removeListener(Listener* listener);
    bool addSelectionListener(Listener* listener);
    bool removeSelectionListener(Listener* listener);
    bool addFactoryListener(FactoryListener* listener);
    bool removeFactoryListener(FactoryListener* listener);
    void notifyInputSelected();
    void notifyOutputSelected();
    void notifyFactory(int kind);

    bool pushToFirstOpened(const ExternalMIDIData* request);

    // Asks the worker to end and waits for its acknowledgement at most timeoutMs; false
    // (logged) when it did not answer in time. The worker deletes the object when it ends.
    bool die(int timeoutMs = 2000);

    // Messages dropped because they could not be read as MIDI (stray data bytes).
    uint64_t droppedMessages() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    struct OpenInput {
        int32_t id;
        PortMidiStream* stream;
        uint8_t runningStatus;
        bool inSysEx;
    };
    struct Registration {
        Listener* listener;
        int32_t deviceId;
    };

    void closeInputStream(size_t index);
    // Turns one PortMidi event into a short message; false for SysEx data and for bytes
    // that make no message.
    bool decode(OpenInput& input, uint32_t raw, uint32_t& message);
    void closeAll();

    std::vector<ExternalMIDIData> m_requestsClient;
    std::vector<ExternalMIDIData> m_workRequests;
    Mutex m_requestLock{"MIDIDevice::FactoryReqs"};
    Condition m_wake{"MIDIDevice::Factory"};
    std::atomic<int32_t> m_die{0};
    // Shared with die(), so an acknowledgement arriving after die() gave up writes to
    // memory that still exists.
    std::shared_ptr<std::atomic<int32_t>> m_out;

    std::map<std::string, int64_t> m_inputs;
    std::map<std::string, int64_t> m_outputs;

    Mutex m_listenersLock{"MIDIDevice::Listeners"};
    std::vector<Registration> m_listeners;
    Mutex m_selectionLock{"MIDIDevice::DeviceSelectionListeners"};
    std::vector<Listener*> m_selectionListeners;
    Mutex m_factoryLock{"MIDIDevice::FactoryListeners"};
    std::vector<FactoryListener*> m_factoryListeners;

    // Guards the open input streams against the rendering thread's read.
    Mutex m_inputLock{"MIDIDevice::Inputs"};
    std::vector<OpenInput> m_openInputs;

    int64_t m_outputId = -1;
    PortMidiStream* m_outputStream = nullptr;

    std::array<PmEvent, kReadBufferEvents> m_readBuffer{};
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace MIDIDevice
}  // namespace varnel
