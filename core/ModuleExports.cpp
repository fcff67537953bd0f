// Entry points of a product's VST3 module besides the ones the plug-in client defines itself
// (its component and controller classes, ModuleEntry/ModuleExit on Linux and InitDll/ExitDll on
// Windows): the factory function, which wraps the client's factory so that every component it
// creates is guarded (GuardedComponent.h).

#include "GuardedComponent.h"

#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#if ! defined (_WIN32)

// The plug-in client defines these only on Windows; the module offers them on every platform.
// Nothing needs doing on load or unload.
extern "C" __attribute__ ((visibility ("default"))) bool InitDll()  { return true; }
extern "C" __attribute__ ((visibility ("default"))) bool ExitDll()  { return true; }

#endif

// The plug-in client's factory function, compiled under this name by the product's build. It
// hands out one shared factory, counting a reference per call.
extern "C" Steinberg::IPluginFactory* PLUGIN_API vesperineSharedPluginFactory();

namespace
{
using namespace Steinberg;

class ModuleFactory;

#if ! VESPERINE_FACTORY_PER_CALL
// The one factory that every call returns, as long as a reference to it is held.
std::mutex sharedFactoryLock;
ModuleFactory* sharedFactory = nullptr;
#endif

// The module's factory. It reports and creates exactly what the plug-in client's factory does,
// but keeps its own reference count and its own host context, and hands out each component it
// creates wrapped in its guard.
class ModuleFactory final : public IPluginFactory3
{
public:
    explicit ModuleFactory (IPluginFactory3* sharedFactory) noexcept : shared (sharedFactory)
    {
        for (int32 i = 0; i < shared->countClasses(); ++i)
        {
            PClassInfo info {};

            if (shared->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentClass, info.cid, sizeof (TUID));
                hasComponentClass = true;
            }
        }
    }

    virtual ~ModuleFactory()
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
       #if VESPERINE_FACTORY_PER_CALL
        const auto remaining = --refCount;
       #else
        // The last reference and the next call's look-up must not cross.
        const std::lock_guard<std::mutex> lock (sharedFactoryLock);
        const auto remaining = --refCount;

        if (remaining == 0 && sharedFactory == this)
            sharedFactory = nullptr;
       #endif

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

        tresult result = kNoInterface;

        {
            // The shared factory hands its host context to the controllers it creates: give it
            // ours for this creation.
            const std::lock_guard<std::mutex> lock (creationLock());
            shared->setHostContext (hostContext);
            result = shared->createInstance (classId, interfaceId, obj);
        }

        if (result != kResultOk || *obj == nullptr || ! isComponentClass (classId))
            return result;

        // Every interface is an FUnknown at the same address.
        auto* created = static_cast<FUnknown*> (*obj);
        *obj = nullptr;

        void* component = nullptr;
        const auto found = created->queryInterface (Vst::IComponent::iid, &component);
        created->release();

        if (found != kResultOk || component == nullptr)
            return kNoInterface;

        auto* guarded = guardComponent (static_cast<Vst::IComponent*> (component));
        static_cast<Vst::IComponent*> (component)->release();

        if (guarded == nullptr)
            return kOutOfMemory;

        result = guarded->queryInterface (interfaceId, obj);
        guarded->release();
        return result == kResultOk ? kResultOk : kNoInterface;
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

    bool isComponentClass (FIDString classId) const noexcept
    {
        return hasComponentClass && classId != nullptr && std::memcmp (classId, componentClass, sizeof (TUID)) == 0;
    }

    static std::mutex& creationLock()
    {
        static std::mutex mutex;
        return mutex;
    }

    std::atomic<int32> refCount { 1 };
    IPluginFactory3* const shared;
    FUnknown* hostContext = nullptr;
    TUID componentClass {};
    bool hasComponentClass = false;
};

// A new module factory around the client's factory, or null.
ModuleFactory* makeModuleFactory()
{
    auto* plain = vesperineSharedPluginFactory();

    if (plain == nullptr)
        return nullptr;

    void* factory3 = nullptr;
    const auto found = plain->queryInterface (IPluginFactory3::iid, &factory3);
    plain->release();

    if (found != kResultOk || factory3 == nullptr)
        return nullptr;

    auto* factory = new (std::nothrow) ModuleFactory (static_cast<IPluginFactory3*> (factory3));

    if (factory == nullptr)
        static_cast<IPluginFactory3*> (factory3)->release();

    return factory;
}
}

#if VESPERINE_FACTORY_PER_CALL

// Outside Windows every call gets a factory of its own, so two factories of one module are
// independent.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return makeModuleFactory();
}

#else

// On Windows every call shares one factory, as the plug-in client's own function does; the
// module definition file exports this function.
extern "C" IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard<std::mutex> lock (sharedFactoryLock);

    if (sharedFactory != nullptr)
        sharedFactory->addRef();
    else
        sharedFactory = makeModuleFactory();

    return sharedFactory;
}

#endif
