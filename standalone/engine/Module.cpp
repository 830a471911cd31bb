/*
 * Gives Module its default behaviour: init stores the context and DSP settings and then calls
 * initialize, while the UI, chunk and processing hooks do nothing and return false.
 */
#include "saengine/Module.h"

namespace varnel {

bool Module::init(Context* context, DSPInfo* dspInfo)
{
    m_context = context;
    m_dspInfo = dspInfo;
    initialize();
    return true;
}

bool Module::showUI(void*) { return false; }
bool Module::closeUI(bool) { return false; }
bool Module::isUIShown() { return false; }
bool Module::saveChunk(void**, int32_t*) { return false; }
bool Module::saveChunkEnd() { return false; }
bool Module::loadChunk(const void*, int32_t) { return false; }
void Module::preProcess(void*, double) {}
void Module::process(float**, float**, int32_t, int32_t) {}
void Module::processEvents(MidiEventList&, float**, float**, int32_t, int32_t) {}

}  // namespace varnel
