/*
 * Hosts a VST3 module through JUCE and plays a fixed 300-block programme through it. load finds
 * and prepares the first plug-in in the module. render then calls fillInput for each block before
 * processBlock, and applies parameter and program changes at fixed block indices. The input
 * depends only on block, channel and sample index, so differences between builds come from the
 * plug-in. Paths given to JUCE pass through hostPath first.
 */
#include "ModuleRender.h"

#include <cstdint>

namespace moduleRender
{
    juce::String hostPath (const juce::String& path)
    {
       #if JUCE_WINDOWS
        // Example: /tmp/x.vst3 becomes Z:\tmp\x.vst3. Relative paths, and every path on
        // non-Windows builds, come back unchanged.
        if (path.startsWithChar ('/'))
            return "Z:" + path.replaceCharacter ('/', '\\');
       #endif
        return path;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path, juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, hostPath (path));

        if (types.isEmpty())
        {
            error = "no plug-in found in " + path;
            return nullptr;
        }

        // Only the first type found is instantiated; on failure the format writes its reason into
        // error.
        auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        if (plugin == nullptr)
            return nullptr;

        // Every input and output bus is forced to stereo before preparing, so it matches render's
        // two-channel buffer. prepareToPlay comes last, after the layout and rate are set.
        auto layout = plugin->getBusesLayout();
        for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
            for (auto& set : *buses)
                set = juce::AudioChannelSet::stereo();
        plugin->setBusesLayout (layout);
        plugin->enableAllBuses();
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
        return plugin;
    }

    void fillInput (juce::AudioBuffer<float>& buffer, int block)
    {
        // One generator per channel, restarted from the block index so that every block can be
        // made on its own.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            // The seed mixes block and channel, so each block restarts its own sequences and the
            // two channels differ.
            std::uint32_t state = 0x9e3779b9u * (std::uint32_t) (block + 1) + 0x632be5abu * (std::uint32_t) (ch + 1);
            auto* out = buffer.getWritePointer (ch);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                state = state * 1664525u + 1013904223u;
                const int frame = block * blockSize + i;
                // The top 24 bits (0 to 16777215) divided by 2^23 give [0, 2), and each of these
                // values is exactly representable as a float.
                const float noise = (float) (std::int32_t) (state >> 8) / 8388608.0f - 1.0f; // [-1, 1)

                // 0.5 s of noise at a stepped level, then 0.3 s of silence with one impulse.
                const int phase = frame % 38400;
                float x = 0.0f;
                if (phase < 24000)
                    x = noise * (0.125f * (float) (1 + (frame / 38400) % 4));
                else if (phase == 30000)
                    x = ch == 0 ? 0.75f : -0.5f;

                out[i] = x;
            }
        }
    }

    std::vector<float> render (juce::AudioPluginInstance& plugin)
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        std::vector<float> output;
        // The output runs block after block, with channel 0 then channel 1 inside each block: 300
        // × 2 × 512 = 307200 floats.
        output.reserve ((size_t) (numBlocks * numChannels * blockSize));

        auto params = plugin.getParameters();

        for (int b = 0; b < numBlocks; ++b)
        {
            // Control moves: each of the first three parameters twice, and one program change.
            if (params.size() >= 3)
            {
                // setValue takes normalised values. A plug-in with fewer than three parameters
                // gets no control moves at all.
                if (b == 40)  params[0]->setValue (0.875f);
                if (b == 70)  params[1]->setValue (0.125f);
                if (b == 100) params[2]->setValue (1.0f);
                if (b == 230) { params[0]->setValue (0.25f); params[1]->setValue (0.75f); }
            }
            // Only plug-ins with more than five programs receive the change at block 150.
            if (b == 150 && plugin.getNumPrograms() > 5)
                plugin.setCurrentProgram (5);

            fillInput (buffer, b);
            // processBlock overwrites the buffer in place, which is why fillInput refills it every
            // block. The MIDI buffer is cleared afterwards so nothing the plug-in writes there
            // feeds the next block.
            plugin.processBlock (buffer, midi);
            midi.clear();

            for (int ch = 0; ch < numChannels; ++ch)
                output.insert (output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }

        return output;
    }
}
