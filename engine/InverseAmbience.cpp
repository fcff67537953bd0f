#include "VesperineEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
    inline float atLeastOne (float x) noexcept
    {
        return x > 1.0f ? x : 1.0f;
    }
}

// Hollows out the centre of the stereo image: the mid is removed in proportion to how centred
// and how transient it is, the side is boosted, a reshaped mid residue and a crossed,
// recirculating tail are added, and dry and wet meet in an equal-power mix. The history holds
// the processed signal, so the short cancelling taps and the tail feed back through it.
void VesperineEngine::processInverseAmbience (juce::AudioBuffer<float>& buffer, float a, float b, float c)
{
    const int numSamples = buffer.getNumSamples();
    const int blockChannels = buffer.getNumChannels();

    if (history.empty() || blockChannels < 1 || history[0].size() < 32 || numSamples < 1)
        return;

    const bool stereo = blockChannels > 1;

    // A stereo block on a history prepared mono taps and writes history[0] only.
    const bool writeSecond = stereo && history.size() > 1;

    float* const h0 = history[0].data();
    float* const h1 = writeSecond ? history[1].data() : h0;
    const int length = (int) history[0].size();

    float* const out0 = buffer.getWritePointer (0);
    float* const out1 = stereo ? buffer.getWritePointer (1) : nullptr;

    // Per-block coefficients.
    const double rate = sampleRate;
    const double minusTwoPi = -twoPiDouble;

    const float lowPole = std::exp ((float) (minusTwoPi * (double) ((1.0f - b) * 170.0f + 170.0f) / rate));
    const float midPole = std::exp ((float) (minusTwoPi * (double) (b * 2450.0f + 1350.0f) / rate));
    const float fastPole = std::exp (-1.0f / (float) (rate * 0.01));
    const float slowPole = std::exp (-1.0f / (float) (rate * 0.18));
    const float tailPole = std::exp ((float) (minusTwoPi * ((1.0 - (double) b) * 2600.0 + 1700.0) / rate));

    const float lowCoef = 1.0f - lowPole;
    const float midCoef = 1.0f - midPole;
    const float fastCoef = 1.0f - fastPole;
    const float slowCoef = 1.0f - slowPole;
    const float tailCoef = 1.0f - tailPole;

    const float bandGain = std::sin (b * 3.1415927f) * 0.2f + 0.62f;
    const float lowShape = 1.18f - b * 0.88f;
    const float highShape = b * 1.2f + 0.22f;
    const float sideBoost = a * 2.25f + 1.0f;
    const float cancelGain = a * 0.48f + 0.12f;
    const float crossGain = a * 0.16f;
    const float feedbackScale = a * 0.37f + 0.09f;
    const float residualGain = a * 0.72f + 0.32f;
    const float duckDepth = a * 0.62f;
    const float tailShape = b * 0.38f + 0.78f;
    const float drive = a * 0.42f + 1.0f;

    const double rateA = ((double) b * 0.095 + 0.027) * twoPiDouble;
    const double rateB = ((1.0 - (double) b) * 0.071 + 0.019) * twoPiDouble;
    const float incrementA = (float) (rateA / rate);
    const float incrementB = (float) (rateB / rate);

    const float dryGain = std::cos (c * 1.5707964f);
    const float wetGain = std::sin (c * 1.5707964f) * 1.08f;
    const float msScale = (float) rate * 0.001f;

    // The constant leading terms of the tap delays, in milliseconds.
    const float cancelBaseH = b * 4.9f + 3.2f;
    const float cancelBaseG = b * 5.7f + 4.1f;
    const float tailBase1 = b * 126.0f + 118.0f;
    const float tailBase2 = a * 76.0f + 44.0f;
    const float tailBase3 = b * 112.0f + 131.0f;
    const float tailBase4 = a * 69.0f + 51.0f;

    // The taps' nearest and farthest reach over the block (the sines lie in [-1, 1]), which
    // bounds how long the history writes may wait.
    const float nearest = std::min ({ atLeastOne ((cancelBaseH - 2.2f) * msScale),
                                      atLeastOne ((cancelBaseG - 2.5f) * msScale),
                                      (tailBase1 - 11.0f) * msScale, (tailBase2 - 8.0f) * msScale,
                                      (tailBase3 - 10.0f) * msScale, (tailBase4 - 7.0f) * msScale });
    const float farthest = std::max ({ (cancelBaseH + 2.2f) * msScale, (cancelBaseG + 2.5f) * msScale,
                                       (tailBase1 + 11.0f) * msScale, (tailBase2 + 8.0f) * msScale,
                                       (tailBase3 + 10.0f) * msScale, (tailBase4 + 7.0f) * msScale });
    const int chunk = deferredChunk (nearest, farthest, length);

    // State in locals for the loop.
    float low = lowSplit, mid = midSplit;
    float fastEnv = fastEnvelope, slowEnv = slowEnvelope;
    float tL = tailL, tR = tailR;
    float pA = phaseA, pB = phaseB;
    int pos = historyPos;

    // Per chunk: the tanh arguments (history right, history left, wet left, wet right) and
    // what the deferred writes and outputs need besides.
    float shaped[4 * maxChunk];
    float fbs[maxChunk], Ks[maxChunk], Krs[maxChunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int count = std::min (chunk, numSamples - start);
        const int chunkPos = pos;

        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;

            // Input, mid and side.
            const float L = out0[i];
            const float R = stereo ? out1[i] : L;
            const float S = (L - R) * 0.5f;
            const float M = (R + L) * 0.5f;

            // Three-band shaping of the mid.
            low = (M - low) * lowCoef + low;
            mid = (M - mid) * midCoef + mid;
            const float shapedMid = (mid - low) * bandGain + low * lowShape + (M - mid) * highShape;

            // Envelopes and how much of the mid to remove.
            const float absM = std::abs (M);
            fastEnv = (absM - fastEnv) * fastCoef + fastEnv;
            slowEnv = (absM - slowEnv) * slowCoef + slowEnv;
            const float centre = absM / (std::abs (S) + absM + 0.0001f);
            const float slowDenominator = slowEnv + 0.0001f;
            const float onset = clampLowFirst ((fastEnv - slowEnv) / slowDenominator, 0.0f, 1.0f);
            const float release = clampLowFirst ((slowEnv - fastEnv) / slowDenominator * 1.75f, 0.0f, 1.0f);
            const float remove = clampLowFirst ((centre * 0.82f + 0.4f) * a * (onset * 0.3f + 0.82f), 0.0f, 0.98f);

            // Centre removal, residue and onset ducking.
            const float boostedSide = S * sideBoost;
            const float I = (1.0f - remove) * M;
            const float res = (shapedMid - M * 0.62f) * residualGain;
            const float duck = 1.0f - duckDepth * onset;
            const float K = (boostedSide + I + res) * duck;
            const float Kr = (I - boostedSide + res) * duck;

            // Modulation.
            pA = advancePhase (pA, incrementA);
            pB = advancePhase (pB, incrementB);
            const float sA = std::sin (pA);
            const float sB = std::sin (pB);

            // Taps, none of which reaches a position written earlier in the chunk.
            const float writePos = (float) pos;

            const float tH = readHistory (h0, length, writePos - atLeastOne ((cancelBaseH + sA * 2.2f) * msScale));
            const float tG = readHistory (h1, length, writePos - atLeastOne ((cancelBaseG - sB * 2.5f) * msScale));
            const float preL = K - tH * cancelGain + crossGain * tG;
            const float preR = Kr - tG * cancelGain + crossGain * tH;

            const float T1 = readHistory (h0, length, writePos - (tailBase1 - sA * 11.0f) * msScale);
            const float T2 = readHistory (h1, length, writePos - (tailBase2 + sB * 8.0f) * msScale);
            const float T3 = readHistory (h1, length, writePos - (tailBase3 + sB * 10.0f) * msScale);
            const float T4 = readHistory (h0, length, writePos - (tailBase4 - sA * 7.0f) * msScale);

            tL = (T2 * 0.62f + T1 * 0.38f - tL) * tailCoef + tL;
            tR = (T4 * 0.62f + T3 * 0.38f - tR) * tailCoef + tR;

            const float tailGain = (release * 0.78f + 0.18f) * a * tailShape;

            shaped[m] = tR;
            shaped[maxChunk + m] = tL;
            shaped[2 * maxChunk + m] = (tL * tailGain + preL) * drive;
            shaped[3 * maxChunk + m] = (tR * tailGain + preR) * drive;
            fbs[m] = (release * 0.58f + 0.42f) * feedbackScale;
            Ks[m] = K;
            Krs[m] = Kr;

            if (++pos == length)
                pos = 0;
        }

        EngineMaths::tanhRows (shaped, 4, maxChunk, count);

        // Crossed history writes (each side takes the other side's tail), then the wet and
        // equal-power mix with the block's own input.
        int p = chunkPos;
        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;
            h0[p] = clampLowFirst (shaped[m] * fbs[m] + Ks[m], -1.6f, 1.6f);
            if (writeSecond)
                h1[p] = clampLowFirst (shaped[maxChunk + m] * fbs[m] + Krs[m], -1.6f, 1.6f);

            const float L = out0[i];
            out0[i] = clampLowFirst (shaped[2 * maxChunk + m] * 1.06f * wetGain + dryGain * L, -1.15f, 1.15f);

            if (stereo)
                out1[i] = clampLowFirst (shaped[3 * maxChunk + m] * 1.06f * wetGain + out1[i] * dryGain, -1.15f, 1.15f);

            if (++p == length)
                p = 0;
        }
    }

    lowSplit = low;
    midSplit = mid;
    fastEnvelope = fastEnv;
    slowEnvelope = slowEnv;
    tailL = tL;
    tailR = tR;
    phaseA = pA;
    phaseB = pB;
    historyPos = pos;
}
