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

namespace
{
    // The save dialog. It takes the keyboard focus as it opens and asks for it again until its
    // window has held it for a moment: a window manager maps a new window in its own time (the
    // library's one request comes too early then) and may hand the focus back to the window
    // that had it, so that the typed name and Return would reach the host instead.
    class SaveDialog final : public juce::AlertWindow,
                             private juce::Timer
    {
    public:
        SaveDialog()
            : juce::AlertWindow ("save preset", "Name your preset", juce::MessageBoxIconType::NoIcon, nullptr)
        {
        }

        ~SaveDialog() override { stopTimer(); }

        void visibilityChanged() override
        {
            juce::AlertWindow::visibilityChanged();

            if (isVisible())
            {
                shownAt = juce::Time::getMillisecondCounter();
                heldSince = 0;
                startTimer (retryIntervalMs);
            }
            else
            {
                stopTimer();
            }
        }

    private:
        static constexpr int retryIntervalMs = 40;
        static constexpr juce::uint32 holdMs = 500;     // held this long, the focus is the dialog's
        static constexpr juce::uint32 giveUpMs = 20000; // a window manager that never maps it

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounter();
            auto* peer = getPeer();

            if (peer == nullptr)
            {
                stopTimer();
                return;
            }

            if (peer->isFocused())
            {
                if (heldSince == 0)
                    heldSince = now;

                if (! hasKeyboardFocus (true))
                    grabKeyboardFocus();

                if (now - heldSince >= holdMs)
                    stopTimer();

                return;
            }

            heldSince = 0;

            if (now - shownAt >= giveUpMs)
            {
                stopTimer();
                return;
            }

            // Raises the window and asks for the focus, directly once it can be focused and
            // through the window manager.
            toFront (true);
        }

        juce::uint32 shownAt = 0;
        juce::uint32 heldSince = 0;
    };
}

std::unique_ptr<juce::AlertWindow> VesperineEditor::createSaveDialog() const
{
    std::unique_ptr<juce::AlertWindow> dialog = std::make_unique<SaveDialog>();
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

    // Over the editor rather than in the middle of the screen, kept on the editor's monitor.
    dialog->centreAroundComponent (this, dialog->getWidth(), dialog->getHeight());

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
