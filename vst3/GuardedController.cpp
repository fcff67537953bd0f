#include "GuardedController.h"
#include "ForwardedUnitInfo.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace
{
using namespace Steinberg;

// The host's setComponentState call that the current thread is inside, if any: the controller
// it was made on, and the restart flags held back during it.
struct ComponentStateCall
{
    const void* controller = nullptr;
    int32 heldRestartFlags = 0;
};

thread_local ComponentStateCall* currentComponentStateCall = nullptr;

// The component handler that the library's controller is given in place of the host's. It
// passes every call on to the host's handler, except a restart asked for inside the host's
// setComponentState of its controller, which is held back. It offers the host handler's newer
// interfaces only when the host's handler has them. Once revoked (the host gave another handler,
// or none) it holds no reference to the host's handler and passes nothing on.
class ComponentHandlerProxy final : public FObject,
                                    public Vst::IComponentHandler,
                                    public Vst::IComponentHandler2,
                                    public Vst::IComponentHandler3
{
public:
    ComponentHandlerProxy (Vst::IComponentHandler* hostHandler, const void* controllerToken)
        : host (hostHandler),
          host2 (FUnknownPtr<Vst::IComponentHandler2> (hostHandler)),
          host3 (FUnknownPtr<Vst::IComponentHandler3> (hostHandler)),
          offers2 (host2 != nullptr),
          offers3 (host3 != nullptr),
          controller (controllerToken)
    {
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        QUERY_INTERFACE (interfaceId, obj, FUnknown::iid, Vst::IComponentHandler)
        QUERY_INTERFACE (interfaceId, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)

        if (offers2)
            QUERY_INTERFACE (interfaceId, obj, Vst::IComponentHandler2::iid, Vst::IComponentHandler2)

        if (offers3)
            QUERY_INTERFACE (interfaceId, obj, Vst::IComponentHandler3::iid, Vst::IComponentHandler3)

        *obj = nullptr;
        return kNoInterface;
    }

    REFCOUNT_METHODS (FObject)

    bool handsOnTo (Vst::IComponentHandler* handler)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return host != nullptr && host == handler;
    }

    // Restarts held back in a setComponentState reach the host shortly after it, from the
    // plug-in's message thread, as the library's other restarts do, unless dropped before.
    void noticeLater (int32 flags)
    {
        if (pendingNotice.fetch_or (flags) != 0)
            return;

        try
        {
            juce::Timer::callAfterDelay (noticeDelayMs, [target = IPtr<ComponentHandlerProxy> (this)]
            {
                if (const auto held = target->pendingNotice.exchange (0); held != 0)
                    target->restartComponent (held);
            });
        }
        catch (...) {}
    }

    void dropNotice (int32 flags)  { pendingNotice.fetch_and (~flags); }

    void revoke()
    {
        const std::lock_guard<std::mutex> guard (lock);
        host = nullptr;
        host2 = nullptr;
        host3 = nullptr;
    }

    //==============================================================================
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        const auto h = current (host);
        return h != nullptr ? h->beginEdit (id) : kResultFalse;
    }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const auto h = current (host);
        return h != nullptr ? h->performEdit (id, value) : kResultFalse;
    }

    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        const auto h = current (host);
        return h != nullptr ? h->endEdit (id) : kResultFalse;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (auto* call = currentComponentStateCall; call != nullptr && call->controller == controller)
        {
            call->heldRestartFlags |= flags;
            return kResultOk;
        }

        const auto h = current (host);
        return h != nullptr ? h->restartComponent (flags) : kResultFalse;
    }

    //==============================================================================
    tresult PLUGIN_API setDirty (TBool state) override
    {
        const auto h = current (host2);
        return h != nullptr ? h->setDirty (state) : kResultFalse;
    }

    tresult PLUGIN_API requestOpenEditor (FIDString name) override
    {
        const auto h = current (host2);
        return h != nullptr ? h->requestOpenEditor (name) : kResultFalse;
    }

    tresult PLUGIN_API startGroupEdit() override
    {
        const auto h = current (host2);
        return h != nullptr ? h->startGroupEdit() : kResultFalse;
    }

    tresult PLUGIN_API finishGroupEdit() override
    {
        const auto h = current (host2);
        return h != nullptr ? h->finishGroupEdit() : kResultFalse;
    }

    //==============================================================================
    Vst::IContextMenu* PLUGIN_API createContextMenu (IPlugView* view, const Vst::ParamID* id) override
    {
        const auto h = current (host3);
        return h != nullptr ? h->createContextMenu (view, id) : nullptr;
    }

private:
    template <typename Interface>
    IPtr<Interface> current (const IPtr<Interface>& handler)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return handler;
    }

    // Long enough for a host that reads the values itself to do so first.
    static constexpr int noticeDelayMs = 20;

    std::atomic<int32> pendingNotice { 0 };
    std::mutex lock;
    IPtr<Vst::IComponentHandler> host;
    IPtr<Vst::IComponentHandler2> host2;
    IPtr<Vst::IComponentHandler3> host3;
    const bool offers2, offers3;
    const void* const controller;
};

class GuardedController;

// Every guarded controller of the module that is alive.
std::mutex registryLock;
std::vector<GuardedController*> registry;

class GuardedController final : public FObject,
                                public Vst::IEditController,
                                public Vst::IEditController2,
                                public Vst::IConnectionPoint,
                                public Vst::IMidiMapping,
                                public ForwardedUnitInfo,
                                public Vst::ChannelContext::IInfoListener
{
public:
    GuardedController (Vst::IEditController* c, Vst::IEditController2* c2, Vst::IConnectionPoint* p,
                       Vst::IMidiMapping* m, Vst::IUnitInfo* u, Vst::ChannelContext::IInfoListener* l,
                       std::int64_t address)
        : ForwardedUnitInfo (u), controller (c), libraryAddress (address), controller2 (c2), connection (p),
          midiMapping (m), channelContext (l)
    {
        const std::lock_guard<std::mutex> lock (registryLock);
        registry.push_back (this);
    }

    virtual ~GuardedController()
    {
        revokeHandler();

        const std::lock_guard<std::mutex> lock (registryLock);
        registry.erase (std::remove (registry.begin(), registry.end(), this), registry.end());
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override;
    REFCOUNT_METHODS (FObject)

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override  { return controller->initialize (context); }
    tresult PLUGIN_API terminate() override
    {
        const auto result = controller->terminate();
        revokeHandler();
        return result;
    }

    // Nothing the library's controller does in here reaches the host's handler as a restart.
    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        ComponentStateCall call { this };
        auto* const outer = currentComponentStateCall;
        currentComponentStateCall = &call;

        tresult result = kResultFalse;
        bool valuesChanged = true;

        try
        {
            const auto before = parameterValues();
            result = controller->setComponentState (state);
            valuesChanged = parameterValues() != before;
        }
        catch (...) {}

        currentComponentStateCall = outer;

        // A host that does not read the values itself hears of new ones once it has returned
        // from the call, from the plug-in's message thread, as it hears of the library's other
        // restarts. Values that did not change need no notice, which could only arrive after
        // the host had changed them itself.
        auto flags = call.heldRestartFlags;

        if (! valuesChanged)
            flags &= ~Vst::kParamValuesChanged;

        if (flags != 0 && proxy != nullptr)
            proxy->noticeLater (flags);

        return result;
    }

    tresult PLUGIN_API setState (IBStream* state) override  { return controller->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override  { return controller->getState (state); }

    int32 PLUGIN_API getParameterCount() override  { return controller->getParameterCount(); }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        return controller->getParameterInfo (index, info);
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return controller->getParamStringByValue (id, value, text);
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return controller->getParamValueByString (id, text, value);
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->normalizedParamToPlain (id, value);
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->plainParamToNormalized (id, value);
    }

    // A host that reads the values after setComponentState needs no notice of them.
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        if (proxy != nullptr)
            proxy->dropNotice (Vst::kParamValuesChanged);

        return controller->getParamNormalized (id);
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->setParamNormalized (id, value);
    }

    // The library's controller hears the host through a handler of ours, one for each handler the
    // host gives; no handler from the host, none for the library.
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        if (handler != nullptr && proxy != nullptr && proxy->handsOnTo (handler))
            return kResultTrue;

        revokeHandler();

        if (handler == nullptr)
            return controller->setComponentHandler (nullptr);

        auto made = owned (new (std::nothrow) ComponentHandlerProxy (handler, this));

        if (made == nullptr)
            return kOutOfMemory;

        proxy = made;
        return controller->setComponentHandler (made);
    }

    IPlugView* PLUGIN_API createView (FIDString name) override  { return controller->createView (name); }

    //==============================================================================
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override  { return controller2->setKnobMode (mode); }
    tresult PLUGIN_API openHelp (TBool onlyCheck) override        { return controller2->openHelp (onlyCheck); }
    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override    { return controller2->openAboutBox (onlyCheck); }

    //==============================================================================
    // The library's controller announces itself to its component while it connects, so it counts
    // as connected from the start of the call.
    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        const auto before = setConnected (other != nullptr);
        const auto result = connection->connect (other);

        if (result != kResultOk)
            setConnected (before);

        return result;
    }

    tresult PLUGIN_API disconnect (IConnectionPoint* other) override
    {
        const auto result = connection->disconnect (other);
        setConnected (false);
        return result;
    }

    // The library's controller reads a message's attributes without asking whether it has any.
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;

        if (message->getAttributes() == nullptr)
            return kResultFalse;

        return connection->notify (message);
    }

    //==============================================================================
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber number,
                                                    Vst::ParamID& id) override
    {
        return midiMapping->getMidiControllerAssignment (busIndex, channel, number, id);
    }

    //==============================================================================
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
    {
        return channelContext->setChannelContextInfos (list);
    }

    //==============================================================================
    const IPtr<Vst::IEditController> controller;
    const std::int64_t libraryAddress;

    // Read and written under the registry's lock.
    bool connected = false;
    const void* claimedBy = nullptr;

private:
    bool setConnected (bool state)
    {
        const std::lock_guard<std::mutex> lock (registryLock);
        const auto before = connected;
        connected = state;
        return before;
    }

    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> parameterValues()
    {
        std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> values;
        const auto count = controller->getParameterCount();

        for (int32 i = 0; i < count; ++i)
        {
            Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) == kResultOk)
                values.emplace_back (info.id, controller->getParamNormalized (info.id));
        }

        return values;
    }

    // A handler of ours that the library or the processor still holds no longer reaches the
    // host's handler, which may be gone.
    void revokeHandler()
    {
        if (proxy != nullptr)
            proxy->revoke();

        proxy = nullptr;
    }

    const IPtr<Vst::IEditController2> controller2;
    const IPtr<Vst::IConnectionPoint> connection;
    const IPtr<Vst::IMidiMapping> midiMapping;
    const IPtr<Vst::ChannelContext::IInfoListener> channelContext;

    IPtr<ComponentHandlerProxy> proxy;
};

// The controller's own interfaces are answered here, so the host always meets this object;
// anything else (the library's private identifiers, by which its component finds the
// controller) is asked of the wrapped controller.
tresult PLUGIN_API GuardedController::queryInterface (const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    QUERY_INTERFACE (interfaceId, obj, FUnknown::iid, Vst::IEditController)
    QUERY_INTERFACE (interfaceId, obj, IPluginBase::iid, Vst::IEditController)
    QUERY_INTERFACE (interfaceId, obj, Vst::IEditController::iid, Vst::IEditController)
    QUERY_INTERFACE (interfaceId, obj, Vst::IEditController2::iid, Vst::IEditController2)
    QUERY_INTERFACE (interfaceId, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
    QUERY_INTERFACE (interfaceId, obj, Vst::IMidiMapping::iid, Vst::IMidiMapping)
    QUERY_INTERFACE (interfaceId, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
    QUERY_INTERFACE (interfaceId, obj, Vst::ChannelContext::IInfoListener::iid, Vst::ChannelContext::IInfoListener)

    return controller->queryInterface (interfaceId, obj);
}

// The guarded controller whose connection point `connection` is; the caller holds the lock.
GuardedController* registeredConnection (FUnknown* connection)
{
    for (auto* c : registry)
        if (static_cast<FUnknown*> (static_cast<Vst::IConnectionPoint*> (c)) == connection)
            return c;

    return nullptr;
}
}

IPtr<Vst::IEditController> guardController (Vst::IEditController* inner, const TUID classId)
{
    const FUnknownPtr<Vst::IEditController> controller (inner);
    const FUnknownPtr<Vst::IEditController2> controller2 (inner);
    const FUnknownPtr<Vst::IConnectionPoint> connection (inner);
    const FUnknownPtr<Vst::IMidiMapping> midiMapping (inner);
    const FUnknownPtr<Vst::IUnitInfo> units (inner);
    const FUnknownPtr<Vst::ChannelContext::IInfoListener> channelContext (inner);

    if (controller == nullptr || controller2 == nullptr || connection == nullptr || midiMapping == nullptr
        || units == nullptr || channelContext == nullptr)
        return {};

    // The library's controller answers its class identifier with the address it announces
    // itself with.
    void* self = nullptr;

    if (inner->queryInterface (classId, &self) != kResultOk || self == nullptr)
        return {};

    inner->release();

    const auto address = (std::int64_t) reinterpret_cast<std::intptr_t> (self);
    return owned<Vst::IEditController> (new (std::nothrow) GuardedController (controller, controller2, connection, midiMapping,
                                                                             units, channelContext, address));
}

namespace module_controllers
{
    bool claimDirect (FUnknown* connection, const void* component)
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        if (auto* c = registeredConnection (connection))
        {
            c->claimedBy = component;
            return true;
        }

        return false;
    }

    IPtr<FUnknown> claim (std::int64_t address, const void* component)
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        for (auto* c : registry)
        {
            if (c->libraryAddress != address)
                continue;

            if (! c->connected || (c->claimedBy != nullptr && c->claimedBy != component))
                return {};

            c->claimedBy = component;
            return IPtr<FUnknown> (c->controller.get());
        }

        return {};
    }

    void release (const void* component)
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        for (auto* c : registry)
            if (c->claimedBy == component)
                c->claimedBy = nullptr;
    }
}
