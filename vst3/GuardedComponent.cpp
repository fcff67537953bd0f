#include "GuardedComponent.h"
#include "ComponentStateCheck.h"
#include "ForwardedUnitInfo.h"
#include "GuardedController.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
using namespace Steinberg;

// All the bytes of a host's stream from its start, as the wrapper would read them; false when
// the stream cannot be rewound or holds more than the wrapper takes.
bool readWholeStream (IBStream& stream, std::vector<std::uint8_t>& bytes)
{
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
        return false;

    constexpr int32 chunk = 1 << 16;
    std::vector<std::uint8_t> buffer ((size_t) chunk);

    for (;;)
    {
        int32 got = 0;
        const auto status = stream.read (buffer.data(), chunk, &got);

        if (got <= 0)
            break;

        if ((size_t) got > (size_t) chunk || bytes.size() + (size_t) got > component_state::maximumStateBytes)
            return false;

        bytes.insert (bytes.end(), buffer.begin(), buffer.begin() + got);

        if (status != kResultOk)
            break;
    }

    return ! bytes.empty();
}

class GuardedComponent final : public FObject,
                               public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public ForwardedUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
{
public:
    GuardedComponent (Vst::IComponent* c, Vst::IAudioProcessor* a, Vst::IUnitInfo* u,
                      Vst::IConnectionPoint* p, Vst::IProcessContextRequirements* r) noexcept
        : ForwardedUnitInfo (u), component (c), audio (a), connection (p), requirements (r)
    {
        // What the wrapper sets up when it is created.
        lastGoodSetup.processMode = Vst::kRealtime;
        lastGoodSetup.symbolicSampleSize = Vst::kSample32;
        lastGoodSetup.maxSamplesPerBlock = 1024;
        lastGoodSetup.sampleRate = 44100.0;
    }

    virtual ~GuardedComponent()
    {
        module_controllers::release (this);
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override;
    REFCOUNT_METHODS (FObject)

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override  { return component->initialize (context); }
    tresult PLUGIN_API terminate() override                     { return component->terminate(); }

    tresult PLUGIN_API getControllerClassId (TUID classId) override  { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override         { return component->setIoMode (mode); }

    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        return component->getBusCount (type, dir);
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }

    // Activation prepares the processor and the wrapper's buffers. It is refused while the last
    // setup could not be had; a failure leaves the instance inactive, passing audio through.
    tresult PLUGIN_API setActive (TBool state) override
    {
        if (state != 0 && ! usable.load())
            return kResultFalse;

        try
        {
            return component->setActive (state);
        }
        catch (...)
        {
            try
            {
                component->setActive (false);
            }
            catch (...) {}

            restoreLastGoodSetup();
            return kResultFalse;
        }
    }

    // The state bytes are checked whole before the wrapper sees them; a rejected state changes
    // nothing and the host hears so.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            std::vector<std::uint8_t> bytes;

            if (! readWholeStream (*state, bytes) || ! component_state::isAcceptable (bytes.data(), bytes.size()))
                return kResultFalse;

            // The wrapper reads exactly the bytes that were checked.
            MemoryStream checked (bytes.data(), (TSize) bytes.size());
            return component->setState (&checked);
        }
        catch (...)
        {
            return kResultFalse;
        }
    }

    tresult PLUGIN_API getState (IBStream* state) override  { return component->getState (state); }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return audio->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return audio->getBusArrangement (dir, index, arr);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return audio->canProcessSampleSize (symbolicSampleSize);
    }

    uint32 PLUGIN_API getLatencySamples() override  { return audio->getLatencySamples(); }

    // The wrapper sizes its buffers by the setup's block size. When that memory cannot be had,
    // the host gets an error, the wrapper is set up again as it last was (which also replaces
    // any buffer the failed allocation left behind), and the instance passes audio through
    // until a setup succeeds.
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        try
        {
            const auto result = audio->setupProcessing (setup);

            if (result == kResultOk)
            {
                lastGoodSetup = setup;
                usable = true;
            }

            return result;
        }
        catch (...)
        {
            restoreLastGoodSetup();
            return kResultFalse;
        }
    }

    tresult PLUGIN_API setProcessing (TBool state) override  { return audio->setProcessing (state); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (usable.load (std::memory_order_acquire))
            return audio->process (data);

        passThrough (data);
        return kResultOk;
    }

    uint32 PLUGIN_API getTailSamples() override  { return audio->getTailSamples(); }

    //==============================================================================
    // Connected straight to a controller of this module, the wrapper takes that controller
    // from it; through a host's connection it waits for the controller's message.
    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        const auto result = connection->connect (other);

        const std::lock_guard<std::mutex> lock (connectionLock);
        connected = other != nullptr;

        if (connected && ! hasController)
            hasController = module_controllers::claimDirect (other, this);

        return result;
    }

    tresult PLUGIN_API disconnect (IConnectionPoint* other) override
    {
        const auto result = connection->disconnect (other);

        const std::lock_guard<std::mutex> lock (connectionLock);
        connected = false;
        hasController = false;
        module_controllers::release (this);
        return result;
    }

    // The wrapper takes the address in a controller's message and calls it, whatever sent it.
    // It is handed only the message of a controller of this module, alive and connected, to a
    // component that is connected and still waits for its controller: a message of our own
    // with the address checked, so that nothing the host's message says later can differ.
    // Any other message means nothing to the wrapper and is refused.
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;

        auto* attributes = message->getAttributes();
        Vst::IAttributeList::AttrID controllerAttribute = "JuceVST3EditController";
        int64 address = 0;

        if (attributes == nullptr || attributes->getInt (controllerAttribute, address) != kResultTrue)
            return kResultFalse;

        const std::lock_guard<std::mutex> lock (connectionLock);

        if (! connected || hasController)
            return kResultFalse;

        const auto controller = module_controllers::claim (address, this);

        if (controller == nullptr)
            return kResultFalse;

        try
        {
            const auto checked = owned (new Vst::HostMessage);
            checked->setMessageID (controllerAttribute);

            if (checked->getAttributes() == nullptr
                || checked->getAttributes()->setInt (controllerAttribute, address) != kResultOk)
            {
                module_controllers::release (this);
                return kResultFalse;
            }

            hasController = true;
            return connection->notify (checked);
        }
        catch (...)
        {
            module_controllers::release (this);
            return kResultFalse;
        }
    }

    //==============================================================================
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return requirements->getProcessContextRequirements();
    }

private:
    // Sets the wrapper up with the last setup that worked, first with another block size so
    // that every buffer is allocated anew. Until a setup succeeds the instance passes audio
    // through.
    void restoreLastGoodSetup() noexcept
    {
        usable = false;

        try
        {
            auto other = lastGoodSetup;
            other.maxSamplesPerBlock = lastGoodSetup.maxSamplesPerBlock == 1 ? 2 : 1;
            audio->setupProcessing (other);
            audio->setupProcessing (lastGoodSetup);
        }
        catch (...) {}
    }

    // Each output channel gets the input channel of the same bus and index, or silence.
    static void passThrough (Vst::ProcessData& data) noexcept
    {
        if (data.numSamples <= 0 || data.outputs == nullptr)
            return;

        const bool wide = data.symbolicSampleSize == Vst::kSample64;
        const auto bytes = (size_t) data.numSamples * (wide ? sizeof (double) : sizeof (float));

        const auto channel = [wide] (const Vst::AudioBusBuffers& bus, int32 index) -> void*
        {
            if (wide)
                return bus.channelBuffers64 != nullptr ? bus.channelBuffers64[index] : nullptr;

            return bus.channelBuffers32 != nullptr ? bus.channelBuffers32[index] : nullptr;
        };

        for (int32 b = 0; b < data.numOutputs; ++b)
        {
            auto& out = data.outputs[b];
            const auto* in = data.inputs != nullptr && b < data.numInputs ? &data.inputs[b] : nullptr;

            for (int32 c = 0; c < out.numChannels; ++c)
            {
                auto* destination = channel (out, c);

                if (destination == nullptr)
                    continue;

                const void* source = in != nullptr && c < in->numChannels ? channel (*in, c) : nullptr;

                if (source == nullptr)
                    std::memset (destination, 0, bytes);
                else if (source != destination)
                    std::memmove (destination, source, bytes);
            }

            out.silenceFlags = in != nullptr ? in->silenceFlags : ~(uint64) 0;
        }
    }

    const IPtr<Vst::IComponent> component;
    const IPtr<Vst::IAudioProcessor> audio;
    const IPtr<Vst::IConnectionPoint> connection;
    const IPtr<Vst::IProcessContextRequirements> requirements;

    Vst::ProcessSetup lastGoodSetup {};
    std::atomic<bool> usable { true };

    // Whether the host has connected this component, and whether the wrapper has its controller.
    std::mutex connectionLock;
    bool connected = false;
    bool hasController = false;
};

// The component's own interfaces are answered here, so the host always meets this object;
// anything else (the library's private identifiers, by which its controller finds the
// processor) is asked of the wrapped component.
tresult PLUGIN_API GuardedComponent::queryInterface (const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    QUERY_INTERFACE (interfaceId, obj, FUnknown::iid, Vst::IComponent)
    QUERY_INTERFACE (interfaceId, obj, IPluginBase::iid, Vst::IComponent)
    QUERY_INTERFACE (interfaceId, obj, Vst::IComponent::iid, Vst::IComponent)
    QUERY_INTERFACE (interfaceId, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
    QUERY_INTERFACE (interfaceId, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
    QUERY_INTERFACE (interfaceId, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
    QUERY_INTERFACE (interfaceId, obj, Vst::IProcessContextRequirements::iid, Vst::IProcessContextRequirements)

    return component->queryInterface (interfaceId, obj);
}

}

IPtr<Vst::IComponent> guardComponent (Vst::IComponent* inner)
{
    const FUnknownPtr<Vst::IComponent> component (inner);
    const FUnknownPtr<Vst::IAudioProcessor> audio (inner);
    const FUnknownPtr<Vst::IUnitInfo> units (inner);
    const FUnknownPtr<Vst::IConnectionPoint> connection (inner);
    const FUnknownPtr<Vst::IProcessContextRequirements> requirements (inner);

    if (component == nullptr || audio == nullptr || units == nullptr || connection == nullptr || requirements == nullptr)
        return {};

    return owned<Vst::IComponent> (new (std::nothrow) GuardedComponent (component, audio, units, connection, requirements));
}
