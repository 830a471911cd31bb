// What a fuzz target asserts: a broken promise stops the run at once, in every build.
#pragma once

inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
