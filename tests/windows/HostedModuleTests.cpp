// The Windows modules loaded through JUCE's VST3 hosting, as a Windows host would load them:
// parameters with their VST3 identifiers, programs, and audio.

#include "ModuleRender.h"
#include "WindowsModuleTable.h"

#include "../../core/ProductInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
    const ProductInfo& productNamed (const char* name)
    {
        for (int i = 0; i < numProducts; ++i)
            if (std::strcmp (getProductTable()[i].name, name) == 0)
                return getProductTable()[i];
        ADD_FAILURE() << "no product " << name;
        return getProductTable()[0];
    }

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
    ASSERT_EQ (output.size(), (size_t) (moduleRender::numBlocks * moduleRender::numChannels * moduleRender::blockSize));

    double energy = 0.0;
    for (size_t i = 0; i < output.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
        energy += (double) output[i] * output[i];
    }
    EXPECT_GT (energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedModule, ::testing::ValuesIn (builtModules), ModuleNameGenerator());
