/*
 * Exercises the editor's randomise action on a VesperineProcessor. Each throw draws p1, p2 and p3
 * from fixed per-parameter ranges, and the draw sequence is held by the processor rather than the
 * editor. A throw also switches the preset display to a randomised marker and requests a
 * transition. A HostRecorder attached as a processor listener checks that each value reaches the
 * host wrapped in its own begin and end gesture.
 */
#include "EditorTestSupport.h"

#include <vector>

namespace
{
    // ostrel's ranges for p1, p2, p3.
    constexpr float low[] { 0.34f, 0.58f, 0.22f };
    constexpr float high[] { 0.96f, 0.98f, 0.98f };

    // Returns p1, p2 and p3 in that order, so element i lines up with low[i] and high[i].
    std::array<float, 3> values (VesperineProcessor& p)
    {
        return { paramValue (p, "p1"), paramValue (p, "p2"), paramValue (p, "p3") };
    }

    // Records what the host would see of the parameters, in order.
    struct HostRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // Index 0 is recorded as p1. The value goes through juce::String, so the expected list
            // below can build identical text from the read-back float.
            events.push_back ("value p" + juce::String (index + 1) + " " + juce::String (value));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            events.push_back ("begin p" + juce::String (index + 1));
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            events.push_back ("end p" + juce::String (index + 1));
        }

        std::vector<juce::String> events;
    };
}

TEST (Randomiser, ThrowsFromTheProductRangesInOrder)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    // The draws of a generator seeded like every new instance's.
    juce::Random reference (0x4b57594c);

    for (int n = 0; n < 300; ++n)
    {
        // Fires the dice button's click handler directly, with no mouse event.
        TA::diceButton (editor).onClick();
        const auto v = values (processor);

        for (size_t i = 0; i < 3; ++i)
        {
            // Exact equality: each throw must take one nextFloat per parameter, p1 first, and
            // scale it into its range. A draw of 0.5 for p1 gives 0.62 · 0.5 + 0.34 = 0.65.
            EXPECT_EQ (v[i], (high[i] - low[i]) * reference.nextFloat() + low[i]) << n << " " << i;
            EXPECT_GE (v[i], low[i]);
            EXPECT_LE (v[i], high[i]);
        }
    }
}

TEST (Randomiser, SequenceBelongsToTheProcessor)
{
    // Two instances, each thrown twice: the second through a reopened editor.
    VesperineProcessor a, b;
    std::array<float, 3> firstA, secondA, firstB, secondB;

    {
        VesperineEditor editor (a);
        editor.randomiseControls();
        firstA = values (a);
    }
    {
        VesperineEditor editor (a);
        editor.randomiseControls();
        secondA = values (a);
    }
    {
        VesperineEditor editor (b);
        editor.randomiseControls();
        firstB = values (b);
        editor.randomiseControls();
        secondB = values (b);
    }

    // Equal first throws show both processors start from the same seed. Equal second throws show
    // that a's reopened editor continued a's sequence instead of restarting it.
    EXPECT_EQ (firstA, firstB);
    EXPECT_EQ (secondA, secondB);
    // Without this, a sequence that never advanced would also pass the two checks above.
    EXPECT_NE (firstA, secondA);
}

TEST (Randomiser, MarksTheDisplayAndRequestsTheTransition)
{
    VesperineProcessor processor;
    processor.setCurrentProgram (4);
    VesperineEditor editor (processor);
    // Cleared after setup so that only the throw can set it.
    processor.transitionRequested = false;

    editor.randomiseControls();

    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_TRUE (processor.transitionRequested.load());
    EXPECT_EQ (TA::presetButton (editor).getButtonText(), "randomised - save");
    // Index -1 shows no factory preset is selected, even though the program is still 4.
    EXPECT_EQ (TA::currentPresetIndex (editor), -1);
    EXPECT_TRUE (TA::showingRandomised (editor));

    // The knobs follow.
    EXPECT_EQ ((float) TA::knob (editor, 0).getValue(), paramValue (processor, "p1"));

    // A second throw keeps the marker; a factory preset ends it.
    editor.randomiseControls();
    EXPECT_TRUE (TA::showingRandomised (editor));
    editor.stepPreset (+1);
    EXPECT_FALSE (TA::showingRandomised (editor));
}

TEST (Randomiser, EachValueReachesTheHostInsideItsOwnGesture)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);
    HostRecorder host;
    processor.addListener (&host);

    editor.randomiseControls();
    // Removed here because the recorder, declared after the processor, is destroyed first.
    processor.removeListener (&host);

    const auto v = values (processor);
    const std::vector<juce::String> expected {
        "begin p1", "value p1 " + juce::String (v[0]), "end p1",
        "begin p2", "value p2 " + juce::String (v[1]), "end p2",
        "begin p3", "value p3 " + juce::String (v[2]), "end p3",
    };
    EXPECT_EQ (host.events, expected);
}
