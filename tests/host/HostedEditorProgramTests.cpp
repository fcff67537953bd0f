// Program changes with the plug-in's editor open in the host, on a virtual X server: the host's
// own sequences agree as they do without an editor, and a factory preset chosen in the editor
// moves the host's program. The editor's view takes the host's thread as the plug-in's message
// thread for the rest of the process, so these tests run in a program of their own.

#include "ProgramSequences.h"
#include "../editor/HostWindow.h"

namespace
{
using namespace program_sequences;

void runMessageLoop (int ms)  { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// The host's window for the plug-in's view, on the desktop at the screen's top-left corner.
std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

    if (editor == nullptr)
        return {};

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    runMessageLoop (300);
    return editor;
}

// A click at a point of the plug-in's faceplate given as fractions of its size.
void clickFaceplate (juce::AudioProcessorEditor& editor, float fx, float fy)
{
    const auto origin = editor.getScreenPosition();
    HostWindow::clickAt (origin.x + juce::roundToInt ((float) editor.getWidth() * fx),
                         origin.y + juce::roundToInt ((float) editor.getHeight() * fy));
}

// The centres of the preset arrows and the dice on the faceplate, as fractions of its size.
constexpr float arrowsY = 0.098f + 0.052f / 2.0f;
constexpr float previousX = 0.276f + 0.067f / 2.0f;
constexpr float nextX = 0.599f + 0.055f / 2.0f;
constexpr float diceX = 0.657f + 0.047f / 2.0f;

class HostedEditorProgram : public testing::TestWithParam<ProductUnderTest> {};

TEST_P (HostedEditorProgram, WhatTheHostDoesAfterAProgramChangeIsWhatThePluginHolds)
{
    checkWhatTheHostDoesAfterAProgramChange (GetParam(), openEditor);
}

TEST_P (HostedEditorProgram, APresetChosenInTheEditorBecomesTheHostsProgram)
{
    const auto& product = GetParam().expected;
    auto plugin = loadPrepared (GetParam().built, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    auto editor = openEditor (*plugin);
    ASSERT_NE (editor, nullptr);
    ASSERT_GT (editor->getWidth(), 100);

    Listener listener (*plugin);
    listener.processBlock();
    ASSERT_EQ (plugin->getCurrentProgram(), 0);

    // Waits (within reason) for the click to reach the editor and the host to hear of it.
    const auto settleUntilProgram = [&] (int program)
    {
        for (int round = 0; round < 300 && plugin->getCurrentProgram() != program; ++round)
        {
            runMessageLoop (10);
            listener.processBlock();
        }

        settle (listener);
    };

    struct Step { const char* name; float x; int program; int transitions; };
    const Step steps[] = {
        { "next", nextX, 1, 1 },
        { "next", nextX, 2, 2 },
        { "previous", previousX, 1, 3 },
        { "previous", previousX, 0, 4 },
        { "previous", previousX, 7, 5 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.name << " to " << step.program);
        clickFaceplate (*editor, step.x, arrowsY);
        settleUntilProgram (step.program);

        const PluginHolds expected { step.program, product.presets[(size_t) step.program] };
        EXPECT_EQ (plugin->getCurrentProgram(), step.program);
        EXPECT_EQ (hostValues (*plugin), expected.values);
        EXPECT_EQ (pluginHolds (*plugin), expected);
        EXPECT_EQ (listener.transitionsHeard(), step.transitions) << "the preset is applied once";
    }

    // Randomising leaves the host's program where it was; the host's values follow the dice.
    clickFaceplate (*editor, diceX, arrowsY);

    for (int round = 0; round < 300 && hostValues (*plugin) == product.presets[7]; ++round)
    {
        runMessageLoop (10);
        listener.processBlock();
    }

    settle (listener);
    EXPECT_NE (hostValues (*plugin), product.presets[7]);
    EXPECT_EQ (plugin->getCurrentProgram(), 7);
    const auto held = pluginHolds (*plugin);
    EXPECT_EQ (held.program, 7);
    EXPECT_EQ (held.values, hostValues (*plugin));
}

INSTANTIATE_TEST_SUITE_P (Products, HostedEditorProgram, testing::ValuesIn (productsUnderTest()), productTestName);
}
