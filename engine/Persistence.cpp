#include "VesperineEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

// morvath: a drifting, recirculating echo. Each channel taps its own history one, two and
// three echo periods back; a slow sine moves the taps (the middle one against the outer two,
// the right channel against the left). The weighted tap sum is smoothed into the channel's
// persisting echo value, whose tanh is fed back into the history with the input.
void VesperineEngine::processPersistence (juce::AudioBuffer<float>& buffer, float a, float b, float c)
{
    if (history.empty())
        return;

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const int m = std::min (buffer.getNumChannels(), numChannels);

    // Per-block values, in the precision each one is defined in.
    const float echoFeedback = b * 0.66f + 0.28f;
    const float exposureGain = a * 0.72f + 0.15f;
    const float persistSmoothing = (1.0f - c) * 0.18f + 0.02f;
    const double driftStep = ((double) c * 0.45 + 0.05) / sampleRate;
    const float period = (float) (((double) a * 1.2 + 0.18) * sampleRate);
    const double driftDepth = ((double) c * 0.012 + 0.002) * sampleRate;

    const float period2 = period * 2.0f;
    const float period3 = period * 3.0f;
    const float dryShare = 1.0f - exposureGain * 0.55f;

    const int length0 = (int) history[0].size();

    float* io[2] = { nullptr, nullptr };
    float* hist[2] = { nullptr, nullptr };
    int histLength[2] = { 0, 0 };
    for (int k = 0; k < m; ++k)
    {
        io[k] = buffer.getWritePointer (k);
        hist[k] = history[(size_t) k].data();
        histLength[k] = (int) history[(size_t) k].size();
    }

    // The taps lie between one period less the drift depth and three periods plus it behind
    // the write index, which bounds how long the history writes may wait (the depth's
    // magnitude: controls outside 0..1 can turn it negative).
    const float depth = std::abs ((float) driftDepth);
    const int chunk = deferredChunk (period - depth - 1.0f, period3 + depth + 1.0f, length0);

    double phase = driftPhase;
    int pos = historyPos;
    float echo[2] = { persist[0], persist[1] };

    // Per chunk: the drift sines, then per channel the echo values (the tanh arguments) and
    // the inputs that the deferred history writes add.
    float sines[maxChunk];
    float echoes[2][maxChunk], inputs[2][maxChunk];

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);

        for (int i = 0; i < count; ++i)
        {
            phase = phase + driftStep;
            if (phase > 1.0)
                phase = phase - 1.0;

            sines[i] = std::sin ((float) (phase * twoPiDouble));
        }

        int tapPos = pos;
        for (int i = 0; i < count; ++i)
        {
            const int j = start + i;

            // Negating a double and then rounding equals rounding and then negating, so the
            // right channel's offset is the left one's with the sign flipped.
            const float offsetLeft = (float) (driftDepth * (double) sines[i]);
            const float offsets[2] = { offsetLeft, -offsetLeft };

            const float q = (float) tapPos;
            if (++tapPos == length0)
                tapPos = 0;

            for (int k = 0; k < m; ++k)
            {
                const float x = io[k][j];
                const float w = offsets[k];

                const float r1 = q - period - w;
                const float r2 = q - period2 + w;
                const float r3 = q - period3 - w;

                const float* h = hist[k];
                const int len = histLength[k];
                const float t1 = readHistory (h, len, r1);
                const float t2 = readHistory (h, len, r2);
                const float t3 = readHistory (h, len, r3);

                const float sum = t2 * 0.30f + t1 * 0.52f + t3 * 0.18f;
                const float p = (sum - echo[k]) * persistSmoothing + echo[k];
                echo[k] = p;

                echoes[k][i] = p;
                inputs[k][i] = x;
                io[k][j] = dryShare * x + exposureGain * p;
            }
        }

        for (int k = 0; k < m; ++k)
        {
            EngineMaths::tanhArray (echoes[k], echoes[k], count);

            int w = pos;
            for (int i = 0; i < count; ++i)
            {
                hist[k][w] = clampLowFirst (echoes[k][i] * echoFeedback + inputs[k][i], -2.0f, 2.0f);
                if (++w == length0)
                    w = 0;
            }
        }

        pos = tapPos;
    }

    driftPhase = phase;
    historyPos = pos;
    persist[0] = echo[0];
    persist[1] = echo[1];
}
