/*
 * Sets parameters p1 to p3, each to a random value between its table's low and high bounds, inside
 * a change gesture. It then requests a transition and marks the preset button as showing
 * randomised settings.
 */
#include "VesperineEditor.h"
#include "EditorTables.h"

void VesperineEditor::randomiseControls()
{
    for (int i = 0; i < 3; ++i)
    {
        auto* parameter = processorRef.parameters.getParameter ("p" + juce::String (i + 1));

        if (parameter == nullptr)
            continue;

        parameter->beginChangeGesture();

        const float r = processorRef.random.nextFloat();
        const float low = randomRangeLow[(size_t) i];
        const float high = randomRangeHigh[(size_t) i];
        // Maps r linearly onto the range. Example: low 0.2, high 0.8 and r 0.5 give 0.5.
        const float value = (high - low) * r + low;

        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
    }

    processorRef.transitionRequested.exchange (true);

    currentPresetIndex = -1;
    showingRandomised = true;
    presetButton.setButtonText ("randomised - save");
}
