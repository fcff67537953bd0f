#pragma once

#include "../core/VesperineProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The editor's one constant drawing colour; used with various alphas.
inline const juce::Colour inkColour { 0xffffffff };

// The knobs' look: layered disc, bezel, accent rings, cap and pointer.
class FaceplateLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
};

// Invisible arrow button over the artwork's preset bar; shows only a hover or press mark.
class OverlayNavButton : public juce::Button
{
public:
    explicit OverlayNavButton (bool isNext);
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// Invisible dice button over the artwork; shows only a hover or press mark.
class OverlayDiceButton : public juce::Button
{
public:
    OverlayDiceButton();
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The editor's tooltip window: a control's tip shows once the mouse has rested on it, whether
// or not the plug-in's window has had a click.
class HoverTooltipWindow : public juce::TooltipWindow
{
public:
    using juce::TooltipWindow::TooltipWindow;
    juce::String getTipFor (juce::Component&) override;
};

// The accent of the knob whose "idx" property is idx: colours[0], colours[1], else colours[2],
// brightened by 0.22.
juce::Colour knobAccentColour (int idx);

// The accent colour of the input meter (colours[1]) or the output meter (colours[0]).
juce::Colour meterAccentColour (bool isInputMeter);

// The filled fraction of a meter bar for a linear peak level: -60 dB empty, 0 dB full.
float meterFillFraction (float level);

// The faceplate drawn over (0, 0, width, height), stretched to fit.
void drawFaceplateStretched (juce::Graphics&, const juce::Image& faceplate, int width, int height);

// The faceplate stretched to width x height over opaque black, in an image of that size: the same
// pixels as drawFaceplateStretched gives on a black window of that size.
juce::Image scaleFaceplate (const juce::Image& faceplate, int width, int height);

// The file of the user preset with the given name: its legal file name followed by ".xml",
// always directly inside folder.
juce::File userPresetFile (const juce::File& folder, const juce::String& presetName);

// A user preset file as the preset menu lists it: the name it shows, and the file's path as
// the folder listing gave it (the file system's own bytes; UTF-8 on Windows), so that choosing
// the entry opens that very file whatever its name holds.
struct ListedUserPreset
{
    juce::String name;
    std::string path;
};

using UserPresetList = std::vector<ListedUserPreset>;

// The name a preset file's name shows in the menu: its bytes read as UTF-8, each ill-formed
// part replaced by U+FFFD, and then without its extension as File::getFileNameWithoutExtension
// takes it off.
juce::String userPresetNameFromFileName (const char* fileName, size_t numBytes);

class VesperineEditor : public juce::AudioProcessorEditor,
                        public juce::Timer
{
public:
    explicit VesperineEditor (VesperineProcessor&);
    ~VesperineEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Preset arrows (delta -1 or +1) and the preset menu.
    void stepPreset (int delta);
    void showPresetMenu();

    // The dice button.
    void randomiseControls();

    // User presets.
    void showSaveDialog();
    void saveUserPreset (const juce::String& name);

    static constexpr int saveItemId = 2001;
    static constexpr int userPresetIdBase = 1001;

    // The menu item of user preset k: 1001 + k for the first thousand, then on from 2002, past
    // the save item, so that each entry has an item of its own however many there are.
    static int userPresetItemId (int k) noexcept;

    // The k of the user preset item `itemId`, or -1 when it is no user preset's.
    static int userPresetIndexOfItem (int itemId) noexcept;

private:
    friend struct VesperineEditorTestAccess;

    void timerCallback() override;
    // Makes a factory preset the processor's program and tells the host its program changed.
    void chooseFactoryPreset (int index);
    void drawBackground (juce::Graphics&);
    void drawMeter (juce::Graphics&, float left, float right, bool isInputMeter);

    // The preset menu's parts: the user preset files that can be read, sorted by name; the
    // menu itself; and its result callback (which holds a safe pointer to the editor and its
    // own copy of the list).
    UserPresetList findUserPresets() const;
    juce::PopupMenu buildPresetMenu (const UserPresetList& userPresets) const;
    std::function<void (int)> makePresetMenuCallback (const UserPresetList& userPresets);
    void handlePresetMenuResult (int result, const UserPresetList& userPresets);
    void loadUserPreset (const ListedUserPreset& listed);

    // The save dialog and what it does when it closes.
    std::unique_ptr<juce::AlertWindow> createSaveDialog() const;
    static void handleSaveDialogResult (juce::Component::SafePointer<VesperineEditor>,
                                        juce::AlertWindow*, int result);

    VesperineProcessor& processorRef;
    FaceplateLookAndFeel faceplateLookAndFeel;
    std::array<juce::Slider, 3> knobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 3> knobAttachments;
    OverlayNavButton prevPresetButton { false };
    OverlayNavButton nextPresetButton { true };
    OverlayDiceButton diceButton;
    juce::TextButton presetButton { "preset" };
    juce::Image faceplateImage;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    int currentPresetIndex = 0;
    bool showingRandomised = false;
    juce::Image scaledFaceplate; // faceplateImage at the current size, made by the first paint at that size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperineEditor)
};
