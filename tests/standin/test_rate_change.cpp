// A new rate asked for while the audio thread holds the instrument, from a thread other
// than the one that created the instance: the engine ends at the new rate, or says it
// did not change; never success at the old rate.
#include <thread>

#include "EngineHost.h"
#include "StandinEngine.h"
#include "WhileHeld.h"

using namespace standin_test;

namespace {

// Long enough to keep the instrument busy while the other thread asks (even in an
// optimised build).
constexpr int32_t kHeldFrames = 44100 * 30;

// Sixteen voices sounding through the block, so that rendering it takes its full time.
std::vector<EngineEvent> chord(int32_t frames)
{
    std::vector<EngineEvent> notes;
    for (int key = 48; key < 64; ++key) {
        notes.push_back(noteOn(key, 0.8f));
        notes.push_back(noteOff(key, frames - 1));
    }
    return notes;
}

struct RateRequest {
    const char* name;
    int32_t op;
    bool mayWait;  // a call from a thread that may wait must apply the rate
};

TEST(RateChange, WhileTheInstrumentIsHeldEndsAtTheNewRateOrFails)
{
    const RateRequest requests[] = {
        {"SET_AUDIO_CONFIG", ENGINE_SET_AUDIO_CONFIG, true},
        {"SET_AUDIO_SETTINGS", ENGINE_SET_AUDIO_SETTINGS, false},
    };
    withEngine([&](EngineLibrary& lib, const std::string& baseDir) {
        for (const RateRequest& request : requests) {
            SCOPED_TRACE(request.name);
            EngineInstance e(lib, baseDir);
            ASSERT_EQ(e.createResult, 0);
            e.start(44100, 512);
            int32_t result = -1;
            const bool held = nuva_test::actWhileBusy([&] { e.blockV2(kHeldFrames, chord(kHeldFrames)); },
                                                      [&] {
                                                          EngineAudioConfig config;
                                                          config.outputChannels = 2;
                                                          config.sampleRate = 48000;
                                                          config.maxFrames = 512;
                                                          result = request.op == ENGINE_SET_AUDIO_CONFIG
                                                                       ? e.call(request.op, &config)
                                                                       : e.call(request.op, nullptr, nullptr, 48000, 512);
                                                      });
            ASSERT_TRUE(held) << "the block ended before the new rate was asked for";
            if (request.mayWait) {
                EXPECT_EQ(result, 0);
            }
            // Played at the rate the engine answered for, A4 is in tune.
            e.rate = result == 0 ? 48000 : 44100;
            std::vector<float> left, right;
            e.play(1.0, left, right);  // the chord's release
            left.clear();
            e.play(1.0, left, right, {noteOn(69, 0.8f)});
            const double f = frequency(left, size_t(e.rate) / 4, left.size(), e.rate);
            EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0)
                << "played " << f << " Hz at " << e.rate << " Hz after answer " << result;
        }
    });
}

}  // namespace

namespace {

// Two threads asking for rates at once, neither the creating one: each compares the rate
// it asks for with the engine's while the other may be changing it.
TEST(RateChange, TwoThreadsAskingAtOnceEndAtARateOneOfThemAskedFor)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        e.start(44100, 512);
        auto ask = [&](bool configuration) {
            for (int n = 0; n < 200; ++n) {
                const int32_t rate = n % 2 == 0 ? 48000 : 44100;
                EngineAudioConfig config;
                config.outputChannels = 2;
                config.sampleRate = rate;
                config.maxFrames = 512;
                const int32_t result = configuration ? e.call(ENGINE_SET_AUDIO_CONFIG, &config)
                                                     : e.call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, rate, 512);
                EXPECT_TRUE(result == 0 || (!configuration && result == standin::kErrFailed)) << result;
            }
        };
        std::thread first(ask, true);
        std::thread second(ask, false);
        first.join();
        second.join();
        // Both ended asking for 44100 Hz.
        std::vector<float> left, right;
        e.play(1.0, left, right, {noteOn(69, 0.8f)});
        const double f = frequency(left, size_t(e.rate) / 4, left.size(), e.rate);
        EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0) << "played " << f << " Hz";
    });
}

}  // namespace
