/*
 * Keeps timer entries sorted by due frame and moves a frame clock on in steps that stop exactly on
 * due frames. Firing takes two advance calls: the first stops the clock on the front entry's due
 * frame and sets dueNow, and the next removes that entry, ticks it and queues it again. addTimer
 * and removeTimer clear dueNow; rescheduling leaves it as it is.
 */
#include "quantum/QuantumManager.h"

#include <algorithm>

namespace varnel {

QuantumManager::QuantumManager() { queue.reserve(32); }

QuantumManager::~QuantumManager() = default;

void QuantumManager::insertEntry(const QuantumEntry& entry) {
    // After every entry with an equal due time: timers due together fire in the
    // order they were queued.
    auto pos = std::upper_bound(queue.begin(), queue.end(), entry.due,
                                [](uint64_t due, const QuantumEntry& e) { return due < e.due; });
    queue.insert(pos, entry);
}

void QuantumManager::sortQueue() {
    std::stable_sort(queue.begin(), queue.end(),
                     [](const QuantumEntry& a, const QuantumEntry& b) { return a.due < b.due; });
}

int QuantumManager::addTimer(QuantumTimer* timer, uint64_t id) {
    dueNow = false;
    // The tick runs at insertion as well, so the timer's work happens now. For example, with now
    // 100 and a returned 30, the entry is due at 130.
    int64_t delay = timer->tick(rate);
    // A timer that asks for a negative delay is overdue: due now.
    uint64_t wait = delay < 0 ? 0 : uint64_t(delay);
    insertEntry(QuantumEntry{now + wait, timer, id});
    return 1;
}

uint64_t QuantumManager::removeTimer(QuantumTimer* timer) {
    auto it = std::find_if(queue.begin(), queue.end(),
                           [timer](const QuantumEntry& e) { return e.timer == timer; });
    if (it == queue.end())
        return 0;
    // Only the first match is removed; a timer queued twice keeps its other entry.
    uint64_t left = it->due - now;
    queue.erase(it);
    dueNow = false;
    return left;
}

template <typename Match>
void QuantumManager::rescheduleWhere(Match match, uint64_t delay) {
    bool changed = false;
    for (auto& e : queue) {
        if (match(e)) {
            e.due = now + delay;
            changed = true;
        }
    }
    // The sort is stable, so entries moved to the same due frame keep their order in the queue.
    if (changed)
        sortQueue();
}

void QuantumManager::rescheduleById(uint64_t id, uint64_t delay) {
    rescheduleWhere([id](const QuantumEntry& e) { return e.id == id; }, delay);
}

void QuantumManager::rescheduleTimer(QuantumTimer* timer, uint64_t delay) {
    rescheduleWhere([timer](const QuantumEntry& e) { return e.timer == timer; }, delay);
}

uint64_t QuantumManager::advance(uint64_t maxFrames) {
    if (queue.empty()) {
        dueNow = false;
        now += maxFrames;
        return maxFrames;
    }
    // The previous call stopped on the front entry's due frame, so it fires now. addTimer ticks it
    // and queues it behind any entries that have an equal due frame.
    if (dueNow) {
        QuantumEntry fired = queue.front();
        queue.erase(queue.begin());
        addTimer(fired.timer, fired.id);
    }
    uint64_t d = queue.front().due;
    // Clamping an overdue front to now makes it due at once, with a stretch of 0.
    if (d < now)
        d = now;
    // With now 1000 and the front due at 1100, maxFrames 64 gives 64 frames and no fire. maxFrames
    // 200 gives 100 frames, moves now to 1100 and sets dueNow.
    if (now + maxFrames < d) {
        now += maxFrames;
        dueNow = false;
        return maxFrames;
    }
    uint64_t stretch = d - now;
    now = d;
    dueNow = true;
    return stretch;
}

void QuantumManager::rebase() {
    // Overdue entries stay due at once rather than wrapping to the far end.
    for (auto& e : queue)
        e.due = e.due > now ? e.due - now : 0;
    now = 0;
    dueNow = false;
}

} // namespace varnel
