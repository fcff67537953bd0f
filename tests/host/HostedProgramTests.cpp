// Program changes made by a host on any of its threads: afterwards the host's own copies of the
// three controls hold the program's values, the stored state agrees, and one transition is heard.

#include "ProgramSequences.h"

#include <thread>

namespace
{
using namespace program_sequences;

// The ways a host's program change reaches the plug-in through JUCE's hosting.
enum class ChangeThread { message, background, audio };

struct ProgramPath
{
    const char* name;
    ChangeThread thread;
    int program;
};

const ProgramPath programPaths[] {
    { "set on the host's message thread", ChangeThread::message, 3 },
    { "set on a background thread", ChangeThread::background, 5 },
    { "set on the audio thread between blocks", ChangeThread::audio, 6 },
};

class HostedProgram : public testing::TestWithParam<ProductUnderTest> {};

TEST_P (HostedProgram, HostValuesFollowAProgramChangeFromEveryThread)
{
    const auto& product = GetParam().expected;

    for (const auto& path : programPaths)
    {
        SCOPED_TRACE (path.name);
        const auto& preset = product.presets[(size_t) path.program];

        auto plugin = loadPrepared (GetParam().built, sampleRate, blockSize);
        ASSERT_NE (plugin, nullptr);
        auto* program = parameterWithName (*plugin, "Program");
        ASSERT_NE (program, nullptr);

        Listener listener (*plugin);

        for (int b = 0; b < 8; ++b)
            listener.processBlock();

        switch (path.thread)
        {
            case ChangeThread::message:
                program->setValueNotifyingHost (programValue (path.program));
                break;

            case ChangeThread::background:
                std::thread ([&] { program->setValueNotifyingHost (programValue (path.program)); }).join();
                break;

            case ChangeThread::audio:
                std::thread ([&]
                {
                    listener.processBlock();
                    program->setValueNotifyingHost (programValue (path.program));
                    listener.processBlock();
                }).join();
                break;
        }

        settle (listener, true);

        EXPECT_EQ (hostValues (*plugin), preset);
        EXPECT_EQ (plugin->getCurrentProgram(), path.program);
        EXPECT_EQ (listener.transitionsHeard(), 1);

        // What the host stores brings the same values back in a new instance.
        juce::MemoryBlock stored;
        plugin->getStateInformation (stored);

        auto restored = loadPrepared (GetParam().built, sampleRate, blockSize);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (stored.getData(), (int) stored.getSize());
        EXPECT_EQ (hostValues (*restored), preset);
        EXPECT_EQ (restored->getCurrentProgram(), path.program);

        // The host's copies were right all along: nothing moves once the audio runs on.
        settle (listener);
        EXPECT_EQ (hostValues (*plugin), preset);
        EXPECT_EQ (listener.transitionsHeard(), 1);
    }
}

// A validator's parameter fuzz followed by its state round trip: every parameter, the program
// last, set from a background thread, then at once, with no time for the message thread, the
// state read, the values noted, every parameter thrown about and the state restored.
TEST_P (HostedProgram, FuzzedProgramThenStateRoundTripKeepsTheHostInStep)
{
    const auto& product = GetParam().expected;
    auto plugin = loadPrepared (GetParam().built, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    auto* program = parameterWithName (*plugin, "Program");
    ASSERT_NE (program, nullptr);

    juce::Random random (777);

    for (const int chosen : { 2, 7, 0, 4 })
    {
        SCOPED_TRACE (testing::Message() << "program " << chosen);

        std::thread ([&]
        {
            for (auto* parameter : parameters)
                if (parameter != plugin->getBypassParameter() && parameter != program)
                    parameter->setValue (random.nextFloat());

            program->setValue (programValue (chosen));
        }).join();

        juce::MemoryBlock original;
        plugin->getStateInformation (original);
        const auto noted = hostValues (*plugin);
        EXPECT_EQ (noted, product.presets[(size_t) chosen]);

        std::thread ([&]
        {
            for (auto* parameter : parameters)
                if (parameter != plugin->getBypassParameter())
                    parameter->setValue (random.nextFloat());
        }).join();

        plugin->setStateInformation (original.getData(), (int) original.getSize());
        EXPECT_EQ (hostValues (*plugin), noted);

        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        EXPECT_EQ (storedText (again), storedText (original));

        // The message thread and the audio run before the next round.
        Listener listener (*plugin);
        settle (listener);
    }
}

// After a host's program change the plug-in ends up holding exactly what the host holds: the
// state the host restored or the control it set afterwards, never the preset over it.
TEST_P (HostedProgram, WhatTheHostDoesAfterAProgramChangeIsWhatThePluginHolds)
{
    checkWhatTheHostDoesAfterAProgramChange (GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P (Products, HostedProgram, testing::ValuesIn (productsUnderTest()), productTestName);
}
