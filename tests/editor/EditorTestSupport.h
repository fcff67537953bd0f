#pragma once

#include "VesperineEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

// Reaches the editor's private members for the tests.
struct VesperineEditorTestAccess
{
    static juce::Slider& knob (VesperineEditor& e, int i) { return e.knobs[(size_t) i]; }
    static juce::Button& prevButton (VesperineEditor& e) { return e.prevPresetButton; }
    static juce::Button& nextButton (VesperineEditor& e) { return e.nextPresetButton; }
    static juce::Button& diceButton (VesperineEditor& e) { return e.diceButton; }
    static juce::TextButton& presetButton (VesperineEditor& e) { return e.presetButton; }
    static juce::Image& faceplateImage (VesperineEditor& e) { return e.faceplateImage; }
    static juce::TooltipWindow* tooltipWindow (VesperineEditor& e) { return e.tooltipWindow.get(); }
    static int& currentPresetIndex (VesperineEditor& e) { return e.currentPresetIndex; }
    static bool& showingRandomised (VesperineEditor& e) { return e.showingRandomised; }

    static juce::StringArray findUserPresetNames (VesperineEditor& e) { return e.findUserPresetNames(); }
    static juce::PopupMenu buildPresetMenu (VesperineEditor& e, const juce::StringArray& names) { return e.buildPresetMenu (names); }
    static std::function<void (int)> makePresetMenuCallback (VesperineEditor& e, const juce::StringArray& names) { return e.makePresetMenuCallback (names); }

    static std::unique_ptr<juce::AlertWindow> createSaveDialog (VesperineEditor& e) { return e.createSaveDialog(); }
    static void handleSaveDialogResult (juce::Component::SafePointer<VesperineEditor> e, juce::AlertWindow* d, int result)
    {
        VesperineEditor::handleSaveDialogResult (e, d, result);
    }
};

using TA = VesperineEditorTestAccess;

inline float paramValue (VesperineProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Points the user's application-data folder at a fresh temporary folder for each test, so user
// presets are written and listed there.
class UserFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File presetFolder() const { return processor.getUserPresetDirectory(); }

    juce::File home;
    VesperineProcessor processor;
};

// An editor on a processor whose user folder is a fresh temporary folder, with the processor's
// own start-up transition request already taken.
class EditorWithUserFolderTest : public UserFolderTest
{
protected:
    void SetUp() override
    {
        UserFolderTest::SetUp();
        editor = std::make_unique<VesperineEditor> (processor);
        processor.transitionRequested = false;
    }

    void TearDown() override
    {
        editor.reset();
        UserFolderTest::TearDown();
    }

    std::unique_ptr<VesperineEditor> editor;
};
