/*
 * Tests DeviceManager's offline play, stop and position handling for one Instance. SetUp
 * initializes the instance offline, builds its graph and registers it with the manager. TearDown
 * undoes this in reverse: it clears offline mode, removes the context and deletes both singletons.
 * The tests check that play needs the offline thread, that the position moves in whole 512-frame
 * blocks even while the graph lock is held, and that stopping freezes the position and zeroes the
 * CPU load.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "sadevices/DeviceManager.h"
#include "saengine/Context.h"
#include "saengine/GraphManager.h"

using namespace varnel;

namespace {

class OfflineDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance.init();
        instance.setOffline(true);
        GraphManager::getInstance()->build(&instance, instance.getDSPInfo());
        devices = DeviceManager::getInstance();
        devices->addContext(&instance);
    }
    void TearDown() override
    {
        devices->setOffline(&instance, false);
        devices->removeContext(&instance);
        DeviceManager::deleteInstance();
        GraphManager::deleteInstance();
    }
    uint64_t position() { return devices->getPosition(&instance); }
    // Polls every 1 ms for at most 2000 tries, about two seconds, and returns as soon as the
    // position moves; it never fails a test itself.
    void waitForProgress()
    {
        const uint64_t start = position();
        for (int i = 0; i < 2000 && position() == start; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Instance instance;
    DeviceManager* devices = nullptr;
};

}  // namespace

TEST_F(OfflineDevices, PlayNeedsTheOfflineThreadAndStopEndsIt)
{
    CapturedLog log;
    // Only the Instance was set offline, not the manager, so no render thread exists yet and play
    // is refused.
    EXPECT_FALSE(devices->playStopRequest(&instance, true));  // offline, but no thread yet
    EXPECT_FALSE(devices->isPlaying(&instance, true));
    EXPECT_FALSE(devices->playStopRequest(&instance, false));
    EXPECT_TRUE(log.contains("no stop when not playing"));
    EXPECT_TRUE(log.contains("###### PSR LOCK RELEASED ###### sc:0"));
}

TEST_F(OfflineDevices, RendersWholeBlocksAndKeepsCountingWhileTheGraphIsBusy)
{
    devices->setOffline(&instance, true);
    devices->setOffline(&instance, true);  // the first thread is retired, a new one replaces it
    ASSERT_TRUE(devices->playStopRequest(&instance, true));
    // A second play request while already playing is refused.
    EXPECT_FALSE(devices->playStopRequest(&instance, true));
    waitForProgress();
    // A command holding the graph lock: blocks are skipped, the position still advances.
    ASSERT_TRUE(GraphManager::getInstance()->getGraphLock().lock());
    // The lock is held by the test, so the render thread must skip its blocks while the following
    // checks still see the count rise.
    waitForProgress();
    const uint64_t whileLocked = position();
    waitForProgress();
    EXPECT_GT(position(), whileLocked);
    GraphManager::getInstance()->getGraphLock().unlock();
    devices->setCpuLoad(&instance, 0.5f);
    ASSERT_TRUE(devices->playStopRequest(&instance, false));
    EXPECT_EQ(devices->getCpuLoad(&instance), 0.0f);
    EXPECT_FALSE(devices->isPlaying(&instance, true));
    const uint64_t stopped = position();
    // Stopping lands on a block boundary: the position is a multiple of the 512-frame block.
    EXPECT_EQ(stopped % 512, 0u);
    // This sleep gives a still-running thread time to advance, so an unchanged position shows
    // rendering really ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(position(), stopped);
    devices->resetPosition(&instance);
    EXPECT_EQ(position(), 0u);
}
