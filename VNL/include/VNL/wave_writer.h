// RIFF/WAVE writer that works in one forward pass: 36 reserved header bytes, optional
// chunks, the "data" chunk opened with an unknown size, samples, then a final pass that
// fills in the header and the sizes.
//
//   WaveFileWriter w(path);
//   if (!w.m_f) { /* report */ }
//   w.setFormat(48000, 2, 32, true);
//   w.writeData(samples, bytes);
//   if (!w.finalize()) { /* report */ }
//
// Every write is counted by what the C library really wrote; a failed write or seek
// makes finalize() false. The 32-bit RIFF sizes cap a file at 4 GiB: sample data that
// would pass that cap is refused (writeData false) and the file ends before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "VNL/PlatformTools.h"

enum WAVE_STRING : int32_t {
    WAVE_STRING_ICOP = 0,  // INFO field "ICOP" (copyright)
};

struct WaveMarker {
    uint32_t position = 0;  // sample frame
    uint32_t length = 0;    // frames
    std::string label;
};

class WaveFileWriter {
public:
    // The "fmt " body, in file order.
    struct Format {
        uint16_t formatTag = 1;  // 1 PCM, 3 IEEE float, 17 IMA ADPCM
        uint16_t channels = 1;
        uint32_t sampleRate = 44100;
        uint32_t byteRate = 88200;
        uint16_t blockAlign = 2;
        uint16_t bitsPerSample = 16;
    };
    static_assert(sizeof(Format) == 16, "the fmt body is 16 bytes");

    static constexpr uint32_t kHeaderSize = 36;  // "RIFF" .. end of the fmt body

    // Opens the path with "wb" and reserves the header; m_f stays null when it cannot.
    explicit WaveFileWriter(const char* path);
    explicit WaveFileWriter(const vngstring& path);
    // Writes into the caller's open file from its current position; the file is not closed.
    explicit WaveFileWriter(FILE* file);
    // Finalises when that has not happened, then closes an owned file.
    virtual ~WaveFileWriter();

    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Fixes the format and opens the data chunk. False without a file or when the data
    // chunk was already opened (a second one would land inside the samples).
    bool setFormat(uint32_t sampleRate, uint16_t channels, uint16_t bits, bool isFloat);

    // Appends sample bytes. False when nothing or not everything was written: no data
    // chunk yet, already finalised, a write error, or the block would push the file past
    // the 4 GiB that the RIFF sizes can describe (nothing of it is written then, nor of
    // any later block).
    bool writeData(const void* data, uint64_t size);
    // Interleaves bits/8 bytes from left and from right per frame; same result rules.
    bool writeInterleavedStereo(const void* left, const void* right, size_t frames);

    // Writes the data size and the header. True only when the file is complete: every
    // write and seek succeeded, no sample block was refused and a data chunk exists.
    bool finalize();

    // Optional chunks; all belong before setFormat.
    bool writeChunk(uint32_t id, int32_t size, const void* data);
    bool writeSampleChunk(const void* header36, const void* loop24);
    bool writeLoop(int32_t unityNote, int32_t loopStart, int32_t loopEnd);
    bool set_string(WAVE_STRING kind, const std::string& text);
    bool writeMarkers(const std::vector<WaveMarker>& markers);

    bool writeFourCC(const void* fourBytes);
    bool writeUInt32(uint32_t value);
    bool writeUInt16(uint16_t value);

    const Format& format() const { return m_format; }

    FILE* m_f = nullptr;  // null when no file is open

private:
    void open(const char* path);
    void writePlaceholder();
    bool canAddChunk() const;
    bool writeBytes(const void* data, size_t size);
    bool seekTo(uint64_t position);
    bool acceptSamples(uint64_t size);

    bool m_ownsFile = false;
    Format m_format;
    uint64_t m_total = 0;        // absolute position of the data size field + sample bytes written
    uint64_t m_dataSizePos = 0;  // absolute position of the data size field; non-zero once begun
    bool m_finalized = false;
    uint64_t m_start = 0;        // where the RIFF header starts in the file
    bool m_failed = false;       // a write or seek failed, or samples were refused
};
