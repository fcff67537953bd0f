// Entry points of a product's VST3 module besides the ones the plug-in client defines itself
// (its component and controller classes, ModuleEntry/ModuleExit on Linux and InitDll/ExitDll on
// Windows): the factory function, which wraps the client's factory so that every component and
// every controller it creates is guarded (GuardedComponent.h, GuardedController.h).

#include "GuardedComponent.h"
#include "GuardedController.h"
#include "Vst3Sdk.h"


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
// but keeps its own reference count and its own host context, and hands out each component and
// each controller it creates wrapped in its guard.
class ModuleFactory final : public FObject,
                            public IPluginFactory3
{
public:
    explicit ModuleFactory (IPtr<IPluginFactory3> clientFactory) noexcept : shared (std::move (clientFactory))
    {
        for (int32 i = 0; i < shared->countClasses(); ++i)
        {
            PClassInfo info {};

            if (shared->getClassInfo (i, &info) != kResultOk)
                continue;

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentClass, info.cid, sizeof (TUID));
                hasComponentClass = true;
            }
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
            {
                std::memcpy (controllerClass, info.cid, sizeof (TUID));
                hasControllerClass = true;
            }
        }
    }

    virtual ~ModuleFactory() = default;

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override;
    uint32 PLUGIN_API addRef() override  { return FObject::addRef(); }
    uint32 PLUGIN_API release() override;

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

        const auto isComponent = isClass (classId, hasComponentClass, componentClass);
        const auto isController = isClass (classId, hasControllerClass, controllerClass);

        if (result != kResultOk || *obj == nullptr || ! (isComponent || isController))
            return result;

        // Every interface is an FUnknown at the same address.
        const auto created = owned (static_cast<FUnknown*> (*obj));
        *obj = nullptr;

        IPtr<FUnknown> guarded;

        if (isComponent)
        {
            const FUnknownPtr<Vst::IComponent> component (created);

            if (component == nullptr)
                return kNoInterface;

            guarded = guardComponent (component);
        }
        else
        {
            const FUnknownPtr<Vst::IEditController> controller (created);

            if (controller == nullptr)
                return kNoInterface;

            guarded = guardController (controller, controllerClass);
        }

        if (guarded == nullptr)
            return kOutOfMemory;

        return guarded->queryInterface (interfaceId, obj) == kResultOk ? kResultOk : kNoInterface;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        hostContext = context;

        const std::lock_guard<std::mutex> lock (creationLock());
        return shared->setHostContext (context);
    }

private:
    bool isClassIndex (int32 index)
    {
        return index >= 0 && index < shared->countClasses();
    }

    static bool isClass (FIDString classId, bool known, const TUID cid) noexcept
    {
        return known && classId != nullptr && std::memcmp (classId, cid, sizeof (TUID)) == 0;
    }

    static std::mutex& creationLock()
    {
        static std::mutex mutex;
        return mutex;
    }

    const IPtr<IPluginFactory3> shared;
    IPtr<FUnknown> hostContext;
    TUID componentClass {}, controllerClass {};
    bool hasComponentClass = false, hasControllerClass = false;
};

tresult PLUGIN_API ModuleFactory::queryInterface (const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    QUERY_INTERFACE (interfaceId, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE (interfaceId, obj, IPluginFactory2::iid, IPluginFactory3)
    QUERY_INTERFACE (interfaceId, obj, IPluginFactory::iid, IPluginFactory3)
    QUERY_INTERFACE (interfaceId, obj, FUnknown::iid, IPluginFactory3)

    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API ModuleFactory::release()
{
   #if ! VESPERINE_FACTORY_PER_CALL
    // The last reference and the next call's look-up must not cross.
    const std::lock_guard<std::mutex> lock (sharedFactoryLock);

    if (refCount == 1 && sharedFactory == this)
        sharedFactory = nullptr;
   #endif

    return FObject::release();
}

// A new module factory around the client's factory, or null.
ModuleFactory* makeModuleFactory()
{
    const auto plain = owned (vesperineSharedPluginFactory());
    FUnknownPtr<IPluginFactory3> factory3 (plain);

    if (factory3 == nullptr)
        return nullptr;

    return new (std::nothrow) ModuleFactory (factory3);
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
