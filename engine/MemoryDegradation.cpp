#include "VesperineEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    // The draw's divisor as a factor: multiplying by it gives, after the rounding to single,
    // the same value as dividing for every one of the 2^24 draws (the tests check all).
    constexpr double drawScale = 1.0 / 8388607.5;

    // One xorshift step on the state, mapped to [-1, 1] (the low 24 bits divided by
    // 8388607.5, less one) in double and rounded to single.
    // The engine's clamp (lo when x < lo, otherwise the smaller of hi and x, a NaN passing) as a
    // maximum and a minimum instruction: the output here crosses its bounds often and
    // unpredictably, and a branch on it would wait for the whole replay arithmetic.
    inline float clampWithoutBranch (float x, float lo, float hi) noexcept
    {
#if defined(__SSE2__)
        return _mm_cvtss_f32 (_mm_min_ss (_mm_set_ss (hi), _mm_max_ss (_mm_set_ss (lo), _mm_set_ss (x))));
#else
        return VesperineEngine::clampLowFirst (x, lo, hi);
#endif
    }

    // 0.28 for a drop-out, otherwise one, chosen without a branch.
    inline float dropOutScale (float draw, float threshold) noexcept
    {
#if defined(__SSE2__)
        const __m128 dropped = _mm_cmpgt_ss (_mm_set_ss (draw), _mm_set_ss (threshold));
        return _mm_cvtss_f32 (_mm_or_ps (_mm_and_ps (dropped, _mm_set_ss (0.28f)),
                                         _mm_andnot_ps (dropped, _mm_set_ss (1.0f))));
#else
        return draw > threshold ? 0.28f : 1.0f;
#endif
    }

    inline float xorshiftDraw (std::uint32_t& state) noexcept
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return (float) ((double) (x & 0xFFFFFFu) * drawScale - 1.0);
    }
}

float VesperineEngine::nextRandom() noexcept
{
    return xorshiftDraw (rngState);
}

// Replays short stretches of the input history over the dry input: a fragment starts at random
// (no sooner than the hold-off), some distance behind the present, at a random speed and
// sometimes backwards, and each replayed sample is bit-reduced, randomly dropped out and shaped
// by a half-sine window over the fragment.
void VesperineEngine::processMemoryDegradation (juce::AudioBuffer<float>& buffer, float a, float b, float c)
{
    const int n = buffer.getNumSamples();
    if (history.empty() || n < 1)
        return;

    const int numBlockChannels = buffer.getNumChannels();
    const int N = numBlockChannels < numChannels ? numBlockChannels : numChannels;

    // Per-block coefficients.
    const float bitDepth = 14.0f - b * 8.5f;
    const float crushMix = b * 0.58f;
    const float dropThreshold = 1.34f - crushMix;
    const float triggerThreshold = 0.74f - c * 0.66f;
    const float rateSpread = b * 0.62f;
    const float replayGain = a * 0.3f + 0.56f;
    const float replayMix = c * 0.72f + 0.1f;
    const float q = std::pow (2.0f, bitDepth);
    const bool drawDropOuts = b > 0.52f;
    const bool mayReverse = b > 0.62f;

    const int len = (int) history[0].size();
    const float lenF = (float) len;

    // What a new fragment takes from the controls and the rate alone.
    const int L0 = (int) (((double) a * 0.4 + 0.055) * sampleRate);
    const int lo = (int) (sampleRate * 0.045);
    const int hi = (int) (sampleRate * 0.52);
    const int newFragmentLength = L0 < lo ? lo : (L0 < hi ? L0 : hi);
    const int newHoldoff = (int) (((double) (1.0f - c) * 0.34 + 0.045) * sampleRate);
    const double distanceScale = (double) a * 2.65 + 0.18;
    const int minDistance = newFragmentLength + 8;
    const int maxDistance = len - 16;
    const float windowDenominator = (float) (newFragmentLength - 1 > 1 ? newFragmentLength - 1 : 1);

    float* io[2] {};
    float* hist[2] {};
    for (int ch = 0; ch < N; ++ch)
    {
        io[ch] = buffer.getWritePointer (ch);
        hist[ch] = history[(size_t) ch].data();
    }

    std::uint32_t rng = rngState;
    int hold = holdoff;
    int fragLength = fragmentLength;
    int fragPos = fragmentPos;
    float pos = readPos;
    float rate = playRate;
    int writePos = historyPos;

    // The window's divisor for the running fragment; a fragment carried over from an earlier
    // block may have another length than the one this block's controls would give.
    float windowDiv = (float) (fragLength - 1 > 1 ? fragLength - 1 : 1);

    // A chunk at a time: first, sample by sample, the fragment logic, the window, the history
    // writes and reads and the drop-out draws, in the order the generator runs; then the
    // crushing and mixing of the replayed samples, which no later sample depends on.
    float replayed[2][maxChunk], dropOuts[2][maxChunk], window[maxChunk];

    for (int start = 0; start < n; start += maxChunk)
    {
        const int count = std::min (maxChunk, n - start);

        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;

            // Trigger trial once the hold-off has run out.
            const int h = hold;
            hold = h - 1;
            if (h <= 0 && xorshiftDraw (rng) > triggerThreshold)
            {
                fragLength = newFragmentLength;
                windowDiv = windowDenominator;
                hold = newHoldoff;

                const float u2 = xorshiftDraw (rng);
                const int D = (int) ((distanceScale * (double) std::fabs (u2) + 0.11) * sampleRate);
                const int distance = D < minDistance ? minDistance : (D < maxDistance ? D : maxDistance);

                fragPos = 0;

                const float u3 = xorshiftDraw (rng);
                const float r = clampLowFirst (std::fabs (rateSpread * u3 + 1.0f), 0.48f, 1.58f);

                const bool backwards = mayReverse && xorshiftDraw (rng) > 0.18f;
                rate = backwards ? -r : r;

                pos = (float) (writePos - distance);
                if (backwards)
                    pos = (float) fragLength * r + pos;
                pos = wrapPosition (pos, lenF);
            }

            // Half-sine window over the fragment.
            const bool active = fragPos < fragLength;
            float env = 0.0f;
            if (active)
                env = std::sin (clampLowFirst ((float) fragPos / windowDiv, 0.0f, 1.0f) * 3.1415927f);
            window[m] = env;

            // Without a fragment the replayed value is zero, unscaled: it crushes to zero.
            for (int ch = 0; ch < N; ++ch)
            {
                float* const hc = hist[ch];
                hc[writePos] = io[ch][i];

                float v = 0.0f, scale = 1.0f;
                if (active)
                {
                    v = readHistory (hc, len, pos);
                    if (drawDropOuts)
                        scale = dropOutScale (xorshiftDraw (rng), dropThreshold);
                }
                replayed[ch][m] = v;
                dropOuts[ch][m] = scale;
            }

            if (active)
            {
                pos = wrapPosition (pos + rate, lenF);
                ++fragPos;
            }

            if (++writePos >= len)
                writePos = 0;
        }

        // Bit reduction, drop-out (a scale of one changes no value), window and mix.
        for (int ch = 0; ch < N; ++ch)
            for (int m = 0; m < count; ++m)
            {
                const float v = replayed[ch][m];
                float f = (EngineMaths::roundInline (q * v) / q - v) * crushMix + v;
                f = f * dropOuts[ch][m];
                f = f * window[m];

                float& sample = io[ch][start + m];
                sample = clampWithoutBranch (replayGain * (f * replayMix) + sample, -1.25f, 1.25f);
            }
    }

    rngState = rng;
    holdoff = hold;
    fragmentLength = fragLength;
    fragmentPos = fragPos;
    readPos = pos;
    playRate = rate;
    historyPos = writePos;
}
