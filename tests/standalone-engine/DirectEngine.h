// The product folder's engine loaded and created directly, as the standalone creates it,
// for comparisons with what the standalone engine does through its command entry.
#pragma once

#include <dlfcn.h>

#include <cstdio>

#include "ProductSandbox.h"
#include "ostinel/OstinelABI.h"
#include "saengine/EngineManager.h"

struct DirectEngine {
    DirectEngine()
    {
        void* library = dlopen(nuva_test::enginePath().c_str(), RTLD_NOW);
        // When loading or the symbol lookup fails, entry stays null and the constructor returns
        // with engine null; call() invokes entry without checking, so it needs a non-null entry.
        entry = library ? reinterpret_cast<ostinel::EntryFn>(dlsym(library, ostinel::kEntryName)) : nullptr;
        if (!entry)
            return;
        // The folder is copied into the member buffer so the pointer handed over in info stays
        // valid after the call; snprintf cuts it at 2,047 characters.
        std::snprintf(base, sizeof base, "%s", nuva_test::productFolder().c_str());
        ostinel::EngineCreateInfo info{};
        info.kindA = varnel::standaloneDescriptor().kindA;
        info.kindB = varnel::standaloneDescriptor().kindB;
        info.callerIdentifier = ostinel::callerIdentifier(ostinel::SA);
        info.baseDir = base;
        // The created engine handle is written through the fourth argument into engine, which
        // stays null if creation fails.
        entry(nullptr, ostinel::ENGINE_CREATE, &info, &engine, nullptr, 0, 0, 0, 0.0f);
    }
    ~DirectEngine()
    {
        // The destructor only destroys an engine that was actually created.
        if (engine)
            call(ostinel::ENGINE_DESTROY);
    }
    DirectEngine(const DirectEngine&) = delete;
    DirectEngine& operator=(const DirectEngine&) = delete;

    int32_t call(int32_t op, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0)
    {
        return entry(engine, op, p1, p2, nullptr, i1, i2, 0, 0.0f);
    }

    ostinel::EntryFn entry = nullptr;
    void* engine = nullptr;
    char base[2048] = {};
};
