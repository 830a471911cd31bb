// The recording thread: writes the files' full requests in the background and closes
// files once every earlier request of theirs is written. The render thread only appends
// request pointers to a queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "VNL/Singleton.h"
#include "VNL/Threads.h"

namespace varnel {

class AudioFile;
class IORequest;
class StreamedAudioFileWrite;

class Streamer : public Singleton<Streamer>, public ThreadDetached {
public:
    // Starts the thread.
    Streamer();
    ~Streamer() override;

    void addToRequestQueue(IORequest* request);
    // Immediate: every pending request of the file is written and the file closed and
    // deleted on the calling thread. Otherwise a close request follows its writes.
    void closeFile(StreamedAudioFileWrite* file, bool immediate);
    void doCloseFile(AudioFile* file);
    // Asks the thread to finish every request and end; returns once it has. The thread
    // deletes the object; the caller resets the accessor.
    void die(std::atomic<int32_t>* flag);

    void* entry() override;
    void onExit() override;

private:
    void moveAdded();
    void carryOut(IORequest* request);
    void finishClose(AudioFile* file);

    std::deque<IORequest*> m_processing;
    std::deque<IORequest*> m_toAdd;
    Mutex _requestMutex{"StreamerReqs"};
    Mutex _requestsToAddMutex{"StreamerReqsA"};
    Mutex m_writeMutex{"StreamerWrite"};
    Condition m_wake{"StreamerWake"};
    std::atomic<int32_t> m_die{0};
    std::atomic<std::atomic<int32_t>*> m_out{nullptr};
};

}  // namespace varnel
