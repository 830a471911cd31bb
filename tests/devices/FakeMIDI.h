// A scripted MIDI device list standing in for PortMidi, which finds no MIDI hardware on
// a test machine. Devices can appear and disappear; a vanished device keeps its id
// unused, as a PortMidi id never names a different device while the library is up.
// Messages are queued per device and come out of read() as PortMidi delivers them:
// short messages one per event, SysEx in four-byte events.
#pragma once

#include "sadevices/MIDIBackend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

class FakeMIDI : public varnel::MIDIDevice::Backend {
public:
    FakeMIDI() { varnel::MIDIDevice::setBackend(this); }
    ~FakeMIDI() override { varnel::MIDIDevice::setBackend(nullptr); }

    int add(const std::string& name, bool input, bool output = false)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices.push_back(Device{name, input, output, true, false, {}});
        return static_cast<int>(m_devices.size()) - 1;
    }
    void remove(int id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices[static_cast<size_t>(id)].present = false;
    }
    void sendRaw(int id, uint32_t message)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices[static_cast<size_t>(id)].queue.push_back(PmEvent{static_cast<PmMessage>(message), 0});
    }
    void send(int id, uint8_t status, uint8_t data1, uint8_t data2) { sendTogether(id, {{status, data1, data2}}); }
    // Short messages queued in one step, so one read takes them all, however late it comes.
    void sendTogether(int id, std::initializer_list<std::array<uint8_t, 3>> messages)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& m : messages) {
            const uint32_t word = m[0] | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16);
            m_devices[static_cast<size_t>(id)].queue.push_back(PmEvent{static_cast<PmMessage>(word), 0});
        }
    }
    void sendSysEx(int id, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t word = 0;
            for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k)
                word |= uint32_t(bytes[i + k]) << (8 * k);
            sendRaw(id, word);
        }
    }
    bool isOpen(int id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_devices[static_cast<size_t>(id)].open;
    }
    int initializeCalls = 0;
    // Makes close() take this long, like a driver that hangs.
    std::atomic<int> closeDelayMs{0};

    PmError initialize() override { ++initializeCalls; return pmNoError; }
    PmError terminate() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_terminatedBy.push_back(std::this_thread::get_id());
        return pmNoError;
    }
    // Whether the thread that last closed the device has called terminate since (a
    // factory's worker does so last, as it ends).
    bool closerTerminated(int id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::thread::id closer = m_devices[static_cast<size_t>(id)].closedBy;
        return closer != std::thread::id() &&
               std::find(m_terminatedBy.begin(), m_terminatedBy.end(), closer) != m_terminatedBy.end();
    }
    int countDevices() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_devices.size());
    }
    bool getDeviceInfo(int id, varnel::MIDIDevice::DeviceInfo& info) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (id < 0 || id >= static_cast<int>(m_devices.size()) || !m_devices[static_cast<size_t>(id)].present)
            return false;
        const Device& device = m_devices[static_cast<size_t>(id)];
        info.interf = "fake";
        info.name = device.name;
        info.input = device.input;
        info.output = device.output;
        return true;
    }
    PmError openInput(PortMidiStream** stream, int id, int32_t) override { return open(stream, id, true); }
    PmError openOutput(PortMidiStream** stream, int id, int32_t) override { return open(stream, id, false); }
    PmError close(PortMidiStream* stream) override
    {
        if (int delay = closeDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> guard(m_lock);
        Device* device = static_cast<Device*>(stream);
        if (!device->open)
            return pmBadPtr;
        device->open = false;
        device->closedBy = std::this_thread::get_id();
        m_terminatedBy.erase(std::remove(m_terminatedBy.begin(), m_terminatedBy.end(), device->closedBy),
                             m_terminatedBy.end());
        return pmNoError;
    }
    int read(PortMidiStream* stream, PmEvent* buffer, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Device* device = static_cast<Device*>(stream);
        int count = 0;
        while (count < length && !device->queue.empty()) {
            buffer[count++] = device->queue.front();
            device->queue.pop_front();
        }
        return count;
    }
    std::string errorText(PmError) override { return "fake error"; }

private:
    struct Device {
        std::string name;
        bool input;
        bool output;
        bool present;
        bool open;
        std::deque<PmEvent> queue;
        std::thread::id closedBy{};
    };

    PmError open(PortMidiStream** stream, int id, bool input)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (id < 0 || id >= static_cast<int>(m_devices.size()))
            return pmInvalidDeviceId;
        Device& device = m_devices[static_cast<size_t>(id)];
        // PortMidi refuses a device that is already open.
        if (!device.present || device.open || (input ? !device.input : !device.output))
            return pmInvalidDeviceId;
        device.open = true;
        *stream = &device;
        return pmNoError;
    }

    std::mutex m_lock;
    // Stable addresses: device records are streams handed out to the factory.
    std::deque<Device> m_devices;
    std::vector<std::thread::id> m_terminatedBy;
};
