// State of an engine instance: chunks, state files and banks.
#include "StandinEngine.h"

namespace standin {

int32_t Engine::getChunk(void** data, int32_t* size)
{
    (void)data;
    (void)size;
    return kErrUnsupported;
}

int32_t Engine::setChunk(const void* data, int32_t size)
{
    (void)data;
    (void)size;
    return kErrUnsupported;
}

int32_t Engine::loadStateFile(const char* path)
{
    (void)path;
    return kErrUnsupported;
}

}  // namespace standin
