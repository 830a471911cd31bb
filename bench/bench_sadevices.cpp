// Cost of the standalone audio device's callback: the real instrument (the Ostinel engine
// stand-in playing VarnelNUVAEmu.so) behind the graph, a MIDI input and the audio device
// on a scripted PortAudio whose stream calls back only when asked, 48 kHz in 256-frame
// blocks with 32 notes held. The started stream's callback is called back to back on this
// thread, so the figures are its own CPU time per block (p50, p99, max in ms) against the
// block's duration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "FakeMIDI.h"
#include "FakePortAudio.h"
#include "ProductSandbox.h"
#include "saengine/EngineManager.h"
#include "saengine/GraphManager.h"
#include "sadevices/AudioDevice.h"

using namespace varnel;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
const int kWarmUpBlocks = bench::measureOr(200, 2);
const int kBlocks = bench::measureOr(4000, 20);

int32_t command(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
                int32_t i3 = 0)
{
    return engineOpcode(opcode, p1, p2, i1, i2, i3, 0.0f);
}

int32_t jackDeviceId()
{
    int32_t count = 0;
    command(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count);
    std::vector<AudioDeviceListEntry> entries(size_t(std::max(count, 0)));
    command(VE_ENGINE_AUDIODEVICE_LIST, entries.data(), &count, count);
    for (const auto& entry : entries)
        if (entry.hostApiCode == 22)
            return entry.id;
    return -1;
}

}  // namespace

int main()
{
    nuva_test::ProductSandbox sandbox;
    const std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
    if (!why.empty()) {
        std::printf("skipped: no private /opt for the product configuration: %s\n", why.c_str());
        return 0;
    }
    char home[] = "/tmp/bench_sadevicesXXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);
    unsetenv("DISPLAY");
    FakePortAudio portAudio;
    portAudio.callbacks = FakePortAudio::Callbacks::Manual;
    portAudio.add(FakePortAudio::Device{"system", paJACK, 0, 2, false, false, {kRate}});
    FakeMIDI midi;
    const int keys = midi.add("Keys", true);

    command(VE_ENGINE_INITIALIZE);
    const int32_t device = jackDeviceId();
    if (device < 0 || command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, kBlock) != 0 ||
        command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, device) != 0 ||
        command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0) != 0) {
        std::fprintf(stderr, "device set-up failed\n");
        return 1;
    }
    command(VE_ENGINE_INSTRUMENT_ADD);
    if (!dynamic_cast<AudioDevice*>(GraphManager::getInstance()->getAudioDevice())) {
        std::fprintf(stderr, "no audio device in the graph\n");
        return 1;
    }

    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    // The start waits for the stream's first callback, which this thread gives it.
    bool started = false;
    std::thread starter([&] { started = command(VE_ENGINE_AUDIO_START) == VE_RESULT_OK; });
    while (!portAudio.runBlock(outputs))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    starter.join();
    if (!started) {
        std::fprintf(stderr, "audio did not start\n");
        return 1;
    }
    auto callback = [&] { portAudio.runBlock(outputs); };
    for (int note = 0; note < 32; ++note)
        midi.send(keys, 0x90, uint8_t(36 + 2 * note), 100);
    float peak = 0.0f;
    std::vector<double> costs = bench::timeBlocks(kWarmUpBlocks, kBlocks, callback, [&] {
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
    });
    if (peak < 1e-4f)
        std::fprintf(stderr, "warning: the instrument stayed silent\n");
    const double blockSeconds = double(kBlock) / kRate;
    std::printf("48000 Hz, %d-frame blocks (%.3f ms each)\n", kBlock, 1000.0 * blockSeconds);
    bench::print("audio callback 32 notes", bench::summarise(costs, blockSeconds * kBlocks));

    command(VE_ENGINE_SHUTDOWN);
    std::filesystem::remove_all(home);
    return 0;
}
