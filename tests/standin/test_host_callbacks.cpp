// The engine's registry of host callbacks on its own: a callback may withdraw a callback
// (itself included) from inside a delivery or a call without waiting for the delivery it
// is in, and is not called after; a withdrawal from another thread returns only once no
// delivery or call may still use what it withdrew; withdrawals made at once from inside
// uses on several threads all return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../support/ForkedWithin.h"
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

// A host that withdraws the slow one from inside a call on the thread it acts on.
struct SlowWithdrawer {
    HostCallbacks* host = nullptr;
    SlowOwner* target = nullptr;
    std::thread::id thread;
    bool found = false;
};

int32_t withdrawingSlow(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* withdrawer = static_cast<SlowWithdrawer*>(user);
    if (withdrawer->thread == std::this_thread::get_id() && withdrawer->target != nullptr) {
        withdrawer->found = withdrawer->host->remove(&slowCallback, withdrawer->target);
        withdrawer->target->gone = true;
        withdrawer->target = nullptr;
    }
    return 0;
}

TEST(HostCallbacks, AWithdrawalWaitsForEveryUseOnAnotherThread)
{
    for (Use how : {Use::AudioDelivery, Use::MainDelivery, Use::Call}) {
        for (bool fromInside : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(how)) + (fromInside ? ", withdrawn from inside a call" : ""));
            HostCallbacks host;
            SlowOwner owner;
            SlowWithdrawer withdrawer{&host, &owner, std::this_thread::get_id()};
            if (fromInside) {
                ASSERT_TRUE(host.add(&withdrawingSlow, &withdrawer, ostinel::kHostFlagsController));
            }
            ASSERT_TRUE(host.add(&slowCallback, &owner, ostinel::kHostFlagsController));
            std::thread user([&] { use(host, how, 1); });
            while (!owner.inside)
                std::this_thread::yield();
            if (fromInside) {
                host.call(ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
                EXPECT_TRUE(withdrawer.found);
            } else {
                EXPECT_TRUE(host.remove(&slowCallback, &owner));
                owner.gone = true;  // its owner may go now
            }
            user.join();
            EXPECT_FALSE(owner.usedWhenGone);
        }
    }
}

// A host of the scenes below: on the thread it acts on, the first time it is called there,
// it waits until every other actor is inside its own callback, then withdraws its target.
struct Actor {
    HostCallbacks* host = nullptr;
    std::atomic<int>* inside = nullptr;  // actors inside their callback
    int actors = 0;
    std::thread::id thread;
    Actor* target = nullptr;
    std::atomic<bool> acted{false};
    std::atomic<bool> found{false};
    std::atomic<bool> withdrawn{false};  // its withdrawal has returned
    std::atomic<int> callsAfter{0};
};

int32_t actorCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* actor = static_cast<Actor*>(user);
    if (actor->withdrawn)
        ++actor->callsAfter;
    if (actor->thread != std::this_thread::get_id() || actor->target == nullptr || actor->acted.exchange(true))
        return 0;
    ++*actor->inside;
    while (*actor->inside < actor->actors)
        std::this_thread::yield();
    actor->found = actor->host->remove(&actorCallback, actor->target);
    actor->target->withdrawn = true;
    return 0;
}

// Withdrawals made at once from inside uses on different threads, the first on the main
// thread's call (as a state load's PARAMETERS_CHANGED), the second on the audio thread's
// delivery (as a block's PARAMETER_VALUE), a third on another call: each returns, and no
// withdrawn callback is called again.
TEST(HostCallbacks, WithdrawalsMadeAtOnceFromInsideUsesOnSeveralThreadsAllReturn)
{
    struct Case {
        const char* name;
        std::vector<int> targets;  // per actor, the callback it withdraws (past the actors: bystanders)
        int callbacks;
    };
    const Case cases[] = {
        {"each withdraws the other", {1, 0}, 2},
        {"each withdraws a bystander", {2, 3}, 4},
        {"three in a ring", {1, 2, 0}, 3},
        {"two withdraw the same", {2, 2}, 3},
    };
    const Use uses[] = {Use::Call, Use::AudioDelivery, Use::Call};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = forkedWithin(5, [&c, &uses] {
            HostCallbacks host;
            std::atomic<int> inside{0};
            const int actors = int(c.targets.size());
            std::vector<Actor> owners(size_t(c.callbacks));
            for (int i = 0; i < c.callbacks; ++i) {
                Actor& a = owners[size_t(i)];
                a.host = &host;
                a.inside = &inside;
                a.actors = actors;
                if (i < actors)
                    a.target = &owners[size_t(c.targets[size_t(i)])];
                if (!host.add(&actorCallback, &a, ostinel::kHostFlagsController))
                    return 10;
            }
            std::atomic<int> started{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < actors; ++i) {
                threads.emplace_back([&, i] {
                    owners[size_t(i)].thread = std::this_thread::get_id();
                    ++started;
                    while (started < actors)
                        std::this_thread::yield();
                    use(host, uses[i], 1);
                });
            }
            for (std::thread& t : threads)
                t.join();
            // Every actor uses the registrations once more: what was withdrawn stays out.
            threads.clear();
            for (int i = 0; i < actors; ++i)
                threads.emplace_back([&, i] { use(host, uses[i], 2); });
            for (std::thread& t : threads)
                t.join();
            size_t withdrawn = 0;
            for (const Actor& a : owners) {
                if (a.target != nullptr && !a.acted)
                    return 11;
                if (a.callsAfter != 0)
                    return 12;
                withdrawn += a.withdrawn;
            }
            int found = 0;
            for (int i = 0; i < actors; ++i)
                found += owners[size_t(i)].found;
            if (found != int(withdrawn))  // a callback withdrawn twice is found once
                return 13;
            return host.count() == size_t(c.callbacks) - withdrawn ? 0 : 14;
        });
        EXPECT_EQ(status, 0) << (status == -1 ? "the withdrawals wait for each other" : "");
    }
}

// A scene where, in every notification of the audio thread's delivery, the first callback
// withdraws the second and the third registers it again, while the main thread keeps
// registering a fourth.
struct Churn {
    HostCallbacks host;
    std::atomic<bool> withdrawn{false};  // the second's withdrawal has returned
    std::atomic<int> callsAfter{0};
    std::atomic<int> notFound{0};
};

int32_t churnWithdrawn(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* churn = static_cast<Churn*>(user);
    if (churn->withdrawn)
        ++churn->callsAfter;
    return 0;
}

int32_t churnWithdraws(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* churn = static_cast<Churn*>(user);
    if (!churn->withdrawn) {
        if (!churn->host.remove(&churnWithdrawn, churn))
            ++churn->notFound;
        churn->withdrawn = true;
    }
    return 0;
}

int32_t churnRegisters(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* churn = static_cast<Churn*>(user);
    if (churn->withdrawn) {
        churn->withdrawn = false;
        churn->host.add(&churnWithdrawn, churn, ostinel::kHostFlagsController);
    }
    return 0;
}

int32_t ignoring(int32_t, void*, void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

TEST(HostCallbacks, AWithdrawalFromInsideTheAudioDeliveryHoldsWhileTheMainThreadRegisters)
{
    const int status = forkedWithin(10, [] {
        Churn churn;
        HostCallbacks& host = churn.host;
        if (!host.add(&churnWithdraws, &churn, ostinel::kHostFlagsController) ||
            !host.add(&churnWithdrawn, &churn, ostinel::kHostFlagsController) ||
            !host.add(&churnRegisters, &churn, ostinel::kHostFlagsController) ||
            !host.add(&ignoring, nullptr, ostinel::kHostFlagsController))
            return 10;
        std::atomic<bool> stop{false};
        std::thread registering([&] {
            while (!stop)
                host.add(&ignoring, nullptr, ostinel::kHostFlagsController);
        });
        for (int block = 0; block < 100 && churn.callsAfter == 0; ++block)
            use(host, Use::AudioDelivery, 500);
        stop = true;
        registering.join();
        if (churn.notFound != 0)
            return 11;
        return churn.callsAfter == 0 ? 0 : 12;
    });
    EXPECT_EQ(status, 0) << (status == 12 ? "a withdrawn callback was called again" : "");
}

}  // namespace
