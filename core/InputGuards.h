#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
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

    // The largest sample magnitude the engine is given: 2^20, about 120 dB above full scale and
    // far beyond any real signal. Every routine forms sums and products of a few samples with
    // factors of a few units, and its feedback state is bounded by its input or by its own
    // clamps, so nothing it computes from such samples comes near the float range; a larger
    // finite sample overflows sums such as L + R into an infinity that the state then keeps.
    constexpr float engineSampleLimit = 1048576.0f;

    // Sets every non-finite sample of the block to 0; finite samples, however large, are left
    // exactly as they are. A channel is only written when it holds such a sample. Returns true
    // when a finite sample lies beyond engineSampleLimit, so that the caller limits the block
    // before the engine sees it.
    inline bool zeroNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int n = buffer.getNumSamples();
        bool beyondLimit = false;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* x = buffer.getReadPointer (ch);
            bool withinLimit = true;

            for (int j = 0; j < n; ++j)
                withinLimit &= std::abs (x[j]) <= engineSampleLimit;

            if (withinLimit)
                continue;

            float* y = buffer.getWritePointer (ch);

            for (int j = 0; j < n; ++j)
            {
                y[j] = finiteOrZero (y[j]);
                beyondLimit |= std::abs (y[j]) > engineSampleLimit;
            }
        }

        return beyondLimit;
    }

    // Brings every sample of the block (all finite) within +-engineSampleLimit, keeping its sign.
    inline void limitSamples (juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            float* y = buffer.getWritePointer (ch);

            for (int j = 0; j < buffer.getNumSamples(); ++j)
                y[j] = std::min (std::max (y[j], -engineSampleLimit), engineSampleLimit);
        }
    }
}
