/*
 * Turns the values of modulators into one parameter value and hands it to a
 * ParameterActionListener. Each action holds a clamped base value, a list of routes (a source
 * modulator with an optional control modulator) and a combine mode. Any change to these, and any
 * apply callback from a followed modulator, recomputes the value through apply, which sums,
 * accumulates, replaces or scales the route values and then calls send. The action subscribes to
 * each route's source and control, and release drops a subscription once no remaining route reads
 * that modulator.
 */
#include "framework/ParameterAction.h"

#include <algorithm>
#include <cmath>

namespace VSQ {

namespace {
constexpr uint8_t kFlagInverted = 0x08; // descriptor flag byte bit 3

// Square roots of the shapes never see a negative input (a source below zero
// would otherwise turn into NaN).
float safeSqrt(float x) { return std::sqrt(std::max(x, 0.0f)); }
} // namespace

float shapeUnipolar(int32_t code, float x) {
    switch (code) {
    case kShapeLinearInv: return 1.0f - x;
    case kShapeSquared: return x * x;
    case kShapeSquaredInv: return 1.0f - x * x;
    case kShapeCube: return x * x * x;
    case kShapeCubeInv: return 1.0f - x * x * x;
    case kShapeSqrt: return safeSqrt(x);
    case kShapeSqrtInv: return 1.0f - safeSqrt(x);
    case kShapeSwitch: return x >= 0.5f ? 1.0f : 0.0f;
    case kShapeSwitchInv: return x >= 0.5f ? 0.0f : 1.0f;
    default: return x;
    }
}

float shapeBipolar(int32_t code, float b) {
    // The bipolar value is mapped onto 0..1, shaped and mapped back; with kShapeSquared, b = 0
    // gives x = 0.5, then 0.25, then -0.5. The switch shapes return -1 or 1 directly instead of
    // going through 0 and 1.
    float x = 0.5f * b + 0.5f;
    if (code == kShapeSwitch)
        return x >= 0.5f ? 1.0f : -1.0f;
    if (code == kShapeSwitchInv)
        return x >= 0.5f ? -1.0f : 1.0f;
    return 2.0f * (shapeUnipolar(code, x) - 0.5f);
}

ParameterAction::~ParameterAction() { unsubscribeAll(); }

void ParameterAction::unsubscribeAll() {
    for (const ModRoute& r : routes) {
        if (r.source)
            r.source->removeListener(this);
        if (r.control)
            r.control->removeListener(this);
    }
}

float ParameterAction::clamp(float v) const {
    // A NaN falls back to the base value; without a descriptor there are no limits to apply.
    if (std::isnan(v))
        return baseValue;
    if (!descriptor)
        return v;
    if (v < descriptor->min)
        return descriptor->min;
    if (v > descriptor->max)
        return descriptor->max;
    return v;
}

void ParameterAction::init(uint64_t i, uint16_t id, const ParameterInfo* d, ParameterActionListener* l) {
    index = i;
    parameterId = id;
    descriptor = d;
    listener = l;
    // descriptor is stored before clamping because clamp reads its limits.
    baseValue = d ? clamp(d->defaultValue) : 0.0f;
    apply(nullptr, false);
}

void ParameterAction::setValue(float v) {
    baseValue = clamp(v);
    apply(nullptr, false);
}

void ParameterAction::resetValue(float v) {
    baseValue = clamp(v);
    if (descriptor && (descriptor->options & kFlagInverted))
        baseValue = descriptor->max - baseValue;
    apply(nullptr, true);
}

bool ParameterAction::setCombineMode(uint8_t mode) {
    // The mode must share a bit with the descriptor's combineModes mask; otherwise nothing
    // changes.
    if (!descriptor || (mode & descriptor->combineModes) == 0)
        return false;
    combineMode = mode;
    apply(nullptr, false);
    return true;
}

bool ParameterAction::follows(const Modulator* m) const {
    return std::any_of(routes.begin(), routes.end(),
                       [m](const ModRoute& r) { return r.source == m || r.control == m; });
}

// A modulator stays subscribed while any remaining route still reads it (as source or as
// control); one no route reads any more must forget this action, or its destructor would
// call back into an action that may be gone by then.
void ParameterAction::release(Modulator* m) {
    if (m && !follows(m))
        m->removeListener(this);
}

void ParameterAction::addRoute(const ModRoute& route) {
    if (route.source)
        route.source->addListener(this);
    if (route.control)
        route.control->addListener(this);
    // A route with the same source replaces the existing one, so each source appears at most once.
    // The old control is released only after the overwrite, so follows() sees the new route set
    // and a control the new route still uses stays subscribed.
    auto it = std::find_if(routes.begin(), routes.end(),
                           [&](const ModRoute& r) { return r.source == route.source; });
    if (it != routes.end()) {
        Modulator* oldControl = it->control;
        *it = route;
        release(oldControl);
    } else {
        routes.push_back(route);
    }
    apply(nullptr, false);
}

void ParameterAction::removeRoute(Modulator* source) {
    auto it = std::find_if(routes.begin(), routes.end(),
                           [&](const ModRoute& r) { return r.source == source; });
    if (it != routes.end()) {
        Modulator* control = it->control;
        routes.erase(it);
        // Both modulators are released after the erase, so follows() no longer counts this route.
        release(source);
        release(control);
    }
    apply(nullptr, false);
}

void ParameterAction::clearRoutes() {
    accumulator = 0.0f;
    combineMode = kCombineOffset;
    unsubscribeAll();
    routes.clear();
    apply(nullptr, false);
}

void ParameterAction::modulatorDestroyed(Modulator* gone) {
    // No removeListener call is needed here because the dying modulator has already emptied its
    // list. Routes that used it only as their control stay, and then read a control value of 1.
    routes.erase(std::remove_if(routes.begin(), routes.end(),
                                [gone](const ModRoute& r) { return r.source == gone; }),
                 routes.end());
    for (ModRoute& r : routes)
        if (r.control == gone)
            r.control = nullptr;
}

float ParameterAction::controlValue(const ModRoute& route) {
    Modulator* c = route.control;
    if (!c)
        return 1.0f;
    float v = c->getValue();
    switch (c->getRangeKind()) {
    case kRangeBipolar:
        return shapeBipolar(route.controlFunction, v);
    case kRangeRanged: {
        float lo = c->getRangeMin();
        float width = c->getRangeMax() - lo;
        float x = v - lo;
        // A zero-width range leaves the value unnormalised. For a range of -127..127, v = 0 gives
        // x = 127/254 = 0.5.
        if (width != 0.0f)
            x /= width;
        return shapeUnipolar(route.controlFunction, x);
    }
    case kRangeUnipolar:
        return shapeUnipolar(route.controlFunction, v);
    default:
        return 1.0f;
    }
}

float ParameterAction::routeValue(const ModRoute& route, float paramMax) const {
    Modulator* src = route.source;
    float s = src->getValue();
    switch (src->getRangeKind()) {
    case kRangeBipolar:
        return paramMax * (shapeBipolar(route.sourceFunction, s) + route.offset) * route.amount *
               controlValue(route);
    case kRangeRanged: {
        // A ranged source is used as it is, not shaped. With rescale, s = 64, amount 1, control 1,
        // paramMax 1 and width 254 give about 0.252.
        float r = s * route.amount * controlValue(route);
        if (route.rescale) {
            float width = src->getRangeMax() - src->getRangeMin();
            if (width != 0.0f)
                r = r * paramMax / width;
        }
        return r;
    }
    case kRangeUnipolar:
        // A value past sourceMax or sourceMin returns that bound itself, without shape, offset,
        // amount or paramMax.
        if (s > route.sourceMax)
            return route.sourceMax;
        if (s < route.sourceMin)
            return route.sourceMin;
        return paramMax * (shapeUnipolar(route.sourceFunction, s) + route.offset) * route.amount *
               controlValue(route);
    default:
        return s;
    }
}

float ParameterAction::scaleFactor(const ModRoute& route) {
    Modulator* src = route.source;
    float s = src->getValue();
    if (src->getRangeKind() != kRangeRanged) {
        // Only a bound that is actually crossed replaces the value (NaN crosses none).
        if (s > route.sourceMax)
            return route.sourceMax;
        if (s < route.sourceMin)
            return route.sourceMin;
    }
    return (s + route.offset) * route.amount;
}

void ParameterAction::send(float v, bool modulated) {
    if (listener)
        listener->parameterModulated(v, index, parameterId, modulated);
}

namespace {
// A route contributes only when its source exists and is active.
bool counts(const ModRoute& r) { return r.source && r.source->active; }
} // namespace

void ParameterAction::apply(Modulator* changed, bool reset) {
    if (!descriptor)
        return;
    const float paramMax = descriptor->max;
    switch (combineMode) {
    case kCombineOffset:
    case kCombineAccum: {
        float sum = 0.0f;
        bool any = false;
        for (const ModRoute& r : routes) {
            if (!counts(r))
                continue;
            sum += routeValue(r, paramMax);
            any = true;
        }
        if (combineMode == kCombineOffset) {
            send(clamp(baseValue + sum), any);
        } else {
            // The accumulator keeps growing across calls: base 0.2 with a route sum of 0.1 sends
            // 0.3, then 0.4 on the next apply, until a reset starts again from 0. It is stored
            // unclamped.
            float a = (reset ? 0.0f : accumulator) + sum;
            send(clamp(baseValue + a), any);
            accumulator = a;
        }
        return;
    }
    case kCombineReplace: {
        if (reset) {
            send(baseValue, true);
            return;
        }
        for (const ModRoute& r : routes) {
            // When a modulator moved, only its own route is used, whether or not it is active;
            // otherwise the first active route is used. With no such route, the base value goes
            // out marked unmodulated.
            bool qualifies = changed ? r.source == changed : counts(r);
            if (qualifies) {
                send(clamp(routeValue(r, paramMax)), true);
                return;
            }
        }
        send(baseValue, false);
        return;
    }
    case kCombineScale: {
        float v = baseValue;
        bool any = false;
        for (const ModRoute& r : routes) {
            if (!counts(r))
                continue;
            any = true;
            float f = scaleFactor(r);
            // The factor of a ranged source is normalised by the parameter maximum.
            if (r.source->getRangeKind() == kRangeRanged && paramMax != 0.0f)
                f /= paramMax;
            if (!r.control || r.control->getRangeKind() == kRangeRanged) {
                v *= f;
            } else {
                float c = r.control->getValue();
                // A unipolar or bipolar control blends between no change and the full factor: c =
                // 0.5 with f = 0.2 gives 0.6.
                v *= (1.0f - c) + c * f;
            }
        }
        send(clamp(v), any);
        return;
    }
    default:
        return; // a mode that combines nothing sends nothing
    }
}

void ParameterAction::triggered(Modulator* source, uint8_t on, uint8_t flag) {
    (void)source;
    // The source is not passed on; the listener learns only which parameter was triggered.
    if (listener)
        listener->actionTriggered(index, parameterId, on, flag);
}

void ParameterActionVector::resize(size_t count) {
    // Shrinking destroys the last actions, and each destructor unsubscribes from its modulators;
    // growing appends default-constructed actions.
    while (actions.size() > count)
        actions.pop_back();
    actions.reserve(count);
    while (actions.size() < count)
        actions.push_back(std::make_unique<ParameterAction>());
}

void clearActionRoutes(ParameterActionVector& actions) {
    for (ParameterAction& a : actions)
        a.clearRoutes();
}

void clearActionTableRoutes(std::vector<ParameterActionVector>& table) {
    for (ParameterActionVector& v : table)
        clearActionRoutes(v);
}

} // namespace VSQ
