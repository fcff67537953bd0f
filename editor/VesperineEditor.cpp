#include "VesperineEditor.h"
#include "EditorLayout.h"
#include "EditorTables.h"

#include "FaceplateData.h"

namespace
{
    // The build's faceplate PNG: the one resource of the product's binary data.
    juce::Image loadFaceplateImage()
    {
        int size = 0;
        const char* data = FaceplateData::getNamedResource (FaceplateData::namedResourceList[0], size);

        if (data == nullptr || size <= 0)
            return {};

        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }
}

OverlayNavButton::OverlayNavButton (bool isNext)
    : juce::Button (isNext ? "next preset" : "previous preset")
{
}

OverlayDiceButton::OverlayDiceButton()
    : juce::Button ("randomise")
{
}

juce::String HoverTooltipWindow::getTipFor (juce::Component& component)
{
    // The library's own rule also waits until the process counts as the active application. A
    // plug-in in a host's window on Linux only becomes that when its own window takes the
    // keyboard focus, that is after a click, so no tip showed before the first click.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        || component.isCurrentlyBlockedByAnotherModalComponent())
        return {};

    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();

    return {};
}

VesperineEditor::VesperineEditor (VesperineProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    setLookAndFeel (&faceplateLookAndFeel);

    setSize (1100, 825);
    setResizable (true, true);
    setResizeLimits (820, 615, 1600, 1200);
    getConstrainer()->setFixedAspectRatio (4.0 / 3.0);

    faceplateImage = loadFaceplateImage();

    // 270 degrees clockwise from lower left, over the top, to lower right.
    const float startAngle = juce::MathConstants<float>::pi * 1.25f;
    const float endAngle = juce::MathConstants<float>::pi * 2.75f;

    for (int i = 0; i < 3; ++i)
    {
        auto& knob = knobs[(size_t) i];
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setRotaryParameters (startAngle, endAngle, true);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.getProperties().set ("idx", i);
        knob.setTooltip (juce::String::fromUTF8 (controlTooltips[productIndex][i]));
        addAndMakeVisible (knob);

        knobAttachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.parameters, "p" + juce::String (i + 1), knob);
    }

    addAndMakeVisible (prevPresetButton);
    addAndMakeVisible (nextPresetButton);
    addAndMakeVisible (diceButton);
    addAndMakeVisible (presetButton);

    // The keyboard focus stays on the editor itself, which acts on no key, and never lands on
    // a button: the overlay buttons are invisible and none shows a focus mark, so a click
    // (which hands the focus to the first child that wants it) would otherwise leave Return or
    // Space ready to step a preset. The editor still takes the focus on a click, which is what
    // makes the library count the plug-in as active and keep its preset menu open.
    setWantsKeyboardFocus (true);

    for (juce::Button* button : { static_cast<juce::Button*> (&prevPresetButton), static_cast<juce::Button*> (&nextPresetButton),
                                  static_cast<juce::Button*> (&diceButton), static_cast<juce::Button*> (&presetButton) })
        button->setWantsKeyboardFocus (false);

    prevPresetButton.onClick = [this] { stepPreset (-1); };
    nextPresetButton.onClick = [this] { stepPreset (+1); };
    diceButton.onClick = [this] { randomiseControls(); };
    presetButton.onClick = [this] { showPresetMenu(); };

    currentPresetIndex = processorRef.currentProgram.load();
    presetButton.setButtonText (processorRef.getProgramName (currentPresetIndex));

    presetButton.setTooltip ("Click to browse factory/user presets or save the current settings. "
                             "Randomised settings can be saved here too.");
    diceButton.setTooltip ("Randomise the three controls with a click-free transition. "
                           "Then click the preset window to save the result.");

    presetButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xf5050608));
    presetButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfa11151a));
    presetButton.setColour (juce::TextButton::textColourOffId, inkColour.withAlpha ((juce::uint8) 0xed));
    presetButton.setColour (juce::TextButton::textColourOnId, inkColour);

    tooltipWindow = std::make_unique<HoverTooltipWindow> (this, 500);

    startTimer (33);
}

VesperineEditor::~VesperineEditor()
{
    stopTimer();
    // No component may refer to the look-and-feel member once it is destroyed.
    setLookAndFeel (nullptr);
}

void VesperineEditor::resized()
{
    const auto layout = computeEditorLayout (productKnobLayout, getWidth(), getHeight());

    prevPresetButton.setBounds (layout.prevPresetButton);
    presetButton.setBounds (layout.presetButton);
    nextPresetButton.setBounds (layout.nextPresetButton);
    diceButton.setBounds (layout.diceButton);

    for (size_t i = 0; i < 3; ++i)
        knobs[i].setBounds (layout.knobs[i]);
}

void VesperineEditor::timerCallback()
{
    repaint();
}
