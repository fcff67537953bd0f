#include "VesperineEditor.h"
#include "../core/StateReader.h"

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

juce::StringArray VesperineEditor::findUserPresetNames() const
{
    juce::StringArray names;
    const auto dir = processorRef.getUserPresetDirectory();

    // Only entries that the loader would read: special files and oversized ones are skipped.
    if (dir.isDirectory())
        for (const auto& file : dir.findChildFiles (juce::File::findFiles, false, "*.xml"))
            if (state_reader::isUserPresetFileCandidate (file))
                names.add (file.getFileNameWithoutExtension());

    names.sortNatural();
    return names;
}

juce::PopupMenu VesperineEditor::buildPresetMenu (const juce::StringArray& userPresetNames) const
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

    if (! userPresetNames.isEmpty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("user presets");

        for (int k = 0; k < userPresetNames.size(); ++k)
            menu.addItem (userPresetIdBase + k, userPresetNames[k], true, false);
    }

    return menu;
}

std::function<void (int)> VesperineEditor::makePresetMenuCallback (const juce::StringArray& userPresetNames)
{
    return [safeThis = juce::Component::SafePointer<VesperineEditor> (this), userPresetNames] (int result)
    {
        if (auto* editor = safeThis.getComponent())
            editor->handlePresetMenuResult (result, userPresetNames);
    };
}

void VesperineEditor::showPresetMenu()
{
    const auto userPresetNames = findUserPresetNames();

    buildPresetMenu (userPresetNames)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        makePresetMenuCallback (userPresetNames));
}

void VesperineEditor::handlePresetMenuResult (int result, const juce::StringArray& userPresetNames)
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
    else if (result >= userPresetIdBase && result - userPresetIdBase < userPresetNames.size())
    {
        loadUserPreset (userPresetNames[result - userPresetIdBase]);
    }
}

void VesperineEditor::loadUserPreset (const juce::String& listedName)
{
    // Found again by the naming rule of the save, not taken from the listing.
    const auto file = userPresetFile (processorRef.getUserPresetDirectory(), listedName);

    auto tree = state_reader::readUserPresetFile (file);

    if (! tree.isValid())
        return;

    // The file's tree becomes the live state whole, under the parameter state's lock.
    processorRef.replaceParameterState (tree);

    processorRef.transitionRequested.exchange (true);

    currentPresetIndex = -1;
    showingRandomised = false;
    presetButton.setButtonText (listedName);
}
