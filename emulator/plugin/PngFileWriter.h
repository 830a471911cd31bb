// Hands PNG images from the controller to the host as temporary files: the path goes into
// an attached file block (the shared-block file layout, path at offset 544) and the host
// hears of it through a block-changed report. Not on the signal path.
//
// Without an attached block nothing happens: no file is written. Each new image replaces
// the previous file, and the last one is deleted when the writer goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "controller/ChipControllerListener.h"

class PngFileWriter {
public:
    static constexpr size_t kPathOffset = 544;
    static constexpr size_t kPathMax = 511;  // characters, without the NUL

    explicit PngFileWriter(ChipControllerListener& host) : m_host(host) {}
    ~PngFileWriter();

    PngFileWriter(const PngFileWriter&) = delete;
    PngFileWriter& operator=(const PngFileWriter&) = delete;

    // block: at least kPathOffset + kPathMax + 1 bytes, owned by the caller; null detaches.
    void attachFileBlock(uint8_t* block) { m_block = block; }

    // Deletes the previous file, writes the bytes to a new temporary ".png" file, puts its
    // path into the block and reports the block to the host (value 1). False when no block
    // is attached or the file cannot be written whole (then no file is left behind).
    bool writePngFile(const uint8_t* bytes, size_t length);

    const std::string& path() const { return m_path; }

private:
    void forgetFile();

    ChipControllerListener& m_host;
    uint8_t* m_block = nullptr;
    std::string m_path;
};
