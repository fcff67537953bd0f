#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cfloat>
#include <cmath>

// The guards that audio samples and parameter values from outside pass before the rest of the
// processor sees them. Neither allocates nor locks: both run on the audio thread.
namespace input_guards
{
    // A value that is not a finite number (NaN, an infinity) reads as 0.
    inline float finiteOrZero (float x) noexcept
    {
        return std::abs (x) <= FLT_MAX ? x : 0.0f;
    }

    // Sets every non-finite sample of the block to 0; finite samples, however large, are left
    // exactly as they are. A channel is only written when it holds such a sample.
    inline void zeroNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int n = buffer.getNumSamples();

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* x = buffer.getReadPointer (ch);
            bool allFinite = true;

            for (int j = 0; j < n; ++j)
                allFinite &= std::abs (x[j]) <= FLT_MAX;

            if (allFinite)
                continue;

            float* y = buffer.getWritePointer (ch);

            for (int j = 0; j < n; ++j)
                y[j] = finiteOrZero (y[j]);
        }
    }
}
