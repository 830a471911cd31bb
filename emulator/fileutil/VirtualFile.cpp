/*
 * Provides two read-only byte sources behind VirtualFile's virtual interface. The base class reads
 * a memory range and keeps its own position. VNGFile stores a FILE* in the shared handle field and
 * leaves reading and positioning to stdio. openReadableFile guards the file case: it opens the
 * path, checks on the descriptor that it is a regular file no larger than kMaxReadFileSize, and
 * only then returns a stdio stream together with the measured size, which VNGFile keeps as its
 * size.
 */
#include "fileutil/VirtualFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "VNL/TextEncoding.h"

namespace varnel {

FILE* openReadableFile(const vngstring& path, int64_t& size)
{
    size = 0;
    // Opened without waiting, so a path naming a pipe or a device is refused instead of
    // holding the caller; the checks are made on the open descriptor, so the file checked
    // is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    // The size is read once here. A file of 20 MiB is refused, while an empty regular file is
    // accepted with size 0.
    const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                      st.st_size <= kMaxReadFileSize;
    // On success fdopen takes over the descriptor. On refusal or failure the descriptor is closed
    // just below.
    FILE* f = fits ? ::fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    size = static_cast<int64_t>(st.st_size);
    return f;
}

// ---- VirtualFile: a memory range --------------------------------------------------------

VirtualFile::VirtualFile(const void* data, int64_t size, const vngstring& name)
    : m_name(name), m_handle(const_cast<void*>(data)), m_size(data != nullptr && size > 0 ? size : 0)
{
}

VirtualFile::~VirtualFile() = default;

bool VirtualFile::isOpen() const
{
    return m_handle != nullptr;
}

size_t VirtualFile::read(void* destination, size_t count)
{
    if (m_handle == nullptr || destination == nullptr || m_position >= m_size)
        return 0;
    const uint64_t left = static_cast<uint64_t>(m_size - m_position);
    // The count is clamped to what is left: size 10, position 8 and count 4 copy 2 bytes.
    const size_t n = count < left ? count : static_cast<size_t>(left);
    std::memcpy(destination, static_cast<const uint8_t*>(m_handle) + m_position, n);
    m_position += static_cast<int64_t>(n);
    return n;
}

uint8_t VirtualFile::readU8()
{
    uint8_t value = 0;
    // A short read still advances the position. With one byte left, readU16 returns 0 and the
    // source ends up at its end.
    return read(&value, sizeof(value)) == sizeof(value) ? value : 0;
}

uint16_t VirtualFile::readU16()
{
    uint16_t value = 0;
    return read(&value, sizeof(value)) == sizeof(value) ? value : 0;
}

uint32_t VirtualFile::readU32()
{
    uint32_t value = 0;
    return read(&value, sizeof(value)) == sizeof(value) ? value : 0;
}

bool VirtualFile::skip(int64_t n)
{
    // Compared without forming position + n, which could overflow.
    if (n < -m_position || n > m_size - m_position)
        return false;
    // Moving to exactly the end passes the check above, but seek refuses it: size 10, position 4
    // and n 6 call seek(10), which returns false.
    return seek(m_position + n);
}

bool VirtualFile::seek(int64_t position)
{
    // Only positions 0 through size-1 are accepted, so an empty source cannot seek at all, not
    // even to 0.
    if (position < 0 || position >= m_size)
        return false;
    m_position = position;
    return true;
}

int64_t VirtualFile::tell() const
{
    return m_position;
}

int64_t VirtualFile::size() const
{
    return m_size;
}

bool VirtualFile::isReadOnly() const
{
    return true;
}

// ---- VNGFile: a stdio file --------------------------------------------------------------

VNGFile::VNGFile(const vngstring& path)
{
    int64_t size = 0;
    FILE* f = openReadableFile(path, size);
    // If the open fails, the object stays unopened, with a null handle, size 0 and an empty name.
    if (f == nullptr)
        return;
    m_handle = f;
    m_size = size;
    m_name = getFileName(path);
}

VNGFile::VNGFile(const char* path) : VNGFile(pathFromCString(path, ENC_UTF8))
{
}

VNGFile::~VNGFile()
{
    close();
}

bool VNGFile::isOpen() const
{
    return file() != nullptr;
}

size_t VNGFile::read(void* destination, size_t count)
{
    if (file() == nullptr || destination == nullptr)
        return 0;
    // fread may return fewer than count bytes at the end of the file. The position here is
    // stdio's; m_position is not used.
    return std::fread(destination, 1, count, file());
}

bool VNGFile::skip(int64_t n)
{
    return file() != nullptr && fseeko(file(), static_cast<off_t>(n), SEEK_CUR) == 0;
}

bool VNGFile::seek(int64_t position)
{
    return file() != nullptr && fseeko(file(), static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t VNGFile::tell() const
{
    // An ftello failure passes its -1 through.
    return file() != nullptr ? static_cast<int64_t>(ftello(file())) : 0;
}

int64_t VNGFile::size() const
{
    return m_size;
}

int VNGFile::close()
{
    if (file() == nullptr)
        return 0;
    const int result = std::fclose(file());
    // The handle is cleared even when fclose fails, so a later close or the destructor returns 0
    // instead of closing again.
    m_handle = nullptr;
    return result;
}

}  // namespace varnel
