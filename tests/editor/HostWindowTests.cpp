// The editor embedded in a host's top-level window on a virtual X server, as a host's VST3
// view does it (the editor's own window made a child of the window the host hands over), and
// used through the server's pointer and keyboard without a click. Each test runs in a program
// of its own: the library's notion of whether the process is active lives as long as the program.
#include "EditorTestSupport.h"
#include "HostWindow.h"

namespace
{
    class EditorInHostWindow : public UserFolderTest
    {
    protected:
        // The host's window is taller than the editor: the strip below it belongs to the host.
        static constexpr int hostStripY = 860;

        void SetUp() override
        {
            UserFolderTest::SetUp();
            host = std::make_unique<HostWindow> (1100, 900);

            // The user is working in the host's window; the pointer rests on the host's part of it.
            host->movePointerTo (40, hostStripY + 20);
            host->takeInputFocus();
            settle (100);

            editor = std::make_unique<VesperineEditor> (processor);
            editor->setOpaque (true);
            editor->addToDesktop (0, host->nativeHandle());
            editor->setVisible (true);
            settle (300);
        }

        void TearDown() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            settle (150);
            editor.reset();
            host.reset();
            UserFolderTest::TearDown();
        }

        static void settle (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

        // Runs the message loop until the condition holds, for at most 3 seconds (a loaded
        // machine may be slow to deliver); returns the condition.
        template <typename Condition>
        static bool settleUntil (Condition condition)
        {
            for (int waited = 0; ! condition() && waited < 3000; waited += 20)
                settle (20);

            return condition();
        }

        static juce::AlertWindow* openDialog()
        {
            return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        }

        std::unique_ptr<HostWindow> host;
        std::unique_ptr<VesperineEditor> editor;
    };
}

TEST_F (EditorInHostWindow, SaveDialogTakesTypingAtOnce)
{
    ASSERT_TRUE (editor->isShowing());

    editor->showSaveDialog();
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (settleUntil ([dialog] { return dialog->getPeer() != nullptr
                                                && HostWindow::focusWindow() == (unsigned long) dialog->getPeer()->getNativeHandle(); }));

    // No click: the name is typed straight away, over the selected initial text, and Return saves.
    host->movePointerTo (40, hostStripY + 20);
    host->type ("dark hall", false);
    EXPECT_TRUE (settleUntil ([dialog] { return dialog->getTextEditorContents ("name") == "dark hall"; }))
        << "the name field holds \"" << dialog->getTextEditorContents ("name") << "\"";

    // The dialog leaves the modal stack at once; its callback, which saves, runs a moment later.
    host->type ("", true);
    const auto saved = presetFolder().getChildFile ("dark hall.xml");
    EXPECT_TRUE (settleUntil ([&saved] { return saved.existsAsFile(); }));
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_FALSE (presetFolder().getChildFile ("my preset.xml").exists());
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), "dark hall");
}

TEST_F (EditorInHostWindow, KnobTooltipShowsOnFirstHover)
{
    auto* tooltipWindow = TA::tooltipWindow (*editor);
    ASSERT_NE (tooltipWindow, nullptr);

    const auto knob = TA::knob (*editor, 0).getBounds().getCentre();
    host->movePointerTo (knob.x, knob.y);

    // Not before the delay...
    settle (250);
    EXPECT_FALSE (tooltipWindow->isVisible());

    // ...but once the mouse has rested there for 500 ms.
    EXPECT_TRUE (settleUntil ([tooltipWindow] { return tooltipWindow->isVisible(); }));
    EXPECT_TRUE (TA::knob (*editor, 0).getTooltip().isNotEmpty());
    EXPECT_EQ (tooltipWindow->getTipFor (TA::knob (*editor, 0)), TA::knob (*editor, 0).getTooltip());
}
