// Read-only byte sources that file consumers take: VirtualFile reads a memory range,
// VNGFile a stdio file. Nothing throws; short reads give short counts or zeroed values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "VNL/PlatformTools.h"

namespace varnel {

// Largest file the engine reads: banks, SysEx and MIDI files are far smaller, and a cap
// keeps a wrong path (a disk image, a device) from being read whole.
inline constexpr int64_t kMaxReadFileSize = 16 * 1024 * 1024;

// Opens path for binary reading when it is a regular file of at most kMaxReadFileSize
// bytes, and gives its size; null otherwise.
FILE* openReadableFile(const vngstring& path, int64_t& size);

class VirtualFile {
public:
    // A file over size bytes at data, which must outlive it; no data means nothing open.
    explicit VirtualFile(const void* data = nullptr, int64_t size = 0, const vngstring& name = {});
    virtual ~VirtualFile();

    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;

    virtual bool isOpen() const;
    virtual size_t read(void* destination, size_t count);  // bytes read
    virtual uint8_t readU8();    // 0 at the end
    virtual uint16_t readU16();  // processor byte order; 0 unless both bytes were read
    virtual uint32_t readU32();  // processor byte order; 0 unless all four were read
    virtual bool skip(int64_t n);
    virtual bool seek(int64_t position);  // from the start; only to positions before the end
    virtual int64_t tell() const;
    virtual int64_t size() const;  // as measured when the source was opened
    virtual bool isReadOnly() const;  // always true: these sources are never written

    const vngstring& name() const { return m_name; }

protected:
    vngstring m_name;
    void* m_handle = nullptr;  // the memory range's start, or a subclass's handle
    int64_t m_size = 0;
    int64_t m_position = 0;
};

// A stdio file opened "rb"; named after the path's file name.
class VNGFile : public VirtualFile {
public:
    explicit VNGFile(const vngstring& path);
    explicit VNGFile(const char* path);  // NUL-terminated, converted without re-encoding
    ~VNGFile() override;

    bool isOpen() const override;
    size_t read(void* destination, size_t count) override;
    bool skip(int64_t n) override;  // may move past the end, as stdio does
    bool seek(int64_t position) override;
    int64_t tell() const override;
    int64_t size() const override;

    int close();  // fclose's result; 0 when nothing was open

private:
    FILE* file() const { return static_cast<FILE*>(m_handle); }
};

}  // namespace varnel
