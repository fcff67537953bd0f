// The editor embedded in a host's top-level window on a virtual X server, as a host's VST3
// view does it (the editor's own window made a child of the window the host hands over), and
// used through the server's pointer and keyboard. Each test runs in a program of its own: the
// library's notion of whether the process is active lives as long as the program.
#include "EditorTestSupport.h"
#include "HostWindow.h"

#include <cstdio>
#include <string>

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

        // Runs the message loop for ms milliseconds. The editor's window is nudged all along, as
        // a live desktop's traffic would, so that no input waits unread in the library's queue.
        void settle (int ms)
        {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

            do
            {
                if (editor != nullptr && editor->getPeer() != nullptr)
                    HostWindow::nudge ((unsigned long) editor->getPeer()->getNativeHandle());

                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }
            while (juce::Time::getMillisecondCounter() < until);
        }

        // Runs the message loop until the condition holds, for at most 10 seconds (a loaded
        // machine may be slow to deliver); returns the condition.
        template <typename Condition>
        bool settleUntil (Condition condition)
        {
            const auto until = juce::Time::getMillisecondCounter() + 10000;

            while (! condition() && juce::Time::getMillisecondCounter() < until)
                settle (10);

            return condition();
        }

        static juce::AlertWindow* openDialog()
        {
            return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        }

        // The open popup menu's item with this text, or nullptr.
        static juce::Component* findMenuItem (const juce::String& text)
        {
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* window = desktop.getComponent (i); window->isShowing())
                    for (auto* item : window->getChildren())
                        if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                            return item;

            return nullptr;
        }

        // The editor's area on the screen, as the X server has it.
        juce::Rectangle<int> editorOnScreen() const
        {
            int x = 0, y = 0;
            host->toScreen (0, 0, x, y);
            return { x, y, editor->getWidth(), editor->getHeight() };
        }

        static void clickAtScreen (juce::Point<int> p) { HostWindow::clickAt (p.x, p.y); }

        // A click at the middle of one of the editor's children (the editor lies at the host
        // window's top-left corner).
        void clickOn (const juce::Component& child)
        {
            const auto centre = child.getBounds().getCentre();
            host->click (centre.x, centre.y);
        }

        // A click on the editor at p, and the message loop run until the editor has seen it.
        void clickAndWait (juce::Point<int> p)
        {
            const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
            const auto before = mouse.getLastMouseDownTime();
            host->click (p.x, p.y);
            EXPECT_TRUE (settleUntil ([&] { return mouse.getLastMouseDownTime() > before && ! mouse.isDragging()
                                                   && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }));
        }

        // One save as a user makes it: dice, the preset button, the menu's save item, then the
        // name and Return straight away, without a click.
        void saveRandomisedAs (const std::string& name, bool checkPlacement)
        {
            clickOn (TA::diceButton (*editor));
            ASSERT_TRUE (settleUntil ([this] { return TA::showingRandomised (*editor); }));

            clickOn (TA::presetButton (*editor));
            juce::Component* saveItem = nullptr;
            ASSERT_TRUE (settleUntil ([&saveItem] { return (saveItem = findMenuItem ("save randomised as user preset...")) != nullptr; }));

            // The menu takes no choice in its first 250 ms after it opened (it would take the
            // release of the click that opened it for one): as a user's hand, a moment later.
            settle (300);
            clickAtScreen (saveItem->getScreenBounds().getCentre());

            juce::AlertWindow* dialog = nullptr;
            ASSERT_TRUE (settleUntil ([&dialog] { return (dialog = openDialog()) != nullptr && dialog->isShowing(); }));
            ASSERT_TRUE (settleUntil ([dialog] { return dialog->getPeer() != nullptr
                                                        && HostWindow::focusWindow() == (unsigned long) dialog->getPeer()->getNativeHandle(); }))
                << "the keyboard focus stayed on window " << HostWindow::focusWindow();

            if (checkPlacement)
            {
                // Over the editor, not in the middle of the screen.
                const auto centre = dialog->getScreenBounds().getCentre();
                EXPECT_TRUE (editorOnScreen().reduced (20).contains (centre)) << centre.toString();
            }

            // Over the selected initial text; Return saves.
            host->type (name, false);
            ASSERT_TRUE (settleUntil ([dialog, &name] { return dialog->getTextEditorContents ("name") == juce::String (name); }))
                << "the name field holds \"" << dialog->getTextEditorContents ("name") << "\"";

            host->type ("", true);
            const auto saved = presetFolder().getChildFile (juce::String (name) + ".xml");
            ASSERT_TRUE (settleUntil ([&saved] { return saved.existsAsFile() && openDialog() == nullptr; }));
            EXPECT_EQ (TA::presetButton (*editor).getButtonText(), juce::String (name));
        }

        // What a key could change: the program, the three values and the preset display.
        std::string snapshot()
        {
            char values[128];
            std::snprintf (values, sizeof (values), "program %d, values %a %a %a, ", processor.getCurrentProgram(),
                           (double) paramValue (processor, "p1"), (double) paramValue (processor, "p2"),
                           (double) paramValue (processor, "p3"));
            return values + TA::presetButton (*editor).getButtonText().toStdString()
                 + (TA::showingRandomised (*editor) ? " (randomised)" : "");
        }

        std::unique_ptr<HostWindow> host;
        std::unique_ptr<VesperineEditor> editor;
    };
}

TEST_F (EditorInHostWindow, SaveDialogTakesTypingEveryTime)
{
    ASSERT_TRUE (editor->isShowing());

    // One result saved after another, each round starting in the host's window: one lost round
    // in a hundred is what a window manager's timing gives.
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        host->takeInputFocus();
        saveRandomisedAs ("dark hall " + std::to_string (round), round == 0);

        if (HasFatalFailure())
            return;
    }

    EXPECT_FALSE (presetFolder().getChildFile ("my preset.xml").exists());
}

TEST_F (EditorInHostWindow, SaveDialogTakesTheKeyboardWhenMappedLate)
{
    // A window manager that maps the dialog's window long after the library asked for the
    // focus (which cannot go to a window not yet on the screen), and gives it no focus itself.
    LateMappingWindowManager windowManager (400);
    ASSERT_TRUE (windowManager.isRunning()) << "another window manager holds the screen";

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        host->takeInputFocus();
        saveRandomisedAs ("late " + std::to_string (round), false);

        if (HasFatalFailure())
            return;
    }

    // Each round's dialog is a window of its own.
    EXPECT_EQ (windowManager.numWindowsMapped(), 5);
}

TEST_F (EditorInHostWindow, NoKeyChangesAPresetAfterAClick)
{
    struct Spot { const char* what; juce::Point<int> at; };
    const auto knob = TA::knob (*editor, 1).getBounds().getCentre();
    const Spot spots[] { { "the faceplate", { 150, 300 } },
                         { "a knob", knob },
                         { "the top corner", { 30, 30 } } };

    // Whether the host's window keeps the keyboard or the host hands it to the plug-in's window.
    for (const bool editorWindowFocused : { false, true })
    {
        for (const auto& spot : spots)
        {
            SCOPED_TRACE (std::string (spot.what) + (editorWindowFocused ? ", plug-in window focused" : ", host focused"));

            if (editorWindowFocused)
                HostWindow::giveInputFocusTo ((unsigned long) editor->getPeer()->getNativeHandle());
            else
                host->takeInputFocus();

            const auto before = snapshot();
            clickAndWait (spot.at);

            // On the editor itself or elsewhere, never on one of its buttons.
            const auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_TRUE (focused == nullptr || ! editor->isParentOf (focused))
                << "the keyboard focus is on \"" << focused->getName() << "\"";

            // Return, Space and Tab as pressed for the host or by habit; then a click on a
            // blank spot, handled after the keys, shows that they have all been handled.
            host->type ("\n \t\n\t \n\t\t\t\n", false);
            clickAndWait ({ 900, 400 });

            EXPECT_EQ (snapshot(), before);
        }
    }

    // Clicks work as before.
    const auto first = processor.getCurrentProgram();
    clickOn (TA::nextButton (*editor));
    ASSERT_TRUE (settleUntil ([&] { return processor.getCurrentProgram() == (first + 1) % 8; }));
    clickOn (TA::prevButton (*editor));
    ASSERT_TRUE (settleUntil ([&] { return processor.getCurrentProgram() == first; }));
    EXPECT_EQ (TA::presetButton (*editor).getButtonText(), processor.getProgramName (first));
    clickOn (TA::diceButton (*editor));
    EXPECT_TRUE (settleUntil ([this] { return TA::showingRandomised (*editor); }));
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
