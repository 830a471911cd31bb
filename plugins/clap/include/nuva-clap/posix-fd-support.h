// CLAP "clap.posix-fd-support" extension: the plug-in hooks file descriptors into the
// host's main-thread event loop.
#pragma once

#include "clap/host.h"
#include "clap/plugin.h"

static const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

#ifdef __cplusplus
extern "C" {
#endif

// Bit flags combined with OR into one clap_posix_fd_flags_t: 1, 2 and 4, so watching READ and
// WRITE together is 3.
enum {
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

// Filled in by the plug-in; the host calls on_fd for a descriptor it registered, passing the flags
// that are ready.
typedef struct clap_plugin_posix_fd_support {
    // Level-triggered. [main-thread]
    void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

// Host side: register_fd starts watching a descriptor, modify_fd changes its flags and
// unregister_fd ends the watch; each reports whether the host did so.
typedef struct clap_host_posix_fd_support {
    // [main-thread]
    bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    // [main-thread]
    bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    // [main-thread]
    bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

#ifdef __cplusplus
}
#endif
