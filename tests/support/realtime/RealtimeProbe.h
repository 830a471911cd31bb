// Counts what one thread does while a probe is open that an audio thread must not do:
// heap allocations (every allocator entry, so the loader's thread-local storage counts
// too), blocking mutex locks and yields. The test program's own definitions of the
// allocator and of those calls are what the dlopen'ed plug-ins bind to.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace nuva_test {

struct RealtimeCounts {
    size_t allocations = 0;
    size_t locks = 0;   // pthread_mutex_lock
    size_t yields = 0;  // sched_yield

    RealtimeCounts& operator+=(const RealtimeCounts& other)
    {
        allocations += other.allocations;
        locks += other.locks;
        yields += other.yields;
        return *this;
    }
};

class RealtimeProbe {
public:
    RealtimeProbe();  // starts counting on the calling thread
    ~RealtimeProbe();
    RealtimeProbe(const RealtimeProbe&) = delete;
    RealtimeProbe& operator=(const RealtimeProbe&) = delete;

    RealtimeCounts counts() const;
};

template <typename Body>
RealtimeCounts countsDuring(Body&& body)
{
    const RealtimeProbe probe;
    body();
    return probe.counts();
}

// What audio did on a thread of its own (the counts it gathered with countsDuring into
// the record it is given) while the calling thread repeated mainWork until audio ended.
struct AudioThreadRun {
    RealtimeCounts counts;
    uint64_t thread = 0;  // the audio thread's pthread_self
};

template <typename Audio, typename MainWork>
AudioThreadRun runOnAudioThread(Audio&& audio, MainWork&& mainWork)
{
    AudioThreadRun run;
    std::atomic<bool> playing{true};
    std::thread thread([&] {
        run.thread = uint64_t(pthread_self());
        audio(run.counts);
        playing = false;
    });
    while (playing) {
        mainWork();
    }
    thread.join();
    return run;
}

}  // namespace nuva_test
