/*
 * Streams recorded audio into 32-bit float WAV files, either directly or in chunks handed to the
 * Streamer thread. StreamedAudioFileWrite gathers samples into the IORequest it holds and queues
 * that request to the Streamer when the next chunk won't fit; the Streamer later calls
 * applyIORequest() to write it. Write and close requests come from two pools, each behind its own
 * mutex, and release() puts used requests back while the pool is small. Once a file is marked
 * closing, no new write requests are made for it, and a failed disk write marks the file failed so
 * later writes are skipped.
 */
#include "saengine/audiofile/AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "VNL/Alloc.h"
#include "VNL/Log.h"
#include "VNL/wave_writer.h"
#include "saengine/audiofile/Streamer.h"

namespace varnel {

namespace {

constexpr size_t kPoolLimit = 20;  // a pool keeps a request while it holds this many or fewer

// Built before main and destroyed at exit, so every thread finds them.
std::deque<IORequest*> g_writePool;
std::deque<IORequest*> g_closePool;
Mutex _writeMutex("IOReq.write");
Mutex _closeMutex("IOReq.close");

}  // namespace

IORequest::~IORequest() { std::free(buffer); }

IORequest* IORequest::getWriteRequest(AudioFile* file, uint64_t samples)
{
    // A file being closed gets no more write requests; callers treat nullptr as samples that are
    // dropped.
    if (file->isClosing())
        return nullptr;
    MutexHold lock(_writeMutex, "IORequest::getWriteRequest PxMutexLocker FAILED!");
    IORequest* request = nullptr;
    if (!g_writePool.empty()) {
        request = g_writePool.front();
        g_writePool.pop_front();
    } else {
        request = new IORequest();
        request->m_file = file;
    }
    // The buffer must fit the samples at the file's bytes per sample; a pooled buffer is reused
    // when its capacity is enough and replaced otherwise.
    const uint64_t bytes = samples * file->getBytesPerSample();
    assert(bytes && "dim");
    if (!request->buffer || request->capacity < bytes) {
        std::free(request->buffer);
        request->buffer = static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
        request->capacity = request->buffer ? bytes : 0;
        // When allocation fails, the request is deleted rather than returned to the pool.
        if (!request->buffer) {
            delete request;
            return nullptr;
        }
    }
    request->m_operation = IO_WRITE;
    request->count = samples;
    request->zero = 0;
    request->m_file = file;
    return request;
}

IORequest* IORequest::createWriteRequest(AudioFile* file, const float* data, uint64_t samples)
{
    IORequest* request = getWriteRequest(file, samples);
    if (request)
        std::memcpy(request->buffer, data, samples * file->getBytesPerSample());
    return request;
}

IORequest* IORequest::createCloseRequest(AudioFile* file)
{
    // The file is marked closing before the lock, so no new write request is made for it from here
    // on.
    file->setClosing();
    MutexHold lock(_closeMutex, "IORequest::createCloseRequest MutexLocker FAILED!");
    IORequest* request = nullptr;
    if (!g_closePool.empty()) {
        request = g_closePool.front();
        g_closePool.pop_front();
    } else {
        request = new IORequest();
    }
    request->m_file = file;
    request->m_operation = IO_CLOSE;
    request->count = 0;
    return request;
}

bool IORequest::release(IORequest* request)
{
    if (request->m_operation == IO_WRITE || request->m_operation == IO_CLOSE) {
        const bool write = request->m_operation == IO_WRITE;
        MutexHold lock(write ? _writeMutex : _closeMutex,
                      write ? "IORequest::release _writeMutex.Lock FAILED!" : "IORequest::release _closeMutex.Lock FAILED!");
        std::deque<IORequest*>& pool = write ? g_writePool : g_closePool;
        // A full pool refuses the request and returns false; the caller then deletes it.
        if (pool.size() > kPoolLimit)
            return false;
        // The file link is cleared so that a pooled request never points at a closed file.
        request->m_file = nullptr;
        pool.push_back(request);
        return true;
    }
    return true;
}

// Deletes every pooled request; the Streamer thread runs this as it ends.
void IORequest::freePools()
{
    {
        MutexHold lock(_writeMutex, "IORequest::freePools _writeMutex.Lock FAILED!");
        for (IORequest* request : g_writePool)
            delete request;
        g_writePool.clear();
    }
    MutexHold lock(_closeMutex, "IORequest::freePools _closeMutex.Lock FAILED!");
    for (IORequest* request : g_closePool)
        delete request;
    g_closePool.clear();
}

size_t IORequest::pooledWriteRequests()
{
    MutexHold lock(_writeMutex, "IORequest::pooledWriteRequests _writeMutex.Lock FAILED!");
    return g_writePool.size();
}

size_t IORequest::pooledCloseRequests()
{
    MutexHold lock(_closeMutex, "IORequest::pooledCloseRequests _closeMutex.Lock FAILED!");
    return g_closePool.size();
}

AudioFile::AudioFile(const std::string& path) : m_mutex(path), m_path(path) {}

AudioFile::~AudioFile() { delete m_writer; }

bool AudioFile::isFloatingPoint() const
{
    // Format tag 3 is the WAV code for IEEE float samples.
    return m_writer != nullptr && m_writer->format().formatTag == 3;
}

namespace {

// The recording target must be a regular file reached without a symbolic link; a FIFO,
// a device or a folder is refused before anything is written to it.
FILE* openRecordingTarget(const std::string& path)
{
    // O_NONBLOCK keeps open() from waiting on a FIFO that has no reader; the flag is removed below
    // once the target is known to be a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Truncation happens only after the type check, so a device or FIFO is never truncated.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    // Offline rendering writes every block straight away: a larger buffer keeps that to
    // a few system calls per second of audio.
    std::setvbuf(file, nullptr, _IOFBF, size_t(1) << 18);
    return file;
}

}  // namespace

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& path, int32_t format, int32_t sampleRate,
                                               int32_t bits, int32_t channels)
    : AudioFile(path)
{
    // Only format 0 with 32 bits is accepted; anything else throws before the file is touched.
    if (bits != 32 || format != 0)
        throw AudioFileException("Only supporting 32bit FLOAT WAVES thanks!");
    m_file = openRecordingTarget(path);
    if (m_file)
        m_writer = new WaveFileWriter(m_file);
    // Any failure releases the writer and the stream and then throws, so no half-built object
    // survives.
    if (!m_file || !m_writer->m_f || sampleRate <= 0 || channels <= 0 ||
        !m_writer->setFormat(uint32_t(sampleRate), uint16_t(channels), 32, true)) {
        delete m_writer;
        m_writer = nullptr;
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        const std::string message = "Can not open file for writing : " + path;
        logError(message);
        throw AudioFileException(message);
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    // Each request holds two seconds of audio: 2 channels at 48000 Hz gives 192000 samples.
    m_requestCapacity = uint64_t(channels) * 2 * uint64_t(sampleRate);
    // This may return nullptr; write() then fetches a request later.
    m_current = IORequest::getWriteRequest(this, m_requestCapacity);
    m_fill = 0;
}

StreamedAudioFileWrite::~StreamedAudioFileWrite()
{
    // Finishing the WAV can fail; that marks the file failed and is logged.
    if (m_writer && !m_writer->finalize()) {
        m_failed.store(true, std::memory_order_release);
        logError("Recording incomplete, the file could not be finished: ", m_path);
    }
    delete m_current;
    delete m_writer;
    m_writer = nullptr;
    if (m_file)
        std::fclose(m_file);
}

void StreamedAudioFileWrite::writeBytes(const void* data, uint64_t bytes)
{
    // After one failed write, every later one is skipped, so the file keeps what it already had.
    if (hasFailed() || bytes == 0)
        return;
    if (!m_writer->writeData(data, bytes)) {
        m_failed.store(true, std::memory_order_release);
        logError("Recording stopped, the disk did not take the samples (write error or the 4 GiB limit "
                 "of the file): ",
                 m_path);
        return;
    }
    // Only bytes the writer accepted are counted.
    m_bytesWritten.fetch_add(bytes, std::memory_order_acq_rel);
}

void StreamedAudioFileWrite::write(const float* samples, uint64_t count, bool immediate)
{
    // Immediate writes go straight to disk on the caller's thread.
    if (immediate) {
        writeBytes(samples, count * m_bytesPerSample);
        return;
    }
    if (!m_current) {
        m_current = IORequest::getWriteRequest(this, m_requestCapacity);
        m_fill = 0;
        if (!m_current)
            return;
    }
    // When this chunk would overflow the held request, that request is queued with its fill as the
    // count and a fresh one is taken. Example: with capacity 192000 and fill 191000, a count of
    // 2048 first queues 191000 samples.
    if (m_fill + count > m_requestCapacity) {
        m_current->count = m_fill;
        Streamer::getInstance()->addToRequestQueue(m_current);
        m_current = IORequest::getWriteRequest(this, m_requestCapacity);
        m_fill = 0;
        // Without a request, these samples are dropped.
        if (!m_current)
            return;
    }
    std::memcpy(m_current->buffer + m_fill * m_bytesPerSample, samples, count * m_bytesPerSample);
    m_fill += count;
}

void StreamedAudioFileWrite::applyIORequest(IORequest* request)
{
    assert(request->getIOOperation() == IO_WRITE && "temp->getIOOperation() == IO_WRITE");
    writeBytes(request->buffer, request->count * m_bytesPerSample);
}

void StreamedAudioFileWrite::flushPending()
{
    if (m_fill == 0 || !m_current)
        return;
    m_current->count = m_fill;
    Streamer::getInstance()->addToRequestQueue(m_current);
    // Ownership passes to the Streamer; the next write fetches a new request.
    m_current = nullptr;
    m_fill = 0;
}

void StreamedAudioFileWrite::writePendingNow()
{
    if (m_fill == 0 || !m_current)
        return;
    // Writes the gathered samples synchronously; the request stays held.
    writeBytes(m_current->buffer, m_fill * m_bytesPerSample);
    m_fill = 0;
}

StreamedAudioFileWrite* createStreamedAudioFileWrite(Streamer*, const std::string& path, int32_t format, int32_t,
                                                     int32_t sampleRate, int32_t bits, int32_t channels)
{
    // The Streamer and the fourth argument are not used; constructor exceptions reach the caller.
    return new StreamedAudioFileWrite(path, format, sampleRate, bits, channels);
}

}  // namespace varnel
