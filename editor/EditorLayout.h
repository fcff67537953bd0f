#pragma once

#include "EditorTables.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where the editor's children go at a given editor size. The buttons are placed by fractions of
// the window (truncated), the knobs by the faceplate's pixel coordinates (rounded).
struct EditorLayout
{
    juce::Rectangle<int> prevPresetButton, presetButton, nextPresetButton, diceButton;
    std::array<juce::Rectangle<int>, 3> knobs;
};

EditorLayout computeEditorLayout (const editor_tables_detail::KnobLayout& knobLayout, int width, int height);
