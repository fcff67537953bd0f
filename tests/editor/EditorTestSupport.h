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

    // The menu's list of user presets, as the menu is built from it.
    static UserPresetList findUserPresets (VesperineEditor& e) { return e.findUserPresets(); }
    static juce::PopupMenu presetMenu (VesperineEditor& e, const UserPresetList& list) { return e.buildPresetMenu (list); }
    static std::function<void (int)> presetMenuCallback (VesperineEditor& e, const UserPresetList& list) { return e.makePresetMenuCallback (list); }

    // The same by names alone: each name stands for the file that a save under it writes.
    static juce::StringArray findUserPresetNames (VesperineEditor& e)
    {
        juce::StringArray names;

        for (const auto& listed : e.findUserPresets())
            names.add (listed.name);

        return names;
    }

    static UserPresetList byNamingRule (VesperineEditor& e, const juce::StringArray& names)
    {
        UserPresetList list;

        for (const auto& name : names)
            list.push_back ({ name, userPresetFile (e.processorRef.getUserPresetDirectory(), name).getFullPathName().toStdString() });

        return list;
    }

    static juce::PopupMenu buildPresetMenu (VesperineEditor& e, const juce::StringArray& names) { return e.buildPresetMenu (byNamingRule (e, names)); }
    static std::function<void (int)> makePresetMenuCallback (VesperineEditor& e, const juce::StringArray& names) { return e.makePresetMenuCallback (byNamingRule (e, names)); }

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
