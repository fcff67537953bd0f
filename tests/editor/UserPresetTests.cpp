/*
 * Checks the editor's user-preset saving against a fixture that supplies a processor, an editor
 * and a preset folder. It covers how typed names become file names, the exact bytes written,
 * overwriting and folder creation. It also covers the interplay with the randomised display, root
 * attributes carried over from restored state, and that each failed save leaves the display and
 * folder as they were.
 */
#include "EditorTestSupport.h"
#include "StateReader.h"

namespace
{
    class UserPresets : public EditorWithUserFolderTest
    {
    protected:
        juce::Array<juce::File> savedFiles() const
        {
            // Lists only files and does not recurse, so the directory the last test places at
            // taken.xml is not counted.
            return presetFolder().findChildFiles (juce::File::findFiles, false, "*");
        }

        // The display the fixture starts from; every failed save must leave exactly this.
        void expectDisplayUnchanged()
        {
            EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
            EXPECT_EQ (TA::currentPresetIndex (*editor), 0);
        }
    };
}

TEST_F (UserPresets, NamesBecomeLegalFileNamesInsideTheProductFolder)
{
    struct Case { juce::String typed, fileName, shown; };
    const juce::String longName = juce::String::repeatedString ("n", 200);

    const Case cases[] {
        { "my preset", "my preset.xml", "my preset" },
        { "  dark hall \t", "dark hall.xml", "dark hall" },
        { "a/b: c?", "ab c.xml", "a/b: c?" },
        { "???", ".xml", "???" },
        { longName, juce::String::repeatedString ("n", 128) + ".xml", longName },
        // Nothing typed can leave the folder.
        { "..", "...xml", ".." },
        { "../../escape", "....escape.xml", "../../escape" },
        { "~", "~.xml", "~" },
        { "~root", "~root.xml", "~root" },
        { "/tmp/x", "tmpx.xml", "/tmp/x" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        editor->saveUserPreset (c.typed);

        // The folder holds exactly the one file, under the expected name.
        const auto files = savedFiles();
        ASSERT_EQ (files.size(), 1);
        const auto file = files[0];
        EXPECT_EQ (file.getFileName(), c.fileName);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), c.shown);
        EXPECT_EQ (TA::currentPresetIndex (*editor), -1);

        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        // The attribute keeps the trimmed text, not the file-name form.
        EXPECT_EQ (xml->getStringAttribute ("userPresetName"), c.typed.trim());
        EXPECT_TRUE (file.deleteFile());
    }

    // Every saved file was deleted in the loop, so any file still found recursively under home's
    // config folder is a stray write.
    EXPECT_TRUE (savedFiles().isEmpty());
    // Nothing was written anywhere else below the application-data folder.
    for (const auto& stray : home.getChildFile ("config").findChildFiles (juce::File::findFiles, true, "*"))
        ADD_FAILURE() << stray.getFullPathName();
}

TEST_F (UserPresets, FileTextFormWithCrLf)
{
    processor.parameters.getParameter ("p1")->setValueNotifyingHost (0.5f);
    processor.parameters.getParameter ("p2")->setValueNotifyingHost (0.25f);
    processor.parameters.getParameter ("p3")->setValueNotifyingHost (0.75f);

    editor->saveUserPreset ("my preset");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (presetFolder().getChildFile ("my preset.xml").loadFileAsData (bytes));
    // Byte-exact: CRLF line endings, a blank line after the declaration, the name as a root
    // attribute, and one PARAM per parameter in p1, p2, p3 order. The values were chosen to print
    // exactly.
    EXPECT_EQ (bytes.toString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<Vesperine userPresetName=\"my preset\">\r\n"
               "  <PARAM id=\"p1\" value=\"0.5\"/>\r\n"
               "  <PARAM id=\"p2\" value=\"0.25\"/>\r\n"
               "  <PARAM id=\"p3\" value=\"0.75\"/>\r\n"
               "</Vesperine>\r\n");
}

TEST_F (UserPresets, SavingTwiceOrUnderTheSameLegalFormOverwrites)
{
    // "a?" is saved as a.xml, so the second save under "a" must replace that file and its stored
    // name.
    editor->saveUserPreset ("a?");
    // Synchronous notification, so p1 is updated before the next save. 0.125 is exact in binary,
    // so the double comparison below holds.
    TA::knob (*editor, 0).setValue (0.125, juce::sendNotificationSync);
    editor->saveUserPreset ("a");

    ASSERT_EQ (savedFiles().size(), 1);
    const auto xml = juce::parseXML (presetFolder().getChildFile ("a.xml"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("userPresetName"), "a");
    EXPECT_EQ (xml->getChildByAttribute ("id", "p1")->getDoubleAttribute ("value"), 0.125);
}

TEST_F (UserPresets, SaveCreatesTheFolderAndChangesNoValue)
{
    processor.setCurrentProgram (4);
    processor.transitionRequested = false;
    // Not even the folder two levels up exists, so the save has to create the whole chain.
    ASSERT_FALSE (presetFolder().getParentDirectory().getParentDirectory().exists());

    const float before = paramValue (processor, "p2");
    editor->saveUserPreset ("first");

    EXPECT_TRUE (presetFolder().isDirectory());
    EXPECT_EQ (presetFolder().getFileName(), "ostrel");
    EXPECT_EQ (presetFolder().getParentDirectory().getFileName(), "User Presets");
    EXPECT_EQ (paramValue (processor, "p2"), before);
    // Saving leaves the sound alone: there is no transition request and the program stays 4.
    EXPECT_FALSE (processor.transitionRequested.load());
    EXPECT_EQ (processor.getCurrentProgram(), 4);
}

TEST_F (UserPresets, SavingRandomisedValuesEndsTheRandomisedDisplay)
{
    editor->randomiseControls();
    const float thrown = paramValue (processor, "p3");
    editor->saveUserPreset ("thrown");

    EXPECT_FALSE (TA::showingRandomised (*editor));
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "thrown");
    const auto xml = juce::parseXML (presetFolder().getChildFile ("thrown.xml"));
    ASSERT_NE (xml, nullptr);
    // The value written to the file must read back to the exact float that was thrown.
    EXPECT_EQ ((float) xml->getChildByAttribute ("id", "p3")->getDoubleAttribute ("value"), thrown);
}

TEST_F (UserPresets, RestoredRootAttributesAreWrittenBeforeTheName)
{
    VesperineProcessor other;
    other.setCurrentProgram (3);
    juce::MemoryBlock block;
    // State taken from a processor on program 3 carries a program attribute into this processor.
    other.getStateInformation (block);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    editor->saveUserPreset ("restored");
    const auto xml = juce::parseXML (presetFolder().getChildFile ("restored.xml"));
    ASSERT_NE (xml, nullptr);
    // Exactly two attributes: the restored program first, userPresetName after it.
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "program");
    EXPECT_EQ (xml->getAttributeValue (0), "3");
    EXPECT_EQ (xml->getAttributeName (1), "userPresetName");

    // Loading it back leaves the program alone.
    processor.setCurrentProgram (1);
    // Runs the menu's result handler, built from the single name, with result 1001. Loading sets
    // p1 from the file but leaves the program at 1.
    TA::makePresetMenuCallback (*editor, { "restored" }) (1001);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (paramValue (processor, "p1"), 0.62f);
}

TEST_F (UserPresets, FailuresLeaveTheDisplayAsItWas)
{
    // Blank names.
    for (const char* name : { "", "   ", "\t\r\n" })
        editor->saveUserPreset (name);

    expectDisplayUnchanged();
    EXPECT_FALSE (presetFolder().exists());

    // A name longer than the preset reader leaves room for: its file would not load back.
    editor->saveUserPreset (juce::String::repeatedString ("n", state_reader::maximumPresetNameLength + 1));
    expectDisplayUnchanged();
    EXPECT_FALSE (presetFolder().exists());

    // A file where a folder is needed: the folder cannot be created.
    const auto family = presetFolder().getParentDirectory().getParentDirectory();
    // The family's parent must exist for replaceWithText to put a plain file at the family path.
    ASSERT_TRUE (family.getParentDirectory().createDirectory());
    ASSERT_TRUE (family.replaceWithText ("in the way"));
    editor->saveUserPreset ("blocked");
    expectDisplayUnchanged();
    ASSERT_TRUE (family.deleteFile());

    // A folder that is not empty where the file should go: the write fails.
    ASSERT_TRUE (presetFolder().getChildFile ("taken.xml").getChildFile ("inside").create());
    editor->saveUserPreset ("taken");
    expectDisplayUnchanged();

    // The randomised display stays randomised after a failed save.
    editor->randomiseControls();
    // The same blocked name again, now while the display is randomised.
    editor->saveUserPreset ("taken");
    EXPECT_TRUE (TA::showingRandomised (*editor));
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "randomised - save");
}
