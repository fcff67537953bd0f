// The save dialog and the preset menu are top-level windows: these tests need a display and
// run under a virtual X server.
#include "EditorTestSupport.h"

namespace
{
    // Builds on UserFolderTest, which supplies the processor and presetFolder(); the editor is
    // created after the base set-up and destroyed before the base tear-down.
    class Dialogs : public UserFolderTest
    {
    protected:
        void SetUp() override
        {
            UserFolderTest::SetUp();
            editor = std::make_unique<VesperineEditor> (processor);
        }

        void TearDown() override
        {
            // Menus and modal windows are closed and the loop is run before the editor goes, so no
            // pending dialog callback is left waiting on it.
            juce::PopupMenu::dismissAllActiveMenus();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            settle();
            editor.reset();
            UserFolderTest::TearDown();
        }

        // Runs the message loop for 150 ms so asynchronous closes and modal callbacks finish
        // before the checks.
        static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (150); }

        static juce::AlertWindow* openDialog()
        {
            // Index 0 is the topmost modal component; the result is null when none is open or when
            // it is not an AlertWindow.
            return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        }

        // The dialog's own key handling, as when the key is pressed in its text field.
        static bool press (juce::Component* c, const juce::KeyPress& key) { return c->keyPressed (key); }

        static int numModal() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

        std::unique_ptr<VesperineEditor> editor;
    };
}

TEST_F (Dialogs, SaveDialogAsksForAName)
{
    // The dialog is built directly, without being shown, so its contents can be inspected.
    auto dialog = TA::createSaveDialog (*editor);

    EXPECT_EQ (dialog->getName(), "save preset");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "my preset");
    ASSERT_EQ (dialog->getNumButtons(), 2);

    juce::StringArray buttons;
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            buttons.add (button->getButtonText());

            if (button->getButtonText() == "save")
                EXPECT_TRUE (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
            else
                EXPECT_TRUE (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));
        }

    EXPECT_EQ (buttons, juce::StringArray ({ "save", "cancel" }));
}

TEST_F (Dialogs, SaveDialogResult)
{
    auto dialog = TA::createSaveDialog (*editor);
    juce::Component::SafePointer<VesperineEditor> safe (editor.get());

    // Cancel, or a blank name: nothing.
    TA::handleSaveDialogResult (safe, dialog.get(), 0);
    dialog->getTextEditor ("name")->setText ("  ");
    // A name made only of spaces counts as blank: nothing is written, and the folder is not even
    // created.
    TA::handleSaveDialogResult (safe, dialog.get(), 1);
    EXPECT_FALSE (presetFolder().exists());

    dialog->getTextEditor ("name")->setText (" dark hall ");
    // Surrounding spaces are trimmed, so " dark hall " is saved as "dark hall.xml" and the button
    // shows "dark hall".
    TA::handleSaveDialogResult (safe, dialog.get(), 1);
    EXPECT_TRUE (presetFolder().getChildFile ("dark hall.xml").existsAsFile());
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "dark hall");

    // The editor closed while the dialog was open: nothing is written.
    dialog->getTextEditor ("name")->setText ("late");
    editor.reset();
    // After the reset the SafePointer reads null, so the handler must write nothing.
    TA::handleSaveDialogResult (safe, dialog.get(), 1);
    EXPECT_FALSE (presetFolder().getChildFile ("late.xml").exists());
}

TEST_F (Dialogs, ReturnSavesTheInitialNameAndEscapeCancels)
{
    // Escape first: nothing saved, the dialog is gone.
    editor->showSaveDialog();
    ASSERT_EQ (numModal(), 1);
    ASSERT_NE (openDialog(), nullptr);
    // keyPressed returns true when the dialog handled the key.
    EXPECT_TRUE (press (openDialog(), juce::KeyPress (juce::KeyPress::escapeKey)));
    settle();
    EXPECT_EQ (numModal(), 0);
    EXPECT_FALSE (presetFolder().exists());

    // Return accepts "my preset".
    editor->showSaveDialog();
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_TRUE (press (openDialog(), juce::KeyPress (juce::KeyPress::returnKey)));
    settle();
    EXPECT_EQ (numModal(), 0);
    EXPECT_TRUE (presetFolder().getChildFile ("my preset.xml").existsAsFile());
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "my preset");
}

TEST_F (Dialogs, SaveAfterTheWindowClosedWritesNothing)
{
    editor->showSaveDialog();
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    juce::Component::SafePointer<juce::Component> dialogAlive (dialog);

    editor.reset();
    // With the editor gone, Return still closes the dialog (dialogAlive ends up null after
    // settling), but no file is written.
    EXPECT_TRUE (press (dialog, juce::KeyPress (juce::KeyPress::returnKey)));
    settle();

    EXPECT_EQ (dialogAlive.getComponent(), nullptr);
    EXPECT_FALSE (presetFolder().exists());
}

TEST_F (Dialogs, SaveItemOpensTheDialogAndSoDoesThe1001stUserPreset)
{
    // With no user presets, the save item's id opens the dialog.
    TA::makePresetMenuCallback (*editor, {}) (VesperineEditor::saveItemId);
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_EQ (openDialog()->getName(), "save preset");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    settle();

    juce::StringArray many;
    for (int k = 0; k < 1002; ++k)
        many.add ("p" + juce::String (k));

    // With 1002 user names, id 1001 + 1000 = 2001 must still open the save dialog.
    TA::makePresetMenuCallback (*editor, many) (1001 + 1000);
    EXPECT_NE (openDialog(), nullptr);
}

TEST_F (Dialogs, PresetButtonOpensTheMenuAtItself)
{
    // The menu opens asynchronously, so the loop is run before counting modal components.
    TA::presetButton (*editor).onClick();
    settle();
    EXPECT_EQ (numModal(), 1);

    // Dismissed without a choice: nothing changes.
    processor.transitionRequested = false;
    juce::PopupMenu::dismissAllActiveMenus();
    settle();
    EXPECT_EQ (numModal(), 0);
    EXPECT_FALSE (processor.transitionRequested.load());
    // "tilted hall" is program 0, so dismissing the menu left the preset as it was built.
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "tilted hall");
}
