// An output parameter list as a host keeps one for its audio thread: room for a fixed
// number of parameters and points, made beforehand, so that filling it allocates nothing.
// Like a host's list it can refuse: no room for parameters beyond a number, or no point
// accepted at all.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Vst3Host.h"

namespace vst3_test {

// NoList: the block comes without an output list at all.
enum class Refusal { Nothing, NewParameters, Points, NoList };

class OutputQueue : public ValueQueue
{
public:
    static constexpr size_t kRoom = 16;

    OutputQueue() : ValueQueue(0) { points.reserve(kRoom); }
    void reset(ParamID i, bool refuse)
    {
        id = i;
        refusing = refuse;
        points.clear();
    }
    // A point at an offset already taken replaces that point's value, as the SDK's queue does.
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override
    {
        if (refusing)
            return kResultFalse;
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].first == offset) {
                points[i].second = value;
                index = int32(i);
                return kResultOk;
            }
        }
        if (points.size() == kRoom)
            return kResultFalse;
        return ValueQueue::addPoint(offset, value, index);
    }

    bool refusing = false;
};

class OutputList : public FObject, public IParameterChanges
{
public:
    explicit OutputList(size_t room = 2048)
    {
        for (size_t i = 0; i < room; ++i)
            queues.push_back(owned(new OutputQueue));
    }

    // Empties the list for the next block, which refuses as asked; with NewParameters the
    // first accepted parameters still find room.
    void startBlock(Refusal r = Refusal::Nothing, size_t accepted = 0)
    {
        refusal = r;
        room = r == Refusal::NewParameters ? std::min(accepted, queues.size()) : queues.size();
        used = 0;
    }

    int32 PLUGIN_API getParameterCount() override { return int32(used); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && size_t(index) < used ? queues[size_t(index)].get() : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        // A host may take a lock of its own here (one its UI thread holds while it calls
        // the controller).
        if (onAdd)
            onAdd();
        for (size_t i = 0; i < used; ++i) {
            if (queues[i]->id == id) {
                index = int32(i);
                return queues[i].get();
            }
        }
        if (used == room)
            return nullptr;
        queues[used]->reset(id, refusal == Refusal::Points);
        index = int32(used);
        return queues[used++].get();
    }

    // The values the block carried: each parameter's last point.
    std::vector<std::pair<ParamID, ParamValue>> values() const
    {
        std::vector<std::pair<ParamID, ParamValue>> out;
        for (size_t i = 0; i < used; ++i)
            if (!queues[i]->points.empty())
                out.emplace_back(queues[i]->id, queues[i]->points.back().second);
        return out;
    }

    std::vector<IPtr<OutputQueue>> queues;
    size_t room = 0;
    size_t used = 0;
    Refusal refusal = Refusal::Nothing;
    std::function<void()> onAdd;

    OBJ_METHODS(OutputList, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IParameterChanges)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

}  // namespace vst3_test
