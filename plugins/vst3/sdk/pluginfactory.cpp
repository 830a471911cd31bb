/*
 * Implements the class factory. Classes are registered with a record and a create function. The
 * host reads the records by index in three formats, and createInstance builds an object and
 * returns the interface asked for. The factory is reference-counted from one and deletes itself
 * when the count reaches zero. While it keeps a host context, it holds one reference on it.
 */
#include "pluginfactory.h"

#include <cstring>
#include <new>

namespace Steinberg {

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

CPluginFactory::~CPluginFactory()
{
    if (hostContext)
        hostContext->release();
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context)
{
    if (!info || !create)
        return false;
    try {
        // The record is copied into the list, so the caller's PClassInfo2 need not outlive the
        // call. A failed allocation is reported as false instead of throwing.
        classes.push_back(Entry{*info, create, context});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    // A linear scan by class id. registerClass does not refuse a repeated id, and lookups here and
    // in createInstance stop at the first match.
    for (const auto& e : classes)
        if (FUnknownPrivate::iidEqual(e.info.cid, cid.toTUID()))
            return true;
    return false;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // One object answers for all four factory interfaces, so the same pointer is returned, with a
    // reference added for the caller.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return ++refCount;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    // The count starts at 1 for the creator. The release that brings it to 0 deletes the factory,
    // so nothing may touch it after that call.
    const uint32 left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return static_cast<int32>(classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& c = classes[size_t(index)].info;
    *info = PClassInfo();
    std::memcpy(info->cid, c.cid, sizeof(TUID));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof(info->category));
    std::memcpy(info->name, c.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = classes[size_t(index)].info;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    info->fromAscii(classes[size_t(index)].info);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const auto& e : classes) {
        if (!FUnknownPrivate::iidEqual(e.info.cid, cid))
            continue;
        FUnknown* instance = nullptr;
        try {
            instance = e.create(e.context);
        } catch (...) {
            // A failed construction must not unwind into the host.
            return kOutOfMemory;
        }
        if (!instance)
            return kOutOfMemory;
        // The create function's reference is dropped once the query is done. On success the
        // caller's pointer carries the reference the query added; on failure the factory keeps no
        // reference.
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        if (result != kResultOk)
            *obj = nullptr;
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    // The new context is retained before the old one is released, so passing the current context
    // again does not free it.
    if (context)
        context->addRef();
    if (hostContext)
        hostContext->release();
    hostContext = context;
    return kResultOk;
}

}  // namespace Steinberg
