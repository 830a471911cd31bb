/*
 * Runs a detached worker thread that carries out queued write and close requests for streamed
 * audio files. Producers append to m_toAdd under _requestsToAddMutex and signal m_wake. The thread
 * moves those requests into m_processing under _requestMutex, always taking the two locks in that
 * order, and carries them out first in, first out. closeFile() either queues a close or, when
 * immediate, writes the file's queued requests on the caller's thread and deletes the file there.
 * die() blocks until the thread has drained every remaining request and set the caller's flag.
 */
#include "saengine/audiofile/Streamer.h"

#include <unistd.h>

#include <cassert>

#include "VNL/Log.h"
#include "saengine/audiofile/AudioFile.h"

namespace varnel {

Streamer::Streamer() : ThreadDetached(false, nullptr)
{
    logInfo("Streamer::Streamer()");
    // The thread starts at construction, so requests can be queued right away.
    setPriority(80);
    start();
}

Streamer::~Streamer() { logInfo("Streamer::~Streamer()"); }

void Streamer::addToRequestQueue(IORequest* request)
{
    MutexHold lock(_requestsToAddMutex, "Streamer::addToRequestQueue _requestsToAddMutex.Lock FAILED!");
    m_toAdd.push_back(request);
    // Waking the thread here means a queued request doesn't wait for the idle timeout.
    m_wake.signal();
}

void Streamer::closeFile(StreamedAudioFileWrite* file, bool immediate)
{
    if (!immediate) {
        file->flushPending();
        // The partial chunk is queued before the close request, so FIFO order writes it first.
        addToRequestQueue(IORequest::createCloseRequest(file));
        return;
    }
    // Requests of this file still queued from real-time recording are written here, in
    // order, before the file is closed, so none of them outlives it.
    file->setClosing();
    {
        // Holding _requestMutex keeps the worker from running a batch while this file's requests
        // are pulled out.
        MutexHold batch(_requestMutex, "Streamer::closeFile _requestMutex.Lock FAILED!");
        {
            MutexHold added(_requestsToAddMutex, "Streamer::closeFile _requestsToAddMutex.Lock FAILED!");
            moveAdded();
        }
        // Only this file's requests are taken out; the others keep their order for the worker.
        for (auto it = m_processing.begin(); it != m_processing.end();) {
            IORequest* request = *it;
            if (request->getFile() != file) {
                ++it;
                continue;
            }
            it = m_processing.erase(it);
            if (request->getIOOperation() == IO_WRITE)
                file->applyIORequest(request);
            if (!IORequest::release(request))
                delete request;
        }
    }
    file->writePendingNow();
    finishClose(file);
}

void Streamer::doCloseFile(AudioFile* file)
{
    // Any of this file's requests still queued are released without being written; writes queued
    // ahead of the close have already run in FIFO order.
    for (auto it = m_processing.begin(); it != m_processing.end();) {
        if ((*it)->getFile() == file) {
            IORequest* request = *it;
            it = m_processing.erase(it);
            if (!IORequest::release(request))
                delete request;
        } else {
            ++it;
        }
    }
    finishClose(file);
}

void Streamer::finishClose(AudioFile* file)
{
    logInfo("Streamer::doCloseFile:", file->getPath());
    // onClose runs under the file's mutex, but the file is deleted even if that lock fails.
    const bool locked = file->getMutex().lock();
    if (!locked)
        logError("Streamer::doCloseFile af->getMutex().lock() FAILED!");
    file->onClose();
    if (locked)
        file->getMutex().unlock();
    delete file;
}

void Streamer::moveAdded()
{
    while (!m_toAdd.empty()) {
        m_processing.push_back(m_toAdd.front());
        m_toAdd.pop_front();
    }
}

void Streamer::carryOut(IORequest* request)
{
    if (request->getIOOperation() == IO_CLOSE)
        doCloseFile(request->getFile());
    else
        request->getFile()->applyIORequest(request);
    // Requests the pool refuses are deleted here.
    if (!IORequest::release(request))
        delete request;
}

void* Streamer::entry()
{
    logInfo("Streamer::entry() in");
    for (;;) {
        if (m_die.load(std::memory_order_acquire))
            break;
        bool idle;
        {
            MutexHold added(_requestsToAddMutex, "Streamer::Entry _requestsToAddMutex.Lock FAILED!");
            // The check is made under the add lock, so a request queued at that moment is not
            // missed.
            idle = m_processing.empty() && m_toAdd.empty();
        }
        if (idle) {
            // Sleeps until signalled or until the timeout passes, then checks for die.
            m_wake.timedWait(2000);
            if (m_die.load(std::memory_order_acquire)) {
                logInfo("Streamer::Entry() intercepted die signal");
                break;
            }
        }
        MutexHold batch(_requestMutex, "Streamer::Entry _requestMutex.Lock FAILED!");
        {
            MutexHold added(_requestsToAddMutex, "Streamer::Entry _requestsToAddMutex.Lock FAILED!");
            moveAdded();
        }
        while (!m_processing.empty()) {
            IORequest* request = m_processing.front();
            m_processing.pop_front();
            carryOut(request);
            // Pulling in new requests after each one lets a busy recording keep being served
            // within the same batch.
            MutexHold added(_requestsToAddMutex, "Streamer::Entry _requestsToAddMutex.Lock FAILED!");
            moveAdded();
        }
    }
    // die() may still be signalling the condition this object takes along when it ends.
    m_wake.lock();
    m_wake.unlock();
    // Everything handed over before the die request is still written and closed.
    {
        MutexHold batch(_requestMutex, "Streamer::Entry _requestMutex.Lock FAILED!");
        {
            MutexHold added(_requestsToAddMutex, "Streamer::Entry _requestsToAddMutex.Lock FAILED!");
            moveAdded();
        }
        while (!m_processing.empty()) {
            logInfo("Streamer::Entry die set, finishing all requests NOW");
            IORequest* request = m_processing.front();
            m_processing.pop_front();
            carryOut(request);
            MutexHold added(_requestsToAddMutex, "Streamer::Entry _requestsToAddMutex.Lock FAILED!");
            moveAdded();
        }
    }
    IORequest::freePools();
    logInfo("Streamer::Entry() out");
    // Setting the flag to 1 lets die() return.
    std::atomic<int32_t>* out = m_out.load(std::memory_order_acquire);
    assert(out && "m_out");
    if (out)
        out->store(1, std::memory_order_release);
    return nullptr;
}

void Streamer::onExit()
{
    logInfo("Streamer::onExit() in");
    logInfo("Streamer::onExit() out");
}

void Streamer::die(std::atomic<int32_t>* flag)
{
    logInfo("Streamer::die() in");
    // The flag starts at 0, and the thread sets it to 1 when it has finished.
    flag->store(0, std::memory_order_release);
    m_out.store(flag, std::memory_order_release);
    // Under the condition's lock: the thread, which deletes this object once it sees the
    // flag, takes that lock before it goes on, so the signal never meets a freed condition.
    m_wake.lock();
    m_die.store(1, std::memory_order_release);
    m_wake.signal();
    m_wake.unlock();
    // Polls every 10 ms until the thread has drained its queues.
    while (flag->load(std::memory_order_acquire) == 0)
        ::usleep(10000);
    logInfo("Streamer::die() out");
}

}  // namespace varnel
