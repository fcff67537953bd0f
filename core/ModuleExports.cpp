// Entry points of a product's VST3 module besides the ones the plug-in client defines itself
// (its component and controller classes, and ModuleEntry/ModuleExit on Linux).

#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
#endif

#include <pluginterfaces/base/ipluginbase.h>

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <atomic>
#include <mutex>

#if ! defined (_WIN32)

// The plug-in client defines these only on Windows; the module offers them on every platform.
// Nothing needs doing on load or unload.
extern "C" __attribute__ ((visibility ("default"))) bool InitDll()  { return true; }
extern "C" __attribute__ ((visibility ("default"))) bool ExitDll()  { return true; }

#endif

#if VESPERINE_FACTORY_PER_CALL

// The plug-in client's factory function, compiled under this name by the product's build. It
// hands out one shared factory, counting a reference per call.
extern "C" Steinberg::IPluginFactory* PLUGIN_API vesperineSharedPluginFactory();

namespace
{
using namespace Steinberg;

// A factory of its own for every GetPluginFactory call. It reports and creates exactly what the
// plug-in client's factory does, but keeps its own reference count and its own host context, so
// two factories of one module are independent.
class ModuleFactory final : public IPluginFactory3
{
public:
    explicit ModuleFactory (IPluginFactory3* sharedFactory) noexcept : shared (sharedFactory) {}

    ~ModuleFactory()
    {
        if (hostContext != nullptr)
            hostContext->release();

        shared->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3::iid)
            || FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2::iid)
            || FUnknownPrivate::iidEqual (interfaceId, IPluginFactory::iid)
            || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override  { return (uint32) ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return (uint32) remaining;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        return shared->getFactoryInfo (info);
    }

    int32 PLUGIN_API countClasses() override
    {
        return shared->countClasses();
    }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        return isClassIndex (index) ? shared->getClassInfo (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return isClassIndex (index) ? shared->getClassInfo2 (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return isClassIndex (index) ? shared->getClassInfoUnicode (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API createInstance (FIDString classId, FIDString interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // The shared factory hands its host context to the controllers it creates: give it ours
        // for this creation.
        const std::lock_guard<std::mutex> lock (creationLock());
        shared->setHostContext (hostContext);
        return shared->createInstance (classId, interfaceId, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        if (context != nullptr)
            context->addRef();

        if (hostContext != nullptr)
            hostContext->release();

        hostContext = context;

        const std::lock_guard<std::mutex> lock (creationLock());
        return shared->setHostContext (context);
    }

private:
    bool isClassIndex (int32 index)
    {
        return index >= 0 && index < shared->countClasses();
    }

    static std::mutex& creationLock()
    {
        static std::mutex mutex;
        return mutex;
    }

    std::atomic<int32> refCount { 1 };
    IPluginFactory3* const shared;
    FUnknown* hostContext = nullptr;
};
}

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* plain = vesperineSharedPluginFactory();

    if (plain == nullptr)
        return nullptr;

    void* factory3 = nullptr;
    const auto found = plain->queryInterface (IPluginFactory3::iid, &factory3);
    plain->release();

    if (found != kResultOk || factory3 == nullptr)
        return nullptr;

    return new ModuleFactory (static_cast<IPluginFactory3*> (factory3));
}

#endif
