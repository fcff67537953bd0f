// One frame of the open editor: the whole window painted into an image of the window's size,
// as the 33 ms refresh does, at the opening size and at the largest size.
#include "VesperineEditor.h"

#include <benchmark/benchmark.h>

namespace
{
    void paintEditorFrame (benchmark::State& state)
    {
        const int width = (int) state.range (0);
        const int height = (int) state.range (1);

        VesperineProcessor processor;
        VesperineEditor editor (processor);
        editor.setSize (width, height);

        // Meters part-way up, as with audio running.
        processor.inputLevels[0] = 0.5f;
        processor.inputLevels[1] = 0.25f;
        processor.outputLevels[0] = 0.4f;
        processor.outputLevels[1] = 0.2f;

        // The window's backing image of an opaque window is RGB.
        juce::Image frame (juce::Image::RGB, width, height, true);

        for (auto _ : state)
        {
            juce::Graphics g (frame);
            editor.paintEntireComponent (g, false);
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK (paintEditorFrame)->Args ({ 1100, 825 })->Args ({ 1600, 1200 })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Components and the parameter state want a message manager.
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
