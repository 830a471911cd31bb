// Stream closes on threads of their own. A close that does not return in time is kept in
// a list and reaped once it has returned; PortAudio is not terminated while one still
// waits inside it.
#include <pthread.h>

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

// Closes left running; touched by the command thread only.
std::vector<std::unique_ptr<PendingClose>> s_stuck;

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
        s_stuck.push_back(std::move(close));
        return false;
    }
    pthread_join(close->thread, nullptr);
    error = close->error;
    return true;
}

bool closesLeftRunning()
{
    for (auto it = s_stuck.begin(); it != s_stuck.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            pthread_join((*it)->thread, nullptr);
            it = s_stuck.erase(it);
        } else {
            ++it;
        }
    }
    return !s_stuck.empty();
}

}  // namespace AudioHost
}  // namespace varnel
