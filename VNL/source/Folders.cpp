/*
 * Finds per-user locations (temp, home, desktop, application config) and wraps small file
 * operations. Unique files are made by mkostemps from an "XXXXXX" template, both for temp paths
 * and for probing whether a folder is writable. The home folder comes from HOME, falling back to
 * the password database, and the desktop and config paths are built on it. The trailing helpers
 * return fixed values.
 */
#include "VNL/Folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace {

// Creates a new file from a template ending in "XXXXXX" + suffix (O_EXCL, mode 0600) and
// returns its name; "" when no file could be created.
std::string createUniqueFile(std::string path, size_t suffixLength) {
    // mkostemps rewrites the Xs in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // suffixLength counts the characters after "XXXXXX"; for example, "/tmp/vngXXXXXX.wav" is
    // passed with 4.
    const int fd = mkostemps(name.data(), static_cast<int>(suffixLength), O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    // The file stays on disk as a reservation of the name; removing it is up to the caller.
    close(fd);
    return std::string(name.data());
}

}  // namespace

std::string getTempFolder() {
    // TMPDIR is used exactly as set, even when it is empty.
    const char* value = getenv("TMPDIR");
    return value != nullptr ? std::string(value) : std::string("/tmp");
}

std::string makeTempFilePath(const std::string& suffix) {
    return createUniqueFile(getTempFolder() + "/vngXXXXXX" + suffix, suffix.size());
}

std::string getHomeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    // sysconf may return -1 when there is no limit; 16384 bytes is used in that case.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::string();
    }
    return found->pw_dir;
}

std::string getUserName() {
    const char* user = getenv("USER");
    return user != nullptr ? std::string(user) : std::string("NO_USER");
}

std::string getDesktopFolder() {
    const std::string home = getHomeFolder();
    return home.empty() ? std::string() : home + "/Desktop";
}

bool isFolderWritable(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    // Actually creating and then deleting a file tests write permission directly.
    const std::string probe = createUniqueFile(folder + "/ vngXXXXXX.tmp", 4);
    if (probe.empty()) {
        return false;
    }
    unlink(probe.c_str());
    return true;
}

bool deleteFile(const vngstring& path) {
    return unlink(path.c_str()) == 0;
}

std::string getExecutablePath() {
    char buffer[256] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

// Returns true when copy_file threw, after writing the message to stderr, and false otherwise,
// including when skip_existing leaves an existing target untouched.
bool copyFile(const vngstring& from, const vngstring& to, bool overwrite) {
    namespace fs = std::filesystem;
    try {
        fs::copy_file(fs::path(from), fs::path(to),
                      overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing);
    } catch (const std::exception& error) {
        std::cerr << "Error copying file: " << error.what() << "\n";
        return true;
    }
    return false;
}

int createFolders(const vngstring& path) {
    namespace fs = std::filesystem;
    // This fs::status overload throws on errors, which getAppSupportPath catches. Any existing
    // entry yields 0; 2 means create_directories made nothing.
    const fs::file_status status = fs::status(fs::path(path));
    if (status.type() != fs::file_type::none && status.type() != fs::file_type::not_found) {
        return 0;
    }
    return fs::create_directories(fs::path(path)) ? 0 : 2;
}

std::string getAppSupportPath(const std::string& company, const std::string& product) {
    // Example: HOME=/home/u with company "X" and product "Y" gives /home/u/.config/X/Y, created if
    // missing; the named company constant maps to the folder "Varnel".
    const std::string folder = company == kVarnelCompanyName ? std::string("Varnel") : company;
    const std::string home = getHomeFolder();
    if (home.empty()) {
        return std::string();
    }
    const std::string path = home + "/.config/" + folder + "/" + product;
    try {
        return createFolders(path) == 0 ? path : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string getPlaceholderPath() {
    return "/NOCLUE";
}

std::string copyPathString(const std::string& path) {
    return path;
}

std::string platformEmptyString() {
    return std::string();
}

bool platformReturnFalse() {
    return false;
}

bool platformReturnTrue() {
    return true;
}

double platformReturnOne() {
    return 1.0;
}

void platformNoOp(const void*, long) {}
