/*
 * Registers a gtest global environment that holds a JUCE GUI initialiser from before the first
 * test until after the last. It also gives UserFolderTest a fresh temporary home, with HOME and
 * XDG_CONFIG_HOME pointed into it.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

namespace
{
    // Components and the parameter state's timer want a message manager.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { juce.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    };

    // Registered during static initialisation, and gtest takes ownership of the environment.
    const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
}

void UserFolderTest::SetUp()
{
    home = juce::File::createTempFile ("editor-home");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (presetFolder().isAChildOf (home));
}

void UserFolderTest::TearDown()
{
    home.deleteRecursively();
}
