/*
 * Keeps the live holders in a map from address to serial under one mutex. Serials come from a
 * counter that starts at 1 and only rises. A holder removed and later added at the same address
 * gets a new serial, so isLive with the old serial turns false. A serial of 0 stands for a holder
 * that is not listed.
 */
#include "HolderRegistry.h"

#include <map>
#include <mutex>

namespace nuva::vst3::HolderRegistry {

namespace {

struct Registry {
    std::mutex lock;
    std::map<const void*, uint64_t> live;
    uint64_t nextSerial = 1;
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

uint64_t add(varnel::LUMOWrapperHolder* holder)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const uint64_t serial = r.nextSerial++;
    r.live[holder] = serial;
    return serial;
}

void remove(varnel::LUMOWrapperHolder* holder)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(holder);
}

uint64_t serialOf(const void* address)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.live.find(address);
    return it == r.live.end() ? 0 : it->second;
}

bool isLive(const void* address, uint64_t serial)
{
    return serial != 0 && serialOf(address) == serial;
}

}  // namespace nuva::vst3::HolderRegistry
