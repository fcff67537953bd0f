/*
 * Builds the editor on a processor and checks what construction leaves behind. That covers each
 * knob's style, range and two-way binding to its parameter, the tooltips, the buttons' names,
 * stacking and colours, the size limits and timer, and the decoded faceplate. It also checks that
 * a closed editor leaves the processor working and that a new one picks up its current program.
 */
#include "EditorTestSupport.h"
#include "EditorTables.h"

#include <cstring>

namespace
{
    // Copies out the float's bit pattern so the comparisons are exact to the bit, with no
    // tolerance; memcpy avoids reading a float through an integer pointer.
    std::uint32_t bitsOf (float f)
    {
        std::uint32_t u;
        std::memcpy (&u, &f, sizeof u);
        return u;
    }
}

TEST (EditorConstruction, ProcessorCreatesTheFaceplateEditor)
{
    VesperineProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (dynamic_cast<VesperineEditor*> (editor.get()), nullptr);
}

TEST (EditorConstruction, KnobsAreRotaryAndBoundToTheirParameters)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    // A fresh processor's three knobs must show exactly these values.
    const float presetRow0[] { 0.58f, 0.72f, 0.28f };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        auto& knob = TA::knob (editor, i);
        const auto rotary = knob.getRotaryParameters();

        // The angles are compared as exact bit patterns, so any change in how they are computed
        // shows up.
        EXPECT_EQ (bitsOf (rotary.startAngleRadians), 0x407b53d2u);
        EXPECT_EQ (bitsOf (rotary.endAngleRadians), 0x410a3ae7u);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        // The "idx" property carries the knob's own position, 0 to 2.
        EXPECT_EQ ((int) knob.getProperties()["idx"], i);
        EXPECT_TRUE (knob.isVisible());
        EXPECT_EQ (knob.getParentComponent(), &editor);
        EXPECT_EQ ((float) knob.getValue(), presetRow0[i]);
        // The expected value is the float 0.45f widened to double, so the stored return value must
        // be exactly that float rather than the double 0.45.
        EXPECT_EQ (knob.getDoubleClickReturnValue(), (double) 0.45f);
    }

    // Both ways: a knob moves its parameter, a parameter moves its knob.
    TA::knob (editor, 1).setValue (0.25, juce::sendNotificationSync);
    // sendNotificationSync means the parameter is written before setValue returns, so no message
    // loop is needed before checking.
    EXPECT_EQ (paramValue (processor, "p2"), 0.25f);

    // Program 7's third value, 0.96, must reach the knob through its binding alone.
    processor.setCurrentProgram (7);
    EXPECT_EQ ((float) TA::knob (editor, 2).getValue(), 0.96f);
}

TEST (EditorConstruction, TooltipsOfTheKnobsAndButtons)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    EXPECT_EQ (TA::knob (editor, 0).getTooltip(),
               "Size: changes the scale and early-reflection geometry of the impossible room.");
    EXPECT_EQ (TA::knob (editor, 1).getTooltip(),
               "Shape: increases persistence and density inside the displaced room field.");
    EXPECT_EQ (TA::knob (editor, 2).getTooltip(),
               "Mix: moves the result farther from a normal room by increasing warp, asymmetry and displaced reflections.");

    EXPECT_EQ (TA::presetButton (editor).getTooltip(),
               "Click to browse factory/user presets or save the current settings. Randomised settings can be saved here too.");
    EXPECT_EQ (TA::diceButton (editor).getTooltip(),
               "Randomise the three controls with a click-free transition. Then click the preset window to save the result.");
    EXPECT_TRUE (TA::prevButton (editor).getTooltip().isEmpty());
    EXPECT_TRUE (TA::nextButton (editor).getTooltip().isEmpty());

    // The tooltip window is the editor's child, so it lives and goes with the editor.
    ASSERT_NE (TA::tooltipWindow (editor), nullptr);
    EXPECT_EQ (TA::tooltipWindow (editor)->getParentComponent(), &editor);
}

TEST (EditorConstruction, EveryBuildCarriesTheWholeTooltipTable)
{
    // The table is indexed [product][control] and is checked for products other than this build's:
    // row 0 is morvath, whose third control is drift, and row 4 is brimvale, whose first is
    // absence.
    EXPECT_EQ (juce::String (controlTooltips[0][2]), "Drift: adds slow movement and colour shift to the lingering traces.");
    EXPECT_EQ (juce::String (controlTooltips[4][0]).substring (0, 8), "Absence:");

    // The em dash of tessiel's first text is stored as UTF-8.
    const auto mass = juce::String::fromUTF8 (controlTooltips[3][0]);
    // fromUTF8 decodes the stored bytes, so U+2014 appears only if the em dash was stored as
    // UTF-8.
    EXPECT_TRUE (mass.containsChar ((juce::juce_wchar) 0x2014));
    EXPECT_TRUE (mass.endsWith (juce::String::fromUTF8 ("field \xe2\x80\x94 from close reflections to a large halo.")));
}

TEST (EditorConstruction, ButtonsNamesOrderAndPresetText)
{
    VesperineProcessor processor;
    // The program is set before the editor exists, so the editor must read the current program
    // when it is built; program 5 in ostrel's list is "deep ceiling".
    processor.setCurrentProgram (5);
    VesperineEditor editor (processor);

    EXPECT_EQ (TA::prevButton (editor).getName(), "previous preset");
    EXPECT_EQ (TA::nextButton (editor).getName(), "next preset");
    EXPECT_EQ (TA::diceButton (editor).getName(), "randomise");
    EXPECT_EQ (TA::presetButton (editor).getName(), "preset");

    EXPECT_EQ (TA::presetButton (editor).getButtonText(), "deep ceiling");
    EXPECT_EQ (TA::currentPresetIndex (editor), 5);
    EXPECT_FALSE (TA::showingRandomised (editor));

    // The overlay buttons lie above the knobs.
    EXPECT_LT (editor.getIndexOfChildComponent (&TA::knob (editor, 2)),
               editor.getIndexOfChildComponent (&TA::prevButton (editor)));
    // Child index is paint order, higher on top: the buttons draw over the knobs, and the preset
    // button over the dice.
    EXPECT_LT (editor.getIndexOfChildComponent (&TA::diceButton (editor)),
               editor.getIndexOfChildComponent (&TA::presetButton (editor)));

    auto& preset = TA::presetButton (editor);
    // The colours are compared as exact ARGB words.
    EXPECT_EQ (preset.findColour (juce::TextButton::buttonColourId).getARGB(), 0xf5050608u);
    EXPECT_EQ (preset.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xfa11151au);
    EXPECT_EQ (preset.findColour (juce::TextButton::textColourOffId).getARGB(), 0xedffffffu);
    EXPECT_EQ (preset.findColour (juce::TextButton::textColourOnId).getARGB(), 0xffffffffu);
}

TEST (EditorConstruction, WindowSizeLimitsAspectAndTimer)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 1100);
    EXPECT_EQ (editor.getHeight(), 825);
    EXPECT_TRUE (editor.isResizable());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 820);
    EXPECT_EQ (constrainer->getMinimumHeight(), 615);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1200);
    // Every size here is exactly 4:3: the minimum 820×615, the default 1100×825 and the maximum
    // 1600×1200.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 4.0 / 3.0);

    // A host asking for a size outside the limits or off 4:3 gets one within them at 4:3.
    editor.setBoundsConstrained ({ 0, 0, 2000, 1300 });
    // A request for 2000×1300 is clamped to the maximum of 1600×1200, which already keeps 4:3.
    EXPECT_EQ (editor.getWidth(), 1600);
    EXPECT_EQ (editor.getHeight(), 1200);

    EXPECT_TRUE (editor.isTimerRunning());
    // A 33 ms interval gives about 30 ticks a second.
    EXPECT_EQ (editor.getTimerInterval(), 33);

    // The knob uses the editor's own look-and-feel object, so setting it once on the editor covers
    // its children.
    EXPECT_EQ (&editor.getLookAndFeel(), &TA::knob (editor, 0).getLookAndFeel());
    EXPECT_NE (dynamic_cast<FaceplateLookAndFeel*> (&editor.getLookAndFeel()), nullptr);
}

TEST (EditorConstruction, FaceplateDecodesToItsPixelSize)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    const auto& image = TA::faceplateImage (editor);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1448);
    EXPECT_EQ (image.getHeight(), 1086);
    // The decoded faceplate carries no alpha, so it is fully opaque.
    EXPECT_FALSE (image.hasAlphaChannel());
}

TEST (EditorConstruction, ClosedEditorLeavesNoListenersBehind)
{
    VesperineProcessor processor;
    {
        VesperineEditor editor (processor);
        // Moving a knob while the editor is open makes its binding active before the editor is
        // destroyed.
        TA::knob (editor, 0).setValue (0.3, juce::sendNotificationSync);
    }

    // Program changes after the window has closed reach no dead knob or attachment.
    processor.setCurrentProgram (3);
    // 0.62 is program 3's first value; the change must complete with the editor and its knobs
    // already destroyed.
    EXPECT_EQ (paramValue (processor, "p1"), 0.62f);

    // A new window shows the processor's program afresh.
    VesperineEditor reopened (processor);
    // The new editor shows program 3, "soft geometry", and that program's knob value.
    EXPECT_EQ (TA::presetButton (reopened).getButtonText(), "soft geometry");
    EXPECT_EQ ((float) TA::knob (reopened, 0).getValue(), 0.62f);
}
