#pragma once

// A hosted plug-in's audio, the host's values, what the plug-in itself stores, and what a host
// does after a program change; shared by the host tests with and without an open editor.

#include "HostTestSupport.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace program_sequences
{
inline constexpr double sampleRate = 44100.0;
inline constexpr int blockSize = 256;

// The dry hold of a transition passes the input through untouched for 4190 samples at 44100 Hz;
// processed sound never matches its input for anything like that long.
inline constexpr int shortestDryRun = 2000;

// Feeds the test signal through a hosted plug-in block by block and counts the transitions heard:
// the stretches where the output is the input, sample for sample.
class Listener
{
public:
    explicit Listener (juce::AudioPluginInstance& p) : plugin (p) {}

    void processBlock()
    {
        auto block = testSignal (blockSize, position);
        const auto input = block;
        juce::MidiBuffer midi;
        plugin.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const bool dry = block.getSample (0, i) == input.getSample (0, i)
                          && block.getSample (1, i) == input.getSample (1, i);

            dryRun = dry ? dryRun + 1 : 0;

            if (dryRun == shortestDryRun)
                ++transitions;
        }

        position += blockSize;
    }

    int transitionsHeard() const noexcept  { return transitions; }

private:
    juce::AudioPluginInstance& plugin;
    int position = 0;
    int dryRun = 0;
    int transitions = 0;
};

// Lets the host's message thread run and the audio move on, long enough for a whole transition;
// when asked to, goes on (within reason) until one has been heard, for a slow message thread.
inline void settle (Listener& listener, bool untilATransitionIsHeard = false)
{
    for (int round = 0; round < 48 || (untilATransitionIsHeard && listener.transitionsHeard() == 0 && round < 1000); ++round)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (4);
        listener.processBlock();
    }
}

inline std::array<float, 3> hostValues (juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    return { parameters[0]->getValue(), parameters[1]->getValue(), parameters[2]->getValue() };
}

// The plug-in's own state block inside what the host stores, as text: JUCE's hosting keeps the
// component's bytes base-64 encoded in an XML element of its own.
inline std::string storedText (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return { static_cast<const char*> (component.getData()), component.getSize() };
}

inline float programValue (int program)  { return (float) program / 7.0f; }

// What the plug-in itself holds, as its stored state says: the program and the three values.
struct PluginHolds
{
    int program = -1;
    std::array<float, 3> values { -1.0f, -1.0f, -1.0f };

    bool operator== (const PluginHolds& o) const  { return program == o.program && values == o.values; }
};

inline void PrintTo (const PluginHolds& h, std::ostream* os)
{
    *os << "program " << h.program << ", values " << h.values[0] << ", " << h.values[1] << ", " << h.values[2];
}

inline PluginHolds pluginHolds (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock stored;
    plugin.getStateInformation (stored);
    const auto text = storedText (stored);
    PluginHolds result;

    if (text.size() < 8)
        return result;

    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data() + 8)))
    {
        result.program = xml->getIntAttribute ("program", -1);

        for (auto* child : xml->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");

            for (int i = 0; i < 3; ++i)
                if (id == "p" + juce::String (i + 1))
                    result.values[(size_t) i] = (float) child->getDoubleAttribute ("value", -1.0);
        }
    }

    return result;
}

// The component a hosted plug-in runs on, for calls that JUCE's hosting would wrap.
inline Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override  { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

// What a host does after a program change, before or after the next block.
enum class Then { restoreState, setControl, blockThenRestoreState, restoreStateWithoutBlock, restoreComponentState };

struct AfterProgramChange
{
    const char* name;
    bool changeOnBackgroundThread;
    Then then;
    int control; // the control the host sets, for Then::setControl
};

// A program change the host makes on a background thread reaches the plug-in when the host's
// message thread next runs, or first thing in the host's state restore; an edit the host makes
// in between on its message thread comes before it, so that case has no row here.
inline const AfterProgramChange afterProgramChanges[] {
    { "restore, one block", false, Then::restoreState, 0 },
    { "set p1, one block", false, Then::setControl, 0 },
    { "set p2, one block", false, Then::setControl, 1 },
    { "set p3, one block", false, Then::setControl, 2 },
    { "from a background thread, restore, one block", true, Then::restoreState, 0 },
    { "one block, restore, one block", false, Then::blockThenRestoreState, 0 },
    { "restore, no block", false, Then::restoreStateWithoutBlock, 0 },
    // A host that sets the program through the controller, restores the component's state and
    // reads nothing back: its edits queued before the restore reach the plug-in with the block.
    { "restore the component only, one block", false, Then::restoreComponentState, 0 },
};

// Runs every sequence of the table on a new instance (with an editor open, when `withEditor`
// opens one): after the next block and after the message loop has run, the host's values, the
// plug-in's stored values and program, and the transitions heard agree with what the host did
// last.
inline void checkWhatTheHostDoesAfterAProgramChange (
    const ProductUnderTest& product,
    const std::function<std::unique_ptr<juce::AudioProcessorEditor> (juce::AudioPluginInstance&)>& withEditor)
{
    const auto& expectedProduct = product.expected;
    constexpr int program = 3;
    constexpr float edit = 0.1f;

    for (const auto& c : afterProgramChanges)
    {
        SCOPED_TRACE (c.name);
        auto plugin = loadPrepared (product.built, sampleRate, blockSize);
        ASSERT_NE (plugin, nullptr);
        auto* programParameter = parameterWithName (*plugin, "Program");
        ASSERT_NE (programParameter, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        if (withEditor)
        {
            editor = withEditor (*plugin);
            ASSERT_NE (editor, nullptr);
        }

        Listener listener (*plugin);
        listener.processBlock();

        juce::MemoryBlock s0;
        plugin->getStateInformation (s0);
        const PluginHolds initial { 0, expectedProduct.presets[0] };
        ASSERT_EQ (pluginHolds (*plugin), initial);

        const auto change = [&] { programParameter->setValueNotifyingHost (programValue (program)); };

        if (c.changeOnBackgroundThread)
            std::thread (change).join();
        else
            change();

        PluginHolds expected { program, expectedProduct.presets[(size_t) program] };
        int hostProgram = -1;

        switch (c.then)
        {
            case Then::restoreState:
                plugin->setStateInformation (s0.getData(), (int) s0.getSize());
                listener.processBlock();
                expected = initial;
                break;

            case Then::setControl:
                plugin->getParameters()[c.control]->setValueNotifyingHost (edit);
                listener.processBlock();
                expected.values[(size_t) c.control] = edit;
                break;

            case Then::blockThenRestoreState:
                listener.processBlock();
                plugin->setStateInformation (s0.getData(), (int) s0.getSize());
                listener.processBlock();
                expected = initial;
                break;

            case Then::restoreStateWithoutBlock:
                plugin->setStateInformation (s0.getData(), (int) s0.getSize());
                expected = initial;
                break;

            case Then::restoreComponentState:
            {
                auto* component = componentOf (*plugin);
                ASSERT_NE (component, nullptr);
                const auto text = storedText (s0);
                ASSERT_TRUE (restoreComponentState (*component, { text.begin(), text.end() }));
                listener.processBlock();
                expected = initial;
                // The host's own Program parameter keeps what the host set: it read nothing back.
                hostProgram = program;
                break;
            }
        }

        EXPECT_EQ (hostValues (*plugin), expected.values) << "after the next block";
        EXPECT_EQ (pluginHolds (*plugin), expected) << "after the next block";

        settle (listener);
        EXPECT_EQ (hostValues (*plugin), expected.values) << "after the message loop and the audio ran on";
        EXPECT_EQ (pluginHolds (*plugin), expected) << "after the message loop and the audio ran on";
        EXPECT_EQ (plugin->getCurrentProgram(), hostProgram < 0 ? expected.program : hostProgram);
        EXPECT_EQ (listener.transitionsHeard(), 1);
    }
}
}
