// The test program's definitions of the allocator entries, pthread_mutex_lock and
// sched_yield: each counts on the calling thread while a probe is open, then does the real
// work. Under a sanitizer, which owns the allocator, its allocation hook counts instead, and
// under the thread sanitizer a lock goes on to its interceptor, so that it still sees every
// lock the plug-ins take.
// Linked only into the programs that probe plug-ins, never through an archive (an archive
// member defining malloc would be pulled into every program), and exported from them so
// the dlopen'ed plug-ins bind to them.
#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define NUVA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NUVA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVA_TEST_TSAN 1
#endif
#endif
#if defined(NUVA_TEST_ASAN) || defined(NUVA_TEST_TSAN)
#define NUVA_TEST_SANITIZER_ALLOCATOR 1
#endif

#ifdef NUVA_TEST_SANITIZER_ALLOCATOR
// The sanitizer runtime's public hook interface (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif
#ifdef NUVA_TEST_TSAN
// The thread sanitizer's own pthread_mutex_lock, which this program's definition hides from
// the loaded libraries.
extern "C" int __interceptor_pthread_mutex_lock(pthread_mutex_t* mutex);
#endif

// The program builds with hidden visibility; these must be seen by the loaded libraries.
#define NUVA_EXPORTED __attribute__((visibility("default")))

namespace {

// The executable's thread-local storage is static: touching it allocates nothing.
thread_local bool t_open = false;
thread_local nuva_test::RealtimeCounts t_counts;

void countAllocation() noexcept
{
    if (t_open) {
        ++t_counts.allocations;
    }
}

#ifndef NUVA_TEST_TSAN
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> g_nextLock{nullptr};
#endif

}  // namespace

#ifdef NUVA_TEST_SANITIZER_ALLOCATOR

namespace {
void onAllocation(const volatile void*, size_t) { countAllocation(); }
void onFree(const volatile void*) {}
// The runtime takes the pair only with both hooks given.
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

NUVA_EXPORTED void* malloc(size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

NUVA_EXPORTED void* calloc(size_t count, size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

NUVA_EXPORTED void* realloc(void* p, size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(p, size);
}

NUVA_EXPORTED void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

NUVA_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}

#endif

extern "C" NUVA_EXPORTED int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    if (t_open) {
        ++t_counts.locks;
    }
#ifdef NUVA_TEST_TSAN
    return __interceptor_pthread_mutex_lock(mutex);
#else
    LockFunction next = g_nextLock.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        g_nextLock.store(next, std::memory_order_release);
    }
    return next(mutex);
#endif
}

extern "C" NUVA_EXPORTED int sched_yield() noexcept
{
    if (t_open) {
        ++t_counts.yields;
    }
    return int(syscall(SYS_sched_yield));
}

namespace nuva_test {

RealtimeProbe::RealtimeProbe()
{
#ifdef NUVA_TEST_SANITIZER_ALLOCATOR
    (void)kHooksInstalled;
#endif
    t_counts = RealtimeCounts{};
    t_open = true;
}

RealtimeProbe::~RealtimeProbe()
{
    t_open = false;
}

RealtimeCounts RealtimeProbe::counts() const
{
    return t_counts;
}

}  // namespace nuva_test
