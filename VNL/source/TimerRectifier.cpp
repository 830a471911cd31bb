/*
 * Converts irregular `tick` calls into events at a fixed rate by accumulating elapsed time and
 * firing once a full period has built up.
 */
#include "VNL/TimerRectifier.h"

#include "VNL/System.h"

namespace varnel {

namespace {

double currentSeconds() {
    double seconds = 0.0;
    return getTimeSeconds(seconds);
}

}  // namespace

TimerRectifier::TimerRectifier(double rateHz) : period(1.0 / rateHz), last(currentSeconds()) {}

bool TimerRectifier::tick() {
    double due = 0.0;
    return tick(due);
}

bool TimerRectifier::tick(double& due) {
    return advance(currentSeconds(), due);
}

// Example at 100 Hz (period 0.01): accumulated 0.006 plus a step of 0.005 gives due 0.011, so it
// returns true and the accumulator restarts from 0, dropping the 0.001 excess.
bool TimerRectifier::advance(double time, double& due) {
    now = time < last ? last : time;  // a clock stepping back credits nothing
    double step = now - last;
    last = now;
    // Capping the step means even a long stall produces at most one tick.
    if (step > period) {
        step = period;
    }
    lastStep = step;
    due = accumulated + step;
    if (due >= period) {
        accumulated = 0.0;
        return true;
    }
    accumulated = due;
    return false;
}

void TimerRectifier::setRate(double rateHz) {
    if (rateHz > 0.0) {
        period = 1.0 / rateHz;
    }
}

void TimerRectifier::reset() {
    last = currentSeconds();
    accumulated = 0.0;
}

}  // namespace varnel
