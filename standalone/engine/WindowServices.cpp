/*
 * Holds one process-wide WindowServices pointer, set and read here without any locking.
 */
#include "saengine/WindowServices.h"

namespace varnel {

namespace {
WindowServices* g_windowServices = nullptr;
}

void setWindowServices(WindowServices* services) { g_windowServices = services; }

WindowServices* getWindowServices() { return g_windowServices; }

}  // namespace varnel
