/*
 * Tests how the editor moves through presets, builds its popup menu, and lists and loads user
 * preset files from the fixture's folder. The TA accessors reach the editor's internals. describe
 * and userItems turn a built menu into lines or items so they can be compared. Factory presets
 * take item IDs 1 to 8, user presets start at 1001 and saving is 2001. Loading is checked through
 * the processor's parameters, its current program, its transitionRequested flag and the preset
 * button's text. Later tests cover files that must never load: oversized files, special files,
 * names that are not UTF-8, unreadable modes and hostile XML, the last in every test locale.
 */
#include "EditorTestSupport.h"
#include "FactoryPresets.h"
#include "StateReader.h"
#include "../common/TestLocales.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace
{
    // The menu as lines: "# header", "---", "id text" with " *" when ticked.
    std::vector<juce::String> describe (const juce::PopupMenu& menu)
    {
        // Separators become "---" and section headers "# text". Ordinary items become their ID and
        // text, with " *" when ticked.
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
                // Every selectable item must be enabled, so a disabled entry fails here even when
                // its text matches.
                EXPECT_TRUE (item.isEnabled) << item.text;
                lines.push_back (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " *" : ""));
            }
        }

        return lines;
    }

    // Factory preset i gets item ID i + 1. Passing -1 as ticked gives a section with no tick.
    const std::vector<juce::String> factorySection (int ticked)
    {
        const char* names[] { "tilted hall", "inside outside", "narrow cathedral", "soft geometry",
                              "reverse corner", "deep ceiling", "glass corridor", "room 0" };
        std::vector<juce::String> lines { "# factory presets" };

        for (int i = 0; i < 8; ++i)
            lines.push_back (juce::String (i + 1) + " " + names[i] + (i == ticked ? " *" : ""));

        return lines;
    }

    // Checks that the editor's own index and the host program agree, that the random display is
    // off, and that the button shows the program name and p1 matches the factory table.
    void expectShowsFactoryPreset (VesperineProcessor& p, VesperineEditor& e, int index)
    {
        EXPECT_EQ (TA::currentPresetIndex (e), index);
        EXPECT_EQ (p.getCurrentProgram(), index);
        EXPECT_FALSE (TA::showingRandomised (e));
        EXPECT_EQ (TA::presetButton (e).getButtonText(), p.getProgramName (index));
        EXPECT_EQ (paramValue (p, "p1"), factoryPresetValues[(size_t) index][0]);
        // exchange clears the flag as it reads it, so each later check sees only a transition
        // raised after this one.
        EXPECT_TRUE (p.transitionRequested.exchange (false));
    }

    void writeFile (const juce::File& file, const juce::String& text)
    {
        // Creates the parent folder first, because the user preset folder may not exist yet in the
        // fixture.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    // Every preset written this way carries userPresetName="x" on its root, which a later test
    // reads back from the host state.
    juce::String presetXml (const juce::String& root, const juce::String& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " userPresetName=\"x\">" + children + "</" + root + ">\n";
    }

    // The fixture supplies processor, editor, presetFolder() and home. The tests assume the editor
    // starts on factory preset 0.
    class PresetMenu : public EditorWithUserFolderTest {};
}

TEST_F (PresetMenu, ArrowsWrapAroundTheFactoryPresets)
{
    // A new editor is made after setting the program, so it starts from 7 and not from the
    // fixture's 0.
    processor.setCurrentProgram (7);
    editor = std::make_unique<VesperineEditor> (processor);

    // Stepping forward from the last preset wraps to 0, and stepping back from 0 wraps to 7.
    TA::nextButton (*editor).onClick();
    expectShowsFactoryPreset (processor, *editor, 0);

    TA::prevButton (*editor).onClick();
    expectShowsFactoryPreset (processor, *editor, 7);

    // stepPreset is the same path the arrow buttons take, called directly.
    editor->stepPreset (-1);
    expectShowsFactoryPreset (processor, *editor, 6);

    // The editor's own index is stepped, not the host's program: shown 2, host chose 5.
    processor.setCurrentProgram (2);
    editor = std::make_unique<VesperineEditor> (processor);
    processor.setCurrentProgram (5);
    editor->stepPreset (+1);
    // The step starts from the editor's shown 2, not the host's 5.
    expectShowsFactoryPreset (processor, *editor, 3);
}

TEST_F (PresetMenu, ArrowsStepFromTheCurrentProgramAfterRandomOrUserValues)
{
    processor.setCurrentProgram (3);

    // Randomising leaves the editor without a factory index, so the step starts from the
    // processor's program 3.
    editor->randomiseControls();
    editor->stepPreset (+1);
    expectShowsFactoryPreset (processor, *editor, 4);

    // The step above moved the program to 4, so it is set back to 3 before the step backwards.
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
    // 21 % 8 is 5. The editor's index is set to -1 so the step must fall back on the processor's
    // number.
    editor->stepPreset (+1); // (12 + 8 + 1) % 8
    expectShowsFactoryPreset (processor, *editor, 5);

    // A negative remainder stays in the index; the processor clamps it to 0.
    processor.currentProgram = -20;
    TA::currentPresetIndex (*editor) = -1;
    // C++ % truncates towards zero, so -11 % 8 is -3, not 5.
    editor->stepPreset (+1); // (-20 + 8 + 1) % 8 = -3
    EXPECT_EQ (TA::currentPresetIndex (*editor), -3);
    // The processor clamps -3 to program 0, so the button shows program 0's name while the editor
    // keeps -3.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");

    editor->stepPreset (+1); // starts again from program 0
    expectShowsFactoryPreset (processor, *editor, 1);

    // The largest number a state can hold steps without overflowing: (2^31 - 1 + 8 + 1) % 8.
    processor.currentProgram = std::numeric_limits<int>::max();
    TA::currentPresetIndex (*editor) = -1;
    // 2^31 - 1 + 9 is 2^31 + 8, a multiple of 8, hence program 0.
    editor->stepPreset (+1);
    expectShowsFactoryPreset (processor, *editor, 0);
}

TEST_F (PresetMenu, MenuHeaderSaveItemAndTickInEachDisplayState)
{
    // Builds the expected menu: a header naming the display state, the save item with ID 2001, a
    // separator, then the factory section with the given tick.
    auto expected = [] (const char* header, const char* save, int ticked)
    {
        std::vector<juce::String> lines { juce::String ("# ") + header, juce::String ("2001 ") + save, "---" };
        const auto factory = factorySection (ticked);
        lines.insert (lines.end(), factory.begin(), factory.end());
        return lines;
    };

    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 0));

    editor->randomiseControls();
    // After randomising, both the header and the save text say "randomised", and no factory preset
    // is ticked.
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("randomised settings", "save randomised as user preset...", -1));

    // Once saved as a user preset, the display counts as current settings again, but no factory
    // item is ticked.
    editor->saveUserPreset ("kept");
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", -1));

    // Stepping after the save starts from program 0, so preset 1 gets the tick.
    editor->stepPreset (+1);
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 1));

    // A new editor after a throw speaks of the current settings again.
    editor->randomiseControls();
    // The random display belongs to the old editor. A new one reads the processor's program 1.
    editor = std::make_unique<VesperineEditor> (processor);
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "inside outside");
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})), expected ("current settings", "save current as user preset...", 1));
}

TEST_F (PresetMenu, UserPresetsAreListedFromTheFolderInNaturalOrder)
{
    // No folder: no user section.
    EXPECT_TRUE (TA::findUserPresetNames (*editor).isEmpty());
    // Header, save, separator, factory header and eight presets make 12 lines.
    EXPECT_EQ (describe (TA::buildPresetMenu (*editor, {})).size(), 12u);

    const auto folder = presetFolder();
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_TRUE (TA::findUserPresetNames (*editor).isEmpty());

    // The list mixes case, numbers, several dots, hidden names and a .txt file. A directory named
    // folder.xml is added below.
    for (const char* name : { "a10.xml", "B.xml", "a2.xml", "x.y.xml", ".hidden.xml", ".xml", "notes.txt", "preset 2.xml", "Preset 10.xml" })
        writeFile (folder.getChildFile (name), "<Vesperine/>");

    ASSERT_TRUE (folder.getChildFile ("folder.xml").createDirectory());

    const auto names = TA::findUserPresetNames (*editor);
    // Only .xml files are listed, with just the last extension removed. Order is natural and
    // ignores case: a2 before a10, and "preset 2" before "Preset 10".
    EXPECT_EQ (names, juce::StringArray ({ ".hidden", ".xml", "a2", "a10", "B", "preset 2", "Preset 10", "x.y" }));

    const auto lines = describe (TA::buildPresetMenu (*editor, names));
    // The user part adds a separator and a header to the 12 factory lines, then one item per name.
    ASSERT_EQ (lines.size(), 12u + 2u + 8u);
    EXPECT_EQ (lines[12], "---");
    EXPECT_EQ (lines[13], "# user presets");
    EXPECT_EQ (lines[14], "1001 .hidden");
    // User IDs run from 1001 in list order, so a10, the fourth name, is 1004.
    EXPECT_EQ (lines[17], "1004 a10");
    EXPECT_EQ (lines[21], "1008 x.y");
}

TEST_F (PresetMenu, ChoosingAFactoryPresetAppliesItEvenWhenAlreadyTicked)
{
    // The callback is built with no user names, so only factory IDs can select anything.
    auto callback = TA::makePresetMenuCallback (*editor, {});

    callback (4);
    expectShowsFactoryPreset (processor, *editor, 3);

    TA::knob (*editor, 0).setValue (0.1, juce::sendNotificationSync);
    // After a knob is moved, choosing the ticked preset again must reload it and raise a new
    // transition.
    callback (4);
    expectShowsFactoryPreset (processor, *editor, 3);

    // Closed without a choice, or an ID of no item: nothing.
    for (int result : { 0, 9, 1000, 1001, 2000, -1 })
    {
        // 9 lies past the eight factory IDs, and 1001 matches no user name in the empty list. 0
        // and -1 stand for the menu closing.
        callback (result);
        EXPECT_EQ (TA::currentPresetIndex (*editor), 3);
        // expectShowsFactoryPreset cleared the flag, so any raise here comes from this call.
        EXPECT_FALSE (processor.transitionRequested.load()) << result;
    }
}

TEST_F (PresetMenu, LoadingAUserPresetReplacesTheStateAndKeepsTheProgram)
{
    processor.setCurrentProgram (6);
    // setCurrentProgram raises the flag itself, so it is cleared to see whether the load raises
    // it.
    processor.transitionRequested = false;

    writeFile (presetFolder().getChildFile ("dark hall.xml"),
               presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.25\"/><PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.75\"/>"));

    const auto names = TA::findUserPresetNames (*editor);
    ASSERT_EQ (names, juce::StringArray ({ "dark hall" }));
    // 1001 is the first user item, "dark hall".
    TA::makePresetMenuCallback (*editor, names) (1001);

    EXPECT_EQ (paramValue (processor, "p1"), 0.25f);
    EXPECT_EQ (paramValue (processor, "p2"), 0.5f);
    EXPECT_EQ (paramValue (processor, "p3"), 0.75f);
    EXPECT_EQ ((float) TA::knob (*editor, 2).getValue(), 0.75f);
    // The program stays 6 and the editor's factory index becomes -1. The button shows the file
    // name.
    EXPECT_EQ (processor.getCurrentProgram(), 6);
    EXPECT_TRUE (processor.transitionRequested.load());
    EXPECT_EQ (TA::currentPresetIndex (*editor), -1);
    EXPECT_FALSE (TA::showingRandomised (*editor));
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "dark hall");

    // The file's root attributes now live in the state and reach the host state.
    EXPECT_EQ (processor.parameters.state.getProperty ("userPresetName").toString(), "x");
    // Saves the host state and parses it back to check that the root attribute and the program
    // both survive.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("userPresetName"), "x");
    EXPECT_EQ (xml->getIntAttribute ("program"), 6);
}

TEST_F (PresetMenu, PartialFilesKeepOrDefaultTheOtherParameters)
{
    // Sets p2 and p3 by hand so the load can be seen keeping them.
    TA::knob (*editor, 1).setValue (0.125, juce::sendNotificationSync);
    TA::knob (*editor, 2).setValue (0.625, juce::sendNotificationSync);

    // p1 named without a value: its default; p2 and p3 unnamed: they keep their values.
    writeFile (presetFolder().getChildFile ("partial.xml"), presetXml ("Other", "<PARAM id=\"p1\"/>"));
    // The file's root is "Other", not "Vesperine", and it is still taken.
    TA::makePresetMenuCallback (*editor, { "partial" }) (1001);

    // 0.45 is p1's default, which a PARAM with no value attribute gives.
    EXPECT_EQ (paramValue (processor, "p1"), 0.45f);
    EXPECT_EQ (paramValue (processor, "p2"), 0.125f);
    EXPECT_EQ (paramValue (processor, "p3"), 0.625f);
    EXPECT_TRUE (processor.parameters.state.hasType ("Other"));
    // After the load the state holds three children, one for each parameter, although the file
    // named one.
    EXPECT_EQ (processor.parameters.state.getNumChildren(), 3);

    // No children at all: the display follows, the values stay, the transition is requested.
    processor.transitionRequested = false;
    // A file with a root and no children still counts as a load.
    writeFile (presetFolder().getChildFile ("empty.xml"), presetXml ("Vesperine", ""));
    TA::makePresetMenuCallback (*editor, { "empty" }) (1001);

    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "empty");
    EXPECT_EQ (paramValue (processor, "p2"), 0.125f);
    EXPECT_TRUE (processor.transitionRequested.load());
}

TEST_F (PresetMenu, UnloadablePresetsChangeNothing)
{
    const auto folder = presetFolder();
    // Files that are truncated, empty, under names that do not map back, a directory, and one name
    // with no file.
    writeFile (folder.getChildFile ("broken.xml"), "<Vesperine><PARAM id=");
    writeFile (folder.getChildFile ("blank.xml"), "");
    writeFile (folder.getChildFile ("a?b.xml"), presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.1\"/>"));
    writeFile (folder.getChildFile (".xml"), presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.1\"/>"));
    ASSERT_TRUE (folder.getChildFile ("dir.xml").createDirectory());

    // Names the rule does not lead back to (a?b -> ab.xml, .xml -> .xml.xml), a missing file,
    // a folder, malformed and empty files.
    const juce::StringArray names { "broken", "blank", "a?b", ".xml", "gone", "dir" };

    // Each name is chosen by its own ID, 1001 + k, from a callback built with the whole list.
    for (int k = 0; k < names.size(); ++k)
    {
        TA::makePresetMenuCallback (*editor, names) (1001 + k);
        SCOPED_TRACE (names[k]);
        EXPECT_EQ (paramValue (processor, "p1"), 0.58f);
        // Nothing moved from the fixture's start: factory preset 0, its p1 and its name.
        EXPECT_EQ (TA::currentPresetIndex (*editor), 0);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
        EXPECT_FALSE (processor.transitionRequested.load());
    }
}

TEST_F (PresetMenu, CallbackOutlivingTheEditorDoesNothing)
{
    // The callback is built while the editor lives and then called after it is destroyed.
    auto callback = TA::makePresetMenuCallback (*editor, {});
    editor.reset();

    // ID 5 would select program 4 if the callback still acted.
    callback (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.transitionRequested.load());
}

TEST_F (PresetMenu, OnlyRegularFilesOfAtMostOneMebibyteAreListedOrLoaded)
{
    const auto folder = presetFolder();
    // Built as std::string so it can be padded to an exact byte count.
    const auto preset = presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"0.25\"/>").toStdString();
    writeFile (folder.getChildFile ("plain.xml"), preset);

    // Padded with blanks to exactly the limit, and one byte past it.
    auto padded = preset;
    // Blanks after the closing tag keep the XML valid while filling it to exactly
    // maximumPresetFileBytes.
    padded.resize ((size_t) state_reader::maximumPresetFileBytes, ' ');
    ASSERT_TRUE (folder.getChildFile ("limit.xml").replaceWithData (padded.data(), padded.size()));
    // One more byte puts this copy one past the limit.
    padded += ' ';
    ASSERT_TRUE (folder.getChildFile ("too big.xml").replaceWithData (padded.data(), padded.size()));

    // A FIFO would block its reader until a writer comes; /dev/zero never ends.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("fifo.xml").getFullPathName().toRawUTF8(), 0600), 0);
    // A link to /dev/zero looks like an .xml file but never ends when read.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("zero.xml"), false));
    ASSERT_TRUE (folder.getChildFile ("plain.xml").createSymbolicLink (folder.getChildFile ("link.xml"), false));
    // A link to a missing target is dangling. A link to a regular file is listed as the file.
    ASSERT_TRUE (folder.getChildFile ("gone").createSymbolicLink (folder.getChildFile ("dangling.xml"), false));

    // Only the file at the limit, the link to plain.xml and plain.xml itself remain.
    EXPECT_EQ (TA::findUserPresetNames (*editor), juce::StringArray ({ "limit", "link", "plain" }));

    // Chosen all the same (a stale menu, a file replaced since): nothing happens, at once.
    const juce::StringArray names { "too big", "fifo", "zero", "dangling" };

    // Choosing these names must return and change nothing, so the FIFO and /dev/zero must not be
    // read.
    for (int k = 0; k < names.size(); ++k)
    {
        SCOPED_TRACE (names[k]);
        TA::makePresetMenuCallback (*editor, names) (1001 + k);
        EXPECT_EQ (paramValue (processor, "p1"), 0.58f);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
        EXPECT_FALSE (processor.transitionRequested.load());
    }

    // Both the file at exactly the limit and the followed link load like any preset.
    for (const char* name : { "limit", "link" })
    {
        SCOPED_TRACE (name);
        // Resets the program and the flag so each load is seen from the same start.
        processor.setCurrentProgram (0);
        processor.transitionRequested = false;
        TA::makePresetMenuCallback (*editor, { name }) (1001);
        EXPECT_EQ (paramValue (processor, "p1"), 0.25f);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), name);
        EXPECT_TRUE (processor.transitionRequested.load());
    }
}

namespace
{
    // A file written under its name's bytes as they are, whether UTF-8 or not.
    void writeRawFile (const juce::File& folder, const std::string& name, const juce::String& text)
    {
        // POSIX open takes the name's bytes unchanged, where going through juce::String would
        // convert them.
        ASSERT_TRUE (folder.createDirectory());
        const auto path = folder.getFullPathName().toStdString() + "/" + name;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0) << path;
        const auto bytes = text.toStdString();
        // The write must cover every byte. A short write would leave a preset that fails to parse.
        EXPECT_EQ (::write (fd, bytes.data(), bytes.size()), (ssize_t) bytes.size());
        ::close (fd);
    }

    // Values of a few binary digits, written exactly.
    juce::String presetWithP1 (float value)
    {
        // The second argument counts decimal places. Multiples of 1/4096 need at most 12, since
        // 1/4096 is 0.000244140625, so each value comes back exact.
        return presetXml ("Vesperine", "<PARAM id=\"p1\" value=\"" + juce::String ((double) value, 12) + "\"/>");
    }

    struct UserItem { int id; juce::String text; };

    // Collects the items after the "user presets" header. Any later header ends the section.
    std::vector<UserItem> userItems (const juce::PopupMenu& menu)
    {
        std::vector<UserItem> items;
        bool inUserSection = false;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.isSectionHeader)
                inUserSection = item.text == "user presets";
            else if (inUserSection && ! item.isSeparator)
                items.push_back ({ item.itemID, item.text });
        }

        return items;
    }
}

// User IDs start at 1001, so the thousandth preset would reach 2001, the save item's ID. The
// counts test just below, just above and well past that point.
TEST_F (PresetMenu, EveryUserPresetHasAnItemOfItsOwnHoweverManyThereAre)
{
    // Preset k is "p" and k in four digits, with p1 = (k + 1) / 4096 (exact in float).
    for (int count : { 1000, 1001, 2002 })
    {
        SCOPED_TRACE (count);
        // Clears the folder so each count starts with only its own files.
        ASSERT_TRUE (presetFolder().deleteRecursively());

        // Names padded to four digits sort the same naturally as numerically, so item k is file k.
        for (int k = 0; k < count; ++k)
            writeFile (presetFolder().getChildFile ("p" + juce::String (k).paddedLeft ('0', 4) + ".xml"),
                       presetWithP1 ((float) (k + 1) / 4096.0f));

        // The listing is taken once, and both the menu and the callback are built from it.
        const auto list = TA::findUserPresets (*editor);
        const auto menu = TA::presetMenu (*editor, list);
        const auto items = userItems (menu);
        ASSERT_EQ ((int) items.size(), count);

        // No two items share an ID; save keeps 2001 and the first thousand keep 1001 + k.
        std::set<int> ids;

        // Checks IDs across the whole menu, factory and save items included.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (! it.getItem().isSeparator && ! it.getItem().isSectionHeader)
            {
                EXPECT_TRUE (ids.insert (it.getItem().itemID).second) << "ID " << it.getItem().itemID << " twice";
            }
        }

        EXPECT_EQ (ids.count (VesperineEditor::saveItemId), 1u);

        // Only the first thousand have fixed IDs. Any later ones need only be unique and must
        // avoid 2001.
        for (int k = 0; k < std::min (count, 1000); ++k)
            EXPECT_EQ (items[(size_t) k].id, 1001 + k);

        // Each item loads its own file.
        auto callback = TA::presetMenuCallback (*editor, list);

        for (int k = 0; k < count; ++k)
        {
            const auto& item = items[(size_t) k];
            ASSERT_EQ (item.text, "p" + juce::String (k).paddedLeft ('0', 4));

            // An item holding the save ID would open the save path instead of loading, so it is
            // reported and skipped.
            if (item.id == VesperineEditor::saveItemId)
            {
                ADD_FAILURE() << item.text << " has the save item's ID";
                continue;
            }

            processor.transitionRequested = false;
            callback (item.id);
            // p1 identifies which file was loaded: file k holds (k + 1) / 4096.
            ASSERT_EQ (paramValue (processor, "p1"), (float) (k + 1) / 4096.0f) << item.text;
            ASSERT_EQ (TA::presetButton (*editor).getButtonText(), item.text);
            ASSERT_TRUE (processor.transitionRequested.load()) << item.text;
        }
    }
}

TEST_F (PresetMenu, TheVeryListedFileLoadsUnderALegibleName)
{
    // The bytes EF BF BD encode U+FFFD, the replacement character.
    const auto fffd = juce::String::fromUTF8 ("\xef\xbf\xbd");
    const std::string longName (200, 'n');

    struct Case { std::string fileName; juce::String shown; };
    // Each file's p1 identifies it, so a menu item that loaded a file with a similar name would be
    // caught.
    const Case cases[] {
        // Characters that a saved name loses in its file name: the file of the name without
        // them is another file, here present too.
        { "a:b.xml", "a:b" },
        { "what?.xml", "what?" },
        { "what.xml", "what" },
        { "star*.xml", "star*" },
        { "q\"uote.xml", "q\"uote" },
        { "back\\slash.xml", "back\\slash" },
        { ".xml", ".xml" },
        { longName + ".xml", juce::String (longName) },
        // Names that are not UTF-8: each ill-formed part shows as U+FFFD, the rest as it is.
        { "caf\xe9.xml", "caf" + fffd },
        { "\xff\xfe lead.xml", fffd + fffd + " lead" },
        { "cut \xe2\x82.xml", "cut " + fffd },
        { "over\xc0\xaflong.xml", "over" + fffd + fffd + "long" },
        { "sur\xed\xa0\x80.xml", "sur" + fffd + fffd + fffd },
        { "ok \xc3\xa9.xml", juce::String::fromUTF8 ("ok \xc3\xa9") },
        // Two names that show alike, each still its own file.
        { "twin\xfe.xml", "twin" + fffd },
        { "twin\xff.xml", "twin" + fffd },
    };

    // 16 cases, so p1 up to 16/64 stays well inside the range.
    const auto count = (int) std::size (cases);

    // Case r holds p1 = (r + 1) / 64.
    for (int r = 0; r < count; ++r)
        writeRawFile (presetFolder(), cases[r].fileName, presetWithP1 ((float) (r + 1) / 64.0f));

    // Items and callback share one listing, so each item must lead to the very file that was
    // listed.
    const auto list = TA::findUserPresets (*editor);
    const auto items = userItems (TA::presetMenu (*editor, list));
    ASSERT_EQ ((int) items.size(), count);

    auto callback = TA::presetMenuCallback (*editor, list);
    std::set<int> loaded;

    for (const auto& item : items)
    {
        SCOPED_TRACE (item.text);
        processor.setCurrentProgram (0);
        processor.transitionRequested = false;

        callback (item.id);

        // With no transition nothing loaded, so p1 cannot identify a file.
        if (! processor.transitionRequested.load())
        {
            ADD_FAILURE() << "nothing loaded";
            continue;
        }

        // Recovers the case from p1: 0.25 * 64 = 16, minus 1 gives case 15.
        const int r = juce::roundToInt (paramValue (processor, "p1") * 64.0f) - 1;
        ASSERT_TRUE (r >= 0 && r < count);
        // A second item loading the same file means two names led to one file.
        EXPECT_TRUE (loaded.insert (r).second) << "loaded twice: " << cases[r].shown;
        EXPECT_EQ (item.text, cases[r].shown);
        EXPECT_EQ (TA::presetButton (*editor).getButtonText(), cases[r].shown);
    }

    EXPECT_EQ ((int) loaded.size(), count);
}

TEST_F (PresetMenu, FilesThatCannotBeOpenedForReadingAreLeftOut)
{
    // Each file's mode and whether it should be listed.
    struct Case { const char* name; mode_t mode; bool listed; };
    const Case cases[] {
        { "readable", 0644, true },
        { "no permission", 0000, false },
        { "write only", 0200, false },
    };

    for (const auto& c : cases)
    {
        const auto file = presetFolder().getChildFile (juce::String (c.name) + ".xml");
        writeFile (file, presetWithP1 (0.25f));
        // The mode is set after writing, since a 0000 or 0200 file could not be written to.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.mode), 0);
    }

    juce::StringArray expected;

    for (const auto& c : cases)
        if (c.listed)
            expected.add (c.name);

    // Root reads every file whatever its mode: as root the listing is made by a child process
    // that has given up root for the unprivileged "nobody" user and group (65534).
    if (::geteuid() != 0)
    {
        // Joined into one string so a failure shows the whole list.
        EXPECT_EQ (TA::findUserPresetNames (*editor).joinIntoString ("\n").toStdString(),
                   expected.joinIntoString ("\n").toStdString());
        return;
    }

    // Opens every folder up to home to others, so the unprivileged child can reach the files.
    for (auto dir = presetFolder(); dir != home.getParentDirectory(); dir = dir.getParentDirectory())
        ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), 0755), 0) << dir.getFullPathName();

    // A pipe carries the child's listing back, since the child cannot report through the test
    // framework.
    int channel[2];
    ASSERT_EQ (::pipe (channel), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (channel[0]);

        // Supplementary groups, then the group, then the user are dropped in that order, because
        // setgid needs root. An effective ID still 0 counts as failure.
        if (::setgroups (0, nullptr) != 0 || ::setgid (65534) != 0 || ::setuid (65534) != 0 || ::geteuid() == 0)
            ::_exit (2);

        // _exit ends the child without running the test's teardown or static destructors in this
        // copy of the process.
        const auto names = TA::findUserPresetNames (*editor).joinIntoString ("\n").toStdString();
        const bool written = ::write (channel[1], names.data(), names.size()) == (ssize_t) names.size();
        ::_exit (written ? 0 : 3);
    }

    ::close (channel[1]);
    std::string received;
    char buffer[256];

    // The parent closed its write end, so read returns 0 once the child exits. Interrupted reads
    // are retried and other errors stop.
    for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) != 0;)
        if (got > 0)
            received.append (buffer, (size_t) got);
        else if (errno != EINTR)
            break;

    ::close (channel[0]);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // Exit 0 only after the whole listing was written to the pipe.
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << "the unprivileged child failed (2: could not give up root, 3: could not report)";
    EXPECT_EQ (received, expected.joinIntoString ("\n").toStdString());
}

// Each hostile file must either change nothing, or load and then survive a save under the longest
// name and a reload. Every test locale is checked.
TEST_F (PresetMenu, HostilePresetFilesChangeNothingOrComeBackFromTheirSaveInEveryLocale)
{
    // Builds count empty attributes a0, a1 and so on for the root.
    const auto attributes = [] (int count)
    {
        std::string a;
        for (int i = 0; i < count; ++i)
            a += " a" + std::to_string (i) + "=\"\"";
        return a;
    };
    const auto children = [] (int count)
    {
        std::string c;
        for (int i = 0; i < count; ++i)
            c += "<x/>";
        return c;
    };
    const std::string p1 = "<PARAM id=\"p1\" value=\"0.25\"/>";
    const auto preset = [] (const std::string& rootAttributes, const std::string& inside)
    {
        return "<Vesperine userPresetName=\"x\"" + rootAttributes + ">" + inside + "</Vesperine>";
    };

    // Marks p1 as unused for cases that must not be taken.
    constexpr float kept = -1.0f;
    struct Case { const char* name; std::string text; bool taken; float p1; };
    // Element counts include the root: 1023 children give 1024 elements. The root's userPresetName
    // counts among the attributes, so 63 more make 64.
    const Case cases[] {
        // A binary size that the library's atoi reads as all the memory there is, or a gigabyte.
        { "binary size of 2^64", preset (" base64:a=\"18446744073709551616.AAAA\"", p1), false, kept },
        { "binary size with a plus", preset (" base64:a=\"+1000000000.AAAA\"", p1), false, kept },
        // Numbers behind blanks that only a UTF-8 locale skips.
        { "U+2003 before a long exponent", preset ("", "<PARAM id=\"p1\" value=\"\xe2\x80\x83" "5e-4294967295\"/>"), true, 0.0f },
        { "U+3000 before a number", preset ("", "<PARAM id=\"p1\" value=\"\xe3\x80\x80" "0.25\"/>"), true, 0.0f },
        // At the reader's bounds: taken only with room for what the saves add.
        { "1024 elements, no parameter child", preset ("", children (1023)), false, kept },
        { "1021 elements, no parameter child", preset ("", children (1020)), true, 0.58f },
        { "64 root attributes, no program", preset (attributes (63), p1), false, kept },
        { "63 root attributes", preset (attributes (62), p1), true, 0.25f },
    };

    // '&' must be escaped in XML, so a name of maximumPresetNameLength of them makes the saved
    // form longer than the name.
    const auto longestName = juce::String::repeatedString ("&", state_reader::maximumPresetNameLength);

    for (const auto& locale : test_locales::names())
    {
        const test_locales::Scope scope (locale);
        // A locale that could not be set would make the case meaningless, so the test stops.
        ASSERT_TRUE (scope.isSet()) << locale;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (locale + ": " + c.name);
            processor.setCurrentProgram (0);
            // The button text is set by hand, so a load that does nothing leaves "before" visible.
            TA::presetButton (*editor).setButtonText ("before");
            processor.transitionRequested = false;
            // The same file is rewritten for every case and every locale.
            writeFile (presetFolder().getChildFile ("hostile.xml"), juce::String::fromUTF8 (c.text.c_str()));

            TA::makePresetMenuCallback (*editor, { "hostile" }) (1001);

            if (! c.taken)
            {
                EXPECT_EQ (paramValue (processor, "p1"), 0.58f);
                EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "before");
                EXPECT_FALSE (processor.transitionRequested.load());
                continue;
            }

            EXPECT_EQ (paramValue (processor, "p1"), c.p1);
            EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "hostile");

            // Saved under the longest name, and chosen again after other values.
            const float values[] { paramValue (processor, "p1"), paramValue (processor, "p2"), paramValue (processor, "p3") };
            // The save takes the loaded values, so a reload must reproduce them exactly.
            editor->saveUserPreset (longestName);
            ASSERT_EQ (TA::presetButton (*editor).getButtonText(), longestName);
            // Switching to program 4 changes the values, so the reload has something to restore.
            processor.setCurrentProgram (4);
            TA::makePresetMenuCallback (*editor, { longestName }) (1001);

            EXPECT_EQ (paramValue (processor, "p1"), values[0]);
            EXPECT_EQ (paramValue (processor, "p2"), values[1]);
            EXPECT_EQ (paramValue (processor, "p3"), values[2]);
            EXPECT_EQ (TA::presetButton (*editor).getButtonText(), longestName);
        }
    }
}
