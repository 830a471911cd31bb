// A stand-in for the hosting engine: loads the built engine plug-in library with dlopen,
// finds its four entry points with dlsym and drives instances only through the plug-in
// record's two function pointers, reading every record by byte offset.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/EngineRecords.h"
#include "../support/SignalMeasures.h"

namespace plugin_test {

using Dispatcher = void (*)(void* record, int32_t opcode, void* data, int32_t* value);
using Process = void (*)(void* record, float** outputs, int32_t frames, void* in, void* out, void* transport);

// One call the library made back into the host.
struct HostCall {
    int32_t opcode;
    int64_t value;
    void* data;
    std::vector<uint8_t> bytes;  // a copy of the data for the opcodes that carry a record
};

struct HostCallback {
    intptr_t (*call)(HostCallback* self, int32_t opcode, int64_t value, void* data) = &HostCallback::entry;
    std::vector<HostCall> calls;

    static intptr_t entry(HostCallback* self, int32_t opcode, int64_t value, void* data)
    {
        HostCall c{opcode, value, data, {}};
        if (data != nullptr && opcode == 10)
            c.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 16);
        if (data != nullptr && opcode == 11 && value > 0)
            c.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + value);
        self->calls.push_back(std::move(c));
        return 0;
    }
    size_t count(int32_t opcode, const void* data = nullptr) const
    {
        size_t n = 0;
        for (const HostCall& c : calls)
            n += c.opcode == opcode && (data == nullptr || c.data == data);
        return n;
    }
};

// The loaded library and its four exports.
class Library {
public:
    Library()
    {
        handle = dlopen(NUVA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        getNum = reinterpret_cast<int32_t (*)()>(dlsym(handle, "getNumLumoPlugins"));
        fillInfo = reinterpret_cast<int32_t (*)(int32_t, void*)>(dlsym(handle, "fillLumoPluginInfo"));
        newInstance = reinterpret_cast<void* (*)(const char*, HostCallback*)>(dlsym(handle, "newInstance"));
        deleteInstance = reinterpret_cast<void (*)(void*)>(dlsym(handle, "deleteInstance"));
    }
    ~Library()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return handle && getNum && fillInfo && newInstance && deleteInstance; }

    void* handle = nullptr;
    int32_t (*getNum)() = nullptr;
    int32_t (*fillInfo)(int32_t, void*) = nullptr;
    void* (*newInstance)(const char*, HostCallback*) = nullptr;
    void (*deleteInstance)(void*) = nullptr;
};

// One instance, driven through its record.
class Instance {
public:
    Instance(Library& lib, const char* identifier = kIdentifier) : lib(lib)
    {
        record = lib.newInstance(identifier, &host);
    }
    ~Instance()
    {
        if (record != nullptr)
            lib.deleteInstance(record);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void dispatch(int32_t opcode, void* data, int32_t* value)
    {
        blockGet<Dispatcher>(record, 4)(record, opcode, data, value);
    }
    int32_t ask(int32_t opcode)
    {
        int32_t value = -12345;
        dispatch(opcode, nullptr, &value);
        return value;
    }
    void configure(double rate, int32_t block)
    {
        std::vector<uint8_t> c = audioConfig(rate, block);
        dispatch(2, c.data(), nullptr);
        blockSize = block;
    }
    // Opcode 19 with the host's SDK version; the 64-bit result word.
    uint64_t prepare(int32_t hostVersion = 2123)
    {
        uint8_t request[40] = {};
        blockPut<uint64_t>(request, 8, ~uint64_t{0});
        blockPut<int32_t>(request, 32, hostVersion);
        dispatch(19, request, nullptr);
        return blockGet<uint64_t>(request, 8);
    }
    // Renders one block of `frames` into left/right (appended); the events go in, the
    // engine's outgoing list comes back.
    std::vector<Event> process(int32_t frames, const std::vector<Event>& events = {},
                               std::vector<float>* left = nullptr, std::vector<float>* right = nullptr,
                               void* transport = nullptr)
    {
        std::vector<float> l(static_cast<size_t>(std::max(frames, 1)), 99.0f);
        std::vector<float> r(l.size(), 99.0f);
        float* outs[2] = {l.data(), r.data()};
        in.set(events);
        out.set({});
        blockPut<uint64_t>(out.data(), 0, 0);
        blockGet<Process>(record, 12)(record, outs, frames, in.data(), out.data(), transport);
        if (left != nullptr)
            left->insert(left->end(), l.begin(), l.begin() + frames);
        if (right != nullptr)
            right->insert(right->end(), r.begin(), r.begin() + frames);
        return out.events();
    }
    // Renders `seconds` of audio in host blocks into left and right.
    void run(double seconds, double rate, std::vector<float>& left, std::vector<float>& right,
             const std::vector<Event>& firstEvents = {})
    {
        const int64_t total = static_cast<int64_t>(seconds * rate);
        bool first = true;
        for (int64_t done = 0; done < total; done += blockSize) {
            process(blockSize, first ? firstEvents : std::vector<Event>{}, &left, &right);
            first = false;
        }
    }
    int32_t sharedBlock(void* block, uint64_t index, uint64_t mode, int32_t value = 0)
    {
        uint8_t request[40] = {};
        blockPut<void*>(request, 4, block);
        blockPut<uint64_t>(request, 20, index);
        blockPut<uint64_t>(request, 28, mode);
        blockPut<int32_t>(request, 36, value);
        int32_t answer = -999;
        dispatch(20, request, &answer);
        return answer;
    }

    Library& lib;
    HostCallback host;
    void* record = nullptr;
    int32_t blockSize = 256;
    EventList in;
    EventList out;
};

using nuva_test::peak;
using nuva_test::rms;
using nuva_test::zeroCrossingFrequency;

}  // namespace plugin_test
