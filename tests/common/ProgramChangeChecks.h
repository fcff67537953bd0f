#pragma once

// A program change told to a module's controller the way a host with a thread of its own tells
// it, and what the host's component handler hears; shared by the Linux host tests and the
// Windows tests under Wine. Include after the VST3 SDK's edit controller and component headers
// and its memory stream.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// A host's component handler that keeps the host's copy of every value the plug-in edits and,
// as a host does, hands each edit on to the plug-in.
class RecordingHandler : public Steinberg::Vst::IComponentHandler
{
public:
    struct Edit
    {
        double value = -1.0;
        int performed = 0;
        int open = 0;
        bool performedInsideGesture = true;
    };

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        ++edits[id].open;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            auto& edit = edits[id];
            edit.value = value;
            edit.performedInsideGesture = edit.performedInsideGesture && edit.open > 0;
            ++edit.performed;
        }

        // As a host does, the edit is handed on to the plug-in, here through its controller.
        if (auto* c = controller.load(); c != nullptr && c->getParamNormalized (id) != value)
            c->setParamNormalized (id, value);

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        --edits[id].open;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override  { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::Vst::IComponentHandler_iid)
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Steinberg::Vst::IComponentHandler*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the test's stack; the plug-in's references only need to balance.
    Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

    Edit editOf (Steinberg::Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return edits[id];
    }

    std::atomic<int> references { 0 };
    std::atomic<Steinberg::Vst::IEditController*> controller { nullptr };

private:
    std::mutex lock;
    std::map<Steinberg::Vst::ParamID, Edit> edits;
};

struct ProgramChangeCase
{
    const char* name;
    bool handlerBeforeConnecting;
    bool fromBackgroundThread;
    int program;
};

// The four ways: the handler given before or after connecting the two classes, the program
// changed on the test's thread or on a background thread.
inline constexpr ProgramChangeCase programChangeCases[] {
    { "handler first, test thread", true, false, 3 },
    { "handler first, background thread", true, true, 6 },
    { "handler after connecting, test thread", false, false, 2 },
    { "handler after connecting, background thread", false, true, 7 },
};

// Makes the component and the controller, connects them, changes the program on the controller
// as the case says, and checks that the host hears each of the three controls' new value (from
// `expectedValue`, or the plug-in's own values when it gives none) as an edit: at once when the
// handler came first, else within two seconds, `pump` being called while it waits. A change made
// off the plug-in's message thread is heard inside a gesture; on it, the library's wrapper passes
// the preset's values on as bare edits. Every reference the plug-in took on the handler is given
// back.
inline void checkProgramChangeReachesTheHost (Steinberg::IPluginFactory& factory,
                                              const Steinberg::TUID componentId,
                                              const Steinberg::TUID controllerId,
                                              const ProgramChangeCase& c,
                                              bool testThreadIsPluginMessageThread,
                                              const std::function<double (int control)>& expectedValue,
                                              const std::function<void()>& pump)
{
    using namespace Steinberg;
    SCOPED_TRACE (c.name);
    RecordingHandler handler;
    {
        void* obj = nullptr;
        ASSERT_EQ (factory.createInstance (componentId, Vst::IComponent_iid, &obj), kResultOk);
        auto* component = static_cast<Vst::IComponent*> (obj);
        ASSERT_EQ (factory.createInstance (controllerId, Vst::IEditController_iid, &obj), kResultOk);
        auto* controller = static_cast<Vst::IEditController*> (obj);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        handler.controller = controller;

        if (c.handlerBeforeConnecting)
            controller->setComponentHandler (&handler);

        Vst::IConnectionPoint* componentConnection = nullptr;
        Vst::IConnectionPoint* controllerConnection = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentConnection), kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerConnection), kResultOk);
        ASSERT_EQ (componentConnection->connect (controllerConnection), kResultOk);
        ASSERT_EQ (controllerConnection->connect (componentConnection), kResultOk);

        if (! c.handlerBeforeConnecting)
            controller->setComponentHandler (&handler);

        // The controller brought up to date with the processor, as a host does once it has
        // made the two.
        {
            Steinberg::MemoryStream stream;
            controller->setComponentState (&stream);
        }

        constexpr Vst::ParamID programId = 0x70727374;
        const auto change = [&] { controller->setParamNormalized (programId, c.program / 7.0); };

        if (c.fromBackgroundThread)
            std::thread (change).join();
        else
            change();

        // The plug-in's own values: the controller brought up to date from the processor, the
        // way a host does after a state change.
        double pluginValues[3] {};
        {
            Steinberg::MemoryStream stream;
            controller->setComponentState (&stream);

            for (int i = 0; i < 3; ++i)
                pluginValues[i] = controller->getParamNormalized ((Vst::ParamID) (3521 + i));
        }

        const auto expected = [&] (int i) { return expectedValue ? expectedValue (i) : pluginValues[i]; };

        const auto allArrived = [&]
        {
            for (int i = 0; i < 3; ++i)
                if (handler.editOf ((Vst::ParamID) (3521 + i)).value != expected (i))
                    return false;
            return true;
        };

        if (! c.handlerBeforeConnecting)
            for (int wait = 0; wait < 400 && ! allArrived(); ++wait)
            {
                pump();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE (testing::Message() << "control " << i);
            const auto edit = handler.editOf ((Vst::ParamID) (3521 + i));
            EXPECT_EQ (edit.value, expected (i));
            EXPECT_EQ (pluginValues[i], expected (i));
            EXPECT_GE (edit.performed, 1);
            EXPECT_EQ (edit.performedInsideGesture, c.fromBackgroundThread || ! testThreadIsPluginMessageThread);
            EXPECT_EQ (edit.open, 0);
        }

        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
        componentConnection->release();
        controllerConnection->release();
        controller->setComponentHandler (nullptr);
        handler.controller = nullptr;
        controller->terminate();
        controller->release();
        component->terminate();
        component->release();
    }

    EXPECT_EQ (handler.references, 0);
}
