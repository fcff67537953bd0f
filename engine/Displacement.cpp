#include "VesperineEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// ostrel: early reflections from the dry history, an eight-line feedback delay network with
// Hadamard mixing and per-line allpass diffusion, panned lines, and displacement taps by which
// each side hears the other side's input late. Everything is single precision unless marked.

namespace
{
constexpr float lineSpread[8] = { -0.94f, 0.72f, -0.46f, 0.20f, 0.89f, -0.67f, 0.51f, -0.14f };
constexpr float lineDelayMs[8] = { 37.1f, 49.7f, 63.9f, 81.7f, 104.3f, 133.1f, 169.9f, 217.3f };
constexpr float hadamardScale = 0.35355338f;

// Sign pattern of the Sylvester-ordered 8 x 8 Hadamard matrix: entry (r, k) is negative when
// r AND k has an odd number of set bits.
constexpr bool hadamardNegative[8][8] = {
    { 0, 0, 0, 0, 0, 0, 0, 0 },
    { 0, 1, 0, 1, 0, 1, 0, 1 },
    { 0, 0, 1, 1, 0, 0, 1, 1 },
    { 0, 1, 1, 0, 0, 1, 1, 0 },
    { 0, 0, 0, 0, 1, 1, 1, 1 },
    { 0, 1, 0, 1, 1, 0, 1, 0 },
    { 0, 0, 1, 1, 1, 1, 0, 0 },
    { 0, 1, 1, 0, 1, 0, 0, 1 },
};
typedef float Lanes __attribute__ ((vector_size (16)));
typedef std::int32_t LaneBits __attribute__ ((vector_size (16)));

// The sign bits of the matrix, column by column, for rows 0 to 3 and 4 to 7.
struct HadamardSigns
{
    LaneBits columns[2][8];
};

const HadamardSigns hadamardSignTable = []
{
    HadamardSigns t {};
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < 8; ++k)
            for (int r = 0; r < 4; ++r)
                t.columns[half][k][r] = hadamardNegative[4 * half + r][k] ? INT32_MIN : 0;
    return t;
}();
} // namespace

void VesperineEngine::processDisplacement (juce::AudioBuffer<float>& buffer, float a, float b, float c)
{
    const int n = buffer.getNumSamples();

    // Never prepared, nothing to do, or (outside the bus rule) no channel at all.
    if (history.empty() || n < 1 || buffer.getNumChannels() < 1)
        return;

    // Per-block coefficients.
    const float delayScale = a * 2.4f + 0.5f;
    const float feedback = b * 0.36f + 0.46f;
    const float wetAmount = std::sqrt (clampLowFirst (b * 0.64f + a * 0.36f, 0.0f, 1.0f)) * 0.45f + 0.52f;
    const float dryGain = 1.0f - wetAmount * 0.72f;
    const float wetGain = wetAmount * 1.18f;
    const float lowCoef = (1.0f - b) * 0.065f + 0.01f;
    const float bandCoef = (1.0f - b) * 0.085f + 0.018f;
    const float modDepth = (a * 10.0f + 0.4f) * c * c;
    const double lineRate = (double) (c * 0.16f + 0.015f) * twoPiDouble;
    const double reflectionRate = ((double) c * 0.11 + 0.025) * twoPiDouble;
    const float tapBlend = c * 0.42f;
    const float reflectionBase = a * 0.041f + 0.0055f;
    const float reflectionWobble = c * 0.0015f + 0.00022f;
    const float highGain = (1.0f - c) * 0.42f + 0.45f;
    const float lowGain = b * 0.08f + 0.9f;
    const float sideGain = c * 0.07f + 0.05f;
    const float midGain = a * 0.07f + 0.11f;
    const float reflectionGain = a * 0.05f + 0.08f;
    const float allpassDepth = c * 0.4f;
    const float allpassMix = c * 0.52f;
    const float lineDrive = b * 0.16f + 0.94f;
    const float panDepth = c * 0.13f;
    const float reflectionOut = 0.8f - a * 0.12f;
    const float displaceMs = a * 31.0f + 7.0f + c * 19.0f;
    const float displaceMs2 = displaceMs * 1.19f;
    const float displaceWobbleMs = c * 4.8f + 0.7f;
    const float displaceGain = c * 0.58f + 0.16f;
    const float blendDepth = c * c;
    const float outDrive = b * 0.52f + 1.08f;

    // Sample-rate factors, each with its own rounding.
    const float rateF = (float) sampleRate;
    const float msLine = (float) (sampleRate * 0.001);
    const float msDisp = rateF * 0.001f;

    // Reflection delays: the fixed parts and the wobble scale.
    const float base = reflectionBase * rateF;
    const float wobScale = reflectionWobble * rateF;
    const float base2 = base * 1.71f;
    const float base3 = base * 2.83f;
    const float base4 = base * 1.17f;
    const float base5 = base * 2.09f;
    const float base6 = base * 3.31f;

    const float reflectionInc = (float) (reflectionRate / sampleRate);

    // Per-line constants.
    float lineInc[8], baseDelay[8], tapFactor[8], maxDelay[8], allpassK[8];
    float* lines[8];
    int lineLength[8];

    for (int j = 0; j < 8; ++j)
    {
        const float jf = (float) j;
        lineInc[j] = (float) (((double) j * 0.052 + 1.0) * lineRate / sampleRate);
        baseDelay[j] = (std::sin (jf * 1.37f) * 0.055f * c + 1.0f) * (msLine * lineDelayMs[j] * delayScale);
        tapFactor[j] = (float) (j % 3) * 0.025f + 1.16f;
        lines[j] = delayLines[j].data();
        lineLength[j] = (int) delayLines[j].size();
        maxDelay[j] = (float) (lineLength[j] - 6);
        allpassK[j] = allpassDepth * ((j & 1) != 0 ? 1.0f : 0.72f) + 0.04f;
    }

    const float displaceDelayL = displaceMs * msDisp;
    const float displaceDelayR = displaceMs2 * msDisp;
    const float displaceWobble = displaceWobbleMs * msDisp;

    // Hot state in locals.
    const int hx = std::min (numChannels - 1, 1);
    float* const h0 = history[0].data();
    float* const h1 = numChannels > 1 ? history[1].data() : nullptr;
    const float* const hX = history[(size_t) hx].data();
    const int historyLength = (int) history[0].size();
    int pos = historyPos;

    // Line state in locals for the duration of the block (stored back at the end).
    float phaseS[8], lowS[8], bandS[8], apInS[8], apOutS[8];
    int wpS[8];
    std::copy (linePhase, linePhase + 8, phaseS);
    std::copy (lineLow, lineLow + 8, lowS);
    std::copy (lineBand, lineBand + 8, bandS);
    std::copy (allpassIn, allpassIn + 8, apInS);
    std::copy (allpassOut, allpassOut + 8, apOutS);
    std::copy (delayPos, delayPos + 8, wpS);

    const bool stereoBlock = buffer.getNumChannels() > 1;
    float* const out0 = buffer.getWritePointer (0);
    float* const out1 = stereoBlock ? buffer.getWritePointer (1) : nullptr;

    // Per chunk: everything that follows from the phases alone (the phases follow from the
    // controls): the reflection wobble, the modulated line tap delays, the pan weights, and the
    // displacement wobble and blend; then, per sample, the two stages of output saturation.
    float wobs[maxChunk], displaceWobs[maxChunk], blends[maxChunk];
    float dA[8][maxChunk], dB[8][maxChunk], panL[8][maxChunk], panR[8][maxChunk];
    float cross[2 * maxChunk], driven[2 * maxChunk], mixL[maxChunk], mixR[maxChunk];

    for (int start = 0; start < n; start += maxChunk)
    {
        const int count = std::min (maxChunk, n - start);

        for (int m = 0; m < count; ++m)
        {
            // 2. Early-reflection phase.
            phaseS[0] = advancePhase (phaseS[0], reflectionInc);
            wobs[m] = std::sin (phaseS[0]) * wobScale;

            // 4. Line phases, the modulated tap delays and the pan weights.
            for (int j = 0; j < 8; ++j)
            {
                const float phase = advancePhase (phaseS[j], lineInc[j]);
                phaseS[j] = phase;

                const float P = (std::sin (phase * 0.43f + (float) j) * 0.23f + std::sin (phase)) * modDepth + baseDelay[j];
                dA[j][m] = clampLowFirst (P, 6.0f, maxDelay[j]);
                dB[j][m] = clampLowFirst (P * tapFactor[j], 6.0f, maxDelay[j]);

                const float u = clampLowFirst (std::sin (phase * 0.37f) * panDepth + lineSpread[j], -1.0f, 1.0f);
                panL[j][m] = std::sqrt ((1.0f - u) * 0.5f);
                panR[j][m] = std::sqrt ((1.0f + u) * 0.5f);
            }

            // 8. The displacement wobble and the blend.
            const float ph0 = phaseS[0];
            displaceWobs[m] = std::sin (ph0 * 1.73f) * displaceWobble;
            blends[m] = ((std::sin (ph0 * 0.29f + 0.7f) * 0.5f + 0.5f) * 0.52f + 0.18f) * blendDepth;
        }

        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;

            // 1. Input into the history.
            const float L = out0[i];
            const float R = stereoBlock ? out1[i] : L;
            h0[pos] = L;
            if (h1 != nullptr)
                h1[pos] = R;
            const float side = (L - R) * 0.5f;
            const float mid = (R + L) * 0.5f;

            // 3. Early reflections, behind the index just written.
            const float wob = wobs[m];
            const float fpos = (float) pos;
            const float t1 = readHistory (h0, historyLength, fpos - (wob + base));
            const float t2 = readHistory (hX, historyLength, fpos - (base2 - wob * 0.7f));
            const float t3 = readHistory (h0, historyLength, fpos - (wob * 1.2f + base3));
            const float t4 = readHistory (hX, historyLength, fpos - (base4 - wob));
            const float t5 = readHistory (h0, historyLength, fpos - (base5 + wob * 0.8f));
            const float t6 = readHistory (hX, historyLength, fpos - (base6 - wob * 1.1f));
            const float erL = t2 * 0.33f + t1 * 0.56f - t3 * 0.18f;
            const float erR = t4 * 0.54f - t5 * 0.27f + t6 * 0.24f;

            if (++pos == historyLength)
                pos = 0;

            // Line taps, cross-faded.
            float taps[8];
            for (int j = 0; j < 8; ++j)
            {
                const float wp = (float) wpS[j];
                const float tapA = readHistory (lines[j], lineLength[j], wp - dA[j][m]);
                const float tapB = readHistory (lines[j], lineLength[j], wp - dB[j][m]);
                taps[j] = (tapB - tapA) * tapBlend + tapA;
            }

            // The tone split of the eight lines, four lines at a time.
            float o[8];
            for (int half = 0; half < 8; half += 4)
            {
                Lanes x, lowState, bandState;
                __builtin_memcpy (&x, taps + half, sizeof x);
                __builtin_memcpy (&lowState, lowS + half, sizeof x);
                __builtin_memcpy (&bandState, bandS + half, sizeof x);

                const Lanes low = (x - lowState) * lowCoef + lowState;
                const Lanes hi = x - low;
                const Lanes band = (hi - bandState) * bandCoef + bandState;
                const Lanes mixed = highGain * hi + lowGain * low + band * 0.12f;

                __builtin_memcpy (lowS + half, &low, sizeof x);
                __builtin_memcpy (bandS + half, &band, sizeof x);
                __builtin_memcpy (o + half, &mixed, sizeof x);
            }

            // 5. Hadamard mixing (Sylvester order), each row summed in order, then scaled; the
            //    rows four at a time, a subtraction as the addition of the negated tap (the
            //    same operation, the taps being finite).
            float hm[8];
            for (int half = 0; half < 2; ++half)
            {
                Lanes sum = Lanes {} + o[0];
                for (int k = 1; k < 8; ++k)
                    sum = sum + (Lanes) ((LaneBits) (Lanes {} + o[k]) ^ hadamardSignTable.columns[half][k]);
                sum = hadamardScale * sum;
                __builtin_memcpy (hm + 4 * half, &sum, sizeof sum);
            }

            // 6. Diffusion and saturated write-back, the eight lines' tanh together.
            const float midIn = midGain * mid;
            const float erInL = reflectionGain * erL;
            const float erInR = reflectionGain * erR;

            float drive[8];
            for (int j = 0; j < 8; ++j)
            {
                const float k = allpassK[j];
                const float hj = hm[j];
                const float y = apInS[j] - hj * k + k * apOutS[j];
                apInS[j] = hj;
                apOutS[j] = y;

                const float mx = (y - hj) * allpassMix + hj;
                const float inject = side * lineSpread[j] * sideGain + midIn + (j < 4 ? erInL : erInR);
                drive[j] = (mx * feedback + inject) * lineDrive;
            }

            EngineMaths::tanhArray (drive, drive, 8);

            for (int j = 0; j < 8; ++j)
            {
                lines[j][wpS[j]] = drive[j];
                if (++wpS[j] == lineLength[j])
                    wpS[j] = 0;
            }

            // 7. Equal-power panning of the line taps.
            float wetL = 0.0f, wetR = 0.0f;
            for (int j = 0; j < 8; ++j)
            {
                wetL += panL[j][m] * o[j];
                wetR += panR[j][m] * o[j];
            }
            wetL = 0.29f * wetL;
            wetR = 0.29f * wetR;

            // 8. Displacement taps, behind the advanced index, and the cross-fed blend's
            //    arguments (saturated after the chunk).
            const float w = displaceWobs[m];
            const float fposNext = (float) pos;
            const float dL = readHistory (hX, historyLength, fposNext - (displaceDelayL + w));
            const float dR = readHistory (h0, historyLength, fposNext - (displaceDelayR - w * 0.83f));

            mixL[m] = displaceGain * dL + (reflectionOut * erL + wetL);
            mixR[m] = displaceGain * dR + (reflectionOut * erR + wetR);
            cross[m] = wetR * 1.28f - erR * 0.31f + wetL * 0.42f;
            cross[maxChunk + m] = wetL * 1.28f + erL * 0.31f - wetR * 0.42f;
        }

        // The chunk's output saturations: the crossed blend, then the output drive.
        EngineMaths::tanhArray (cross, cross, count);
        EngineMaths::tanhArray (cross + maxChunk, cross + maxChunk, count);

        for (int m = 0; m < count; ++m)
        {
            const float blend = blends[m];
            const float aL = mixL[m], aR = mixR[m];
            driven[m] = ((cross[m] - aL) * blend + aL) * outDrive;
            driven[maxChunk + m] = ((cross[maxChunk + m] - aR) * blend + aR) * outDrive;
        }

        EngineMaths::tanhArray (driven, driven, count);
        if (stereoBlock)
            EngineMaths::tanhArray (driven + maxChunk, driven + maxChunk, count);

        // 9. Output.
        for (int m = 0; m < count; ++m)
        {
            const int i = start + m;
            out0[i] = clampLowFirst (dryGain * out0[i] + wetGain * driven[m], -1.2f, 1.2f);
            if (stereoBlock)
                out1[i] = clampLowFirst (dryGain * out1[i] + wetGain * driven[maxChunk + m], -1.2f, 1.2f);
        }
    }

    historyPos = pos;
    std::copy (phaseS, phaseS + 8, linePhase);
    std::copy (lowS, lowS + 8, lineLow);
    std::copy (bandS, bandS + 8, lineBand);
    std::copy (apInS, apInS + 8, allpassIn);
    std::copy (apOutS, apOutS + 8, allpassOut);
    std::copy (wpS, wpS + 8, delayPos);
}
