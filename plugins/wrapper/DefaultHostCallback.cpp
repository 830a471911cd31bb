// The host callback a wrapper registers when its front-end gave none.
#include "VNL/Log.h"
#include "wrapper/LUMOWrapper.h"

namespace varnel {
namespace {

int32_t answer(uint32_t op, void* p1, void* p2, int32_t severity)
{
    switch (op) {
    case ostinel::HOST_LOG_MESSAGE: {
        if (!isLogOpen()) {
            return 0;
        }
        // The engine always passes both texts; a missing one is written empty.
        const char* title = p1 != nullptr ? static_cast<const char*>(p1) : "";
        const char* text = p2 != nullptr ? static_cast<const char*>(p2) : "";
        static constexpr const char* kHeads[] = {"ENGINE INFO: Title:", "ENGINE WARNING: Title:",
                                                 "ENGINE ERROR: Title:"};
        if (severity >= 0 && severity <= 2) {
            logInfo(kHeads[severity]);
        }
        logInfo(title, " Content:", text);
        return 0;
    }
    case 0x1001:
    case 0x1002:
    case 0x1003:
    case ostinel::HOST_PARAMETERS_CHANGED:
    case ostinel::HOST_LATENCY_CHANGED:
    case 0x2005:
    case ostinel::HOST_RESIZE_EDITOR:
    case ostinel::HOST_VOICE_COUNT_CHANGED:
        return 0;
    default:
        logError("VSE_HostOpcode unknown id:", op);
        return 2;
    }
}

}  // namespace

int32_t VSE_HostOpcode(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user, float f)
{
    (void)i2, (void)i3, (void)user, (void)f;
    try {
        return answer(uint32_t(op), p1, p2, i1);
    } catch (...) {
        // Nothing may unwind into the engine; a line that could not be written is lost.
        return uint32_t(op) == ostinel::HOST_LOG_MESSAGE ? 0 : 2;
    }
}

int32_t VSE_HostOpcodeWithContext(void* context, int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3,
                                  void* user, float f)
{
    (void)context;
    return VSE_HostOpcode(op, p1, p2, i1, i2, i3, user, f);
}

}  // namespace varnel
