#include "EditorTestSupport.h"
#include "FactoryPresets.h"
#include "StateReader.h"

#include <sys/stat.h>

#include <limits>
#include <vector>

namespace
{
    // The menu as lines: "# header", "---", "id text" with " *" when ticked.
    std::vector<juce::String> describe (const juce::PopupMenu& menu)
    {
        std::vector<juce::String> lines;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.isSeparator)
                lines.push_back ("---");
            else if (item.isSectionHeader)
                lines.push_back ("# " + item.text);
            else
            {
                EXPECT_TRUE (item.isEnabled) << item.text;
                lines.push_back (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " *" : ""));
            }
        }

        return lines;
    }

    const std::vector<juce::String> factorySection (int ticked)
    {
        const char* names[] { "tilted hall", "inside outside", "narrow cathedral", "soft geometry",
                              "reverse corner", "deep ceiling", "glass corridor", "room 0" };
        std::vector<juce::String> lines { "# factory presets" };

        for (int i = 0; i < 8; ++i)
            lines.push_back (juce::String (i + 1) + " " + names[i] + (i == ticked ? " *" : ""));

        return lines;
    }

    void expectShowsFactoryPreset (VesperineProcessor& p, VesperineEditor& e, int index)
    {
        EXPECT_EQ (TA::currentPresetIndex (e), index);
        EXPECT_EQ (p.getCurrentProgram(), index);
        EXPECT_FALSE (TA::showingRandomised (e));
        EXPECT_EQ (TA::presetButton (e).getButtonText(), p.getProgramName (index));
        EXPECT_EQ (paramValue (p, "p1"), factoryPresetValues[(size_t) index][0]);
        EXPECT_TRUE (p.transitionRequested.exchange (false));
    }

    void writeFile (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    juce::String presetXml (const juce::String& root, const juce::String& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " userPresetName=\"x\">" + children + "</" + root + ">\n";
    }

    class PresetMenu : public EditorWithUserFolderTest {};
}

TEST_F (PresetMenu, ArrowsWrapAroundTheFactoryPresets)
{
    processor.setCurrentProgram (7);
    editor = std::make_unique<VesperineEditor> (processor);

    TA::nextButton (*editor).onClick();
    expectShowsFactoryPreset (processor, *editor, 0);

    TA::prevButton (*editor).onClick();
    expectShowsFactoryPreset (processor, *editor, 7);

    editor->stepPreset (-1);
    expectShowsFactoryPreset (processor, *editor, 6);

    // The editor's own index is stepped, not the host's program: shown 2, host chose 5.
    processor.setCurrentProgram (2);
    editor = std::make_unique<VesperineEditor> (processor);
    processor.setCurrentProgram (5);
    editor->stepPreset (+1);
    expectShowsFactoryPreset (processor, *editor, 3);
}

TEST_F (PresetMenu, ArrowsStepFromTheCurrentProgramAfterRandomOrUserValues)
{
    processor.setCurrentProgram (3);

    editor->randomiseControls();
    editor->stepPreset (+1);
    expectShowsFactoryPreset (processor, *editor, 4);

    processor.setCurrentProgram (3);
    editor->randomiseControls();
    editor->stepPreset (-1);
    expectShowsFactoryPreset (processor, *editor, 2);
}

TEST_F (PresetMenu, ArrowsTakeAnOutOfRangeProgramByTheRemainderRule)
{
    // A restored host state may hold any number.
    processor.currentProgram = 12;
    TA::currentPresetIndex (*editor) = -1;
    editor->stepPreset (+1); // (12 + 8 + 1) % 8
    expectShowsFactoryPreset (processor, *editor, 5);

    // A negative remainder stays in the index; the processor clamps it to 0.
    processor.currentProgram = -20;
    TA::currentPresetIndex (*editor) = -1;
    editor->stepPreset (+1); // (-20 + 8 + 1) % 8 = -3
    EXPECT_EQ (TA::currentPresetIndex (*editor), -3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");

    editor->stepPreset (+1); // starts again from program 0
    expectShowsFactoryPreset (processor, *editor, 1);

    // The largest number a state can hold steps without overflowing: (2^31 - 1 + 8 + 1) % 8.
    processor.currentProgram = std::numeric_limits<int>::max();
    TA::currentPresetIndex (*editor) = -1;
    editor->stepPreset (+1);
    expectShowsFactoryPreset (processor, *editor, 0);
}

TEST_F (PresetMenu, MenuHeaderSaveItemAndTickInEachDisplayState)
{
    auto expected = [] (const char* header, const char* save, int ticked)
    {
        std::vector<juce::String> lines { juce::String ("# ") + header, juce::String ("2001 ") + save, "---" };
        const auto factory = factorySection (ticked);
        lines.insert (lines.end(), factory.begin(), factory.end());
        return lines;
    };

    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 0));

    editor->randomiseControls();
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("randomised settings", "save randomised as user preset...", -1));

    editor->saveUserPreset ("kept");
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", -1));

    editor->stepPreset (+1);
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 1));

    // A new editor after a throw speaks of the current settings again.
    editor->randomiseControls();
    editor = std::make_unique<VesperineEditor> (processor);
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "inside outside");
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 1));
}

TEST_F (PresetMenu, UserPresetsAreListedFromTheFolderInNaturalOrder)
{
    // No folder: no user section.
    EXPECT_TRUE (TA::findUserPresetNames (*editor).isEmpty());
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})).size(), 12u);

    const auto folder = presetFolder();
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_TRUE (TA::findUserPresetNames (*editor).isEmpty());

    for (const char* name : { "a10.xml", "B.xml", "a2.xml", "x.y.xml", ".hidden.xml", ".xml", "notes.txt", "preset 2.xml", "Preset 10.xml" })
        writeFile (folder.getChildFile (name), "<Vesperine/>");

    ASSERT_TRUE (folder.getChildFile ("folder.xml").createDirectory());

    const auto names = TA::findUserPresetNames (*editor);
    EXPECT_EQ (names, juce::StringArray ({ ".hidden", ".xml", "a2", "a10", "B", "preset 2", "Preset 10", "x.y" }));

    const auto lines = describe (TA::buildPresetMenu (*editor, names));
    ASSERT_EQ (lines.size(), 12u + 2u + 8u);
    EXPECT_EQ (lines[12], "---");
    EXPECT_EQ (lines[13], "# user presets");
    EXPECT_EQ (lines[14], "1001 .hidden");
    EXPECT_EQ (lines[17], "1004 a10");
    EXPECT_EQ (lines[21], "1008 x.y");
}

TEST_F (PresetMenu, ChoosingAFactoryPresetAppliesItEvenWhenAlreadyTicked)
{
    auto callback = TA::makePresetMenuCallback (*editor, {});

    callback (4);
    expectShowsFactoryPreset (processor, *editor, 3);

    TA::knob (*editor, 0).setValue (0.1, juce::sendNotificationSync);
    callback (4);
    expectShowsFactoryPreset (processor, *editor, 3);

    // Closed without a choice, or an ID of no item: nothing.
    for (int result : { 0, 9, 1000, 1001, 2000, -1 })
    {
        callback (result);
        EXPECT_EQ (TA::currentPresetIndex (*editor), 3);
        EXPECT_FALSE (processor.transitionRequested.load()) << result;
    }
}

TEST_F (PresetMenu, LoadingAUserPresetReplacesTheStateAndKeepsTheProgram)
{
    processor.setCurrentProgram (6);
    processor.transitionRequested = false;

    writeFile (presetFolder().getChildFile ("dark hall.xml"),
               presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.25\"/><PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.75\"/>"));

    const auto names = TA::findUserPresetNames (*editor);
    ASSERT_EQ (names, juce::StringArray ({ "dark hall" }));
    TA::makePresetMenuCallback (*editor, names) (1001);

    EXPECT_EQ (paramValue (processor, "p1"), 0.25f);
    EXPECT_EQ (paramValue (processor, "p2"), 0.5f);
    EXPECT_EQ (paramValue (processor, "p3"), 0.75f);
    EXPECT_EQ ((float) TA::knob (*editor, 2).getValue(), 0.75f);
    EXPECT_EQ (processor.getCurrentProgram(), 6);
    EXPECT_TRUE (processor.transitionRequested.load());
    EXPECT_EQ (TA::currentPresetIndex (*editor), -1);
    EXPECT_FALSE (TA::showingRandomised (*editor));
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "dark hall");

    // The file's root attributes now live in the state and reach the host state.
    EXPECT_EQ (processor.parameters.state.getProperty ("userPresetName").toString(), "x");
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("userPresetName"), "x");
    EXPECT_EQ (xml->getIntAttribute ("program"), 6);
}

TEST_F (PresetMenu, PartialFilesKeepOrDefaultTheOtherParameters)
{
    TA::knob (*editor, 1).setValue (0.125, juce::sendNotificationSync);
    TA::knob (*editor, 2).setValue (0.625, juce::sendNotificationSync);

    // p1 named without a value: its default; p2 and p3 unnamed: they keep their values.
    writeFile (presetFolder().getChildFile ("partial.xml"), presetXml ("Other", "<PARAM id=\"p1\"/>"));
    TA::makePresetMenuCallback (*editor, { "partial" }) (1001);

    EXPECT_EQ (paramValue (processor, "p1"), 0.45f);
    EXPECT_EQ (paramValue (processor, "p2"), 0.125f);
    EXPECT_EQ (paramValue (processor, "p3"), 0.625f);
    EXPECT_TRUE (processor.parameters.state.hasType ("Other"));
    EXPECT_EQ (processor.parameters.state.getNumChildren(), 3);

    // No children at all: the display follows, the values stay, the transition is requested.
    processor.transitionRequested = false;
    writeFile (presetFolder().getChildFile ("empty.xml"), presetXml ("Vesperine", ""));
    TA::makePresetMenuCallback (*editor, { "empty" }) (1001);

    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "empty");
    EXPECT_EQ (paramValue (processor, "p2"), 0.125f);
    EXPECT_TRUE (processor.transitionRequested.load());
}

TEST_F (PresetMenu, UnloadablePresetsChangeNothing)
{
    const auto folder = presetFolder();
    writeFile (folder.getChildFile ("broken.xml"), "<Vesperine><PARAM id=");
    writeFile (folder.getChildFile ("blank.xml"), "");
    writeFile (folder.getChildFile ("a?b.xml"), presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.1\"/>"));
    writeFile (folder.getChildFile (".xml"), presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.1\"/>"));
    ASSERT_TRUE (folder.getChildFile ("dir.xml").createDirectory());

    // Names the rule does not lead back to (a?b -> ab.xml, .xml -> .xml.xml), a missing file,
    // a folder, malformed and empty files.
    const juce::StringArray names { "broken", "blank", "a?b", ".xml", "gone", "dir" };

    for (int k = 0; k < names.size(); ++k)
    {
        TA::makePresetMenuCallback (*editor, names) (1001 + k);
        SCOPED_TRACE (names[k]);
        EXPECT_EQ (paramValue (processor, "p1"), 0.58f);
        EXPECT_EQ (TA::currentPresetIndex (*editor), 0);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
        EXPECT_FALSE (processor.transitionRequested.load());
    }
}

TEST_F (PresetMenu, CallbackOutlivingTheEditorDoesNothing)
{
    auto callback = TA::makePresetMenuCallback (*editor, {});
    editor.reset();

    callback (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.transitionRequested.load());
}

TEST_F (PresetMenu, OnlyRegularFilesOfAtMostOneMebibyteAreListedOrLoaded)
{
    const auto folder = presetFolder();
    const auto preset = presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.25\"/>").toStdString();
    writeFile (folder.getChildFile ("plain.xml"), preset);

    // Padded with blanks to exactly the limit, and one byte past it.
    auto padded = preset;
    padded.resize ((size_t) state_reader::maximumPresetFileBytes, ' ');
    ASSERT_TRUE (folder.getChildFile ("limit.xml").replaceWithData (padded.data(), padded.size()));
    padded += ' ';
    ASSERT_TRUE (folder.getChildFile ("too big.xml").replaceWithData (padded.data(), padded.size()));

    // A FIFO would block its reader until a writer comes; /dev/zero never ends.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("fifo.xml").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("zero.xml"), false));
    ASSERT_TRUE (folder.getChildFile ("plain.xml").createSymbolicLink (folder.getChildFile ("link.xml"), false));
    ASSERT_TRUE (folder.getChildFile ("gone").createSymbolicLink (folder.getChildFile ("dangling.xml"), false));

    EXPECT_EQ (TA::findUserPresetNames (*editor), juce::StringArray ({ "limit", "link", "plain" }));

    // Chosen all the same (a stale menu, a file replaced since): nothing happens, at once.
    const juce::StringArray names { "too big", "fifo", "zero", "dangling" };

    for (int k = 0; k < names.size(); ++k)
    {
        SCOPED_TRACE (names[k]);
        TA::makePresetMenuCallback (*editor, names) (1001 + k);
        EXPECT_EQ (paramValue (processor, "p1"), 0.58f);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
        EXPECT_FALSE (processor.transitionRequested.load());
    }

    for (const char* name : { "limit", "link" })
    {
        SCOPED_TRACE (name);
        processor.setCurrentProgram (0);
        processor.transitionRequested = false;
        TA::makePresetMenuCallback (*editor, { name }) (1001);
        EXPECT_EQ (paramValue (processor, "p1"), 0.25f);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), name);
        EXPECT_TRUE (processor.transitionRequested.load());
    }
}
