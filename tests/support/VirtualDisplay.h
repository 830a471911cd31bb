// An X server for tests that open windows: uses DISPLAY when it names a reachable server
// (a local one needs its socket), otherwise starts one Xvfb for the whole test process (on
// the first free display, told back through -displayfd) and points DISPLAY at it. The
// server is stopped when the process ends.
#pragma once

#include <string>

namespace nuva_test {

// Empty when DISPLAY names a usable server; otherwise why there is none.
std::string ensureDisplay();

}  // namespace nuva_test
