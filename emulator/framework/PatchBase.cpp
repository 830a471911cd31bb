/*
 * Destroys a patch's owned layer records, from the last slot to the first.
 */
#include "framework/PatchBase.h"

namespace VSQ {

PatchBase::~PatchBase()
{
    for (int i = kMaxLayers - 1; i >= 0; --i) {
        delete layers[i];
        layers[i] = nullptr;
    }
}

} // namespace VSQ
