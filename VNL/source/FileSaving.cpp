#include "VNL/FileSaving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "VNL/PlatformTools.h"

namespace varnel {

FileSave saveFile(const std::string& path, const void* data, size_t size)
{
    if (binFileExternalize(path, data, size))
        return {FileSave::Saved, 0, false};
    const int error = errno;
    // The new file could not be made beside the old one (or renamed over it), yet the old
    // one may be written: the user can save over it, only not through a new file.
    const bool folderRefused = error == EACCES || error == EPERM || error == EROFS;
    if (folderRefused && ::access(path.c_str(), W_OK) == 0)
        return writeOver(path, data, size);
    return {FileSave::Unchanged, error, false};
}

FileSave writeOver(const std::string& path, const void* data, size_t size)
{
    auto result = [](FileSave::Outcome outcome, int error) { return FileSave{outcome, error, true}; };
    if (size > size_t(std::numeric_limits<off_t>::max()) || (data == nullptr && size > 0))
        return result(FileSave::Unchanged, EINVAL);
    // Non-blocking, so that a FIFO put there in the meantime cannot hold the program up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return result(FileSave::Unchanged, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return result(FileSave::Unchanged, error);
    }
    const off_t oldSize = info.st_size;
    const off_t newSize = off_t(size);
    if (newSize > oldSize) {
        const int error = ::posix_fallocate(fd, oldSize, newSize - oldSize);
        if (error != 0 && error != EOPNOTSUPP && error != ENOSYS) {
            // A failure may leave part of the room claimed and the file longer: cut back to
            // the old length, it is as it was; when that fails, its end is not.
            const bool restored = ::ftruncate(fd, oldSize) == 0;
            ::close(fd);
            return result(restored ? FileSave::Unchanged : FileSave::Damaged, error);
        }
    }
    // From here on the old content is being replaced: the old tail goes only once the new
    // content is in, and a failure says the file may be incomplete.
    bool written = writeFully(fd, data, size);
    int error = written ? 0 : errno;
    if (written && ::ftruncate(fd, newSize) != 0) {
        written = false;
        error = errno;
    }
    if (written && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    return written ? result(FileSave::Saved, 0) : result(FileSave::Damaged, error != 0 ? error : EIO);
}

}  // namespace varnel
