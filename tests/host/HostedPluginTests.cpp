// Each product loaded through JUCE's VST3 hosting, the way a host application sees it.

#include "HostTestSupport.h"

#include <cmath>

namespace
{
// Every instance in this file is loaded and prepared for 512-sample blocks, and runBlocks uses the
// same size, so the block boundaries always line up.
constexpr int blockSize = 512;

// Runs once for each product from productsUnderTest(), and SetUp loads a fresh hosted instance for
// every test, so no parameter or bypass change carries over from one test to the next.
class HostedPlugin : public testing::TestWithParam<ProductUnderTest>
{
protected:
    void SetUp() override
    {
        plugin = loadHosted (GetParam().built, 44100.0, blockSize);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use
        // plugin without checking it again.
        ASSERT_NE (plugin, nullptr);
    }

    // Only the tests that process audio call this; the bypass test calls it after setting bypass,
    // so the instance is already bypassed when it is prepared.
    void prepare()
    {
        plugin->setRateAndBufferSizeDetails (44100.0, blockSize);
        plugin->prepareToPlay (44100.0, blockSize);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// The host sees a stereo-in, stereo-out effect with no MIDI in either direction, under the
// product's own name in both getName and the description.
TEST_P (HostedPlugin, LoadsUnderItsOwnNameAndMaker)
{
    const auto& product = GetParam().expected;
    const auto description = plugin->getPluginDescription();

    EXPECT_EQ (plugin->getName(), juce::String (product.name));
    EXPECT_EQ (description.name, juce::String (product.name));
    EXPECT_EQ (description.manufacturerName, "Quorvane Audio");
    EXPECT_EQ (description.version, "2.2.3");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST_P (HostedPlugin, OffersThreeControlsThenBypassThenProgram)
{
    const auto& product = GetParam().expected;
    const auto& parameters = plugin->getParameters();
    // ASSERT rather than EXPECT, because the loop below reads five entries by index.
    ASSERT_EQ (parameters.size(), 5);

    struct Row
    {
        juce::String name;
        std::uint32_t vstId;
    };

    // The host sees each VST parameter ID as its decimal text through juce::String of the uint32,
    // so the rows hold numeric IDs; the last two rows are the wrapper's bypass and program
    // parameters.
    const Row rows[] { { product.controlNames[0], 3521 },
                       { product.controlNames[1], 3522 },
                       { product.controlNames[2], 3523 },
                       { "Bypass", 0x62797073 },
                       { "Program", 0x70727374 } };

    for (int i = 0; i < 5; ++i)
    {
        // If the cast gives null, the test stops before getName or getParameterID is called on it.
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        // Asking for up to 100 characters keeps names from being shortened before they are
        // compared.
        EXPECT_EQ (parameter->getName (100), rows[i].name);
        EXPECT_EQ (parameter->getParameterID(), juce::String (rows[i].vstId)) << rows[i].name;
    }

    // Compares pointers, so the bypass JUCE reports must be the fourth entry itself.
    EXPECT_EQ (plugin->getBypassParameter(), parameters[3]);

    // Only the three controls are checked against 0.45; bypass and program are left out of this
    // check.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (parameters[i]->getDefaultValue(), 0.45f) << rows[i].name;
}

TEST_P (HostedPlugin, NamesItsEightPrograms)
{
    const auto& product = GetParam().expected;
    // ASSERT, because the loop reads eight names by index.
    ASSERT_EQ (plugin->getNumPrograms(), 8);

    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (plugin->getProgramName (k), juce::String (product.programNames[(size_t) k])) << k;
}

// With no program change, the three controls must equal program 0's preset exactly, as floats, and
// bypass must be off.
TEST_P (HostedPlugin, StartsOnTheValuesOfProgramZero)
{
    const auto& preset = GetParam().expected.presets[0];
    const auto& parameters = plugin->getParameters();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (parameters[i]->getValue(), preset[(size_t) i]) << GetParam().expected.controlNames[(size_t) i];

    EXPECT_EQ (plugin->getBypassParameter()->getValue(), 0.0f);
}

TEST_P (HostedPlugin, ProcessesAStereoBlockTheSameWayInEveryInstance)
{
    prepare();
    auto second = loadHosted (GetParam().built, 44100.0, blockSize);
    ASSERT_NE (second, nullptr);
    second->setRateAndBufferSizeDetails (44100.0, blockSize);
    second->prepareToPlay (44100.0, blockSize);

    // 24 blocks of 512 samples, which is 12288 samples per channel.
    const int blocks = 24;
    const auto first = runBlocks (*plugin, blocks, blockSize);
    const auto other = runBlocks (*second, blocks, blockSize);

    // ASSERT stops at the first NaN or infinity, so one bad run does not print thousands of
    // failures.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (first.getSample (channel, i))) << "channel " << channel << " sample " << i;

    // Two separate instances fed the same blocks must give the same bits, so nothing in the output
    // may depend on the instance.
    EXPECT_TRUE (buffersBitIdentical (first, other));

    // The plug-in does something to the sound.
    juce::AudioBuffer<float> input (2, blocks * blockSize);

    // Rebuilds the input stream from testSignal, starting each block at sample b * blockSize
    // (block 3 starts at 1536), so it lines up sample for sample with the output.
    for (int b = 0; b < blocks; ++b)
    {
        const auto block = testSignal (blockSize, b * blockSize);

        for (int channel = 0; channel < 2; ++channel)
            input.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
    }

    // Unless at least one bit differs from the input, processing did nothing.
    EXPECT_FALSE (buffersBitIdentical (first, input));

    second->releaseResources();
}

TEST_P (HostedPlugin, BypassedInstancePassesItsInputUnchanged)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // The normalised value 1.0 turns bypass on before prepare, so every processed block is
    // bypassed.
    bypass->setValueNotifyingHost (1.0f);
    prepare();

    // An instance that is not bypassed gets the same blocks, to show that bypass is what kept the
    // signal unchanged.
    auto active = loadHosted (GetParam().built, 44100.0, blockSize);
    ASSERT_NE (active, nullptr);
    active->setRateAndBufferSizeDetails (44100.0, blockSize);
    active->prepareToPlay (44100.0, blockSize);

    const int blocks = 8;
    const auto bypassed = runBlocks (*plugin, blocks, blockSize);
    const auto processed = runBlocks (*active, blocks, blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        const auto input = testSignal (blockSize, b * blockSize);

        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ (0, std::memcmp (input.getReadPointer (channel),
                                       bypassed.getReadPointer (channel, b * blockSize),
                                       sizeof (float) * (size_t) blockSize))
                << "block " << b << " channel " << channel;
    }

    // The same signal through an instance that is not bypassed comes back changed.
    EXPECT_FALSE (buffersBitIdentical (bypassed, processed));

    active->releaseResources();
}

// One suite for each product; productTestName gives each instance its test name.
INSTANTIATE_TEST_SUITE_P (Products, HostedPlugin, testing::ValuesIn (productsUnderTest()), productTestName);
}
