// The audio device's callback as PortAudio's callback thread runs it, on a scripted
// stream that calls back only when asked: no block allocates, the first one included (its
// log line is queued, not written), no later block waits on a lock, and the first block's
// line still reaches the log.
#include <atomic>
#include <thread>

#include "EngineFixture.h"
#include "FakePortAudio.h"
#include "RealtimeProbe.h"

using namespace varnel;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

class AudioCallback : public EngineFixture {
protected:
    FakePortAudio audio;
};

}  // namespace

TEST_F(AudioCallback, BlocksAllocateNothingAndTheFirstBlocksLineIsQueued)
{
    audio.callbacks = FakePortAudio::Callbacks::Manual;
    audio.add(FakePortAudio::Device{"Interface", paALSA, 0, 2, false, false, {kRate}});
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, kBlock), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 0), VE_RESULT_OK);

    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    // The start waits for the first block, which this thread runs as the callback thread.
    std::atomic<int32_t> started{-1};
    std::thread starter([&] { started = command(VE_ENGINE_AUDIO_START); });
    while (audio.startedStreams.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const nuva_test::RealtimeCounts first = nuva_test::countsDuring([&] { audio.runBlock(outputs); });
    starter.join();
    ASSERT_EQ(started.load(), VE_RESULT_OK);
    const nuva_test::RealtimeCounts later = nuva_test::countsDuring([&] {
        for (int block = 0; block < 50; ++block)
            audio.runBlock(outputs);
    });

    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(later.allocations, 0u);
    EXPECT_EQ(later.locks, 0u);
    // The start's next line wrote it out.
    EXPECT_NE(logText().find("Interface in its first callback"), std::string::npos);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
}
