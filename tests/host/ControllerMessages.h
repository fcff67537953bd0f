#pragma once

// Messages that can reach a component's IConnectionPoint::notify from a host or from another
// plug-in, and the host's side of a connection that passes messages on between two connection
// points, as the SDK's hosting and Ardour connect a component and its controller.

#include "HostTestSupport.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace controller_messages
{
// The attribute (and message name) by which the library's controller announces its address.
inline constexpr const char* announcement = "JuceVST3EditController";

// Reference counting for the host objects below, which live on the heap.
template <typename Interface>
class HostObject : public Interface
{
public:
    virtual ~HostObject() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, Interface::iid)
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Interface*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override  { return (Steinberg::uint32) ++references; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return (Steinberg::uint32) left;
    }

private:
    std::atomic<int> references { 1 };
};

// A host's attribute list: integers, floats and texts by name.
class Attributes final : public HostObject<Steinberg::Vst::IAttributeList>
{
public:
    using AttrID = Steinberg::Vst::IAttributeList::AttrID;

    Steinberg::tresult PLUGIN_API setInt (AttrID id, Steinberg::int64 value) override  { ints[id] = value; return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API getInt (AttrID id, Steinberg::int64& value) override
    {
        const auto found = ints.find (id);
        return found != ints.end() ? (value = found->second, Steinberg::kResultTrue) : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API setFloat (AttrID id, double value) override  { floats[id] = value; return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API getFloat (AttrID id, double& value) override
    {
        const auto found = floats.find (id);
        return found != floats.end() ? (value = found->second, Steinberg::kResultTrue) : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API setString (AttrID id, const Steinberg::Vst::TChar* text) override
    {
        strings[id] = text;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getString (AttrID id, Steinberg::Vst::TChar* text, Steinberg::uint32 bytes) override
    {
        const auto found = strings.find (id);

        if (found == strings.end() || bytes < sizeof (Steinberg::Vst::TChar))
            return Steinberg::kResultFalse;

        const auto count = std::min<size_t> (found->second.size(), bytes / sizeof (Steinberg::Vst::TChar) - 1);
        std::memcpy (text, found->second.data(), count * sizeof (Steinberg::Vst::TChar));
        text[count] = 0;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API setBinary (AttrID, const void*, Steinberg::uint32) override  { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getBinary (AttrID, const void*&, Steinberg::uint32&) override  { return Steinberg::kResultFalse; }

private:
    std::map<std::string, Steinberg::int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
};

// A host's message, with its attribute list or (`withAttributes` false) none.
class Message final : public HostObject<Steinberg::Vst::IMessage>
{
public:
    explicit Message (bool withAttributes = true)
    {
        if (withAttributes)
            attributes = new Attributes;
    }

    ~Message() override
    {
        if (attributes != nullptr)
            attributes->release();
    }

    Steinberg::FIDString PLUGIN_API getMessageID() override       { return id.c_str(); }
    void PLUGIN_API setMessageID (Steinberg::FIDString newId) override  { id = newId != nullptr ? newId : ""; }
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override  { return attributes; }

private:
    std::string id;
    Attributes* attributes = nullptr;
};

// A host context that makes messages and attribute lists for the plug-in.
class HostApplication final : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override
    {
        std::memcpy (name, u"test host", sizeof (u"test host"));
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (cid, Steinberg::Vst::IMessage::iid)
            && Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::Vst::IMessage::iid))
        {
            *obj = static_cast<Steinberg::Vst::IMessage*> (new Message);
            return Steinberg::kResultOk;
        }

        if (Steinberg::FUnknownPrivate::iidEqual (cid, Steinberg::Vst::IAttributeList::iid)
            && Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::Vst::IAttributeList::iid))
        {
            *obj = static_cast<Steinberg::Vst::IAttributeList*> (new Attributes);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::Vst::IHostApplication::iid)
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::Vst::IHostApplication*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the test's stack.
    Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

    std::atomic<int> references { 0 };
};

// One reference to a message, given back at the end of its scope.
using MessagePtr = std::unique_ptr<Steinberg::Vst::IMessage, void (*) (Steinberg::Vst::IMessage*)>;

inline MessagePtr own (Steinberg::Vst::IMessage* m)
{
    return { m, [] (Steinberg::Vst::IMessage* p) { if (p != nullptr) p->release(); } };
}

inline MessagePtr message (const char* id)
{
    auto m = own (new Message);

    if (id != nullptr)
        m->setMessageID (id);

    return m;
}

inline MessagePtr announcing (std::int64_t address)
{
    auto m = message (announcement);
    m->getAttributes()->setInt (announcement, address);
    return m;
}

struct Case
{
    const char* name;
    std::function<MessagePtr (std::int64_t)> make; // given a real controller's address
};

// What a component must refuse (kResultFalse), whatever state it is in, when `elsewhere` is the
// address of a real controller of the same module that another component holds.
inline std::vector<Case> refusedMessages()
{
    return {
        { "no attributes", [] (std::int64_t) { return own (new Message (false)); } },
        { "an address where nothing is", [] (std::int64_t) { return announcing (0x40); } },
        { "address zero", [] (std::int64_t) { return announcing (0); } },
        { "the address of another component's controller", [] (std::int64_t elsewhere) { return announcing (elsewhere); } },
        { "the address one byte past that controller", [] (std::int64_t elsewhere) { return announcing (elsewhere + 1); } },
        { "the address as a float", [] (std::int64_t elsewhere)
          {
              auto m = message (announcement);
              m->getAttributes()->setFloat (announcement, (double) elsewhere);
              return m;
          } },
        { "a text message", [] (std::int64_t)
          {
              auto m = message ("TextMessage");
              m->getAttributes()->setString ("Text", u"hello");
              return m;
          } },
        { "no name and no attribute set", [] (std::int64_t) { return message (nullptr); } },
    };
}

// The address with which the library's controller announces itself: it answers its own class
// identifier with it. The reference that answer took is given back through another interface of
// the library's own object (which the module's guard, if any, passes on as well).
inline std::int64_t libraryAddressOf (Steinberg::Vst::IEditController& controller, const Steinberg::TUID controllerClass)
{
    void* self = nullptr;
    Steinberg::IDependent* library = nullptr;

    if (controller.queryInterface (controllerClass, &self) != Steinberg::kResultOk || self == nullptr)
        return 0;

    if (controller.queryInterface (Steinberg::IDependent::iid, (void**) &library) != Steinberg::kResultOk || library == nullptr)
        return 0;

    library->release();
    library->release();
    return (std::int64_t) reinterpret_cast<std::intptr_t> (self);
}

// The host's side of a connection: connected to one connection point, it passes on what the
// other sends. Lives on the test's stack.
class ForwardingConnection final : public Steinberg::Vst::IConnectionPoint
{
public:
    explicit ForwardingConnection (Steinberg::Vst::IConnectionPoint* sourceIn) : source (sourceIn) {}

    Steinberg::tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint* other) override
    {
        destination = other;
        return source->connect (this);
    }

    Steinberg::tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint*) override
    {
        const auto result = source->disconnect (this);
        destination = nullptr;
        return result;
    }

    Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override
    {
        return destination != nullptr ? destination->notify (message) : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::Vst::IConnectionPoint::iid)
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

    std::atomic<int> references { 0 };

private:
    Steinberg::Vst::IConnectionPoint* const source;
    Steinberg::Vst::IConnectionPoint* destination = nullptr;
};

// A component and its controller made by a module's factory and initialised with a host context;
// terminated and let go at the end of its scope.
struct RawPair
{
    RawPair (Steinberg::IPluginFactory& factory, const Steinberg::TUID componentClass,
             const Steinberg::TUID controllerClass, Steinberg::FUnknown* context)
    {
        void* obj = nullptr;

        if (factory.createInstance (componentClass, Steinberg::Vst::IComponent::iid, &obj) == Steinberg::kResultOk)
            component = static_cast<Steinberg::Vst::IComponent*> (obj);

        obj = nullptr;

        if (factory.createInstance (controllerClass, Steinberg::Vst::IEditController::iid, &obj) == Steinberg::kResultOk)
            controller = static_cast<Steinberg::Vst::IEditController*> (obj);

        if (component == nullptr || controller == nullptr)
            return;

        component->initialize (context);
        controller->initialize (context);
        component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, (void**) &componentConnection);
        controller->queryInterface (Steinberg::Vst::IConnectionPoint::iid, (void**) &controllerConnection);
    }

    ~RawPair()
    {
        for (auto* connection : { componentConnection, controllerConnection })
            if (connection != nullptr)
                connection->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool isComplete() const  { return componentConnection != nullptr && controllerConnection != nullptr; }

    // Both connection points straight to each other, as JUCE's hosting connects them.
    bool connectDirectly() const
    {
        return componentConnection->connect (controllerConnection) == Steinberg::kResultOk
            && controllerConnection->connect (componentConnection) == Steinberg::kResultOk;
    }

    void disconnectDirectly() const
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
};
}
