// Turns an irregular stream of timer calls (a GUI main-loop timer that fires late, early
// or in bursts) into a steady rate of due ticks. The owner calls tick() whenever its own
// timer fires and does its periodic work only when tick() returns true.
//
// A call credits the wall-clock time since the previous call, but never more than one
// period, so a stall gives one due tick rather than a burst; the remainder above a period
// is dropped when a tick falls due. Called every 10 ms at 60 Hz it is due every second
// call (50 Hz). One object belongs to the one thread that calls it.
#pragma once

namespace varnel {

class TimerRectifier {
public:
    explicit TimerRectifier(double rateHz);
    virtual ~TimerRectifier() = default;

    // True when a period is due; calls the two-argument form (which a subclass may override).
    virtual bool tick();
    // due receives the accumulated time including this call's credit, in seconds.
    virtual bool tick(double& due);

    // A rate of 0 or below keeps the old period.
    void setRate(double rateHz);
    double getRate() const { return 1.0 / period; }
    // Starts counting afresh from now.
    void reset();

protected:
    // The pacing step for a clock reading (seconds).
    bool advance(double time, double& due);

    double period;            // seconds
    double last;              // clock reading of the previous tick
    double accumulated = 0.0; // time collected towards the next due tick
    double lastStep = 0.0;    // credit of the previous tick, after clamping
    double now = 0.0;         // clock reading of the latest tick
};

}  // namespace varnel
