#include "VesperineEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float voiceGain[4] = { 0.42f, 0.31f, 0.19f, 0.13f };
constexpr float voiceDelayMs[4] = { 11.7f, 28.9f, 67.1f, 143.0f };

// Rate factors of the five orbit phases (1 + 0.087 k), in double.
constexpr double orbitRateFactor[5] = { 1.0, 1.087, 1.174, 1.261, 1.348 };

constexpr float halfPi = 1.5707964f;
} // namespace

// tessiel: four voices orbiting through the input history, crossed between the channels,
// with their low-passed, tanh-shaped sum fed back into the opposite channel's history.
void VesperineEngine::processAttraction (juce::AudioBuffer<float>& buffer, float a, float b, float c)
{
    if (history.empty())
        return;

    const int n = buffer.getNumSamples();
    const int blockChannels = buffer.getNumChannels();

    if (n <= 0 || blockChannels <= 0)
        return;

    // A second block channel needs a second history channel; without one the block is
    // treated as mono and its second channel is left alone.
    const int C = std::min ({ blockChannels, 2, (int) history.size() });
    const bool stereo = C == 2;

    float* const outL = buffer.getWritePointer (0);
    float* const outR = stereo ? buffer.getWritePointer (1) : nullptr;

    float* const h0 = history[0].data();
    float* const hx = history[(size_t) (C - 1)].data();
    const int len = (int) history[0].size();

    // Per-block coefficients.
    const float voiceDelayScale = a * 1.95f + 0.45f;
    const float tailDrive = a * 0.48f * a + 0.08f;
    const float orbitRate = b * 0.62f * b + 0.018f;
    const float orbitDepthMs = b * 12.5f + 0.25f;
    const float mixAngle = clampLowFirst (c * 0.9f + 0.04f, 0.0f, 0.94f) * halfPi;
    const float dryGain = std::cos (mixAngle * 0.86f);
    const float wetGain = std::sin (mixAngle);
    const float tailCoef = (float) (1.0 - std::exp (((1.0 - (double) a) * 5200.0 + 2600.0) * (-twoPiDouble) / sampleRate));
    const float outDrive = a * 0.35f + 1.0f;
    const float stereoWidth = b * 0.55f + 1.0f;
    const float s = (float) sampleRate;

    float phaseIncrement[5];
    for (int k = 0; k < 5; ++k)
        phaseIncrement[k] = (float) ((double) orbitRate * twoPiDouble * orbitRateFactor[k] / sampleRate);

    // Per-voice parts of the delays and angles that depend only on the controls.
    float baseDelay[4], baseDelay2[4], angleOffset2[4], angleOffsetG[4];
    for (int k = 0; k < 4; ++k)
    {
        baseDelay[k] = voiceDelayScale * voiceDelayMs[k];
        baseDelay2[k] = voiceDelayScale * voiceDelayMs[k] * 1.07f;
        angleOffset2[k] = (float) k * 0.37f;
        angleOffsetG[k] = (float) k * 0.91f;
    }

    // The taps' nearest and farthest reach over the block (the sines lie in [-1, 1]), which
    // bounds how long the history writes may wait. A tap that can come within a few samples
    // of the write index (short voices swinging wide) keeps the routine sample by sample.
    // The depth's magnitude: controls outside 0..1 can turn it negative.
    const float reach = std::abs (orbitDepthMs);
    float nearest = 1.0e30f, farthest = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        const float lo1 = (baseDelay[k] - reach) * s * 0.001f, hi1 = (baseDelay[k] + reach) * s * 0.001f;
        const float lo2 = (baseDelay2[k] - reach) * s * 0.001f, hi2 = (baseDelay2[k] + reach) * s * 0.001f;
        nearest = std::min ({ nearest, lo1, lo2, lo1 * 1.33f + 3.0f, lo2 * 1.27f + 5.0f });
        farthest = std::max ({ farthest, hi1, hi2, hi1 * 1.33f + 3.0f, hi2 * 1.27f + 5.0f });
    }
    const int chunk = deferredChunk (nearest, farthest, len);

    float phase[5];
    std::copy (orbitPhase, orbitPhase + 5, phase);
    float lowL = orbitLowL, lowR = orbitLowR;
    int pos = historyPos;

    // Per chunk: the orbit sines (the phases follow from the controls alone), then the tanh
    // arguments (left history, right history, left output, right output).
    float sineA[4][maxChunk], sineB[4][maxChunk], sineG[4][maxChunk], sineAm[maxChunk];
    float shaped[4 * maxChunk];

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);

        for (int m = 0; m < count; ++m)
        {
            for (int k = 0; k < 5; ++k)
                phase[k] = advancePhase (phase[k], phaseIncrement[k]);

            for (int k = 0; k < 4; ++k)
            {
                const float ph = phase[k];
                sineA[k][m] = std::sin (ph);
                sineB[k][m] = std::sin (angleOffset2[k] + (ph + halfPi));
                sineG[k][m] = std::sin (angleOffsetG[k] + ph);
            }
            sineAm[m] = std::sin (phase[4]);
        }

        int p = pos;
        for (int m = 0; m < count; ++m)
        {
            const float writePos = (float) p;
            float accL = 0.0f, accR = 0.0f;

            for (int k = 0; k < 4; ++k)
            {
                const float d1 = (baseDelay[k] + sineA[k][m] * orbitDepthMs) * s * 0.001f;
                const float d2 = (baseDelay2[k] + sineB[k][m] * orbitDepthMs) * s * 0.001f;

                const float t1 = readHistory (h0, len, writePos - d1);
                const float t2 = readHistory (hx, len, writePos - d2);
                const float t3 = readHistory (hx, len, writePos - (d1 * 1.33f + 3.0f));
                const float t4 = readHistory (h0, len, writePos - (d2 * 1.27f + 5.0f));

                const float g = sineG[k][m] * 0.5f + 0.5f;

                accL = accL + ((1.0f - g * 0.42f) * t1 + g * 0.34f * t3) * voiceGain[k];
                accR = accR + ((g * 0.42f + 0.58f) * t2 + (1.0f - g) * 0.34f * t4) * voiceGain[k];
            }

            const float mid = (accR + accL) * 0.5f;
            const float side = (accL - accR) * 0.5f;
            const float am = sineAm[m] * 0.62f * b;
            const float yL = stereoWidth * side + mid + am * mid * 0.28f;
            const float yR = mid - stereoWidth * side - am * mid * 0.28f;

            lowL = (yL - lowL) * tailCoef + lowL;
            lowR = (yR - lowR) * tailCoef + lowR;

            shaped[m] = tailDrive * lowR;
            shaped[maxChunk + m] = tailDrive * lowL;
            shaped[2 * maxChunk + m] = outDrive * yL;
            shaped[3 * maxChunk + m] = outDrive * yR;

            if (++p == len)
                p = 0;
        }

        EngineMaths::tanhRows (shaped, 4, maxChunk, count);

        // Crossed history writes: the left history takes the right feedback and vice versa.
        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;
            const float L = outL[i];
            const float R = stereo ? outR[i] : L;

            h0[pos] = clampLowFirst (shaped[m] + L, -1.8f, 1.8f);
            if (stereo)
                hx[pos] = clampLowFirst (shaped[maxChunk + m] + R, -1.8f, 1.8f);

            outL[i] = clampLowFirst (shaped[2 * maxChunk + m] * wetGain + L * dryGain, -1.15f, 1.15f);
            if (stereo)
                outR[i] = clampLowFirst (shaped[3 * maxChunk + m] * wetGain + R * dryGain, -1.15f, 1.15f);

            if (++pos == len)
                pos = 0;
        }
    }

    std::copy (phase, phase + 5, orbitPhase);
    orbitLowL = lowL;
    orbitLowR = lowR;
    historyPos = pos;
}
