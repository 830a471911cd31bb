/*
 * Gives tests a private /opt. The first enter() moves the whole process into its own mount
 * namespace with private propagation and remembers the outcome. Each sandbox then mounts an empty
 * tmpfs on /opt and writes the chosen variant's system-level strings, creating their folders under
 * /opt first. The destructor detaches that mount again.
 */
#include "ProductSandbox.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VNL/Config.h"

namespace nuva_test {

namespace {

// True once the process has its own mount namespace with private mounts.
bool privateMounts(std::string& why)
{
    // 0 means not tried yet, -1 means failed and 1 means done. Only the first call does any work,
    // so later sandboxes get the same result and the same reason.
    static int state = 0;
    static std::string reason;
    if (state == 0) {
        // Set to failed before trying, so a failed attempt is never retried.
        state = -1;
        if (geteuid() != 0)
            reason = "a private mount namespace needs root";
        else if (unshare(CLONE_NEWNS) != 0)
            reason = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            reason = std::string("making mounts private failed: ") + std::strerror(errno);
        else
            state = 1;
    }
    // On success reason is empty, so the caller's why comes back empty.
    why = reason;
    return state == 1;
}

// Creates every prefix that ends before a '/', then the whole path; starting at 1 skips the root
// slash. "/opt/Varnel/Ostinel" makes "/opt", "/opt/Varnel" and "/opt/Varnel/Ostinel". Folders that
// already exist count as success, and an empty path returns true.
bool makeFolders(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

}  // namespace

std::string productFolder()
{
    return NUVA_PRODUCT_DIR;
}

std::string enginePath()
{
    return productFolder() + "/OstinelEngine.so";
}

bool ProductSandbox::writeSystemConfig(const std::string& name, const std::string& key, const std::string& value)
{
    // A name holding a slash, such as "Varnel/Ostinel", gives nested folders.
    return makeFolders("/opt/" + name) && varnel::setConfigString(name, key, value, varnel::CONFIG_LEVEL_SYSTEM);
}

std::string ProductSandbox::enter(ProductConfig variant)
{
    std::string why;
    if (!privateMounts(why))
        return why;
    struct stat st{};
    // The tmpfs needs an existing directory to mount on.
    if (stat("/opt", &st) != 0 || !S_ISDIR(st.st_mode))
        return "there is no /opt to mount over";
    if (mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs mount on /opt failed: ") + std::strerror(errno);
    // Set as soon as the mount exists, so the destructor unmounts it even when a later write
    // fails.
    m_mounted = true;
    bool ok = true;
    // Complete, MissingEnginePath and BadEnginePath get base_dir. MissingBaseDir writes the
    // product configuration under another key, so it exists without base_dir. None writes nothing.
    if (variant != ProductConfig::None && variant != ProductConfig::MissingBaseDir)
        ok &= writeSystemConfig(kProductConfigName, kBaseDirKey, productFolder());
    else if (variant == ProductConfig::MissingBaseDir)
        ok &= writeSystemConfig(kProductConfigName, "other", "x");
    switch (variant) {
    case ProductConfig::Complete:
    case ProductConfig::MissingBaseDir:
        ok &= writeSystemConfig(kEngineConfigName, kEnginePathKey, enginePath());
        break;
    case ProductConfig::MissingEnginePath:
        ok &= writeSystemConfig(kEngineConfigName, "other", "x");
        break;
    case ProductConfig::BadEnginePath:
        ok &= writeSystemConfig(kEngineConfigName, kEnginePathKey, productFolder() + "/NoSuchEngine.so");
        break;
    case ProductConfig::None:
        break;
    }
    // Any write failure gives this one reason, and the tmpfs stays mounted until the destructor.
    return ok ? std::string() : std::string("cannot write the configurations under /opt");
}

ProductSandbox::~ProductSandbox()
{
    // A lazy detach, whose result is ignored.
    if (m_mounted)
        umount2("/opt", MNT_DETACH);
}

}  // namespace nuva_test
