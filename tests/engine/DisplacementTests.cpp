/*
 * Checks the engine's displacement routine against a plain per-sample model, bit for bit, and
 * against hand-derived edge cases. Reference mirrors every step of the routine with coefficients
 * recomputed each sample, so any reordering of float operations in the engine shows up as a bit
 * mismatch. The tests read and compare the engine's internal state (history, delay lines,
 * positions, phases, filter and allpass states) directly, both against the model and through
 * Snapshot. scriptedSignal supplies deterministic input, while blockFrom and sameBits build blocks
 * and compare them at the bit level.
 */
#include "VesperineEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// A plain, sample-by-sample model of the ostrel routine, written step by step with every
// coefficient recomputed per sample. With `c0Shortcut` it takes the simplified path that holds
// when the third control is 0: no modulation, tap A only, no allpass mix, fixed pan positions
// and no cross-fed blend.
struct Reference
{
    // Per-line pan positions. They weight the side injection and set the equal-power pan, either
    // fixed (shortcut) or swung and clamped to [-1, 1].
    static constexpr float spread[8] = { -0.94f, 0.72f, -0.46f, 0.20f, 0.89f, -0.67f, 0.51f, -0.14f };
    static constexpr float delayMs[8] = { 37.1f, 49.7f, 63.9f, 81.7f, 104.3f, 133.1f, 169.9f, 217.3f };
    static constexpr double lineSeconds[8] = { 0.073, 0.089, 0.113, 0.137, 0.173, 0.211, 0.257, 0.307 };

    double sr;
    int channels;
    bool c0Shortcut = false;

    // One input history per channel, written at hpos before any tap reads it.
    std::vector<std::vector<float>> hist;
    int hpos = 0;
    std::vector<float> line[8];
    int lpos[8] {};
    float low[8] {}, band[8] {}, apIn[8] {}, apOut[8] {}, phase[8] {};

    Reference (double rate, int numChannels) : sr (rate), channels (numChannels)
    {
        // At 44100 Hz each history channel holds ceil(286650.0) = 286650 samples.
        hist.assign ((size_t) channels, std::vector<float> ((size_t) std::ceil (sr * 6.5), 0.0f));
        for (int j = 0; j < 8; ++j)
        {
            line[j].assign ((size_t) std::ceil (lineSeconds[j] * sr * 5.0) + 16, 0.0f);
            phase[j] = 0.71f * (float) j;
        }
    }

    // Linear interpolation `delay` samples behind writeIndex, wrapped into the buffer. Example:
    // writeIndex 3, delay 5.25, length 100 gives p = 97.75, which reads buf[97] + (buf[98] -
    // buf[97]) * 0.75. At the last index the next sample wraps to 0.
    static float tap (const std::vector<float>& buf, int writeIndex, float delay)
    {
        const float len = (float) buf.size();
        float p = (float) writeIndex - delay;
        while (p < 0.0f)
            p += len;
        while (p >= len)
            p -= len;
        const int i = (int) p;
        const float frac = p - (float) i;
        const int next = (i + 1 == (int) buf.size()) ? 0 : i + 1;
        return buf[(size_t) i] + (buf[(size_t) next] - buf[(size_t) i]) * frac;
    }

    // Clamps to [lo, hi]. Both comparisons are false for NaN, so a NaN passes through unchanged.
    static float clampLo (float x, float lo, float hi) { return x < lo ? lo : (hi < x ? hi : x); }

    // Removes one turn at most. That is enough because every per-sample phase step here is a tiny
    // fraction of a turn.
    static float wrap (float p) { return p > 6.2831855f ? p - 6.2831855f : p; }

    // Works in place. A null right pointer means a mono block: R copies L and only left is
    // written.
    void process (float* left, float* right, int n, float a, float b, float c)
    {
        for (int i = 0; i < n; ++i)
        {
            const float rateF = (float) sr;
            // msLine is rounded from double and msDisp is computed in float; the two differ in
            // their last bits, and the model must match the engine's choice for each use.
            const float msLine = (float) (sr * 0.001);
            const float msDisp = rateF * 0.001f;
            // History channel for the right-hand taps: 1 when stereo, 0 when the model has one
            // channel.
            const int hx = std::min (channels - 1, 1);

            float L = left[i];
            float R = right != nullptr ? right[i] : L;
            // Written before the reflection taps, so a delay of d reads the input from d samples
            // ago.
            hist[0][(size_t) hpos] = L;
            if (channels > 1)
                hist[1][(size_t) hpos] = R;
            float side = (L - R) * 0.5f;
            float mid = (R + L) * 0.5f;

            // First phase[0] increment (reflection rate). At c = 0 and 44100 Hz it is 0.025 * 2π /
            // 44100 ≈ 3.56e-6 radians.
            phase[0] = wrap (phase[0] + (float) (((double) c * 0.11 + 0.025) * 6.283185307179586 / sr));
            // Reflection base delay in samples: a = 0 at 44100 Hz gives 0.0055 * 44100 = 242.55.
            float base = (a * 0.041f + 0.0055f) * rateF;
            float wob = std::sin (phase[0]) * ((c * 0.0015f + 0.00022f) * rateF);

            float t1 = tap (hist[0], hpos, wob + base);
            float t2 = tap (hist[(size_t) hx], hpos, base * 1.71f - wob * 0.7f);
            float t3 = tap (hist[0], hpos, wob * 1.2f + base * 2.83f);
            float t4 = tap (hist[(size_t) hx], hpos, base * 1.17f - wob);
            float t5 = tap (hist[0], hpos, base * 2.09f + wob * 0.8f);
            float t6 = tap (hist[(size_t) hx], hpos, base * 3.31f - wob * 1.1f);
            float erL = t2 * 0.33f + t1 * 0.56f - t3 * 0.18f;
            float erR = t4 * 0.54f - t5 * 0.27f + t6 * 0.24f;
            // Advanced here, between the reflection taps and the displacement taps. Taps read
            // after this point therefore land one sample earlier than the same delay would before
            // it.
            hpos = (hpos + 1) % (int) hist[0].size();

            float o[8];
            for (int j = 0; j < 8; ++j)
            {
                double lineRate = (double) (c * 0.16f + 0.015f) * 6.283185307179586;
                phase[j] = wrap (phase[j] + (float) (((double) j * 0.052 + 1.0) * lineRate / sr));

                // Delay scale runs from 0.5 (a = 0) to 2.9 (a = 1).
                float delayScale = a * 2.4f + 0.5f;
                // Delays are clamped to [6, size - 6], so a read never comes closer than 6 samples
                // to the write position.
                float len6 = (float) ((int) line[j].size() - 6);
                float x;
                if (c0Shortcut)
                {
                    float d = clampLo (msLine * delayMs[j] * delayScale, 6.0f, len6);
                    x = tap (line[j], lpos[j], d);
                }
                else
                {
                    float baseDelay = (std::sin ((float) j * 1.37f) * 0.055f * c + 1.0f) * (msLine * delayMs[j] * delayScale);
                    // Proportional to c², so the modulation vanishes exactly at c = 0; this lets
                    // the shortcut path match bit for bit.
                    float modDepth = (a * 10.0f + 0.4f) * c * c;
                    float P = (std::sin (phase[j] * 0.43f + (float) j) * 0.23f + std::sin (phase[j])) * modDepth + baseDelay;
                    float dA = clampLo (P, 6.0f, len6);
                    // The second tap is longer by a factor of 1.16, 1.185 or 1.21, chosen by j %
                    // 3.
                    float dB = clampLo (P * ((float) (j % 3) * 0.025f + 1.16f), 6.0f, len6);
                    float tapA = tap (line[j], lpos[j], dA);
                    float tapB = tap (line[j], lpos[j], dB);
                    // Cross-fades towards tap B by 0.42 c; at c = 0 x is tapA.
                    x = (tapB - tapA) * (c * 0.42f) + tapA;
                }
                // One-pole lowpass with coefficient 0.075 at b = 0 and 0.01 at b = 1. hi is the
                // remainder, which a second one-pole then smooths into band.
                low[j] = (x - low[j]) * ((1.0f - b) * 0.065f + 0.01f) + low[j];
                float hi = x - low[j];
                band[j] = (hi - band[j]) * ((1.0f - b) * 0.085f + 0.018f) + band[j];
                o[j] = ((1.0f - c) * 0.42f + 0.45f) * hi + (b * 0.08f + 0.9f) * low[j] + band[j] * 0.12f;
            }

            // 8-point Walsh–Hadamard transform. The sign for (r, k) is the parity of the set bits
            // of r & k: r = 3, k = 1 gives one bit, so o[1] is subtracted. The factor 0.35355338 ≈
            // 1/√8 makes the transform orthonormal.
            float h[8];
            for (int r = 0; r < 8; ++r)
            {
                float s = 0.0f;
                for (int k = 0; k < 8; ++k)
                {
                    int bits = 0;
                    for (int v = r & k; v != 0; v >>= 1)
                        bits += v & 1;
                    s = (bits % 2 == 0) ? s + o[k] : s - o[k];
                }
                h[r] = 0.35355338f * s;
            }

            for (int j = 0; j < 8; ++j)
            {
                // Allpass coefficient is 0.4 c + 0.04 on odd lines and 0.288 c + 0.04 on even
                // lines.
                float k = (c * 0.4f) * (j % 2 == 1 ? 1.0f : 0.72f) + 0.04f;
                // First-order allpass: y[n] = x[n-1] - k x[n] + k y[n-1].
                float y = apIn[j] - h[j] * k + k * apOut[j];
                apIn[j] = h[j];
                apOut[j] = y;
                float m = c0Shortcut ? h[j] : (y - h[j]) * (c * 0.52f) + h[j];
                float inject = side * spread[j] * (c * 0.07f + 0.05f) + (a * 0.07f + 0.11f) * mid
                             + (a * 0.05f + 0.08f) * (j < 4 ? erL : erR);
                // Read happens before the write, and tanh keeps every stored value within [-1, 1].
                line[j][(size_t) lpos[j]] = std::tanh ((m * (b * 0.36f + 0.46f) + inject) * (b * 0.16f + 0.94f));
                lpos[j] = (lpos[j] + 1) % (int) line[j].size();
            }

            float wetL = 0.0f, wetR = 0.0f;
            for (int j = 0; j < 8; ++j)
            {
                // Equal-power pan: the squares of the two gains sum to 1. The clamp keeps both
                // square-root arguments non-negative.
                float u = c0Shortcut ? spread[j] : clampLo (std::sin (phase[j] * 0.37f) * (c * 0.13f) + spread[j], -1.0f, 1.0f);
                wetL = wetL + std::sqrt ((1.0f - u) * 0.5f) * o[j];
                wetR = wetR + std::sqrt ((1.0f + u) * 0.5f) * o[j];
            }
            wetL = 0.29f * wetL;
            wetR = 0.29f * wetR;

            // At a = c = 0 the displacement is 7 ms, and the right tap uses 1.19 times that.
            float displaceMs = a * 31.0f + 7.0f + c * 19.0f;
            // phase[0] here already carries both of this sample's increments.
            float ph0 = phase[0];
            float w = std::sin (ph0 * 1.73f) * ((c * 4.8f + 0.7f) * msDisp);
            // Crossed: the left output reads the right history and the right output reads the
            // left. Both read after hpos has moved on.
            float dL = tap (hist[(size_t) hx], hpos, displaceMs * msDisp + w);
            float dR = tap (hist[0], hpos, (displaceMs * 1.19f) * msDisp - w * 0.83f);

            float displaceGain = c * 0.58f + 0.16f;
            float reflectionOut = 0.8f - a * 0.12f;
            float aL = displaceGain * dL + (reflectionOut * erL + wetL);
            float aR = displaceGain * dR + (reflectionOut * erR + wetR);
            float outDrive = b * 0.52f + 1.08f;
            float oL, oR;
            if (c0Shortcut)
            {
                oL = std::tanh (aL * outDrive);
                oR = std::tanh (aR * outDrive);
            }
            else
            {
                // Proportional to c², so the cross-fed blend disappears at c = 0.
                float blend = ((std::sin (ph0 * 0.29f + 0.7f) * 0.5f + 0.5f) * 0.52f + 0.18f) * (c * c);
                float xL = std::tanh (wetR * 1.28f - erR * 0.31f + wetL * 0.42f);
                float xR = std::tanh (wetL * 1.28f + erL * 0.31f - wetR * 0.42f);
                oL = std::tanh (((xL - aL) * blend + aL) * outDrive);
                oR = std::tanh (((xR - aR) * blend + aR) * outDrive);
            }

            // wetAmount runs from 0.52 to 0.97. The dry gain is 1 - 0.72 wetAmount and the wet
            // gain is 1.18 wetAmount; neither depends on c.
            float wetAmount = std::sqrt (clampLo (b * 0.64f + a * 0.36f, 0.0f, 1.0f)) * 0.45f + 0.52f;
            float dryGain = 1.0f - wetAmount * 0.72f;
            float wetGain = wetAmount * 1.18f;
            // Final output is clamped to ±1.2.
            left[i] = clampLo (dryGain * L + wetGain * oL, -1.2f, 1.2f);
            if (right != nullptr)
                right[i] = clampLo (dryGain * R + wetGain * oR, -1.2f, 1.2f);
        }
    }
};

// Deterministic test signal: bursts of noise and tones with gaps of silence, loud enough to
// drive the lines into saturation and the output into its clamp now and then.
std::vector<float> scriptedSignal (int n, std::uint32_t seed, float gain)
{
    std::vector<float> s ((size_t) n);
    // xorshift32 (shifts 13, 17, 5). A seed of zero would stay zero.
    std::uint32_t x = seed;
    for (int i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits scaled by 2^-23 give [0, 2), so noise lies in [-1, 1).
        const float noise = (float) (x >> 8) * (1.0f / 8388608.0f) - 1.0f;
        // Samples 2100–2799 of every 2800 are exact zeros.
        const bool gap = (i / 700) % 4 == 3;
        // The tone is loud (0.9) for the first 1500 samples of every 3000 and quiet (0.2) for the
        // rest.
        const float tone = std::sin (0.013f * (float) i) * (i % 3000 < 1500 ? 0.9f : 0.2f);
        s[(size_t) i] = gap ? 0.0f : gain * (0.6f * noise + tone);
    }
    return s;
}

// Copy of the state the routine carries between samples.
struct Snapshot
{
    // Holds copies, so later processing cannot change the captured values.
    std::vector<std::vector<float>> history;
    std::vector<float> lines[8];
    int historyPos, delayPos[8];
    float linePhase[8], lineLow[8], lineBand[8], allpassIn[8], allpassOut[8];

    explicit Snapshot (const VesperineEngine& e) : history (e.history), historyPos (e.historyPos)
    {
        for (int j = 0; j < 8; ++j)
        {
            lines[j] = e.delayLines[j];
            delayPos[j] = e.delayPos[j];
            linePhase[j] = e.linePhase[j];
            lineLow[j] = e.lineLow[j];
            lineBand[j] = e.lineBand[j];
            allpassIn[j] = e.allpassIn[j];
            allpassOut[j] = e.allpassOut[j];
        }
    }

    // Compares exactly: vectors with == and floats with EXPECT_EQ, with no tolerance.
    void expectSameAs (const VesperineEngine& e) const
    {
        EXPECT_TRUE (history == e.history);
        EXPECT_EQ (historyPos, e.historyPos);
        for (int j = 0; j < 8; ++j)
        {
            EXPECT_TRUE (lines[j] == e.delayLines[j]) << "line " << j;
            EXPECT_EQ (delayPos[j], e.delayPos[j]);
            EXPECT_EQ (linePhase[j], e.linePhase[j]);
            EXPECT_EQ (lineLow[j], e.lineLow[j]);
            EXPECT_EQ (lineBand[j], e.lineBand[j]);
            EXPECT_EQ (allpassIn[j], e.allpassIn[j]);
            EXPECT_EQ (allpassOut[j], e.allpassOut[j]);
        }
    }
};

// A null right gives a one-channel block. start + n must lie within the vectors.
juce::AudioBuffer<float> blockFrom (const std::vector<float>& left, const std::vector<float>* right, int start, int n)
{
    juce::AudioBuffer<float> block (right != nullptr ? 2 : 1, n);
    std::copy (left.begin() + start, left.begin() + start + n, block.getWritePointer (0));
    if (right != nullptr)
        std::copy (right->begin() + start, right->begin() + start + n, block.getWritePointer (1));
    return block;
}

// Compares bytes, which is stricter than ==: it tells -0 from +0 and compares NaNs by their bit
// patterns.
bool sameBits (const float* x, const float* y, int n)
{
    return std::memcmp (x, y, sizeof (float) * (size_t) n) == 0;
}
} // namespace

// Without prepare, the routine must leave the block and all state as they were, for any controls.
TEST (Displacement, UnpreparedEngineLeavesBlockAndStateUntouched)
{
    VesperineEngine e;
    const auto left = scriptedSignal (256, 1, 1.0f), right = scriptedSignal (256, 2, 1.0f);

    for (float control : { 0.0f, 0.5f, 1.0f })
    {
        auto block = blockFrom (left, &right, 0, 256);
        e.processDisplacement (block, control, 1.0f - control, control);
        EXPECT_TRUE (sameBits (block.getReadPointer (0), left.data(), 256));
        EXPECT_TRUE (sameBits (block.getReadPointer (1), right.data(), 256));
    }

    // Phases stay at zero; only prepare gives them their starting values.
    EXPECT_TRUE (e.history.empty());
    EXPECT_EQ (e.historyPos, 0);
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_EQ (e.linePhase[j], 0.0f);
        EXPECT_EQ (e.delayPos[j], 0);
        EXPECT_TRUE (e.delayLines[j].empty());
    }
}

TEST (Displacement, EmptyBlockChangesNothing)
{
    VesperineEngine e;
    e.prepare (44100.0, 2);
    const auto left = scriptedSignal (3000, 3, 0.7f), right = scriptedSignal (3000, 4, 0.7f);
    auto warm = blockFrom (left, &right, 0, 3000);
    e.processDisplacement (warm, 0.5f, 0.5f, 0.5f);

    // Taken after a warm-up block, so the state it compares is non-trivial.
    const Snapshot before (e);
    juce::AudioBuffer<float> empty (2, 0);
    e.processDisplacement (empty, 0.5f, 0.5f, 0.5f);
    before.expectSameAs (e);
}

// Zero input must give exact zeros while only positions and phases move.
TEST (Displacement, SilenceGivesExactZerosAndOnlyMovesPhasesAndIndices)
{
    VesperineEngine e;
    e.prepare (44100.0, 2);
    const float resetPhases[8] = { e.linePhase[0], e.linePhase[1], e.linePhase[2], e.linePhase[3],
                                   e.linePhase[4], e.linePhase[5], e.linePhase[6], e.linePhase[7] };

    juce::AudioBuffer<float> block (2, 4096);
    for (int b = 0; b < 3; ++b)
    {
        block.clear();
        e.processDisplacement (block, 0.8f, 0.3f, 0.9f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (block.getSample (ch, i), 0.0f) << "channel " << ch << " sample " << i;
    }

    // 3 * 4096 = 12288 is less than every buffer length at 44100 Hz (the shortest line has 16113
    // samples), so no position has wrapped yet.
    EXPECT_EQ (e.historyPos, 3 * 4096);
    for (const auto& ch : e.history)
        EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return v == 0.0f; }));
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_EQ (e.delayPos[j], 3 * 4096);
        EXPECT_NE (e.linePhase[j], resetPhases[j]);
        EXPECT_TRUE (std::all_of (e.delayLines[j].begin(), e.delayLines[j].end(), [] (float v) { return v == 0.0f; }));
        EXPECT_EQ (e.lineLow[j], 0.0f);
        EXPECT_EQ (e.lineBand[j], 0.0f);
        EXPECT_EQ (e.allpassIn[j], 0.0f);
        EXPECT_EQ (e.allpassOut[j], 0.0f);
    }
}

TEST (Displacement, LineZeroPhaseTakesBothIncrementsEverySample)
{
    const double rate = 48000.0;

    for (float c : { 0.3f, 1.0f })
    {
        VesperineEngine e;
        e.prepare (rate, 2);

        // Increments are computed exactly as the engine does, in double and then rounded to float,
        // so exact equality can be asserted.
        const float reflectionInc = (float) (((double) c * 0.11 + 0.025) * 6.283185307179586 / rate);
        const double lineRate = (double) (c * 0.16f + 0.015f) * 6.283185307179586;
        float lineInc[8];
        float phase[8];
        for (int j = 0; j < 8; ++j)
        {
            lineInc[j] = (float) (((double) j * 0.052 + 1.0) * lineRate / rate);
            phase[j] = e.linePhase[j];
        }

        // One sample: the reflection increment, then the line increment, each added in single.
        juce::AudioBuffer<float> one (2, 1);
        one.clear();
        e.processDisplacement (one, 0.5f, 0.5f, c);
        EXPECT_EQ (e.linePhase[0], (0.0f + reflectionInc) + lineInc[0]);
        EXPECT_EQ (e.linePhase[1], phase[1] + lineInc[1]);

        // Four seconds: at c = 1 linePhase[0] and the three highest lines wrap.
        auto wrapOnce = [] (float p) { return p > 6.2831855f ? p - 6.2831855f : p; };
        // Replays the first sample with wraps so that the tracked phases stay aligned with the
        // engine.
        phase[0] = wrapOnce (wrapOnce (phase[0] + reflectionInc) + lineInc[0]);
        for (int j = 1; j < 8; ++j)
            phase[j] = wrapOnce (phase[j] + lineInc[j]);

        int wraps = 0, wrapsOfLineZero = 0;
        juce::AudioBuffer<float> block (2, 4000);
        for (int b = 0; b < 48; ++b)
        {
            block.clear();
            e.processDisplacement (block, 0.5f, 0.5f, c);
            for (int i = 0; i < 4000; ++i)
            {
                const float before = phase[0];
                phase[0] = wrapOnce (wrapOnce (phase[0] + reflectionInc) + lineInc[0]);
                for (int j = 1; j < 8; ++j)
                {
                    const float p = phase[j];
                    phase[j] = wrapOnce (phase[j] + lineInc[j]);
                    wraps += phase[j] < p;
                }
                wrapsOfLineZero += phase[0] < before;
            }
            for (int j = 0; j < 8; ++j)
                ASSERT_EQ (e.linePhase[j], phase[j]) << "c " << c << " block " << b << " line " << j;
        }
        if (c == 1.0f)
        {
            EXPECT_EQ (wrapsOfLineZero, 1);
            EXPECT_GE (wraps, 3);
        }
    }
}

TEST (Displacement, DryAndWetGainsFollowTheFirstTwoControlsOnly)
{
    // At a = b = 0, wetAmount is 0.52, giving dry = 1 - 0.3744 = 0.6256 and wet = 0.6136. At a = b
    // = 1, wetAmount is 0.97, giving 0.3016 and 1.1446.
    const struct { float a, b; double dry, wet; } cases[] = {
        { 0.0f, 0.0f, 0.6256, 0.6136 },
        { 1.0f, 1.0f, 0.3016, 1.1446 },
    };

    for (const auto& k : cases)
    {
        float dryByC[3], wetByC[3];
        const float cs[3] = { 0.0f, 0.5f, 1.0f };

        for (int ci = 0; ci < 3; ++ci)
        {
            // First sample after prepare: every tap still reads silence, so the output is dry only.
            VesperineEngine e;
            e.prepare (44100.0, 2);
            juce::AudioBuffer<float> first (2, 1);
            first.setSample (0, 0, 1.0f);
            first.setSample (1, 0, 0.5f);
            e.processDisplacement (first, k.a, k.b, cs[ci]);
            dryByC[ci] = first.getSample (0, 0);
            // Only the dry path is heard on the first sample, so the right output (input 0.5) is
            // exactly half the left.
            EXPECT_EQ (first.getSample (1, 0), dryByC[ci] * 0.5f);
            EXPECT_NEAR (dryByC[ci], k.dry, 5.0e-5) << "a=b=" << k.a << " c=" << cs[ci];

            // A huge right input saturates the left wet path to exactly 1 while the left input is
            // silent, so the left output is the wet gain itself; the right output sits on the clamp.
            for (float sign : { 1.0f, -1.0f })
            {
                VesperineEngine f;
                f.prepare (44100.0, 2);
                juce::AudioBuffer<float> block (2, 8192);
                block.clear (0, 0, 8192);
                std::fill (block.getWritePointer (1), block.getWritePointer (1) + 8192, sign * 1000.0f);
                f.processDisplacement (block, k.a, k.b, cs[ci]);

                // Left input is silent, so the output is the wet gain times a tanh saturated to
                // ±1.
                const float wet = sign * block.getSample (0, 8191);
                EXPECT_NEAR (wet, k.wet, 5.0e-5) << "a=b=" << k.a << " c=" << cs[ci];
                EXPECT_EQ (block.getSample (1, 8191), sign * 1.2f);
                if (sign > 0.0f)
                {
                    wetByC[ci] = wet;
                }
                else
                {
                    EXPECT_EQ (wet, wetByC[ci]);
                }
            }
        }

        // Dry and wet gains must not change with c.
        EXPECT_EQ (dryByC[0], dryByC[1]);
        EXPECT_EQ (dryByC[0], dryByC[2]);
        EXPECT_EQ (wetByC[0], wetByC[1]);
        EXPECT_EQ (wetByC[0], wetByC[2]);
    }
}

TEST (Displacement, FullScaleOutputIsClampedToOnePointTwo)
{
    for (float level : { 1.0f, -1.0f })
    {
        VesperineEngine e;
        e.prepare (44100.0, 2);
        juce::AudioBuffer<float> block (2, 8192);
        for (int ch = 0; ch < 2; ++ch)
            std::fill (block.getWritePointer (ch), block.getWritePointer (ch) + 8192, level);
        // With a = b = 1 and c = 0, dry 0.3016 plus a saturated wet term of up to 1.1446 exceeds
        // 1.2 often, so over a thousand samples should sit on the clamp.
        e.processDisplacement (block, 1.0f, 1.0f, 0.0f);

        int onClamp = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
            {
                const float v = block.getSample (ch, i) * level;
                ASSERT_LE (v, 1.2f);
                onClamp += v == 1.2f;
            }
        EXPECT_GT (onClamp, 1000) << "level " << level;
    }
}

TEST (Displacement, ReflectionTapReadsDSamplesBackDisplacementTapDMinusOne)
{
    // Left impulse after a stretch of silence (so that tap positions are small and fine-grained),
    // a = b = c = 0. For the next 800 samples the left output hears only reflection t1 and the
    // right output only the displacement tap of the left input; no line has been read yet.
    const double rate = 44100.0;
    const int warmUp = 1000;
    VesperineEngine e;
    e.prepare (rate, 2);
    juce::AudioBuffer<float> block (2, warmUp);
    block.clear();
    e.processDisplacement (block, 0.0f, 0.0f, 0.0f);
    block.setSize (2, 800);
    block.clear();
    block.setSample (0, 0, 1.0f);
    e.processDisplacement (block, 0.0f, 0.0f, 0.0f);

    // At a = b = 0 the wet gain is 0.6136 and the output drive 1.08. phaseStep is both phase[0]
    // increments at c = 0 combined.
    const double wetGain = 0.52 * 1.18, outDrive = 1.08;
    const double phaseStep = (0.025 + 0.015) * 6.283185307179586 / rate;
    const double reflectionInc = 0.025 * 6.283185307179586 / rate;

    // Weighted arrival time (samples after the impulse) and total weight of the impulse in
    // [from, to) of a channel, after undoing the output saturation and the tap's gain.
    auto arrival = [&] (int ch, int from, int to, double tapGain, double& weight) {
        double sum = 0.0, moment = 0.0;
        for (int i = from; i < to; ++i)
        {
            // atanh undoes the output tanh; dividing by the drive and the tap gain gives the
            // interpolated impulse weight.
            const double v = std::atanh (block.getSample (ch, i) / wetGain) / outDrive / tapGain;
            sum += v;
            moment += v * i;
        }
        weight = sum;
        // Weighted centroid. Linear interpolation splits the impulse across two samples, so the
        // centroid is the fractional delay: 242.55 puts 0.45 at 242 and 0.55 at 243, and the
        // centroid is 242.55.
        return moment / sum;
    };

    // t1 has a delay of base + wob samples.
    const double base = 0.0055f * 44100.0f;
    // The phase when the tap lands: 1243 full samples plus this sample's reflection step, which
    // comes before its line step.
    const double wob = std::sin ((warmUp + 243) * phaseStep + reflectionInc) * (0.00022f * 44100.0f);
    double w1 = 0.0;
    // The window [200, 300) holds only t1. Its gain is 0.8 (reflectionOut) times 0.56.
    const double t1At = arrival (0, 200, 300, 0.8 * 0.56, w1);
    EXPECT_NEAR (w1, 1.0, 1.0e-3);
    EXPECT_NEAR (t1At, base + wob, 0.01);

    // The right displacement tap has a delay of displaceMs2 * msDisp - 0.83 w samples and
    // arrives one sample earlier than a reflection tap of that delay would.
    const double ph0 = (warmUp + 367) * phaseStep;
    const double w = std::sin (ph0 * 1.73) * (0.7 * 44.1);
    const double displaceDelay = 7.0 * 1.19 * 44.1 - w * 0.83;
    double w2 = 0.0;
    const double dRAt = arrival (1, 330, 420, 0.16, w2);
    EXPECT_NEAR (w2, 1.0, 1.0e-3);
    // One sample early, because hpos advances before the displacement taps read.
    EXPECT_NEAR (dRAt, displaceDelay - 1.0, 0.01);
}

struct ReferenceCase
{
    const char* name;
    double rate;
    int engineChannels, blockChannels;
    // Controls glide linearly with the block index, t = bi / 6, so block 3 uses the midpoint.
    float a0, b0, c0, a1, b1, c1; // controls glide from the first set to the second over the blocks
    float gain = 1.0f;
};

void PrintTo (const ReferenceCase& k, std::ostream* os)
{
    *os << k.name;
}

class DisplacementReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P (DisplacementReference, MatchesPlainModelBitForBit)
{
    const auto& k = GetParam();
    const int total = 12000;
    // The seven sizes cover 8873 samples, and the loop stops after them.
    const int blockSizes[] = { 1, 7, 256, 1000, 3000, 513, 4096 };

    VesperineEngine e;
    e.prepare (k.rate, k.engineChannels);
    // Uses the engine's channel count after prepare, so channel mismatches between engine and
    // block reach the model as well.
    Reference ref (k.rate, e.numChannels);

    const auto left = scriptedSignal (total, 11, k.gain);
    const auto right = scriptedSignal (total, 29, 0.8f * k.gain);
    // The model processes these copies in place.
    std::vector<float> refLeft = left, refRight = right;

    const int numBlocks = (int) std::size (blockSizes);
    int start = 0;
    for (int bi = 0; bi < numBlocks && start < total; ++bi)
    {
        const int n = std::min (blockSizes[bi], total - start);
        const float t = (float) bi / (float) (numBlocks - 1);
        const float a = k.a0 + (k.a1 - k.a0) * t, b = k.b0 + (k.b1 - k.b0) * t, c = k.c0 + (k.c1 - k.c0) * t;

        auto block = blockFrom (left, k.blockChannels > 1 ? &right : nullptr, start, n);
        e.processDisplacement (block, a, b, c);
        ref.process (refLeft.data() + start, k.blockChannels > 1 ? refRight.data() + start : nullptr, n, a, b, c);

        ASSERT_TRUE (sameBits (block.getReadPointer (0), refLeft.data() + start, n)) << "left, block " << bi;
        if (k.blockChannels > 1)
        {
            ASSERT_TRUE (sameBits (block.getReadPointer (1), refRight.data() + start, n)) << "right, block " << bi;
        }
        start += n;
    }

    // Output alone could hide state drift, so the final positions, phases and filter states are
    // compared too.
    EXPECT_EQ (e.historyPos, ref.hpos);
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_EQ (e.delayPos[j], ref.lpos[j]);
        EXPECT_EQ (e.linePhase[j], ref.phase[j]);
        EXPECT_EQ (e.lineLow[j], ref.low[j]);
        EXPECT_EQ (e.allpassOut[j], ref.apOut[j]);
    }

    // The loud case drives the output into its clamp.
    if (k.gain > 1.0f)
    {
        EXPECT_NE (std::find (refLeft.begin(), refLeft.end(), 1.2f), refLeft.end());
        EXPECT_NE (std::find (refLeft.begin(), refLeft.end(), -1.2f), refLeft.end());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Displacement, DisplacementReference,
    ::testing::Values (
        ReferenceCase { "middle", 8000.0, 2, 2, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },
        ReferenceCase { "low", 8000.0, 2, 2, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        ReferenceCase { "high", 8000.0, 2, 2, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        ReferenceCase { "loud", 8000.0, 2, 2, 0.9f, 0.8f, 0.6f, 0.9f, 0.8f, 0.6f, 2.0f },
        ReferenceCase { "gliding", 11025.0, 2, 2, 0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 1.0f },
        ReferenceCase { "mono", 8000.0, 1, 1, 0.7f, 0.2f, 0.9f, 0.7f, 0.2f, 0.9f },
        ReferenceCase { "monoEngineStereoBlock", 8000.0, 1, 2, 0.4f, 0.6f, 0.8f, 0.4f, 0.6f, 0.8f },
        ReferenceCase { "stereoEngineMonoBlock", 8000.0, 2, 1, 0.6f, 0.4f, 0.3f, 0.6f, 0.4f, 0.3f }),
    [] (const ::testing::TestParamInfo<ReferenceCase>& param) { return std::string (param.param.name); });

// Compares the engine at c = 0 with the model's simplified path, with b set to 1 - a.
TEST (Displacement, ThirdControlAtZeroDropsModulationAllpassMixPanAndBlend)
{
    for (const float ab : { 0.0f, 0.6f, 1.0f })
    {
        const int total = 10000;
        VesperineEngine e;
        e.prepare (8000.0, 2);
        Reference ref (8000.0, 2);
        ref.c0Shortcut = true;

        const auto left = scriptedSignal (total, 5, 1.0f), right = scriptedSignal (total, 6, 0.9f);
        std::vector<float> refLeft = left, refRight = right;

        for (int start = 0; start < total; start += 2500)
        {
            auto block = blockFrom (left, &right, start, 2500);
            e.processDisplacement (block, ab, 1.0f - ab, 0.0f);
            ref.process (refLeft.data() + start, refRight.data() + start, 2500, ab, 1.0f - ab, 0.0f);
            ASSERT_TRUE (sameBits (block.getReadPointer (0), refLeft.data() + start, 2500)) << ab << " at " << start;
            ASSERT_TRUE (sameBits (block.getReadPointer (1), refRight.data() + start, 2500)) << ab << " at " << start;
        }
    }
}

// With the right input equal to the left, side is zero and both history channels hold the same
// data, so stereo left must equal mono bit for bit.
TEST (Displacement, MonoMatchesStereoLeftWithIdenticalInputs)
{
    VesperineEngine mono, stereo;
    mono.prepare (44100.0, 1);
    stereo.prepare (44100.0, 2);

    const int n = 4096;
    const auto signal = scriptedSignal (8 * n, 17, 1.0f);

    for (int b = 0; b < 8; ++b)
    {
        auto m = blockFrom (signal, nullptr, b * n, n);
        auto s = blockFrom (signal, &signal, b * n, n);
        mono.processDisplacement (m, 0.4f, 0.7f, 0.6f);
        stereo.processDisplacement (s, 0.4f, 0.7f, 0.6f);
        ASSERT_TRUE (sameBits (m.getReadPointer (0), s.getReadPointer (0), n)) << "block " << b;
        ASSERT_EQ (m.getNumChannels(), 1);
    }
    // The mono engine keeps a single history channel.
    EXPECT_EQ (mono.history.size(), 1u);
}
