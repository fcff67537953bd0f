#pragma once

#include <algorithm>
#include <cmath>

// The output stage that follows the engine in every block, in single precision throughout.
// Small pure functions so that the processor reads as the sequence of its steps.
namespace output_stage
{
    constexpr float loudnessRatio = 1.12f;
    constexpr float targetFloor = 0.035f;
    constexpr float targetCeiling = 0.18f;
    constexpr float peakLimit = 0.86f;
    constexpr float guard = 1e-6f;
    constexpr float gainFloor = 0.28f;
    constexpr double fallSeconds = 0.01;
    constexpr double riseSeconds = 0.18;

    constexpr float clipDrive = 1.12f;
    constexpr float clipNormaliser = 0.80756891f; // tanh (1.12f)

    constexpr float ceilingKnee = 0.78f;
    constexpr float ceilingRange = 0.92f - 0.78f; // 0.14000005f, so knee + range is 0.92f exactly

    constexpr float meterDecay = 0.93f;

    // The gain that pulls the block's output RMS towards 1.12 times the input RMS (the target
    // held within 0.035 .. 0.18), capped by the output peak, kept within 0.28 .. 1.
    inline float loudnessGain (float inRms, float outRms, float outPeak) noexcept
    {
        const float target = std::min (std::max (loudnessRatio * inRms, targetFloor), targetCeiling);

        float g = 1.0f;

        if (outRms > target)
            g = std::min (target / (outRms + guard), 1.0f);

        if (outPeak > peakLimit)
            g = std::min (peakLimit / (outPeak + guard), g);

        if (g < gainFloor)
            g = gainFloor;
        else
            g = std::min (g, 1.0f);

        return g;
    }

    // One block's step of the gain from `previous` towards `g`: fast when falling, slow when
    // rising or holding.
    inline float gainStep (float previous, float g, double sampleRate, int numSamples) noexcept
    {
        const float T = previous > g ? (float) std::max (sampleRate * fallSeconds, 1.0)
                                     : (float) std::max (sampleRate * riseSeconds, 1.0);

        return previous + (g - previous) * (1.0f - std::exp (-(float) numSamples / T));
    }

    inline float softClip (float gain, float x) noexcept
    {
        return std::tanh ((gain * x) * clipDrive) / clipNormaliser;
    }

    // Smoothstep weight of the processed signal for a transition fraction (clamped to 0 .. 1).
    inline float crossfadeWeight (float fraction) noexcept
    {
        if (fraction < 0.0f)
            fraction = 0.0f;
        else if (fraction > 1.0f)
            fraction = 1.0f;

        return fraction * fraction * (3.0f - 2.0f * fraction);
    }

    // Bends magnitudes above 0.78 towards 0.92, keeping the sign.
    inline float softCeiling (float y) noexcept
    {
        const float magnitude = std::abs (y);

        if (! (magnitude > ceilingKnee))
            return y;

        const float bent = ceilingKnee + ceilingRange * std::tanh ((magnitude - ceilingKnee) / ceilingRange);
        return y < 0.0f ? -bent : bent;
    }

    // A meter takes the block's peak when it rises above the stored value, else decays.
    inline float meterStep (float stored, float peak) noexcept
    {
        return peak > stored ? peak : stored * meterDecay;
    }
}
