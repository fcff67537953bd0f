#include "VesperineEditor.h"
#include "../core/StateReader.h"

juce::File userPresetFile (const juce::File& folder, const juce::String& presetName)
{
    const auto fileName = juce::File::createLegalFileName (presetName) + ".xml";

    // Joined by hand rather than with getChildFile, which would read a leading '~' as the start
    // of a home-relative path on some systems and so leave the folder. A legal file name holds
    // no separator, and with ".xml" behind it it is never "." or "..".
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
}

std::unique_ptr<juce::AlertWindow> VesperineEditor::createSaveDialog() const
{
    auto dialog = std::make_unique<juce::AlertWindow> ("save preset", "Name your preset",
                                                       juce::MessageBoxIconType::NoIcon, nullptr);
    dialog->addTextEditor ("name", "my preset", "Preset name", false);
    dialog->addButton ("save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The dialog hands the keyboard focus to its first child in focus order. Its buttons carry
    // order 1, ahead of a field without one, so typed characters went to the "save" button and
    // were lost. With the field at order 1 too, position decides and the field, above the
    // buttons, leads: typing reaches the name as soon as the dialog's window has the focus.
    dialog->getTextEditor ("name")->setExplicitFocusOrder (1);
    return dialog;
}

void VesperineEditor::showSaveDialog()
{
    // The modal component manager owns the dialog once it is shown and deletes it when it is
    // dismissed, after the callback has read its text.
    auto* dialog = createSaveDialog().release();

    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safeThis = juce::Component::SafePointer<VesperineEditor> (this), dialog] (int result)
                                 {
                                     handleSaveDialogResult (safeThis, dialog, result);
                                 }),
                             true);
}

void VesperineEditor::handleSaveDialogResult (juce::Component::SafePointer<VesperineEditor> editor,
                                              juce::AlertWindow* dialog, int result)
{
    if (editor == nullptr || dialog == nullptr || result != 1)
        return;

    const auto name = dialog->getTextEditorContents ("name").trim();

    if (name.isEmpty())
        return;

    editor->saveUserPreset (name);
}

void VesperineEditor::saveUserPreset (const juce::String& typedName)
{
    const auto name = typedName.trim();

    // A longer name would not leave the file within what the preset reader takes back.
    if (name.isEmpty() || name.length() > state_reader::maximumPresetNameLength)
        return;

    const auto folder = processorRef.getUserPresetDirectory();

    if (! folder.createDirectory())
        return;

    auto tree = processorRef.parameters.copyState();
    tree.setProperty ("userPresetName", name, nullptr);

    const auto xml = tree.createXml();

    if (xml == nullptr)
        return;

    const auto file = userPresetFile (folder, name);

    if (! file.replaceWithText (xml->toString(), false, false, "\r\n"))
        return;

    currentPresetIndex = -1;
    showingRandomised = false;
    presetButton.setButtonText (name);
}
