// The Windows test programs' entry point: GoogleTest inside JUCE's GUI initialisation, which
// JUCE's plug-in hosting needs for its message thread.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
