/*
 * Runs a reference copy of the processor's per-block frame. It owns an engine that receives
 * smoothed control values. It then applies level meters, an automatic gain ramp, a wet/dry
 * crossfade and a soft clip to the block. prepare must run before process. State carries from one
 * call to the next: gain, the stage counters, the smoothed controls and the meters.
 */
#pragma once

#include "VesperineEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

// An independent model of the processor's per-block frame, written out plainly: its own engine
// fed the same control values, then the frame's formulas sample by sample. Tests compare the
// processor against it bit for bit, whatever the engine routine does.
struct FrameModel
{
    enum { idleStage = 0, fadeStage = 1, holdStage = 2, backStage = 3 };

    VesperineEngine engine;
    double rate = 44100.0;
    float gain = 1.0f;
    // Smoothed control values passed to the engine. They follow the targets, freeze while fading,
    // and snap to the targets when a hold begins.
    float s[3] {};
    // left counts the samples remaining in the current stage and length is that stage's total, so
    // left/length gives the crossfade position. length starts at 1 so the divisions stay defined.
    int stage = idleStage, left = 0, length = 1;
    bool resetPending = false;
    float inLevel[2] {}, outLevel[2] {};
    std::vector<float> fractions; // F of every sample of the last block

    static int lengthOf (double r, double seconds)
    {
        // Rounds to the nearest sample and never returns less than 1. At 48000 Hz, 0.025 s gives
        // 1200 and 0.095 s gives 4560; a rate of 0 gives 1.
        const int L = (int) std::round (r * seconds);
        return L < 1 ? 1 : L;
    }

    void prepare (double r, int outputChannels, const float targets[3])
    {
        rate = r;
        engine.prepare (r, outputChannels);
        gain = 1.0f;
        for (int i = 0; i < 3; ++i)
            s[i] = targets[i];
        stage = idleStage;
        left = 0;
        length = 1;
        resetPending = false;
        inLevel[0] = inLevel[1] = outLevel[0] = outLevel[1] = 0.0f;
    }

    void process (juce::AudioBuffer<float>& buf, const float targets[3], bool request)
    {
        const int n = buf.getNumSamples();
        const int C = std::min (buf.getNumChannels(), 2);

        // The dry input is copied before the engine overwrites the buffer in place, because the
        // crossfade mixes against it later.
        std::vector<std::vector<float>> dry ((size_t) C);
        for (int ch = 0; ch < C; ++ch)
            dry[(size_t) ch].assign (buf.getReadPointer (ch), buf.getReadPointer (ch) + n);

        // A request restarts the sequence from the fade stage, even in the middle of one already
        // running.
        if (request)
        {
            stage = fadeStage;
            left = length = lengthOf (rate, 0.025);
            resetPending = true;
        }

        float sum = 0.0f;
        for (int ch = 0; ch < C; ++ch)
        {
            float peak = 0.0f;
            for (int j = 0; j < n; ++j)
            {
                const float x = buf.getSample (ch, j);
                if (std::fabs (x) > peak)
                    peak = std::fabs (x);
                sum = sum + x * x;
            }
            // The meter jumps to a new peak and otherwise decays by 0.93 per block, not per
            // sample.
            inLevel[ch] = peak > inLevel[ch] ? peak : inLevel[ch] * 0.93f;
        }
        const float inRms = std::sqrt (sum / (float) std::max (1, C * n));

        // Only a block that begins in the hold stage snaps the controls and resets the engine, and
        // only once per request.
        if (stage == holdStage && resetPending)
        {
            for (int i = 0; i < 3; ++i)
                s[i] = targets[i];
            engine.reset();
            resetPending = false;
        }
        else if (stage != fadeStage)
        {
            const float T = (float) (std::max (rate, 1.0) * 0.16);
            // One-pole smoothing with a 0.16 s time constant counted in samples. At 44100 Hz with
            // 512 samples, T is 7056 and k is about 0.07.
            const float k = 1.0f - std::exp (-(float) n / T);
            for (int i = 0; i < 3; ++i)
                s[i] = s[i] + (targets[i] - s[i]) * k;
        }

        engine.process (buf, s[0], s[1], s[2]);

        float outPeak = 0.0f;
        sum = 0.0f;
        for (int ch = 0; ch < C; ++ch)
            for (int j = 0; j < n; ++j)
            {
                const float y = buf.getSample (ch, j);
                if (std::fabs (y) > outPeak)
                    outPeak = std::fabs (y);
                sum = sum + y * y;
            }
        const float outRms = std::sqrt (sum / (float) std::max (1, C * n));

        // Output RMS may reach 1.12 times the input RMS, bounded to 0.035–0.18. The gain only
        // cuts, cuts further for peaks above 0.86, and never drops below 0.28.
        float target = 1.12f * inRms;
        if (target < 0.035f) target = 0.035f;
        if (target > 0.18f) target = 0.18f;

        float g = 1.0f;
        if (outRms > target)
        {
            g = target / (outRms + 1e-6f);
            if (g > 1.0f) g = 1.0f;
        }
        if (outPeak > 0.86f)
        {
            const float cap = 0.86f / (outPeak + 1e-6f);
            if (cap < g) g = cap;
        }
        if (g < 0.28f) g = 0.28f;
        else if (g > 1.0f) g = 1.0f;

        const float A = gain;
        // A falling gain uses a 10 ms time constant and a rising gain uses 180 ms. The block ramps
        // to D, and the next block starts from D.
        const float T = A > g ? (float) std::max (rate * 0.01, 1.0) : (float) std::max (rate * 0.18, 1.0);
        const float D = A + (g - A) * (1.0f - std::exp (-(float) n / T));

        fractions.clear();
        float peaks[2] {};

        for (int j = 0; j < n; ++j)
        {
            // A one-sample block uses D at once.
            const float r = n > 1 ? (float) j / (float) (n - 1) : 1.0f;
            const float gj = A + (D - A) * r;

            float F = 1.0f;
            if (stage == fadeStage) F = (float) left / (float) std::max (1, length);
            if (stage == holdStage) F = 0.0f;
            if (stage == backStage) F = 1.0f - (float) left / (float) std::max (1, length);
            if (F < 0.0f) F = 0.0f;
            if (F > 1.0f) F = 1.0f;
            fractions.push_back (F);
            // Smoothstep of F: 1 gives the full wet path and 0 leaves the dry input, so the engine
            // is not heard during the hold.
            const float w = F * F * (3.0f - 2.0f * F);

            for (int ch = 0; ch < C; ++ch)
            {
                const float x = buf.getSample (ch, j);
                const float d = dry[(size_t) ch][(size_t) j];
                // Dividing by tanh(1.12) makes an input of 1 at unit gain come out as 1.
                const float wet = std::tanh ((gj * x) * 1.12f) / std::tanh (1.12f);
                float y = d + (wet - d) * w;

                // Magnitudes above 0.78 are bent toward 0.92 without reaching it: 1.0 comes out
                // near 0.908.
                if (std::fabs (y) > 0.78f)
                {
                    const float range = 0.92f - 0.78f;
                    const float m = 0.78f + range * std::tanh ((std::fabs (y) - 0.78f) / range);
                    y = y < 0.0f ? -m : m;
                }

                buf.setSample (ch, j, y);
                if (std::fabs (y) > peaks[ch])
                    peaks[ch] = std::fabs (y);
            }

            // The counter steps after the sample is mixed. Later samples in the same block already
            // use the next stage's length.
            if (stage != idleStage)
            {
                left = left - 1;
                if (left <= 0)
                {
                    if (stage == fadeStage)      { stage = holdStage; left = length = lengthOf (rate, 0.095); }
                    else if (stage == holdStage) { stage = backStage; left = length = lengthOf (rate, 0.075); }
                    else                         { stage = idleStage; left = 0; length = 1; }
                }
            }
        }

        gain = D;
        for (int ch = 0; ch < C; ++ch)
            outLevel[ch] = peaks[ch] > outLevel[ch] ? peaks[ch] : outLevel[ch] * 0.93f;
    }
};
