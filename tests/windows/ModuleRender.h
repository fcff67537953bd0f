#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// Loading a VST3 module through JUCE's VST3 hosting and driving it with a fixed programme of
// input and control changes, the same on every platform, so that two builds of one product can
// be compared sample for sample.
namespace moduleRender
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 300; // 3.2 s
    constexpr int numChannels = 2;

    // A path the host's file system understands: under Wine, /a/b becomes Z:\a\b.
    juce::String hostPath (const juce::String& path);

    // The plug-in in the module (a bundle folder or the module file inside it), prepared for
    // stereo at sampleRate and blockSize; null with the reason in error.
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path, juce::String& error);

    // Block b of the input: bursts of noise, impulses and silence, all made with integer and
    // exact float arithmetic so that every build produces the same bits.
    void fillInput (juce::AudioBuffer<float>& buffer, int block);

    // Runs the programme (control moves and a program change along the way) and returns the
    // output, channel after channel for each block in turn.
    std::vector<float> render (juce::AudioPluginInstance& plugin);
}
