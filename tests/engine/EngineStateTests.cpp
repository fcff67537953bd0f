#include "VesperineEngine.h"

#include <gtest/gtest.h>

TEST (EngineState, ConstructionDefaults)
{
    VesperineEngine e;
    EXPECT_EQ (e.sampleRate, 44100.0);
    EXPECT_EQ (e.numChannels, 2);
    EXPECT_TRUE (e.history.empty());
}
