/*
 * Implements the modulator side of the listener protocol: set and trigger push a value to every
 * follower in two passes, and the destructor tells followers to drop their pointers.
 */
#include "framework/Modulator.h"

#include <algorithm>

#include "VNL/PlatformTools.h"

namespace VSQ {

Modulator::~Modulator() {
    // Followers must not keep a pointer to a destroyed source.
    std::vector<ModListener*> followers;
    // The list is emptied before the callbacks, so a follower that calls removeListener from
    // modulatorDestroyed finds nothing and cannot disturb this loop.
    followers.swap(listeners);
    for (ModListener* l : followers)
        l->modulatorDestroyed(this);
}

void Modulator::set(float v) {
    value = v;
    trigger();
}

void Modulator::trigger() {
    setActive(true);
    notifyTriggered(1, 0);
    notifyApply(false);
}

void Modulator::notifyTriggered(uint8_t on, uint8_t flag) {
    // Index loops: a listener may unsubscribe while it is told.
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->triggered(this, on, flag);
}

void Modulator::notifyApply(bool reset) {
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->apply(this, reset);
}

bool Modulator::hasListener(const ModListener* l) const {
    return std::find(listeners.begin(), listeners.end(), l) != listeners.end();
}

void Modulator::addListener(ModListener* l) {
    // A repeated subscription is ignored, so each listener is told once per notification.
    if (!hasListener(l))
        listeners.push_back(l);
}

void Modulator::removeListener(ModListener* l) {
    auto it = std::find(listeners.begin(), listeners.end(), l);
    if (it != listeners.end())
        listeners.erase(it);
}

void RandomModulator::randomize() {
    value = float(randomUnit());
    trigger();
}

} // namespace VSQ
