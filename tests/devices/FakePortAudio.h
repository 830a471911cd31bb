// A scripted PortAudio standing in for the sound system: a device list with the fields
// the enumeration reads, host APIs by type id, and streams whose callback either runs on
// a thread of their own (one block every millisecond), never comes, like a device that
// hangs at start, or comes when the caller runs a block (runBlock). A stream can also die
// as one whose server went away: it ends, its callbacks stop, and its close waits until
// the fake is released (PortAudio's JACK host API waits ten minutes there, or stops the
// process once the server is gone). Installed for its lifetime; the engine must not exist
// while it changes.
#pragma once

#include "sadevices/AudioBackend.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakePortAudio : public varnel::AudioHost::Backend {
public:
    enum class Callbacks { Run, Never, Manual };

    struct Device {
        std::string name;
        int hostApiType = paALSA;
        int inputs = 0;
        int outputs = 2;
        bool noInfo = false;    // the library answers no information for it
        bool noName = false;    // information without a name
        std::vector<int> rates{44100, 48000};
    };

    FakePortAudio() { varnel::AudioHost::setBackend(this); }
    ~FakePortAudio() override
    {
        closeHangs.store(false);
        jackServerFrozen.store(false);
        // A call still waiting for the server to answer makes it now.
        varnel::AudioHost::waitIdle(10000);
        while (closing.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Streams never closed (their server went away) end with the fake.
        for (Stream* fake : m_streams) {
            fake->stop.store(true);
            if (fake->thread.joinable())
                fake->thread.join();
            delete fake;
        }
        varnel::AudioHost::setBackend(nullptr);
    }

    int add(const Device& device)
    {
        m_devices.push_back(device);
        return int(m_devices.size()) - 1;
    }
    // Forgets the device list (while the engine does not exist).
    void clear() { m_devices.clear(); }

    PaError initializeResult = paNoError;
    Callbacks callbacks = Callbacks::Run;
    std::atomic<int> openStreams{0};
    std::atomic<int> startedStreams{0};
    // The ways a stream dies, and what follows.
    std::atomic<int> streamActive{1};
    std::atomic<bool> callbacksPaused{false};
    std::atomic<bool> closeHangs{false};
    std::atomic<bool> jackServerGone{false};
    // A JACK server that runs no cycles (frozen, as under SIGSTOP).
    std::atomic<bool> jackServerFrozen{false};
    std::atomic<int> closing{0};
    // Every close asked for, returned or not.
    std::atomic<int> closeCalls{0};
    std::atomic<int> terminateCalls{0};
    // What opening a stream answers; paNoError opens it.
    std::atomic<PaError> openResult{paNoError};
    // The most stream calls (open, start, close) that were under way at one time.
    std::atomic<int> mostCallsAtOnce{0};

    std::string versionText() override { return "fake PortAudio"; }
    PaError initialize() override
    {
        m_initialised = initializeResult == paNoError;
        return initializeResult;
    }
    PaError terminate() override
    {
        ++terminateCalls;
        m_initialised = false;
        return paNoError;
    }
    PaDeviceIndex deviceCount() override { return m_initialised ? PaDeviceIndex(m_devices.size()) : paNotInitialized; }
    const PaDeviceInfo* deviceInfo(PaDeviceIndex index) override
    {
        if (index < 0 || size_t(index) >= m_devices.size() || m_devices[size_t(index)].noInfo)
            return nullptr;
        const Device& device = m_devices[size_t(index)];
        auto info = std::make_unique<PaDeviceInfo>();
        info->structVersion = 2;
        info->name = device.noName ? nullptr : device.name.c_str();
        info->hostApi = hostApiIndex(device.hostApiType);
        info->maxInputChannels = device.inputs;
        info->maxOutputChannels = device.outputs;
        info->defaultLowInputLatency = info->defaultLowOutputLatency = 0.005;
        info->defaultHighInputLatency = info->defaultHighOutputLatency = 0.02;
        info->defaultSampleRate = device.rates.empty() ? 44100.0 : double(device.rates.back());
        m_infos.push_back(std::move(info));
        return m_infos.back().get();
    }
    const PaHostApiInfo* hostApiInfo(PaHostApiIndex index) override
    {
        for (auto& [type, api] : m_apis)
            if (api.first == index)
                return &api.second;
        return nullptr;
    }
    std::string errorText(PaError error) override { return "fake error " + std::to_string(error); }
    PaError isFormatSupported(const PaStreamParameters*, const PaStreamParameters* output, double rate) override
    {
        if (!output || output->device < 0 || size_t(output->device) >= m_devices.size())
            return paInvalidDevice;
        for (int supported : m_devices[size_t(output->device)].rates)
            if (double(supported) == rate)
                return paFormatIsSupported;
        return paInvalidSampleRate;
    }
    PaError openStream(PaStream** stream, const PaStreamParameters*, const PaStreamParameters* output, double,
                       unsigned long frames, PaStreamFlags, PaStreamCallback* callback, void* user) override
    {
        const StreamCall call(*this);
        if (openResult.load() != paNoError)
            return openResult.load();
        auto* fake = new Stream();
        fake->callback = callback;
        fake->user = user;
        fake->frames = frames;
        fake->channels.assign(size_t(output ? output->channelCount : 0), std::vector<float>(frames));
        *stream = fake;
        {
            std::lock_guard<std::mutex> hold(m_streamsMutex);
            m_streams.insert(fake);
        }
        ++openStreams;
        return paNoError;
    }
    PaError startStream(PaStream* stream) override
    {
        const StreamCall call(*this);
        auto* fake = static_cast<Stream*>(stream);
        if (callbacks == Callbacks::Run)
            fake->thread = std::thread([fake, this] { fake->run(callbacksPaused); });
        else if (callbacks == Callbacks::Manual)
            m_manual.store(fake);
        ++startedStreams;
        return paNoError;
    }
    // Manual callbacks: one block of the started stream into the caller's output channels,
    // on the calling thread, as PortAudio's callback thread would call it. False without a
    // started stream.
    bool runBlock(float** outputs)
    {
        Stream* fake = m_manual.load();
        if (fake == nullptr)
            return false;
        fake->callback(nullptr, outputs, fake->frames, nullptr, 0, fake->user);
        return true;
    }
    PaError closeStream(PaStream* stream) override
    {
        const StreamCall call(*this);
        ++closeCalls;
        ++closing;
        while (closeHangs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto* fake = static_cast<Stream*>(stream);
        if (m_manual.load() == fake)
            m_manual.store(nullptr);
        fake->stop.store(true);
        if (fake->thread.joinable())
            fake->thread.join();
        {
            std::lock_guard<std::mutex> hold(m_streamsMutex);
            m_streams.erase(fake);
        }
        delete fake;
        --openStreams;
        --closing;
        return paNoError;
    }
    PaError isStreamActive(PaStream*) override { return streamActive.load(); }
    bool serverGone(int hostApiType) override { return hostApiType == paJACK && jackServerGone.load(); }
    int64_t serverFrameTime(int hostApiType) override
    {
        if (hostApiType != paJACK)
            return -1;
        // Each look at a running server finds it a cycle further.
        return jackServerFrozen.load() || jackServerGone.load() ? m_jackFrames.load() : m_jackFrames += 256;
    }
    const PaStreamInfo* streamInfo(PaStream*) override { return nullptr; }
    double streamCpuLoad(PaStream*) override { return 0.25; }

private:
    // Counts the stream calls under way while it lives.
    struct StreamCall {
        explicit StreamCall(FakePortAudio& fake) : fake(fake)
        {
            const int now = ++fake.m_callsUnderWay;
            int most = fake.mostCallsAtOnce.load();
            while (now > most && !fake.mostCallsAtOnce.compare_exchange_weak(most, now)) {
            }
        }
        ~StreamCall() { --fake.m_callsUnderWay; }
        FakePortAudio& fake;
    };

    struct Stream {
        PaStreamCallback* callback = nullptr;
        void* user = nullptr;
        unsigned long frames = 0;
        std::vector<std::vector<float>> channels;
        std::atomic<bool> stop{false};
        std::thread thread;

        void run(const std::atomic<bool>& paused)
        {
            std::vector<float*> pointers;
            for (auto& channel : channels)
                pointers.push_back(channel.data());
            while (!stop.load()) {
                if (!paused.load())
                    callback(nullptr, pointers.data(), frames, nullptr, 0, user);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };

    PaHostApiIndex hostApiIndex(int type)
    {
        auto found = m_apis.find(type);
        if (found == m_apis.end()) {
            PaHostApiInfo api{};
            api.structVersion = 1;
            api.type = PaHostApiTypeId(type);
            m_apiNames.push_back("fake API " + std::to_string(type));
            api.name = m_apiNames.back().c_str();
            found = m_apis.emplace(type, std::make_pair(PaHostApiIndex(m_apis.size()), api)).first;
        }
        return found->second.first;
    }

    bool m_initialised = false;
    std::atomic<int> m_callsUnderWay{0};
    std::atomic<Stream*> m_manual{nullptr};
    std::atomic<int64_t> m_jackFrames{0};
    std::vector<Device> m_devices;
    std::mutex m_streamsMutex;
    std::set<Stream*> m_streams;
    std::deque<std::unique_ptr<PaDeviceInfo>> m_infos;
    std::map<int, std::pair<PaHostApiIndex, PaHostApiInfo>> m_apis;
    std::deque<std::string> m_apiNames;
};
