/*
 * Timer::create forwards to a create function held atomically, which may be injected at any time.
 * With none set, or with a null callback, it returns null.
 */
#include "timer.h"

#include <atomic>

namespace Steinberg {

namespace {
std::atomic<CreateTimerFunction> gCreateTimer{nullptr};
}

Timer* Timer::create(ITimerCallback* callback, uint32 intervalMilliseconds)
{
    const CreateTimerFunction function = gCreateTimer.load();
    if (!function || !callback)
        return nullptr;
    return function(callback, intervalMilliseconds);
}

void InjectCreateTimerFunction(CreateTimerFunction function)
{
    gCreateTimer.store(function);
}

}  // namespace Steinberg
