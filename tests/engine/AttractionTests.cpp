/*
 * Checks VesperineEngine::processAttraction, which reads and updates the engine's own state: a
 * per-channel history ring, its write index, five orbit phases and two filter states. The
 * comparison model is Reference, a plain per-sample model built from a copy of that state. Most
 * tests run engine and model side by side on input from fillScripted and demand bit-identical
 * blocks, then compare the full state with expectStateMatches. Other tests place single values in
 * the history or the phases to pin down exact tap positions, gains, limits, phase rates and
 * channel handling.
 */
#include "VesperineEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Per-voice output weights and base delays in milliseconds for the four voices; the delays are
// scaled by a in the model.
constexpr float kVoiceGain[4] = { 0.42f, 0.31f, 0.19f, 0.13f };
constexpr float kVoiceDelayMs[4] = { 11.7f, 28.9f, 67.1f, 143.0f };
constexpr double kTwoPi = 6.283185307179586;

std::unique_ptr<VesperineEngine> preparedEngine (double rate, int channels)
{
    auto e = std::make_unique<VesperineEngine>();
    e->prepare (rate, channels);
    return e;
}

float clampLowFirst (float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    return hi < x ? hi : x;
}

// Maps c onto 0.04 to 0.94 of a quarter turn. c = 0 gives about 0.0628 rad, so dry ≈ cos(0.054) ≈
// 0.9985 and wet ≈ 0.0628. c = 1 gives about 1.4765 rad, so dry ≈ 0.2964 and wet ≈ 0.9956. These
// are the figures checked later.
float mixAngleFor (float c) { return clampLowFirst (c * 0.9f + 0.04f, 0.0f, 0.94f) * 1.5707964f; }
float dryGainFor (float c) { return std::cos (mixAngleFor (c) * 0.86f); }
float wetGainFor (float c) { return std::sin (mixAngleFor (c)); }
// Per-sample step for a phase with multiplier mk. The orbit runs at 0.62 · b² + 0.018 Hz: 0.018 Hz
// at b = 0 and 0.638 Hz at b = 1, which is about 8.35e-5 rad per sample at 48 kHz with mk = 1.
float orbitIncrement (float b, double mk, double rate) { return (float) ((double) (b * 0.62f * b + 0.018f) * kTwoPi * mk / rate); }

// Plain sample-by-sample model of the routine, on its own copy of the engine state.
struct Reference
{
    double sampleRate;
    // One ring per history channel, copied so the model runs apart from the engine; pos is the
    // write index shared by all channels.
    std::vector<std::vector<float>> history;
    int pos;
    // Four voice phases, plus a fifth that drives the modulation of the mid signal.
    float phase[5];
    // One-pole low-pass states that feed the crossed feedback.
    float lowL, lowR;

    explicit Reference (const VesperineEngine& e)
        : sampleRate (e.sampleRate), history (e.history), pos (e.historyPos), lowL (e.orbitLowL), lowR (e.orbitLowR)
    {
        std::copy (e.orbitPhase, e.orbitPhase + 5, phase);
    }

    // Reads the ring delay samples behind writeIndex with linear interpolation. The wrap loops
    // also handle negative delays, which read ahead into the oldest data. From index 0, a delay of
    // 1053 lands on len - 1053 with fraction 0, so only that slot contributes; a delay of -359.28
    // lands between slots 359 and 360.
    static float tap (const std::vector<float>& h, int writeIndex, float delay)
    {
        const int len = (int) h.size();
        float p = (float) writeIndex - delay;
        while (p < 0.0f)
            p += (float) len;
        while (p >= (float) len)
            p -= (float) len;
        const int i = (int) p;
        return h[(size_t) i] + (h[(size_t) ((i + 1) % len)] - h[(size_t) i]) * (p - (float) i);
    }

    // Processes the block in place, sample by sample, advancing only this model's copy of the
    // state.
    void process (juce::AudioBuffer<float>& buffer, float a, float b, float c)
    {
        // Only the first two block channels are processed. hx selects the history read by the
        // right-hand taps: 1 for a stereo block, 0 for a mono block. A mono block therefore never
        // reads history[1].
        const int C = std::min (buffer.getNumChannels(), 2);
        const int hx = std::min (C - 1, 1);
        const int len = (int) history[0].size();
        const float s = (float) sampleRate;
        const double mk[5] = { 1.0, 1.087, 1.174, 1.261, 1.348 };

        const float voiceDelayScale = a * 1.95f + 0.45f;
        const float tailDrive = a * 0.48f * a + 0.08f;
        const float orbitRate = b * 0.62f * b + 0.018f;
        const float orbitDepthMs = b * 12.5f + 0.25f;
        const float dryGain = dryGainFor (c);
        const float wetGain = wetGainFor (c);
        // One-pole coefficient for a cutoff that falls from 7800 Hz at a = 0 to 2600 Hz at a = 1.
        const float tailCoef = (float) (1.0 - std::exp (((1.0 - (double) a) * 5200.0 + 2600.0) * (-6.283185307179586) / sampleRate));
        const float outDrive = a * 0.35f + 1.0f;
        const float stereoWidth = b * 0.55f + 1.0f;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Phases advance before use, so even the first sample sees one increment. Each step is
            // far below a turn, so a single subtraction of 2π wraps it.
            for (int k = 0; k < 5; ++k)
            {
                phase[k] += (float) ((double) orbitRate * 6.283185307179586 * mk[k] / sampleRate);
                if (phase[k] > 6.2831855f)
                    phase[k] -= 6.2831855f;
            }

            const float L = buffer.getSample (0, i);
            // A mono block feeds its one channel to both sides.
            const float R = C == 2 ? buffer.getSample (1, i) : L;

            float accL = 0.0f, accR = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                const float ph = phase[k];
                const float kf = (float) k;
                // Delay in samples is (scale · base + sin(phase) · depth) ms · rate / 1000. At a =
                // 1, 37500 Hz and phase 0, voice 0 gives 2.4 · 11.7 · 37.5 = 1053.
                const float d1 = (voiceDelayScale * kVoiceDelayMs[k] + std::sin (ph) * orbitDepthMs) * s * 0.001f;
                // A 7% longer base delay, whose phase sits a quarter turn ahead plus 0.37 rad per
                // voice.
                const float d2 = (voiceDelayScale * kVoiceDelayMs[k] * 1.07f + std::sin (kf * 0.37f + (ph + 1.5707964f)) * orbitDepthMs) * s * 0.001f;
                const float t1 = tap (history[0], pos, d1);
                const float t2 = tap (history[(size_t) hx], pos, d2);
                // t3 and t4 cross over: the left sum takes a tap from the right history and the
                // right sum one from the left, at stretched and offset delays.
                const float t3 = tap (history[(size_t) hx], pos, d1 * 1.33f + 3.0f);
                const float t4 = tap (history[0], pos, d2 * 1.27f + 5.0f);
                // g swings between 0 and 1 with the phase and shifts weight between each side's
                // direct and crossed taps. At g = 0.5 the left direct tap is weighted 0.79.
                const float g = std::sin (kf * 0.91f + ph) * 0.5f + 0.5f;
                accL = accL + ((1.0f - g * 0.42f) * t1 + g * 0.34f * t3) * kVoiceGain[k];
                accR = accR + ((g * 0.42f + 0.58f) * t2 + (1.0f - g) * 0.34f * t4) * kVoiceGain[k];
            }

            // Mid/side widening, plus a modulation of the mid by the fifth phase. At b = 0 both
            // drop out, leaving yL = accL and yR = accR.
            const float mid = (accR + accL) * 0.5f;
            const float side = (accL - accR) * 0.5f;
            const float am = std::sin (phase[4]) * 0.62f * b;
            const float yL = stereoWidth * side + mid + am * mid * 0.28f;
            const float yR = mid - stereoWidth * side - am * mid * 0.28f;

            // One-pole low-pass; starting from zero state, one sample gives y · tailCoef.
            lowL = (yL - lowL) * tailCoef + lowL;
            lowR = (yR - lowR) * tailCoef + lowR;

            // Crossed feedback: the left history takes the filtered right signal, and the right
            // history takes the filtered left, each plus the dry input and limited to ±1.8. A mono
            // block writes only history[0].
            history[0][(size_t) pos] = clampLowFirst (std::tanh (tailDrive * lowR) + L, -1.8f, 1.8f);
            if (C == 2)
                history[1][(size_t) pos] = clampLowFirst (std::tanh (tailDrive * lowL) + R, -1.8f, 1.8f);

            // The wet signal goes through tanh at the output drive, the dry input is added, and
            // the sum is limited to ±1.15.
            buffer.setSample (0, i, clampLowFirst (std::tanh (outDrive * yL) * wetGain + L * dryGain, -1.15f, 1.15f));
            if (C == 2)
                buffer.setSample (1, i, clampLowFirst (std::tanh (outDrive * yR) * wetGain + R * dryGain, -1.15f, 1.15f));

            pos = (pos + 1) % len;
        }
    }
};

// Deterministic test programme: noise, a slow sine, and loud bursts that reach both clamps.
void fillScripted (juce::AudioBuffer<float>& buffer, std::uint32_t& seed, int start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Linear congruential step; the top 24 bits, divided by 2^23 and shifted down by 1,
            // give noise in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
            // t runs on across blocks through start, so the sine and the bursts continue from
            // block to block.
            const int t = start + i;
            // Every fifth 97-sample window is scaled by 3, which is loud enough to reach both the
            // history and output limits.
            const float burst = (t / 97) % 5 == 0 ? 3.0f : 0.4f;
            buffer.setSample (ch, i, burst * (0.5f * noise + 0.5f * std::sin (0.013f * (float) t + (float) ch)));
        }
}

// Exact comparison of every state field, including all history samples.
void expectStateMatches (const VesperineEngine& e, const Reference& r)
{
    EXPECT_EQ (e.historyPos, r.pos);
    EXPECT_EQ (e.orbitLowL, r.lowL);
    EXPECT_EQ (e.orbitLowR, r.lowR);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (e.orbitPhase[k], r.phase[k]) << "phase " << k;
    ASSERT_EQ (e.history.size(), r.history.size());
    for (size_t ch = 0; ch < e.history.size(); ++ch)
        EXPECT_TRUE (e.history[ch] == r.history[ch]) << "history channel " << ch;
}
} // namespace

TEST (Attraction, UnpreparedEngineLeavesBlockAndStateAlone)
{
    VesperineEngine e;
    juce::AudioBuffer<float> block (2, 64);
    std::uint32_t seed = 1;
    fillScripted (block, seed, 0);
    juce::AudioBuffer<float> original (block);

    // The engine was never prepared, so the call must leave the block, the write index and the
    // phases untouched.
    e.processAttraction (block, 0.7f, 1.0f, 0.3f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (block.getSample (ch, i), original.getSample (ch, i));
    EXPECT_EQ (e.historyPos, 0);
    for (float p : e.orbitPhase)
        EXPECT_EQ (p, 0.0f);
}

TEST (Attraction, EmptyBlockChangesNothing)
{
    auto e = preparedEngine (48000.0, 2);
    juce::AudioBuffer<float> warm (2, 300);
    std::uint32_t seed = 2;
    fillScripted (warm, seed, 0);
    // Warms the state first, so the unchanged snapshot is not trivially all zeros.
    e->processAttraction (warm, 0.4f, 0.6f, 0.5f);

    const Reference before (*e);
    juce::AudioBuffer<float> empty (2, 0);
    e->processAttraction (empty, 0.4f, 0.6f, 0.5f);
    expectStateMatches (*e, before);
}

TEST (Attraction, SilenceGivesExactZerosAndOnlyMovesPhasesAndIndex)
{
    auto e = preparedEngine (48000.0, 2);
    juce::AudioBuffer<float> block (2, 700);

    for (int pass = 0; pass < 2; ++pass)
    {
        block.clear();
        // With silent input and a zero history, every tap reads 0. So y, the filter states and
        // each history write stay exactly 0, while only the phases and the index move.
        e->processAttraction (block, 0.9f, 1.0f, 1.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 700; ++i)
                ASSERT_EQ (block.getSample (ch, i), 0.0f);
    }

    // 1400 is reached with no wrap, so the ring at 48 kHz is longer than 1400 samples.
    EXPECT_EQ (e->historyPos, 1400);
    EXPECT_EQ (e->orbitLowL, 0.0f);
    EXPECT_EQ (e->orbitLowR, 0.0f);
    for (const auto& channel : e->history)
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return v == 0.0f; }));
    for (int k = 0; k < 5; ++k)
        EXPECT_GT (e->orbitPhase[k], 0.83f * (float) k);
}

// Scripted programmes through several blocks of uneven size and changing controls, compared
// sample for sample and bit for bit with the plain model, state included.
TEST (Attraction, MatchesPlainModelBitForBit)
{
    struct Case
    {
        const char* name;
        double rate;
        int preparedChannels;
        int blockChannels;
    };
    // At 200 Hz the programme's samples wrap the ring. The three-channel block checks that channel
    // 2 comes back untouched, since the model leaves it alone.
    const Case cases[] = {
        { "stereo 48 kHz", 48000.0, 2, 2 },
        { "stereo 44.1 kHz, three-channel block", 44100.0, 2, 3 },
        { "stereo at 200 Hz, history wraps", 200.0, 2, 2 },
        { "mono engine", 48000.0, 1, 1 },
        { "mono block on a stereo engine", 44100.0, 2, 1 },
        { "mono at 200 Hz, history wraps", 200.0, 1, 1 },
    };
    struct Controls
    {
        float a, b, c;
        int samples;
    };
    // Seven steps per round, 4287 samples in all, including a one-sample block and steps at the
    // control extremes.
    const Controls programme[] = {
        { 0.5f, 0.5f, 0.5f, 512 }, { 0.0f, 1.0f, 0.0f, 777 }, { 1.0f, 1.0f, 1.0f, 1 },
        { 1.0f, 0.0f, 0.8f, 1300 }, { 0.23f, 0.77f, 0.61f, 33 }, { 0.0f, 0.0f, 1.0f, 1024 },
        { 0.8f, 0.45f, 0.1f, 640 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto e = preparedEngine (tc.rate, tc.preparedChannels);
        Reference ref (*e);
        std::uint32_t seed = 12345;
        int start = 0;

        // Two rounds, so state and control changes carry across fourteen blocks.
        for (int round = 0; round < 2; ++round)
            for (const auto& step : programme)
            {
                juce::AudioBuffer<float> block (tc.blockChannels, step.samples);
                fillScripted (block, seed, start);
                juce::AudioBuffer<float> expected (block);

                e->processAttraction (block, step.a, step.b, step.c);
                ref.process (expected, step.a, step.b, step.c);

                for (int ch = 0; ch < tc.blockChannels; ++ch)
                    for (int i = 0; i < step.samples; ++i)
                        ASSERT_EQ (block.getSample (ch, i), expected.getSample (ch, i))
                            << "channel " << ch << " sample " << start + i;
                start += step.samples;
            }

        expectStateMatches (*e, ref);
    }
}

// One sample from a reset engine: the taps read silence, so the history takes the bare input
// and the output is the input times the dry gain, each clamped.
TEST (Attraction, HistoryAndOutputClamps)
{
    struct Case
    {
        float in, history, output;
    };
    const float dry = dryGainFor (0.0f);
    // 5 hits both limits. 1.7 fits the history, but its output of 1.7 · 0.9985 ≈ 1.697 is cut to
    // 1.15. 1.1 passes both limits.
    const Case cases[] = {
        { 5.0f, 1.8f, 1.15f },
        { -5.0f, -1.8f, -1.15f },
        { 1.7f, 1.7f, 1.15f },
        { -1.7f, -1.7f, -1.15f },
        { 1.1f, 1.1f, 1.1f * dry },
        { -1.1f, -1.1f, -1.1f * dry },
    };
    // Shows that the unclamped case still carries a value above 1, so an output limit at 1 would
    // fail it.
    ASSERT_GT (1.1f * dry, 1.0f);

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.in);
        auto e = preparedEngine (48000.0, 2);
        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, tc.in);
        block.setSample (1, 0, tc.in);
        e->processAttraction (block, 0.6f, 0.3f, 0.0f);

        EXPECT_EQ (e->history[0][0], tc.history);
        EXPECT_EQ (e->history[1][0], tc.history);
        EXPECT_EQ (block.getSample (0, 0), tc.output);
        EXPECT_EQ (block.getSample (1, 0), tc.output);
    }
}

TEST (Attraction, OrbitPhaseRates)
{
    const double mk[5] = { 1.0, 1.087, 1.174, 1.261, 1.348 };
    const double rate = 48000.0;
    struct Case
    {
        float b;
        double hertz;
    };

    for (const Case tc : { Case { 0.0f, 0.018 }, Case { 1.0f, 0.638 } })
    {
        SCOPED_TRACE (tc.b);
        auto e = preparedEngine (rate, 2);
        // Starts every phase at zero whatever prepare left. Phase 2 is set half a step below 2π,
        // so its one step crosses 2π and wraps.
        std::fill (e->orbitPhase, e->orbitPhase + 5, 0.0f);
        e->orbitPhase[2] = 6.2831855f - 0.5f * orbitIncrement (tc.b, mk[2], rate);

        juce::AudioBuffer<float> block (2, 1);
        block.clear();
        e->processAttraction (block, 0.5f, tc.b, 0.5f);

        for (int k = 0; k < 5; ++k)
        {
            const float inc = orbitIncrement (tc.b, mk[k], rate);
            // Relative tolerance: the float increment must match hertz · mk · 2π / rate to within
            // one part in a million.
            EXPECT_NEAR (inc, tc.hertz * mk[k] * kTwoPi / rate, 1.0e-6 * inc);
            if (k == 2)
                EXPECT_EQ (e->orbitPhase[k], (6.2831855f - 0.5f * inc) + inc - 6.2831855f);
            else
                EXPECT_EQ (e->orbitPhase[k], inc);
        }
    }
}

// A single value placed in the left history, silence in: only voice 0's first tap can reach it.
// At a = 1 and 37500 Hz with the voice's phase at 0 that tap sits exactly 1053 samples back.
TEST (Attraction, WholeSampleTapGainsAndCrossedFeedback)
{
    const double rate = 37500.0;
    const float w = 0.9f;
    const float s = (float) rate;
    const float delay = (1.0f * 1.95f + 0.45f) * 11.7f * s * 0.001f;
    // 37500 Hz makes the delay whole: 2.4 · 11.7 ms · 37.5 samples per ms = 1053.
    ASSERT_EQ (delay, 1053.0f);

    struct Case
    {
        float c, dryFigure, wetFigure;
    };
    const Case gains[] = { { 0.0f, 0.9985f, 0.0628f }, { 1.0f, 0.2964f, 0.9956f } };

    for (const auto& tc : gains)
        for (int blockChannels : { 2, 1 })
            for (int slotShift : { 0, 1 })
            {
                SCOPED_TRACE (testing::Message() << "c " << tc.c << " channels " << blockChannels << " shift " << slotShift);
                auto e = preparedEngine (rate, 2);
                const int len = (int) e->history[0].size();
                // From write index 0, a 1053-sample tap wraps to len - 1053; slotShift 1 moves the
                // value one slot newer.
                e->history[0][(size_t) (len - 1053 + slotShift)] = w;
                // One step back from zero at b = 0, so after the advance voice 0's phase is
                // exactly 0 and the sine adds no orbit offset.
                e->orbitPhase[0] = -orbitIncrement (0.0f, 1.0, rate);

                juce::AudioBuffer<float> block (blockChannels, 1);
                block.clear();
                e->processAttraction (block, 1.0f, 0.0f, tc.c);
                ASSERT_EQ (e->orbitPhase[0], 0.0f);

                if (slotShift != 0)
                {
                    // The slot written 1052 samples ago is not read: no interpolation leak.
                    EXPECT_EQ (block.getSample (0, 0), 0.0f);
                    continue;
                }

                // With b = 0 the left sum passes straight to yL; the right sum is silent.
                const float accL = (1.0f - 0.5f * 0.42f) * w * 0.42f;
                const float wet = wetGainFor (tc.c);
                // Output drive is 1.35 at a = 1; the dry part adds nothing because the input is
                // silent.
                EXPECT_EQ (block.getSample (0, 0), std::tanh (1.35f * accL) * wet);
                EXPECT_NEAR (block.getSample (0, 0) / std::tanh (1.35f * accL), tc.wetFigure, 5.0e-5);

                // Crossed feedback: the left wet signal feeds the right history; the left (and
                // the mono) history takes the silent right side.
                const float tailCoef = (float) (1.0 - std::exp (2600.0 * -kTwoPi / rate));
                EXPECT_EQ (e->history[0][0], 0.0f);
                if (blockChannels == 2)
                {
                    EXPECT_EQ (block.getSample (1, 0), 0.0f);
                    EXPECT_EQ (e->history[1][0], std::tanh (0.56f * (accL * tailCoef)));
                }
                else
                {
                    // A mono block writes only history[0], so the right history keeps its zero.
                    EXPECT_EQ (e->history[1][0], 0.0f);
                }

                // The dry path, seen on a fresh engine: one input sample meets silent taps.
                auto fresh = preparedEngine (rate, 2);
                juce::AudioBuffer<float> impulse (1, 1);
                impulse.setSample (0, 0, 1.0f);
                fresh->processAttraction (impulse, 1.0f, 0.0f, tc.c);
                EXPECT_EQ (impulse.getSample (0, 0), dryGainFor (tc.c));
                EXPECT_NEAR (impulse.getSample (0, 0), tc.dryFigure, 5.0e-5);
            }
}

// At a = 0, b = 1 voice 0's first delay swings to about -7.5 ms: the tap reads ahead of the
// write index, in the oldest part of the history.
TEST (Attraction, NegativeDelayReadsOldestHistory)
{
    const double rate = 48000.0;
    // Starts one step before 3π/2, so the phase after the advance is 3π/2, where sin is -1. Then
    // d1 = (0.45 · 11.7 - 12.75) ms = -7.485 ms, about -359.3 samples.
    const float start = 4.712389f - orbitIncrement (1.0f, 1.0, rate);
    const float ph = start + orbitIncrement (1.0f, 1.0, rate);
    const float d1 = (0.45f * 11.7f + std::sin (ph) * 12.75f) * 48000.0f * 0.001f;
    ASSERT_NEAR (d1, -7.485f * 48.0f, 0.01f);
    const int ahead = (int) -d1;

    for (bool placeAhead : { true, false })
    {
        SCOPED_TRACE (placeAhead ? "value ahead of the write index" : "value as far behind");
        auto e = preparedEngine (rate, 2);
        const int len = (int) e->history[0].size();
        // Ahead, the value fills slots 359 and 360, which the tap interpolates between; both hold
        // 0.75, so the fraction does not matter. Behind, it fills the mirror slots len - 360 and
        // len - 359, which no tap reads.
        const int slot = placeAhead ? ahead : len - ahead - 1;
        e->history[0][(size_t) slot] = 0.75f;
        e->history[0][(size_t) slot + 1] = 0.75f;
        e->orbitPhase[0] = start;
        Reference ref (*e);

        juce::AudioBuffer<float> block (2, 1), expected (2, 1);
        block.clear();
        expected.clear();
        e->processAttraction (block, 0.0f, 1.0f, 0.5f);
        ref.process (expected, 0.0f, 1.0f, 0.5f);
        ASSERT_EQ (e->orbitPhase[0], ph);

        EXPECT_EQ (block.getSample (0, 0), expected.getSample (0, 0));
        EXPECT_EQ (block.getSample (1, 0), expected.getSample (1, 0));
        if (placeAhead)
            EXPECT_NE (block.getSample (0, 0), 0.0f);
        else
            EXPECT_EQ (block.getSample (0, 0), 0.0f);
    }
}

// A one-channel block on a stereo engine: the second history channel is neither read nor written.
TEST (Attraction, MonoBlockLeavesSecondHistoryChannel)
{
    auto e = preparedEngine (48000.0, 2);
    // A non-zero pattern, so that any read of the right history would show in the output and any
    // write would change it.
    for (size_t i = 0; i < e->history[1].size(); ++i)
        e->history[1][i] = 1.5f * std::sin (0.001f * (float) i);
    const auto kept = e->history[1];
    Reference ref (*e);

    juce::AudioBuffer<float> block (1, 2000);
    std::uint32_t seed = 7;
    fillScripted (block, seed, 0);
    juce::AudioBuffer<float> expected (block);

    e->processAttraction (block, 0.3f, 0.9f, 0.7f);
    ref.process (expected, 0.3f, 0.9f, 0.7f);

    // Unchanged contents show history[1] was not written. The match with the model, which reads
    // history[0] for a mono block, shows it was not read.
    EXPECT_TRUE (e->history[1] == kept);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (block.getSample (0, i), expected.getSample (0, i)) << i;
    expectStateMatches (*e, ref);
}
