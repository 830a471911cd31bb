// The engine's registry of host callbacks on its own: a callback may withdraw a callback
// (itself included) from inside a delivery or a call without waiting for the delivery it
// is in, and is not called after; a withdrawal from another thread returns only once no
// delivery or call may still use what it withdrew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "HostCallbacks.h"

namespace {

using standin::HostCallbacks;
using standin::Notification;

// How the registrations are used: the audio thread's delivery, a main-thread delivery,
// or a call made at once.
enum class Use { AudioDelivery, MainDelivery, Call };

const char* nameOf(Use use)
{
    switch (use) {
    case Use::AudioDelivery: return "audio-thread delivery";
    case Use::MainDelivery: return "main-thread delivery";
    default: return "call";
    }
}

// Queues `notifications` and delivers them, or makes as many calls.
void use(HostCallbacks& host, Use how, int notifications)
{
    for (int n = 0; n < notifications; ++n) {
        if (how == Use::Call)
            host.call(ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, n, 0, 0.0f);
        else
            host.post(Notification{ostinel::HOST_PARAMETER_VALUE, n, 0.5f});
    }
    if (how != Use::Call)
        host.deliver([](int32_t) -> const ParameterInfo* { return nullptr; }, how == Use::AudioDelivery);
}

// Runs body on its own thread; false when it has not ended within the limit. The thread
// is then left behind, so what it uses must be shared with it.
bool endsWithin(std::chrono::seconds limit, std::function<void()> body)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

struct Scene;

// A registered host; when it has a target, it withdraws the target's registration the
// first time it is called.
struct Owner {
    Scene* scene = nullptr;
    Owner* target = nullptr;
    std::atomic<bool> withdrawn{false};  // its withdrawal has returned
    std::atomic<int> callsAfter{0};      // calls that began after that
};

struct Scene {
    HostCallbacks host;
    Owner first;
    Owner second;
    std::atomic<bool> found{false};
};

int32_t withdrawingCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* owner = static_cast<Owner*>(user);
    if (owner->withdrawn)
        ++owner->callsAfter;
    Owner* target = owner->target;
    if (target != nullptr && !target->withdrawn) {
        owner->scene->found = owner->scene->host.remove(&withdrawingCallback, target);
        target->withdrawn = true;
    }
    return 0;
}

TEST(HostCallbacks, ACallbackWithdrawsACallbackFromInsideAndItIsNotCalledAgain)
{
    for (Use how : {Use::AudioDelivery, Use::MainDelivery, Use::Call}) {
        for (bool itself : {true, false}) {
            SCOPED_TRACE(std::string(nameOf(how)) + (itself ? ", withdrawing itself" : ", withdrawing the next"));
            auto scene = std::make_shared<Scene>();
            scene->first.scene = scene.get();
            scene->second.scene = scene.get();
            scene->first.target = itself ? &scene->first : &scene->second;
            ASSERT_TRUE(scene->host.add(&withdrawingCallback, &scene->first, ostinel::kHostFlagsController));
            ASSERT_TRUE(scene->host.add(&withdrawingCallback, &scene->second, ostinel::kHostFlagsController));
            if (!endsWithin(std::chrono::seconds(10), [scene, how] {
                    use(scene->host, how, 3);
                    use(scene->host, how, 3);
                })) {
                ADD_FAILURE() << "the withdrawal waits for the delivery it is made in";
                continue;
            }
            EXPECT_TRUE(scene->found);
            EXPECT_EQ(scene->host.count(), 1u);
            const Owner& withdrawn = *scene->first.target;
            EXPECT_TRUE(withdrawn.withdrawn);
            EXPECT_EQ(withdrawn.callsAfter, 0);
        }
    }
}

// A host that takes its time; it notes a call still under way when its owner was let go.
struct SlowOwner {
    std::atomic<bool> inside{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> usedWhenGone{false};
};

int32_t slowCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* owner = static_cast<SlowOwner*>(user);
    owner->inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (owner->gone)
        owner->usedWhenGone = true;
    return 0;
}

TEST(HostCallbacks, AWithdrawalWaitsForEveryUseOnAnotherThread)
{
    for (Use how : {Use::AudioDelivery, Use::MainDelivery, Use::Call}) {
        SCOPED_TRACE(nameOf(how));
        HostCallbacks host;
        SlowOwner owner;
        ASSERT_TRUE(host.add(&slowCallback, &owner, ostinel::kHostFlagsController));
        std::thread user([&] { use(host, how, 1); });
        while (!owner.inside)
            std::this_thread::yield();
        EXPECT_TRUE(host.remove(&slowCallback, &owner));
        owner.gone = true;  // its owner may go now
        user.join();
        EXPECT_FALSE(owner.usedWhenGone);
    }
}

}  // namespace
