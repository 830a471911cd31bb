// Recorded audio files and the requests that carry their samples to the streamer thread.
// A file collects interleaved 32-bit float samples into two-second requests; full ones go
// to the streamer, which writes them and finally closes the file. In offline mode the
// samples go straight to disk on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "VNL/Threads.h"

class WaveFileWriter;

namespace varnel {

class AudioFile;

enum IOOperation : int32_t { IO_WRITE = 0, IO_CLOSE = 1 };

class IORequest {
public:
    IORequest() = default;
    virtual ~IORequest();

    IORequest(const IORequest&) = delete;
    IORequest& operator=(const IORequest&) = delete;

    virtual int32_t getIOOperation() const { return m_operation; }
    virtual AudioFile* getFile() const { return m_file; }

    // A pooled or new write request whose buffer holds samples floats; null when the
    // file is closing or the buffer cannot be had.
    static IORequest* getWriteRequest(AudioFile* file, uint64_t samples);
    static IORequest* createWriteRequest(AudioFile* file, const float* data, uint64_t samples);
    static IORequest* createCloseRequest(AudioFile* file);
    // True when the pool kept the request; false when the caller deletes it.
    static bool release(IORequest* request);
    static void freePools();
    // Requests held by the two pools (write, close).
    static size_t pooledWriteRequests();
    static size_t pooledCloseRequests();

    uint64_t count = 0;     // samples to write
    uint64_t capacity = 0;  // buffer bytes
    int32_t zero = 0;
    AudioFile* m_file = nullptr;
    uint8_t* buffer = nullptr;
    int32_t m_operation = IO_WRITE;
};

class AudioFileException : public std::exception {
public:
    explicit AudioFileException(const std::string& message) : m_message(message) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class AudioFile {
public:
    explicit AudioFile(const std::string& path);
    virtual ~AudioFile();

    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    virtual void applyIORequest(IORequest* request) = 0;
    virtual void onClose() = 0;
    virtual void flushPending() = 0;

    Mutex& getMutex() { return m_mutex; }
    const std::string& getPath() const { return m_path; }
    bool isClosing() const { return m_closing.load(std::memory_order_acquire); }
    void setClosing() { m_closing.store(true, std::memory_order_release); }
    uint32_t getBytesPerSample() const { return m_bytesPerSample; }
    uint64_t getRequestCapacity() const { return m_requestCapacity; }
    // True when the file's samples are IEEE floating point (WAV format tag 3); false for
    // integer formats and for a file without a writer.
    bool isFloatingPoint() const;
    // Sample bytes the disk has taken so far.
    uint64_t getFileSize() const { return m_bytesWritten.load(std::memory_order_acquire); }
    // True once a write failed or the file reached its size limit; nothing more is written.
    bool hasFailed() const { return m_failed.load(std::memory_order_acquire); }

protected:
    WaveFileWriter* m_writer = nullptr;
    Mutex m_mutex;
    uint32_t m_bytesPerSample = 4;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    std::string m_path;
    uint64_t m_requestCapacity = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<uint64_t> m_bytesWritten{0};
    std::atomic<bool> m_failed{false};
};

class Streamer;

class StreamedAudioFileWrite : public AudioFile {
public:
    // Throws AudioFileException: "Only supporting 32bit FLOAT WAVES thanks!" for any
    // format but 0 with 32 bits, "Can not open file for writing : " + path when the
    // path is not a regular file that can be created or opened without following a link.
    StreamedAudioFileWrite(const std::string& path, int32_t format, int32_t sampleRate, int32_t bits,
                           int32_t channels);
    ~StreamedAudioFileWrite() override;

    // Render thread: immediate writes go to disk now, others into the current request.
    void write(const float* samples, uint64_t count, bool immediate);
    void applyIORequest(IORequest* request) override;
    void onClose() override {}
    void flushPending() override;
    // Writes the partly filled request on the calling thread (immediate close).
    void writePendingNow();

private:
    void writeBytes(const void* data, uint64_t bytes);

    FILE* m_file = nullptr;
    IORequest* m_current = nullptr;
    uint64_t m_fill = 0;
};

StreamedAudioFileWrite* createStreamedAudioFileWrite(Streamer* streamer, const std::string& path, int32_t format,
                                                     int32_t unused, int32_t sampleRate, int32_t bits,
                                                     int32_t channels);

}  // namespace varnel
