// Periodic timers for views. On Linux the timer needs the host's run loop; a module that
// knows one injects a create function, otherwise Timer::create answers null.
#pragma once

#include "base/source/fobject.h"

namespace Steinberg {

class Timer;

class ITimerCallback
{
public:
    virtual ~ITimerCallback() = default;
    virtual void onTimer(Timer* timer) = 0;
};

class Timer : public FObject
{
public:
    // A running timer calling back every intervalMilliseconds, or null when none can be made.
    static Timer* create(ITimerCallback* callback, uint32 intervalMilliseconds);
    virtual void stop() = 0;
};

using CreateTimerFunction = Timer* (*)(ITimerCallback* callback, uint32 intervalMilliseconds);
void InjectCreateTimerFunction(CreateTimerFunction function);

}  // namespace Steinberg
