// Offline rendering of the standalone engine: a dense Standard MIDI File (32 notes held,
// struck again every second) is loaded, played and recorded offline through the command
// entry, with the stand-in engine and the instrument library of the build's product
// folder. The factor is seconds of recorded audio per second of processor time the
// process spent from the start of audio to the end of the recording (the offline thread
// and the command thread waiting for it), so that a busy machine does not blur it. A
// reference line renders the same notes through the engine alone, block after block on
// one thread.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "DirectEngine.h"
#include "ProductSandbox.h"
#include "ostinel/OstinelABI.h"
#include "saengine/EngineManager.h"

namespace {

using namespace varnel;

constexpr int kRate = 44100;
constexpr int kBlock = 512;
const int kSeconds = bench::measureOr(30, 1);  // at 120 BPM: two quarter notes per second
constexpr int kDivision = 96;
constexpr int kNotes = 32;

int key(int n) { return 36 + 2 * n; }

void varLen(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

std::vector<uint8_t> denseSong()
{
    std::vector<uint8_t> track;
    auto event = [&](uint32_t delta, std::vector<uint8_t> bytes) {
        varLen(track, delta);
        track.insert(track.end(), bytes.begin(), bytes.end());
    };
    event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    for (int second = 0; second < kSeconds; ++second) {
        for (int n = 0; n < kNotes; ++n)
            event(0, {0x90, uint8_t(key(n)), 100});
        for (int n = 0; n < kNotes; ++n)
            event(n == 0 ? uint32_t(2 * kDivision - 1) : 0, {0x80, uint8_t(key(n)), 0});
        event(1, {0xB0, 1, uint8_t(second)});
    }
    event(0, {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, kDivision, 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

int32_t command(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
                int32_t i3 = 0)
{
    return engineOpcode(opcode, p1, p2, i1, i2, i3, 0.0f);
}

// Seconds of audio per wall-clock second, or 0 on failure.
double standaloneRender(const std::string& folder)
{
    const std::string song = folder + "/dense.mid", take = folder + "/dense.wav";
    const std::vector<uint8_t> bytes = denseSong();
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    command(VE_ENGINE_INITIALIZE);
    command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1);
    command(VE_ENGINE_INSTRUMENT_ADD);
    if (command(VE_ENGINE_MIDI_LOAD, const_cast<char*>(song.c_str())) != 0 ||
        command(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(take.c_str()), nullptr, 0, 32) != 0 ||
        command(VE_ENGINE_RECORDING_START) != 0 || command(VE_ENGINE_MIDI_PLAY) != 0)
        return 0.0;
    const double start = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    if (command(VE_ENGINE_AUDIO_START) != 0)
        return 0.0;
    int32_t recording = 1;
    while (recording) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        command(VE_ENGINE_RECORDING_ISRECORDING, &recording);
    }
    const double spent = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    command(VE_ENGINE_AUDIO_STOP);
    command(VE_ENGINE_SHUTDOWN);
    const double audio = double(std::filesystem::file_size(take) - 44) / (8.0 * kRate);
    return audio / spent;
}

double engineAlone()
{
    DirectEngine direct;
    if (!direct.engine)
        return 0.0;
    direct.call(ostinel::ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, kRate, kBlock);
    direct.call(ostinel::ENGINE_START, nullptr, nullptr, 1);
    static ostinel::EngineMidiEventBlock events;
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    const int blocksPerSecond = kRate / kBlock;
    const int blocks = (kSeconds + 1) * blocksPerSecond;
    const double start = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int b = 0; b < blocks; ++b) {
        events.count = 0;
        if (b % blocksPerSecond == 0 && b / blocksPerSecond < kSeconds) {
            for (int n = 0; n < kNotes; ++n)
                events.events[events.count++] = ostinel::EngineMidiEvent{0x90, uint8_t(key(n)), 100, 0, 0, {}};
        } else if (b % blocksPerSecond == blocksPerSecond - 1) {
            for (int n = 0; n < kNotes; ++n)
                events.events[events.count++] = ostinel::EngineMidiEvent{0x80, uint8_t(key(n)), 0, 0, 500, {}};
        }
        direct.call(ostinel::ENGINE_PROCESS, &events, outputs, kBlock);
    }
    const double spent = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    return double(blocks) * kBlock / kRate / spent;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/benchsaXXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    setenv("HOME", folder, 1);
    unsetenv("DISPLAY");
    nuva_test::ProductSandbox sandbox;
    const std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
    if (!why.empty()) {
        std::fprintf(stderr, "no private /opt: %s\n", why.c_str());
        return 1;
    }
    // Median of five runs each, interleaved, against the noise of a shared machine.
    std::vector<double> standaloneRuns, aloneRuns;
    for (int run = 0; run < bench::measureOr(5, 1); ++run) {
        standaloneRuns.push_back(standaloneRender(folder));
        aloneRuns.push_back(engineAlone());
    }
    std::sort(standaloneRuns.begin(), standaloneRuns.end());
    std::sort(aloneRuns.begin(), aloneRuns.end());
    const double standalone = standaloneRuns[standaloneRuns.size() / 2];
    const double alone = aloneRuns[aloneRuns.size() / 2];
    std::printf("standalone offline render, dense MIDI file, 32 notes: %.1fx realtime\n", standalone);
    std::printf("engine alone, same notes: %.1fx realtime\n", alone);
    std::filesystem::remove_all(folder);
    return standalone > 0.0 && alone > 0.0 ? 0 : 1;
}
