#include "VesperineEditor.h"
#include "../core/StateReader.h"

#include <algorithm>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <dirent.h>
 #include <fnmatch.h>
#endif

void VesperineEditor::stepPreset (int delta)
{
    if (currentPresetIndex < 0)
        currentPresetIndex = processorRef.currentProgram.load();

    // In 64 bits: a restored state can leave the program anywhere in the int range.
    const int n = processorRef.getNumPrograms();
    currentPresetIndex = (int) (((long long) currentPresetIndex + n + delta) % n);

    chooseFactoryPreset (currentPresetIndex);
    showingRandomised = false;
    presetButton.setButtonText (processorRef.getProgramName (currentPresetIndex));
}

void VesperineEditor::chooseFactoryPreset (int index)
{
    processorRef.setCurrentProgram (index);

    // The host's program display follows; the library's wrapper sees the program it already
    // holds when the host's answer comes back, so the preset is not applied twice.
    processorRef.updateHostDisplay (juce::AudioProcessor::ChangeDetails{}.withProgramChanged (true));
}

juce::String userPresetNameFromFileName (const char* fileName, size_t numBytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (fileName);
    std::string text;
    text.reserve (numBytes);

    // Well-formed sequences are kept; each maximal ill-formed part (a stray byte, or the start
    // of a sequence cut short) becomes one U+FFFD.
    for (size_t i = 0; i < numBytes;)
    {
        const unsigned lead = bytes[i];
        const size_t length = lead < 0x80                 ? 1
                            : lead >= 0xc2 && lead <= 0xdf ? 2
                            : lead >= 0xe0 && lead <= 0xef ? 3
                            : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                           : 0;

        // The second byte's range rules out overlong forms, surrogates and code points above
        // U+10FFFF.
        const unsigned low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;

        size_t taken = 1;

        while (taken < length && i + taken < numBytes)
        {
            const unsigned next = bytes[i + taken];

            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xbf))
                break;

            ++taken;
        }

        if (length != 0 && taken == length)
            text.append (fileName + i, length);
        else
            text += "\xef\xbf\xbd";

        i += taken;
    }

    const auto name = juce::String::fromUTF8 (text.data(), (int) text.size());
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

UserPresetList VesperineEditor::findUserPresets() const
{
    UserPresetList presets;
    const auto dir = processorRef.getUserPresetDirectory();

    if (! dir.isDirectory())
        return presets;

    // Only entries that the loader can read: special files, oversized ones and those this
    // process may not open are left out.
   #if JUCE_WINDOWS
    for (const auto& file : dir.findChildFiles (juce::File::findFiles, false, "*.xml"))
    {
        auto path = file.getFullPathName().toStdString();

        if (state_reader::canOpenUserPresetFile (path.c_str()))
            presets.push_back ({ file.getFileNameWithoutExtension(), std::move (path) });
    }
   #else
    // Listed here rather than by the library, which reads each name as UTF-8 whatever its bytes
    // and so gives a name that is not UTF-8 a File that names no file. The path keeps the bytes
    // as they are; the match is the library's own (case-insensitive, leading dot included).
    const auto folder = dir.getFullPathName().toStdString() + "/";

    if (auto* listing = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (listing))
        {
            if (::fnmatch ("*.xml", entry->d_name, FNM_CASEFOLD) != 0)
                continue;

            auto path = folder + entry->d_name;

            if (state_reader::canOpenUserPresetFile (path.c_str()))
                presets.push_back ({ userPresetNameFromFileName (entry->d_name, std::strlen (entry->d_name)),
                                     std::move (path) });
        }

        ::closedir (listing);
    }
   #endif

    std::sort (presets.begin(), presets.end(), [] (const ListedUserPreset& a, const ListedUserPreset& b)
    {
        return a.name.compareNatural (b.name) < 0;
    });

    return presets;
}

int VesperineEditor::userPresetItemId (int k) noexcept
{
    return k < saveItemId - userPresetIdBase ? userPresetIdBase + k : userPresetIdBase + k + 1;
}

int VesperineEditor::userPresetIndexOfItem (int itemId) noexcept
{
    if (itemId >= userPresetIdBase && itemId < saveItemId)
        return itemId - userPresetIdBase;

    return itemId > saveItemId ? itemId - userPresetIdBase - 1 : -1;
}

juce::PopupMenu VesperineEditor::buildPresetMenu (const UserPresetList& userPresets) const
{
    juce::PopupMenu menu;

    menu.addSectionHeader (showingRandomised ? "randomised settings" : "current settings");
    menu.addItem (saveItemId, showingRandomised ? "save randomised as user preset..."
                                                : "save current as user preset...",
                  true, false);
    menu.addSeparator();

    menu.addSectionHeader ("factory presets");

    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        menu.addItem (i + 1, processorRef.getProgramName (i), true, i == currentPresetIndex);

    if (! userPresets.empty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("user presets");

        for (size_t k = 0; k < userPresets.size(); ++k)
            menu.addItem (userPresetItemId ((int) k), userPresets[k].name, true, false);
    }

    return menu;
}

std::function<void (int)> VesperineEditor::makePresetMenuCallback (const UserPresetList& userPresets)
{
    return [safeThis = juce::Component::SafePointer<VesperineEditor> (this), userPresets] (int result)
    {
        if (auto* editor = safeThis.getComponent())
            editor->handlePresetMenuResult (result, userPresets);
    };
}

void VesperineEditor::showPresetMenu()
{
    const auto userPresets = findUserPresets();

    buildPresetMenu (userPresets)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        makePresetMenuCallback (userPresets));
}

void VesperineEditor::handlePresetMenuResult (int result, const UserPresetList& userPresets)
{
    if (result == 0)
        return;

    if (result >= 1 && result <= processorRef.getNumPrograms())
    {
        const int i = result - 1;
        currentPresetIndex = i;
        showingRandomised = false;
        chooseFactoryPreset (i);
        presetButton.setButtonText (processorRef.getProgramName (i));
    }
    else if (result == saveItemId)
    {
        showSaveDialog();
    }
    else if (const int k = userPresetIndexOfItem (result); k >= 0 && (size_t) k < userPresets.size())
    {
        loadUserPreset (userPresets[(size_t) k]);
    }
}

void VesperineEditor::loadUserPreset (const ListedUserPreset& listed)
{
    // The very file that was listed: its name need not be what a save under the shown name
    // would write (characters a file name cannot hold, a long name, bytes that are not UTF-8).
    auto tree = state_reader::readUserPresetFile (listed.path.c_str());

    if (! tree.isValid())
        return;

    // The file's tree becomes the live state whole, under the parameter state's lock.
    processorRef.replaceParameterState (tree);

    processorRef.transitionRequested.exchange (true);

    currentPresetIndex = -1;
    showingRandomised = false;
    presetButton.setButtonText (listed.name);
}
