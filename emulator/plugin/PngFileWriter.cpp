/*
 * Hands PNG bytes to the host as a temporary file: the bytes go to a fresh file, its path is
 * written into the attached block, and the host is told the block changed. The path is kept so
 * that the next write or the destructor deletes the file.
 */
#include "plugin/PngFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "VNL/Folders.h"
#include "VNL/PlatformTools.h"

PngFileWriter::~PngFileWriter()
{
    forgetFile();
}

void PngFileWriter::forgetFile()
{
    if (!m_path.empty()) {
        deleteFile(m_path);
        m_path.clear();
    }
}

bool PngFileWriter::writePngFile(const uint8_t* bytes, size_t length)
{
    // Null bytes are accepted only with length 0, which writes an empty file.
    if (m_block == nullptr || (bytes == nullptr && length > 0)) {
        return false;
    }
    // The previous file is deleted before the new attempt, so after a failed attempt no image file
    // is left.
    forgetFile();
    const std::string path = makeTempFilePath(".png");
    if (path.empty()) {
        return false;
    }
    // A path longer than 511 characters would not fit the field with its NUL, so the temporary
    // file is removed instead.
    if (path.size() > kPathMax) {
        deleteFile(path);
        return false;
    }
    // There is no O_CREAT, so the path must already name a file; otherwise open fails and the
    // write counts as failed.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0 && writeFully(fd, bytes, length);
    // A failed close also counts as a failed write, and the file is then deleted.
    if (fd >= 0 && close(fd) != 0) {
        written = false;
    }
    if (!written) {
        deleteFile(path);
        return false;
    }
    char* field = reinterpret_cast<char*>(m_block + kPathOffset);
    // All 512 bytes are cleared so the path ends in a NUL and no tail of a longer earlier path
    // remains.
    std::memset(field, 0, kPathMax + 1);
    std::memcpy(field, path.data(), path.size());
    m_host.sharedBlockChanged(m_block, 1, 0);
    // The path is kept only after success, so a failed call leaves m_path empty.
    m_path = path;
    return true;
}
