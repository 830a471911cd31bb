/*
 * Saves received dump bytes as new files whose names carry the local time and a process-wide
 * counter. Exclusive creation means an existing file is never overwritten, and a name clash moves
 * on to the next counter. A failed write removes the file and returns an empty path.
 */
#include "controller/HardwareBackup.h"

#include "VNL/PlatformTools.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// fetch_add on an atomic gives each concurrent caller its own number.
std::atomic<unsigned> g_backupCounter{0};

// Clashes are rare (another process, an earlier session in the same minute); the bound keeps
// a directory full of names from holding the caller.
constexpr int kMaxNameAttempts = 1000;

}  // namespace

std::string hardwareBackupFileName(const std::string& directory, int type, const std::tm& local,
                                   unsigned counter)
{
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
    return directory + "/hw_backup_type_" + std::to_string(type) + "_date_" + std::to_string(local.tm_mon + 1) +
           "_" + std::to_string(local.tm_mday) + "_" + std::to_string(local.tm_year + 1900) + "_" +
           std::to_string(local.tm_hour) + std::to_string(local.tm_min) + "_" + std::to_string(counter) + ".syx";
}

unsigned hardwareBackupCounter()
{
    return g_backupCounter.load();
}

std::string writeHardwareBackup(const std::string& directory, int type, const uint8_t* data, size_t length,
                                const std::tm& local)
{
    // Null data with a nonzero length is refused. Zero length makes an empty file.
    if (directory.empty() || (!data && length > 0))
        return {};
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // A number is used up on every attempt, failed ones included, so saved names can skip
        // counters.
        const std::string path = hardwareBackupFileName(directory, type, local, g_backupCounter.fetch_add(1));
        // O_EXCL makes open fail with EEXIST when the name is taken, instead of truncating that
        // file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a clash retries. Any other open error ends the call.
            if (errno == EEXIST)
                continue;
            return {};
        }
        const bool written = writeFully(fd, data, length);
        // The close result is checked too, because a write error can be reported at close.
        const bool closed = ::close(fd) == 0;
        if (written && closed)
            return path;
        ::unlink(path.c_str());
        return {};
    }
    return {};
}

std::string writeHardwareBackup(const std::string& directory, int type, const uint8_t* data, size_t length)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be computed, nothing is written.
    if (!localtime_r(&now, &local))
        return {};
    return writeHardwareBackup(directory, type, data, length, local);
}
