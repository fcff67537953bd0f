/*
 * Gives each UserFolderTest a fresh temporary folder as HOME and XDG_CONFIG_HOME, checks that
 * presets resolve inside it, and deletes it afterwards.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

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
