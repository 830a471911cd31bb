// Time-ordered queue of quantum timers on a clock counted in output frames. The
// render loop asks `advance` how far it may render before the next timer is due,
// renders exactly that stretch, and the next `advance` fires the timer; timer
// work therefore lands on an exact frame, whatever the host's block size.
#pragma once

#include <cstdint>
#include <vector>

#include "quantum/QuantumTimer.h"

namespace varnel {

struct QuantumEntry {
    uint64_t due;        // absolute frame on the manager's clock
    QuantumTimer* timer; // not owned
    uint64_t id;         // chosen by whoever added the timer
};

// All due-time comparisons are unsigned. Runs on the rendering thread only.
class QuantumManager {
public:
    QuantumManager();
    virtual ~QuantumManager();

    QuantumManager(const QuantumManager&) = delete;
    QuantumManager& operator=(const QuantumManager&) = delete;

    // Ticks the timer once at once and queues it at now + its delay, after every
    // entry due at the same frame. Returns 1.
    int addTimer(QuantumTimer* timer, uint64_t id);

    // Removes the first entry of the timer; returns the frames it still had to
    // wait, or 0 when it was not queued.
    uint64_t removeTimer(QuantumTimer* timer);

    // Makes every entry with that id (or of that timer) due at now + delay.
    void rescheduleById(uint64_t id, uint64_t delay);
    void rescheduleTimer(QuantumTimer* timer, uint64_t delay);

    // The quantum step: fires the timer that the previous call stopped at, then
    // returns how many frames (at most maxFrames) may be rendered before the next
    // timer is due, and moves the clock on by that many.
    uint64_t advance(uint64_t maxFrames);

    // Moves the clock's origin to now.
    void rebase();

    double getRate() const { return rate; }
    void setRate(double framesPerSecond) { rate = framesPerSecond; }
    uint64_t getNow() const { return now; }
    bool isDueNow() const { return dueNow; }
    const std::vector<QuantumEntry>& getQueue() const { return queue; }

protected:
    std::vector<QuantumEntry> queue; // ascending by due
    double rate = 1.0;               // handed unchanged to every tick
    uint64_t now = 0;                // frames
    bool dueNow = false;             // the last advance stopped at the first entry's due time

private:
    void insertEntry(const QuantumEntry& entry);
    void sortQueue();
    template <typename Match>
    void rescheduleWhere(Match match, uint64_t delay);
};

} // namespace varnel
