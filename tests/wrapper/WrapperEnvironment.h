// Test-process set-up shared by the wrapper tests.
#pragma once

// Set in a child process started by a log-file test: the child opens the process log
// itself, so the shared set-up leaves it alone.
inline constexpr const char* kLogChildVariable = "NUVA_WRAPPER_LOG_CHILD";
