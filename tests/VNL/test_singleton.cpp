/*
 * Tests the Singleton base in three situations. Two threads that reach the accessor during a slow
 * construction must share one instance. deleteInstance destroys the instance so the next access
 * builds a new one, while resetInstance only forgets it. A call to the accessor from inside the
 * constructor returns null instead of recursing.
 */
#include "VNL/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};
std::atomic<int> g_waiting{0};

// Slow to construct, so a second thread reaches the accessor while the first creates.
class Slow : public Singleton<Slow> {
public:
    Slow() {
        ++g_constructed;
        // Each thread bumps g_waiting before it calls getInstance, so waiting for 2 here makes
        // sure the second thread is already in the accessor while construction runs; the sleep
        // widens that window.
        while (g_waiting.load() < 2) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Slow() { ++g_destroyed; }
};

class Reentrant : public Singleton<Reentrant> {
public:
    Reentrant() : seenDuringCreation(Singleton<Reentrant>::getInstance()) {}
    Reentrant* seenDuringCreation;
};

}  // namespace

TEST(SingletonTest, TwoThreadsReachingTheAccessorFirstShareOneInstance) {
    Slow* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&seen, i] {
            ++g_waiting;
            seen[i] = Slow::getInstance();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_constructed.load(), 1);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(Slow::exists());

    Slow::deleteInstance();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_FALSE(Slow::exists());
    Slow* again = Slow::getInstance();  // the next access creates anew
    EXPECT_EQ(g_constructed.load(), 2);

    Slow::resetInstance();  // forgets without deleting
    EXPECT_FALSE(Slow::exists());
    EXPECT_EQ(g_destroyed.load(), 1);
    // resetInstance left this object alive and no longer tracked, so the test deletes it itself.
    delete again;
}

TEST(SingletonTest, AccessFromTheConstructorSeesCreationUnderWay) {
    Reentrant* instance = Reentrant::getInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->seenDuringCreation, nullptr);
    EXPECT_EQ(Reentrant::getInstance(), instance);
    Reentrant::deleteInstance();
}
