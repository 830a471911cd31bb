// Base of every node of the standalone audio graph. Every operation has a default so that
// a module overrides only what it does.
#pragma once

#include <cstdint>
#include <vector>

#include "ostinel/OstinelABI.h"

namespace varnel {

class Context;
class DSPInfo;

// Binds an object to the engine context.
class Contextual {
public:
    virtual ~Contextual() = default;
    virtual Context* getContext() { return m_context; }
    virtual void setContext(Context* context) { m_context = context; }

protected:
    Context* m_context = nullptr;
};

using MidiEventList = std::vector<ostinel::EngineMidiEvent>;

class Module : public Contextual {
public:
    Module(int32_t firstChannels = 0, int32_t secondChannels = 0)
        : m_firstChannels(firstChannels), m_secondChannels(secondChannels)
    {
    }
    ~Module() override = default;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Stores both, runs initialize and returns true; modules that can fail override it.
    virtual bool init(Context* context, DSPInfo* dspInfo);
    virtual void initialize() {}
    // Overriders call the base first.
    virtual void setDSPInfo(DSPInfo* dspInfo) { m_dspInfo = dspInfo; }
    virtual void start() {}
    virtual void stop() {}

    virtual bool showUI(void* parent);
    virtual bool closeUI(bool force);
    virtual bool isUIShown();
    virtual bool saveChunk(void** data, int32_t* size);
    virtual bool saveChunkEnd();
    virtual bool loadChunk(const void* data, int32_t size);

    // Render-thread operations.
    virtual void preProcess(void* record, double time);
    virtual void process(float** inputs, float** outputs, int32_t frames, int32_t flag);
    virtual void processEvents(MidiEventList& events, float** inputs, float** outputs, int32_t frames,
                               int32_t flag);

    DSPInfo* getDSPInfo() const { return m_dspInfo; }
    int32_t getFirstChannelCount() const { return m_firstChannels; }
    int32_t getSecondChannelCount() const { return m_secondChannels; }

protected:
    DSPInfo* m_dspInfo = nullptr;
    int32_t m_firstChannels;
    int32_t m_secondChannels;
    bool m_flag = true;
};

}  // namespace varnel
