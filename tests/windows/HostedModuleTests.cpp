// The Windows modules loaded through JUCE's VST3 hosting, as a Windows host would load them:
// parameters with their VST3 identifiers, programs, and audio.

#include "ModuleRender.h"
#include "WindowsModuleTable.h"

#include "../../core/ProductInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    // Linear search of the product table by name. An unknown name records a failure and returns
    // the first entry, so the caller still gets a valid reference and the test goes on, marked as
    // failed.
    const ProductInfo& productNamed (const char* name)
    {
        for (int i = 0; i < numProducts; ++i)
            if (std::strcmp (getProductTable()[i].name, name) == 0)
                return getProductTable()[i];
        ADD_FAILURE() << "no product " << name;
        return getProductTable()[0];
    }

    // Fixture run once per built module: SetUp loads the module through JUCE's hosting, and
    // TearDown calls releaseResources before destroying the instance.
    class HostedModule : public ::testing::TestWithParam<BuiltModule>
    {
    protected:
        void SetUp() override
        {
            juce::String error;
            plugin = moduleRender::load (GetParam().modulePath, error);
            ASSERT_NE (plugin, nullptr) << error;
        }

        void TearDown() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();
            plugin.reset();
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}

TEST_P (HostedModule, NameAndParameters)
{
    const auto& info = productNamed (GetParam().name);
    EXPECT_EQ (plugin->getName(), juce::String (GetParam().name));

    struct Expected { const char* id; juce::String name; };
    // Listed in the order getParameters must return them; each expected id is the parameter's VST3
    // id written in decimal.
    const Expected expected[] {
        { "3521", info.controlNames[0] },
        { "3522", info.controlNames[1] },
        { "3523", info.controlNames[2] },
        { "1652125811", "Bypass" },  // 0x62797073, "byps"
        { "1886548852", "Program" }, // 0x70727374, "prst"
    };

    const auto params = plugin->getParameters();
    ASSERT_EQ (params.size(), 5);
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (expected[i].id)) << "parameter " << i;
        EXPECT_EQ (p->getName (64), expected[i].name) << "parameter " << i;
    }

    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter()->getName (64), juce::String ("Bypass"));
}

TEST_P (HostedModule, EightProgramsNamedByTheProduct)
{
    const auto& info = productNamed (GetParam().name);
    ASSERT_EQ (plugin->getNumPrograms(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (plugin->getProgramName (i), juce::String (info.presetNames[i])) << "program " << i;
}

TEST_P (HostedModule, ProcessesAudio)
{
    const auto output = moduleRender::render (*plugin);
    // One sample for each channel and frame of every block, with all blocks laid end to end.
    ASSERT_EQ (output.size(), (size_t) (moduleRender::numBlocks * moduleRender::numChannels * moduleRender::blockSize));

    double energy = 0.0;
    // Every sample must be finite, and a sum of squares above zero shows the output is not all
    // silence.
    for (size_t i = 0; i < output.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
        energy += (double) output[i] * output[i];
    }
    EXPECT_GT (energy, 0.0);
}

namespace
{
    // The plug-in's own values and program, read from what the host stores: JUCE's hosting keeps
    // the component's bytes base-64 encoded, and those start with the plug-in's state block.
    struct StoredProgram
    {
        // -1 marks a value that was not found in the stored state.
        int program = -1;
        float values[3] { -1.0f, -1.0f, -1.0f };
    };

    StoredProgram storedProgram (juce::AudioPluginInstance& plugin)
    {
        StoredProgram result;
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);

        // When the host's bytes or the component's bytes do not parse, the result keeps its -1
        // defaults.
        const auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
            return result;

        juce::MemoryBlock component;
        component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText());
        const auto state = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());

        if (state == nullptr)
            return result;

        // A missing program attribute also leaves -1.
        result.program = state->getIntAttribute ("program", -1);

        for (auto* child : state->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");

            // Children with ids p1, p2 and p3 fill values[0], [1] and [2]; any other child is
            // ignored.
            for (int i = 0; i < 3; ++i)
                if (id == "p" + juce::String (i + 1))
                    result.values[i] = (float) child->getDoubleAttribute ("value", -1.0);
        }

        return result;
    }
}

// A program change from the host's message thread or from another thread of the host: the host's
// copies of the three controls agree with the plug-in's stored state at once, with no time given
// to the message thread, and still after the message thread and the audio have run.
TEST_P (HostedModule, HostValuesFollowProgramChanges)
{
    // The program parameter is fifth, at index 4. Its name is checked first, so a reordered list
    // fails here rather than later with confusing values.
    auto* program = plugin->getParameters()[4];
    ASSERT_EQ (program->getName (64), juce::String ("Program"));

    const struct { const char* name; bool fromBackgroundThread; int program; } cases[] {
        { "host's message thread", false, 3 },
        { "another thread", true, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // For example, program 3 is sent as 3/7.
        const auto value = (float) c.program / 7.0f;

        if (c.fromBackgroundThread)
            std::thread ([&] { program->setValueNotifyingHost (value); }).join();
        else
            program->setValueNotifyingHost (value);

        // Round 0 checks straight after the change. Then 24 blocks each give the message loop 4 ms
        // and process audio, and round 1 checks again.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round == 0 ? "at once" : "after the message thread and the audio ran");
            const auto stored = storedProgram (*plugin);
            EXPECT_EQ (stored.program, c.program);

            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (plugin->getParameters()[i]->getValue(), stored.values[i]) << "control " << i;

            juce::AudioBuffer<float> block (moduleRender::numChannels, moduleRender::blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < 24; ++b)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (4);
                moduleRender::fillInput (block, b);
                plugin->processBlock (block, midi);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedModule, ::testing::ValuesIn (builtModules), ModuleNameGenerator());
