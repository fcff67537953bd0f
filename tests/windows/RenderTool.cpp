// Renders a module's output for the fixed programme of ModuleRender into a file of raw 32-bit
// floats (little-endian).
//
//   vesperine_render MODULE OUTPUT

#include "ModuleRender.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s MODULE OUTPUT\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    auto plugin = moduleRender::load (juce::String::fromUTF8 (argv[1]), error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], error.toRawUTF8());
        return 1;
    }

    const auto output = moduleRender::render (*plugin);
    plugin->releaseResources();
    plugin.reset();

    const auto outputPath = moduleRender::hostPath (juce::String::fromUTF8 (argv[2]));
    std::FILE* f = std::fopen (outputPath.toRawUTF8(), "wb");
    if (f == nullptr || std::fwrite (output.data(), sizeof (float), output.size(), f) != output.size())
    {
        std::fprintf (stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fclose (f);
    return 0;
}
