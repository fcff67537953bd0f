/*
 * Places the editor's four preset buttons in one row at fixed fractions of the window, truncated,
 * and its three knobs at faceplate pixel coordinates scaled to the window and rounded.
 */
#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Nearest integer, halves away from zero.
    int roundHalfAway (float x) { return (int) std::lround (x); }
}

EditorLayout computeEditorLayout (const editor_tables_detail::KnobLayout& knobLayout, int width, int height)
{
    const float w = (float) width;
    const float h = (float) height;

    const int y = (int) (h * 0.098f);
    const int buttonHeight = (int) (h * 0.052f);

    EditorLayout layout;
    layout.prevPresetButton = { (int) (w * 0.276f), y, (int) (w * 0.067f), buttonHeight };
    layout.presetButton     = { (int) (w * 0.344f), y, (int) (w * 0.254f), buttonHeight };
    layout.nextPresetButton = { (int) (w * 0.599f), y, (int) (w * 0.055f), buttonHeight };
    layout.diceButton       = { (int) (w * 0.657f), y, (int) (w * 0.047f), buttonHeight };

    const float sx = w / faceplateWidth;
    const float sy = h / faceplateHeight;
    // The smaller of the two scales keeps the knobs square and inside the window; a 724 by 543
    // window halves both, so a 164 diameter becomes 82.
    const int d = roundHalfAway (std::min (sx, sy) * knobLayout.knobDiameter);
    const int half = d / 2;
    // Centre minus half the diameter gives the top edge, shared by all three knobs.
    const int top = roundHalfAway (sy * knobLayout.knobCentreY) - half;

    for (size_t i = 0; i < 3; ++i)
        layout.knobs[i] = { roundHalfAway (sx * knobLayout.knobCentreX[i]) - half, top, d, d };

    return layout;
}
