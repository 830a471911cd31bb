/*
 * Writes a RIFF/WAVE file in a fixed order. The constructor reserves header space at the stream's
 * start offset. Extra chunks may be written next, then `setFormat` opens the data chunk, and
 * sample data follows. `finalize` seeks back to fill in the data size, the RIFF size, and the fmt
 * fields. `m_total` tracks the file position of the data chunk's end (excluding its size field).
 * `m_failed` is sticky: once set, later sample writes are refused and `finalize` reports failure.
 * Files opened by path are closed by the destructor; a caller's `FILE*` is left open.
 */
#include "VNL/wave_writer.h"

#include <algorithm>
#include <cstring>

#include "VNL/TextEncoding.h"

// The RIFF size field counts everything after itself; it must fit in 32 bits.
static constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;

WaveFileWriter::WaveFileWriter(const char* path) {
    if (path != nullptr) {
        open(path);
    }
}

WaveFileWriter::WaveFileWriter(const vngstring& path) {
    if (!path.empty()) {
        open(path.c_str());
    }
}

// Writes at the stream's current offset rather than offset 0, so a WAVE image can sit inside a
// larger file. The caller keeps ownership of `file`.
WaveFileWriter::WaveFileWriter(FILE* file) {
    if (file == nullptr) {
        return;
    }
    m_f = file;
    const long start = ftell(file);
    if (start < 0) {
        // Still writes the placeholder, so the stream position stays consistent for later writes.
        m_failed = true;  // an unseekable stream can never get its header
    } else {
        m_start = uint64_t(start);
    }
    writePlaceholder();
}

// Finalizes automatically if the caller didn't, then closes only a file this object opened itself.
WaveFileWriter::~WaveFileWriter() {
    if (!m_finalized && m_f != nullptr) {
        finalize();
    }
    if (m_ownsFile && m_f != nullptr) {
        fclose(m_f);
    }
    m_f = nullptr;
}

// With `ENC_UTF8` the conversion returns the bytes unchanged; a null path becomes an empty name,
// which `fopen` rejects.
void WaveFileWriter::open(const char* path) {
    const std::string utf8 = VNGSConvToUTF8(path, ENC_UTF8);
    m_f = fopen(utf8.c_str(), "wb");
    if (m_f == nullptr) {
        return;
    }
    m_ownsFile = true;
    writePlaceholder();
}

// The zero-filled placeholder is overwritten by `finalize` with 36 bytes (RIFF, size, WAVE, fmt
// header and 16 fmt bytes). Its first byte is 0xFF, not 'R', so an unfinished file does not carry
// a RIFF tag.
void WaveFileWriter::writePlaceholder() {
    uint8_t placeholder[kHeaderSize] = {};
    placeholder[0] = 0xFF;
    writeBytes(placeholder, sizeof placeholder);
}

// A null stream makes every write fail. A short write sets the sticky `m_failed` flag.
bool WaveFileWriter::writeBytes(const void* data, size_t size) {
    if (m_f == nullptr) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const bool ok = fwrite(data, 1, size, m_f) == size;
    if (!ok) {
        m_failed = true;
    }
    return ok;
}

bool WaveFileWriter::seekTo(uint64_t position) {
    // fseeko takes an off_t, which is 64 bits on every target of this library.
    if (fseeko(m_f, off_t(position), SEEK_SET) != 0) {
        m_failed = true;
        return false;
    }
    return true;
}

bool WaveFileWriter::writeFourCC(const void* fourBytes) {
    return writeBytes(fourBytes, 4);
}

// Emits the bytes least significant first, whatever the host's byte order, e.g. 0x11223344 is
// written as 44 33 22 11.
bool WaveFileWriter::writeUInt32(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return writeBytes(bytes, sizeof bytes);
}

bool WaveFileWriter::writeUInt16(uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    return writeBytes(bytes, sizeof bytes);
}

// Chunks can be added only while the file is open, before `setFormat` starts the data chunk, and
// before finalizing.
bool WaveFileWriter::canAddChunk() const {
    return m_f != nullptr && m_dataSizePos == 0 && !m_finalized;
}

// For example, 44100 Hz, 2 channels, 16 bits gives blockAlign 4 and byteRate 176400. The format
// tags are the WAVE codes: 3 for 32-bit float, 17 for 4-bit, and 1 (integer PCM) otherwise.
bool WaveFileWriter::setFormat(uint32_t sampleRate, uint16_t channels, uint16_t bits, bool isFloat) {
    if (m_f == nullptr || m_dataSizePos != 0 || m_finalized) {
        return false;
    }
    m_format.channels = channels;
    m_format.sampleRate = sampleRate;
    m_format.bitsPerSample = bits;
    m_format.blockAlign = uint16_t(channels * (bits / 8));
    m_format.byteRate = uint32_t(m_format.blockAlign) * sampleRate;
    if (bits == 4) {
        m_format.formatTag = 17;
    } else if (bits == 32 && isFloat) {
        m_format.formatTag = 3;
    } else {
        m_format.formatTag = 1;
    }

    if (!writeFourCC("data")) {
        return false;
    }
    const off_t position = ftello(m_f);
    if (position < 0) {
        m_failed = true;
        return false;
    }
    // `m_dataSizePos` marks where the data size goes, and a non-zero value means the data chunk is
    // open. `m_total` starts there and then advances only by sample bytes.
    m_dataSizePos = uint64_t(position);
    m_total = m_dataSizePos;
    return writeUInt32(0xFFFFFFFFu);
}

// Checks a sample block before it is written. Example: m_start 0 and data size field at 40; a
// 1000-byte block gives riffSize 40+4+1000-8 = 1036.
bool WaveFileWriter::acceptSamples(uint64_t size) {
    if (m_f == nullptr || m_dataSizePos == 0 || m_finalized || m_failed) {
        return false;
    }
    // Everything after the RIFF size field once this block is in: the data size field
    // (4 bytes, at m_dataSizePos) and all sample bytes.
    const uint64_t riffSize = m_total + 4 + size - (m_start + 8);
    if (size > kMaxRiffSize || riffSize > kMaxRiffSize) {
        m_failed = true;  // the file ends before this block; later blocks are refused too
        return false;
    }
    return true;
}

bool WaveFileWriter::writeData(const void* data, uint64_t size) {
    if (size == 0) {
        return m_dataSizePos != 0 && !m_finalized;
    }
    if (data == nullptr || !acceptSamples(size)) {
        return false;
    }
    // `m_total` advances by the bytes actually written, even on a short write, so `finalize`
    // records what reached the file.
    const size_t written = fwrite(data, 1, size_t(size), m_f);
    m_total += written;
    if (written != size) {
        m_failed = true;
        return false;
    }
    return true;
}

// Interleaves two channel buffers frame by frame through a staging buffer of about 4096 bytes:
// 16-bit samples give 4-byte frames and 1024 frames per pass.
bool WaveFileWriter::writeInterleavedStereo(const void* left, const void* right, size_t frames) {
    const size_t sampleBytes = m_format.bitsPerSample / 8;
    const uint64_t size = uint64_t(frames) * 2 * sampleBytes;
    // When `bitsPerSample` is below 8, `sampleBytes` is 0, so `size` is 0 and this early return
    // also keeps `4096 / frameBytes` from dividing by zero.
    if (size == 0) {
        return m_dataSizePos != 0 && !m_finalized;
    }
    if (left == nullptr || right == nullptr || !acceptSamples(size)) {
        return false;
    }
    const auto* l = static_cast<const uint8_t*>(left);
    const auto* r = static_cast<const uint8_t*>(right);
    const size_t frameBytes = 2 * sampleBytes;
    const size_t framesPerBuffer = std::max<size_t>(1, 4096 / frameBytes);
    std::vector<uint8_t> buffer(framesPerBuffer * frameBytes);
    while (frames > 0) {
        const size_t n = std::min(frames, framesPerBuffer);
        uint8_t* out = buffer.data();
        for (size_t i = 0; i < n; ++i) {
            memcpy(out, l, sampleBytes);
            memcpy(out + sampleBytes, r, sampleBytes);
            out += frameBytes;
            l += sampleBytes;
            r += sampleBytes;
        }
        const size_t bytes = size_t(out - buffer.data());
        const size_t written = fwrite(buffer.data(), 1, bytes, m_f);
        m_total += written;
        if (written != bytes) {
            m_failed = true;
            return false;
        }
        frames -= n;
    }
    return true;
}

// `m_finalized` is set first so the destructor does not finalize again. Header fields are written
// even after an earlier failure, but the result then reports false.
bool WaveFileWriter::finalize() {
    if (m_f == nullptr) {
        return false;
    }
    m_finalized = true;
    bool ok = !m_failed;

    // The 4 restores the data size field that `m_total` leaves out.
    uint64_t fileEnd = m_total + 4;  // m_total stops at the data size field plus samples
    if (m_dataSizePos != 0) {
        // The data size is the count of sample bytes written after the size field.
        ok = seekTo(m_dataSizePos) && writeUInt32(uint32_t(m_total - m_dataSizePos)) && ok;
    } else {
        // No data chunk: not a playable file, but its sizes still describe what is there.
        ok = false;
        off_t last = -1;
        if (fseeko(m_f, 0, SEEK_END) == 0) {
            last = ftello(m_f);
        }
        if (last < 0) {
            m_failed = true;
        }
        // Using at least m_start + 8 keeps the subtraction below from wrapping when the end
        // position is unknown or short.
        fileEnd = std::max<uint64_t>(last < 0 ? 0 : uint64_t(last), m_start + 8);
    }
    const uint64_t riffSize = fileEnd - (m_start + 8);
    if (riffSize > kMaxRiffSize) {
        ok = false;
    }

    ok = seekTo(m_start) && ok;
    ok = writeFourCC("RIFF") && ok;
    ok = writeUInt32(uint32_t(riffSize)) && ok;
    ok = writeFourCC("WAVE") && ok;
    ok = writeFourCC("fmt ") && ok;
    ok = writeUInt32(16) && ok;
    ok = writeUInt16(m_format.formatTag) && ok;
    ok = writeUInt16(m_format.channels) && ok;
    ok = writeUInt32(m_format.sampleRate) && ok;
    ok = writeUInt32(m_format.byteRate) && ok;
    ok = writeUInt16(m_format.blockAlign) && ok;
    ok = writeUInt16(m_format.bitsPerSample) && ok;
    // Surface write errors that the stream buffer still holds.
    if (fflush(m_f) != 0) {
        ok = false;
    }
    return ok && !m_failed;
}

// Odd-sized data gets one zero pad byte after it, so the next chunk starts on an even offset. The
// size field written counts that pad.
bool WaveFileWriter::writeChunk(uint32_t id, int32_t size, const void* data) {
    if (!canAddChunk() || size < 0 || (size > 0 && data == nullptr)) {
        return false;
    }
    const bool odd = (size & 1) != 0;
    bool ok = writeUInt32(id) && writeUInt32(uint32_t(size) + (odd ? 1 : 0)) &&
              writeBytes(data, size_t(size));
    if (ok && odd) {
        ok = writeBytes("", 1);
    }
    return ok;
}

// 60 is the 36-byte sampler header plus one 24-byte loop record, both supplied raw by the caller.
bool WaveFileWriter::writeSampleChunk(const void* header36, const void* loop24) {
    if (!canAddChunk() || header36 == nullptr || loop24 == nullptr) {
        return false;
    }
    return writeFourCC("smpl") && writeUInt32(60) && writeBytes(header36, 36) &&
           writeBytes(loop24, 24);
}

// Builds the same 60-byte `smpl` layout as `writeSampleChunk` from a unity note and a single
// loop's bounds.
bool WaveFileWriter::writeLoop(int32_t unityNote, int32_t loopStart, int32_t loopEnd) {
    if (!canAddChunk()) {
        return false;
    }
    // Header: manufacturer, product, sample period, MIDI unity note, pitch fraction,
    // SMPTE format, SMPTE offset, number of loops, sampler data.
    const uint32_t header[9] = {0, 0, 0, uint32_t(unityNote), 0, 0, 0, 1, 0};
    // Loop: cue point id, type (forward), start, end, fraction, play count (endless).
    const uint32_t loop[6] = {0, 0, uint32_t(loopStart), uint32_t(loopEnd), 0, 0};
    bool ok = writeFourCC("smpl") && writeUInt32(60);
    for (uint32_t word : header) {
        ok = ok && writeUInt32(word);
    }
    for (uint32_t word : loop) {
        ok = ok && writeUInt32(word);
    }
    return ok;
}

// Only ICOP is accepted. The LIST size is `s + 12`: "INFO", "ICOP" and its size field, plus the
// padded text.
bool WaveFileWriter::set_string(WAVE_STRING kind, const std::string& text) {
    if (m_f == nullptr || kind != WAVE_STRING_ICOP) {
        return false;
    }
    // s counts the text, its terminator and a pad byte that keeps the chunk even.
    const uint32_t s = uint32_t((text.size() + 1 + 1) & ~size_t(1));
    bool ok = writeFourCC("LIST") && writeUInt32(s + 12) && writeFourCC("INFO") &&
              writeFourCC("ICOP") && writeUInt32(s) && writeBytes(text.data(), text.size());
    const uint8_t zeros[2] = {0, 0};
    // Writes 1 or 2 zero bytes: the terminator and, when needed, the pad.
    return ok && writeBytes(zeros, s - text.size());
}

// Writes a `cue` chunk with one 24-byte point per marker, followed by a LIST/adtl chunk of `ltxt`
// and `labl` entries. Cue ids run from 1 and are shared with the entries. For 2 markers, the cue
// size is 24*2+4 = 52.
bool WaveFileWriter::writeMarkers(const std::vector<WaveMarker>& markers) {
    if (m_f == nullptr) {
        return false;
    }
    const uint32_t count = uint32_t(markers.size());
    bool ok = writeFourCC("cue ") && writeUInt32(24 * count + 4) && writeUInt32(count);
    for (uint32_t i = 0; i < count && ok; ++i) {
        ok = writeUInt32(i + 1) && writeUInt32(markers[i].position) && writeFourCC("data") &&
             writeUInt32(0) && writeUInt32(0) && writeUInt32(markers[i].position);
    }
    ok = ok && writeFourCC("LIST");
    // Remembers where the LIST size field goes. The "TEMP" tag written next only reserves those 4
    // bytes and is overwritten once the list's end is known.
    const off_t sizePos = ok ? ftello(m_f) : -1;
    if (sizePos < 0) {
        m_failed = true;
        return false;
    }
    ok = writeFourCC("TEMP") && writeFourCC("adtl");
    for (uint32_t i = 0; i < count && ok; ++i) {
        // 20 bytes: cue id, length, "rgn " and two zero words.
        ok = writeFourCC("ltxt") && writeUInt32(20) && writeUInt32(i + 1) &&
             writeUInt32(markers[i].length) && writeFourCC("rgn ") && writeUInt32(0) &&
             writeUInt32(0);
    }
    for (uint32_t i = 0; i < count && ok; ++i) {
        const std::string& label = markers[i].label;
        const bool odd = (label.size() & 1) != 0;
        // The `labl` size counts the cue id and text plus a pad byte for odd lengths; no
        // terminator is written.
        ok = writeFourCC("labl") && writeUInt32(uint32_t(label.size() + 4 + (odd ? 1 : 0))) &&
             writeUInt32(i + 1) && writeBytes(label.data(), label.size()) &&
             (!odd || writeBytes("", 1));
    }
    const off_t end = ok ? ftello(m_f) : -1;
    if (end < 0) {
        m_failed = true;
        return false;
    }
    // Backfills the LIST size (everything after its size field), then returns to the end so later
    // writes append.
    return seekTo(uint64_t(sizePos)) && writeUInt32(uint32_t(end - sizePos - 4)) &&
           seekTo(uint64_t(end));
}
