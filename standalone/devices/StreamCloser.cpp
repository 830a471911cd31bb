// Stream closes on threads of their own. A close that does not return in time is detached
// and kept in a list, and its record is dropped once it has returned; PortAudio is not
// terminated while one still waits inside it.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sadevices/AudioBackend.h"

namespace varnel {
namespace AudioHost {

namespace {

struct PendingClose {
    Backend* backend = nullptr;
    PaStream* stream = nullptr;
    PaError error = paNoError;
    std::atomic<bool> done{false};
    pthread_t thread{};
};

// Closes left running; touched by the command thread only. Never destroyed: a close still
// running when the process exits writes into its record.
std::vector<std::unique_ptr<PendingClose>>& stuckCloses()
{
    static auto* const stuck = new std::vector<std::unique_ptr<PendingClose>>();
    return *stuck;
}

void* closeEntry(void* argument)
{
    auto* close = static_cast<PendingClose*>(argument);
    close->error = close->backend->closeStream(close->stream);
    close->done.store(true, std::memory_order_release);
    return nullptr;
}

bool waitUntilDone(const PendingClose& close, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!close.done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

bool closeStreamWithin(PaStream* stream, uint32_t timeoutMs, PaError& error)
{
    auto close = std::make_unique<PendingClose>();
    close->backend = &backend();
    close->stream = stream;
    if (pthread_create(&close->thread, nullptr, &closeEntry, close.get()) != 0) {
        error = paInsufficientMemory;
        return false;
    }
    if (!waitUntilDone(*close, timeoutMs)) {
        // Nobody waits for it any more: its thread cleans up after itself.
        pthread_detach(close->thread);
        stuckCloses().push_back(std::move(close));
        return false;
    }
    pthread_join(close->thread, nullptr);
    error = close->error;
    return true;
}

bool closesLeftRunning()
{
    std::vector<std::unique_ptr<PendingClose>>& stuck = stuckCloses();
    // A close that is done no longer touches its record.
    stuck.erase(std::remove_if(stuck.begin(), stuck.end(),
                               [](const auto& close) { return close->done.load(std::memory_order_acquire); }),
                stuck.end());
    return !stuck.empty();
}

}  // namespace AudioHost
}  // namespace varnel
