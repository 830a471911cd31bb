// Whether the plug-ins built here can be loaded into a program built elsewhere (a scanner,
// a session runner, the validator). Under the thread sanitizer they cannot: its runtime
// must start with the program, which an outside program does not.
#pragma once

namespace nuva_test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr const char* kNoOutsideHostUnderThreadSanitizer =
    "the plug-in is built with ThreadSanitizer, whose runtime an outside, uninstrumented program cannot load";

}  // namespace nuva_test

// Skips the calling test when the plug-in cannot be loaded into an outside program.
#define NUVA_SKIP_OUTSIDE_HOST_UNDER_TSAN()                                        \
    do {                                                                           \
        if (nuva_test::kThreadSanitizer)                                           \
            GTEST_SKIP() << nuva_test::kNoOutsideHostUnderThreadSanitizer;         \
    } while (false)
