/*
 * Unit tests drive VesperineProcessor through its public interface. They cover a new instance's
 * parameters and host flags, program selection with index clamping, direct preset application, the
 * accepted bus layouts and the user preset folder path. The helpers read raw parameter values from
 * the processor's parameter tree and compare them with rows of factoryPresetValues in p1, p2, p3
 * order. Several tests clear transitionRequested before a call, so a later true result shows that
 * this call set it.
 */
#include "FactoryPresets.h"
#include "VesperineProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    float valueOf (VesperineProcessor& p, const char* id)
    {
        // getRawParameterValue returns a pointer to an atomic that is dereferenced directly, so
        // every id passed here must exist in the tree.
        return p.parameters.getRawParameterValue (id)->load();
    }

    void expectPresetRow (VesperineProcessor& p, int row)
    {
        // EXPECT_EQ compares floats exactly, so the stored value must equal the table entry bit
        // for bit.
        EXPECT_EQ (valueOf (p, "p1"), factoryPresetValues[(size_t) row][0]);
        EXPECT_EQ (valueOf (p, "p2"), factoryPresetValues[(size_t) row][1]);
        EXPECT_EQ (valueOf (p, "p3"), factoryPresetValues[(size_t) row][2]);
    }
}

TEST (Processor, NewInstanceHoldsPresetZeroWithDefaultsStillAtPointFourFive)
{
    // A new instance already holds preset 0 (0.58, 0.72, 0.28), while each parameter's declared
    // default stays 0.45, and a transition is pending.
    VesperineProcessor p;

    EXPECT_EQ (p.getName(), "ostrel");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (valueOf (p, "p1"), 0.58f);
    EXPECT_EQ (valueOf (p, "p2"), 0.72f);
    EXPECT_EQ (valueOf (p, "p3"), 0.28f);
    EXPECT_TRUE (p.transitionRequested.load());

    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 3);
    const char* names[] = { "size", "shape", "mix" };
    const char* ids[] = { "p1", "p2", "p3" };

    for (int i = 0; i < 3; ++i)
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), ids[i]);
        EXPECT_EQ (param->getName (100), names[i]);
        // The cast to the base class reaches the normalized default; with a 0 to 1 range,
        // normalized 0.45 equals raw 0.45.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (param)->getDefaultValue(), 0.45f);
        EXPECT_EQ (param->range.start, 0.0f);
        EXPECT_EQ (param->range.end, 1.0f);
    }

    // prepareToPlay consumes the pending transition request, so the flag reads false afterwards.
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.transitionRequested.load());

    EXPECT_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
}

TEST (Processor, ProgramsClampAndApplyPresets)
{
    VesperineProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 8);

    // With 8 programs, 12 clamps to the last index, 7, and -3 below clamps to 0.
    p.setCurrentProgram (12);
    EXPECT_EQ (p.getCurrentProgram(), 7);
    expectPresetRow (p, 7);

    p.transitionRequested = false;
    p.setCurrentProgram (-3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    expectPresetRow (p, 0);
    EXPECT_TRUE (p.transitionRequested.load());

    // The program that is already current is applied and requested again.
    p.parameters.getParameter ("p1")->setValueNotifyingHost (0.1f);
    p.transitionRequested = false;
    p.setCurrentProgram (0);
    expectPresetRow (p, 0);
    EXPECT_TRUE (p.transitionRequested.load());

    // Name lookup handles out-of-range indexes differently from setCurrentProgram: -1 gives
    // "tilted hall" but 99 gives "room 0".
    EXPECT_EQ (p.getProgramName (-1), "tilted hall");
    EXPECT_EQ (p.getProgramName (99), "room 0");
    EXPECT_EQ (p.getProgramName (3), "soft geometry");

    // Program names are fixed, so the rename has no effect.
    p.changeProgramName (3, "renamed");
    EXPECT_EQ (p.getProgramName (3), "soft geometry");
}

TEST (Processor, ApplyFactoryPresetLeavesCurrentProgram)
{
    VesperineProcessor p;
    p.setCurrentProgram (2);
    p.transitionRequested = false;

    // applyFactoryPreset loads row 5's values and requests a transition but keeps program 2
    // current, and -4 clamps to row 0.
    p.applyFactoryPreset (5);
    EXPECT_EQ (p.getCurrentProgram(), 2);
    expectPresetRow (p, 5);
    EXPECT_TRUE (p.transitionRequested.load());

    p.applyFactoryPreset (-4);
    expectPresetRow (p, 0);
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    using Set = juce::AudioChannelSet;

    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(),           Set::mono(),           true  },
        { Set::stereo(),         Set::stereo(),         true  },
        { Set::mono(),           Set::stereo(),         false },
        { Set::stereo(),         Set::mono(),           false },
        { Set::disabled(),       Set::disabled(),       false },
        { Set::create5point1(),  Set::create5point1(),  false },
    };

    VesperineProcessor p;

    for (const auto& c : cases)
    {
        // Each case builds one input and one output bus; only equal mono or stereo pairs pass.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A missing bus counts as disabled.
    EXPECT_FALSE (p.isBusesLayoutSupported ({}));
}

TEST (Processor, UserPresetDirectoryIsNamedAndNotCreated)
{
    // createTempFile names a unique path that does not yet exist; createDirectory turns it into a
    // temporary home folder.
    const auto home = juce::File::createTempFile ("home");
    ASSERT_TRUE (home.createDirectory());

    const juce::String oldHome = std::getenv ("HOME");
    // HOME is redirected and XDG_CONFIG_HOME removed, so the folder is expected to resolve under
    // HOME/.config.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    VesperineProcessor p;
    const auto folder = p.getUserPresetDirectory();

    // HOME is restored as soon as the path has been computed.
    setenv ("HOME", oldHome.toRawUTF8(), 1);

    EXPECT_EQ (folder.getFullPathName(),
               home.getChildFile (".config/Quorvane Audio/Vesperine/User Presets/ostrel").getFullPathName());
    // Asking for the folder only builds its path and never creates it on disk.
    EXPECT_FALSE (home.getChildFile (".config").exists());

    home.deleteRecursively();
}
