// The module's class factory: the factory information and a list of registered classes,
// each with its create function.
#pragma once

#include <atomic>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace Steinberg {

class CPluginFactory : public IPluginFactory3
{
public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    // The class record is copied; create is called with context for each new instance.
    bool registerClass(const PClassInfo2* info, CreateFunction create, void* context = nullptr);
    bool isClassRegistered(const FUID& cid) const;
    uint32 referenceCount() const { return refCount.load(); }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override;
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
    int32 PLUGIN_API countClasses() override;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult PLUGIN_API setHostContext(FUnknown* context) override;

private:
    struct Entry {
        PClassInfo2 info;
        CreateFunction create;
        void* context;
    };

    std::atomic<uint32> refCount{1};
    PFactoryInfo factoryInfo;
    std::vector<Entry> classes;
    FUnknown* hostContext = nullptr;
};

}  // namespace Steinberg
