/*
 * Tests the persistence echo of VesperineEngine. processPersistence must match a scalar model at
 * the bit level, and its tap distances, clamping, channel bounds and drift phase must behave as
 * pinned down here. ReferenceEcho recomputes the algorithm from the same three controls.
 * compareWithReference feeds the engine and the model identical noise in blocks of varied size,
 * then compares outputs and the engine's public state: historyPos, driftPhase, persist and
 * history. tapSumAt plants one impulse in a silent history to find out where each tap reads.
 */
#include "VesperineEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Deterministic test signal in [-amp, amp].
struct Noise
{
    std::uint32_t state = 0x12345678u;

    // A linear congruential step in 32-bit unsigned arithmetic, which wraps mod 2^32. The top 24
    // bits divided by 2^23 give 0 to just under 2, so the result lies in [-amp, amp). For example,
    // state >> 8 = 4194304 gives 0.5 - 1 = -0.5, times amp.
    float next (float amp)
    {
        state = state * 1664525u + 1013904223u;
        return amp * ((float) (state >> 8) / 8388608.0f - 1.0f);
    }
};

// Compares raw bit patterns, so +0 and -0 differ and identical NaNs match; this is the "bit for
// bit" used throughout.
bool sameBits (float x, float y) { return std::memcmp (&x, &y, sizeof (float)) == 0; }

void fill (juce::AudioBuffer<float>& block, Noise& noise, float amp)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, noise.next (amp));
}

// Independent scalar model of the echo routine, written out step by step.
struct ReferenceEcho
{
    // These fields mirror the engine state checked after a run: one history row per channel, the
    // shared write index, the smoothed tap sum for up to two channels, and the drift phase in
    // cycles.
    double rate;
    int channels;
    std::vector<std::vector<float>> hist;
    int pos = 0;
    float persist[2] {};
    double phase = 0.0;

    ReferenceEcho (double r, int ch) : rate (r), channels (ch)
    {
        // This is 6.5 seconds of history: 312000 samples at 48 kHz, more than the farthest read of
        // 3 × 66240 + 672 = 199392.
        const int length = (int) std::ceil (r * 6.5);
        hist.assign ((size_t) ch, std::vector<float> ((size_t) length, 0.0f));
    }

    // Reads with linear interpolation at a fractional position. The loops wrap out-of-range
    // positions into [0, length), and the upper neighbour wraps to index 0. For example, -0.5 in a
    // 312000 buffer becomes 311999.5, which mixes the last and first samples half and half.
    static float tap (const std::vector<float>& b, float position)
    {
        const float length = (float) b.size();
        while (position < 0.0f)
            position = position + length;
        while (position >= length)
            position = position - length;
        const int i = (int) position;
        const float frac = position - (float) i;
        int next = i + 1;
        if (next == (int) b.size())
            next = 0;
        return b[(size_t) i] + (b[(size_t) next] - b[(size_t) i]) * frac;
    }

    // Works in place, one frame at a time, on the first min(block, prepared) channels only. Extra
    // block channels pass through untouched, and extra prepared channels keep a silent history.
    void run (juce::AudioBuffer<float>& block, float a, float b, float c)
    {
        const int n = block.getNumSamples();
        const int m = std::min (block.getNumChannels(), channels);

        // Control mapping: feedback 0.28..0.94, wet gain 0.15..0.87, and smoothing from 0.2 at c=0
        // to 0.02 at c=1. The drift runs at 0.05..0.5 Hz, the period is 0.18..1.38 s and the drift
        // depth 2..14 ms. At 48 kHz, a=0 gives P = 8640 samples and c=0 gives a depth of 96.
        const float feedback = b * 0.66f + 0.28f;
        const float gain = a * 0.72f + 0.15f;
        const float smoothing = (1.0f - c) * 0.18f + 0.02f;
        const double step = ((double) c * 0.45 + 0.05) / rate;
        const float period = (float) (((double) a * 1.2 + 0.18) * rate);
        const double depth = ((double) c * 0.012 + 0.002) * rate;

        for (int j = 0; j < n; ++j)
        {
            // The phase advances before the sine is taken, so the first frame already includes one
            // step. It wraps only when strictly above 1, so a phase of exactly 1.0 is kept.
            phase = phase + step;
            if (phase > 1.0)
                phase = phase - 1.0;
            const float sine = std::sin ((float) (phase * 6.283185307179586));

            for (int k = 0; k < m; ++k)
            {
                const float x = block.getSample (k, j);
                // Channel 0 drifts with the sine and the other channel against it, so their tap
                // offsets mirror each other.
                const double sign = k == 0 ? 1.0 : -1.0;
                const float w = (float) (depth * (double) sine * sign);
                const float q = (float) pos;
                // The reads lie P + w, 2P - w and 3P + w samples behind the write index. They
                // happen before this frame's write, and their shortest distance, P - depth, never
                // reaches the slot being written.
                const float r1 = q - period - w;
                const float r2 = q - period * 2.0f + w;
                const float r3 = q - period * 3.0f - w;
                const float t1 = tap (hist[(size_t) k], r1);
                const float t2 = tap (hist[(size_t) k], r2);
                const float t3 = tap (hist[(size_t) k], r3);
                // Float addition is not associative, so this order, like every expression in run,
                // must stay as written for the bitwise match with the engine to hold.
                const float sum = t2 * 0.30f + t1 * 0.52f + t3 * 0.18f;
                // One-pole smoothing of the tap sum. Both the feedback and the output use this
                // smoothed value, not the raw sum.
                persist[k] = (sum - persist[k]) * smoothing + persist[k];
                float v = std::tanh (persist[k]) * feedback + x;
                // The recirculated value is saturated by tanh, then hard-clamped to ±2 before it
                // is stored. The output below uses the unclamped input x.
                if (v < -2.0f)
                    v = -2.0f;
                else
                    v = std::min (2.0f, v);
                hist[(size_t) k][(size_t) pos] = v;
                // The dry signal is scaled by 1 - 0.55 × gain and the smoothed taps are added at
                // full gain. With a=0 the dry factor is 1 - 0.15 × 0.55 = 0.9175.
                block.setSample (k, j, (1.0f - gain * 0.55f) * x + gain * persist[k]);
            }

            // Advanced once per frame, after all channels, so every channel writes at the same
            // index. All rows share one length, so channel 0's length sets the wrap.
            pos = (pos + 1) % (int) hist[0].size();
        }
    }
};

struct Controls { float a, b, c; };

// Describes one reference run. The prepared and block channel counts may differ, to test the
// channel bound.
struct ReferenceCase
{
    const char* name;
    double rate;
    int prepared;       // channel count given to prepare
    int blockChannels;  // channel count of the blocks
    int totalSamples;
    std::vector<Controls> controls;  // cycled block by block
};

// Runs the engine and the model side by side on copies of the same noise. FAIL stops at the first
// sample whose bits differ and reports its channel and absolute index.
void compareWithReference (const ReferenceCase& rc)
{
    SCOPED_TRACE (rc.name);

    VesperineEngine engine;
    engine.prepare (rc.rate, rc.prepared);
    // The model is sized from numChannels as the engine holds it after prepare, so it follows the
    // count the engine kept.
    ReferenceEcho ref (rc.rate, engine.numChannels);

    Noise noise;
    // Sizes cycle block by block, from single frames to 4096, so state carried across block
    // boundaries is tested at varied splits. The last block is cut short to hit totalSamples
    // exactly.
    const int sizes[] = { 512, 1, 37, 1024, 255, 4096 };
    int done = 0, blockIndex = 0;

    while (done < rc.totalSamples)
    {
        const int n = std::min (sizes[blockIndex % 6], rc.totalSamples - done);
        const auto& ctl = rc.controls[(size_t) blockIndex % rc.controls.size()];

        juce::AudioBuffer<float> block (rc.blockChannels, n);
        fill (block, noise, blockIndex % 7 == 3 ? 4.0f : 0.8f);  // some blocks drive the clamp
        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (block);

        engine.processPersistence (block, ctl.a, ctl.b, ctl.c);
        ref.run (expected, ctl.a, ctl.b, ctl.c);

        for (int ch = 0; ch < rc.blockChannels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! sameBits (block.getSample (ch, i), expected.getSample (ch, i)))
                    FAIL() << "channel " << ch << " sample " << done + i << ": " << block.getSample (ch, i)
                           << " != " << expected.getSample (ch, i);

        done += n;
        ++blockIndex;
    }

    // The internal state must match too: write index and drift phase exactly, persist by bits, and
    // each history row byte for byte over the model's length.
    EXPECT_EQ (engine.historyPos, ref.pos);
    EXPECT_EQ (engine.driftPhase, ref.phase);
    for (int k = 0; k < engine.numChannels; ++k)
    {
        EXPECT_TRUE (sameBits (engine.persist[k], ref.persist[k]));
        EXPECT_EQ (0, std::memcmp (engine.history[(size_t) k].data(), ref.hist[(size_t) k].data(),
                                   ref.hist[(size_t) k].size() * sizeof (float)));
    }
}
} // namespace

TEST (Persistence, MatchesScalarModelBitForBit)
{
    // Case one has an 8640-sample period, about seven recirculations in 60000 samples. Case two
    // runs 330000 samples, past the 312000-sample history, so the write index wraps. In case three
    // the third left tap lies 3 × 60858 + 617.4 = 183191.4 back, within the 200000 processed.
    const ReferenceCase cases[] = {
        // Short period, several recirculations.
        { "48k stereo a=0 b=1 c=0", 48000.0, 2, 2, 60000, { { 0.0f, 1.0f, 0.0f } } },
        // Controls changing every block, history index wrapping, drift wrapping.
        { "48k stereo moving controls", 48000.0, 2, 2, 330000,
          { { 0.5f, 0.5f, 0.5f }, { 0.1f, 0.9f, 1.0f }, { 0.33f, 0.77f, 0.61f }, { 0.0f, 0.2f, 0.9f } } },
        // Longest period and deepest drift at 44.1 kHz: third tap in reach.
        { "44.1k stereo a=1 b=1 c=1", 44100.0, 2, 2, 200000, { { 1.0f, 1.0f, 1.0f } } },
        { "96k mono", 96000.0, 1, 1, 120000, { { 0.07f, 0.95f, 0.3f } } },
        { "mono engine, stereo blocks", 48000.0, 1, 2, 40000, { { 0.0f, 0.6f, 0.4f } } },
        { "stereo engine, mono blocks", 44100.0, 2, 1, 40000, { { 0.0f, 0.6f, 0.4f } } },
    };

    for (const auto& rc : cases)
        compareWithReference (rc);
}

// Without prepare, the call must leave the block and all state as found, including a drift phase
// set by hand.
TEST (Persistence, UnpreparedEngineChangesNothing)
{
    VesperineEngine engine;
    engine.driftPhase = 0.3;

    Noise noise;
    juce::AudioBuffer<float> block (2, 256);
    fill (block, noise, 1.0f);
    juce::AudioBuffer<float> original;
    original.makeCopyOf (block);

    engine.processPersistence (block, 0.5f, 0.5f, 0.5f);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (block.getReadPointer (ch), original.getReadPointer (ch), 256 * sizeof (float)));
    EXPECT_EQ (engine.driftPhase, 0.3);
    EXPECT_EQ (engine.historyPos, 0);
    EXPECT_EQ (engine.persist[0], 0.0f);
    EXPECT_EQ (engine.persist[1], 0.0f);
}

TEST (Persistence, EmptyBlockChangesNothing)
{
    VesperineEngine engine;
    engine.prepare (48000.0, 2);

    Noise noise;
    juce::AudioBuffer<float> warmUp (2, 10000);
    fill (warmUp, noise, 1.0f);
    engine.processPersistence (warmUp, 0.0f, 0.5f, 0.5f);

    const double phase = engine.driftPhase;
    const int pos = engine.historyPos;
    const float p0 = engine.persist[0], p1 = engine.persist[1];
    // Copies every history row so the check after the empty call compares them element by element.
    const auto history = engine.history;

    juce::AudioBuffer<float> empty (2, 0);
    // The controls differ from the warm-up, yet with zero frames nothing may advance.
    engine.processPersistence (empty, 1.0f, 1.0f, 1.0f);

    EXPECT_EQ (engine.driftPhase, phase);
    EXPECT_EQ (engine.historyPos, pos);
    EXPECT_TRUE (sameBits (engine.persist[0], p0));
    EXPECT_TRUE (sameBits (engine.persist[1], p1));
    EXPECT_TRUE (engine.history == history);
}

// Silences the history but for a unit impulse `distance` samples behind the write index on one
// channel, holds the drift at its crest (sine 1, so the left offset is +depth and the right
// -depth) and processes one silent stereo sample. Returns that channel's tap sum: 0.52 when the
// first tap hits the impulse, 0.30 for the second, 0.18 for the third.
static float tapSumAt (double rate, float a, float c, int channel, int distance)
{
    VesperineEngine engine;
    engine.prepare (rate, 2);

    const int length = (int) engine.history[0].size();
    // The farthest distance used, 199392, stays below this index, and the modulo keeps the planted
    // index in range anyway.
    const int writeIndex = 200000;
    engine.historyPos = writeIndex;
    engine.history[(size_t) channel][(size_t) ((writeIndex - distance + length) % length)] = 1.0f;
    // A quarter cycle puts the sine at its crest. The model adds one step of at most 0.5/44100
    // cycles before taking the sine, which keeps it within a few billionths of 1.
    engine.driftPhase = 0.25;

    juce::AudioBuffer<float> block (2, 1);
    block.clear();
    engine.processPersistence (block, a, 0.0f, c);

    // With b = 0, silent input and persist at 0, one frame leaves persist = sum × smoothing, so
    // dividing recovers the tap sum. This matches the model's smoothing only for c = 0 (0.2) and c
    // = 1 (0.02), the values callers pass.
    const float smoothing = c == 0.0f ? 0.2f : 0.02f;
    return engine.persist[channel] / smoothing;
}

TEST (Persistence, TapDistancesFollowPeriodAndDrift)
{
    struct Case
    {
        double rate;
        float a, c;
        int period, depth;
    };

    // The echo period P and the drift depth in samples.
    const Case cases[] = {
        { 48000.0, 0.0f, 0.0f, 8640, 96 },
        { 48000.0, 0.5f, 1.0f, 37440, 672 },
        { 48000.0, 1.0f, 0.0f, 66240, 96 },
        { 48000.0, 1.0f, 1.0f, 66240, 672 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << tc.rate << " Hz, a=" << tc.a << " c=" << tc.c);
        // With a whole-number P and depth, each read position is an integer, so the tap hits the
        // impulse fully. A neighbour one sample nearer or farther gets a fraction of 0 and
        // contributes exactly 0.
        const int P = tc.period, w = tc.depth;

        // Left taps lie P + w, 2P - w, 3P + w back; the right ones mirror the drift.
        const int left[3] = { P + w, 2 * P - w, 3 * P + w };
        const int right[3] = { P - w, 2 * P + w, 3 * P - w };
        const float weights[3] = { 0.52f, 0.30f, 0.18f };

        for (int t = 0; t < 3; ++t)
        {
            EXPECT_NEAR (tapSumAt (tc.rate, tc.a, tc.c, 0, left[t]), weights[t], 1e-6);
            EXPECT_NEAR (tapSumAt (tc.rate, tc.a, tc.c, 1, right[t]), weights[t], 1e-6);
            EXPECT_EQ (tapSumAt (tc.rate, tc.a, tc.c, 0, left[t] - 1), 0.0f);
            EXPECT_EQ (tapSumAt (tc.rate, tc.a, tc.c, 0, left[t] + 1), 0.0f);
            EXPECT_EQ (tapSumAt (tc.rate, tc.a, tc.c, 1, right[t] - 1), 0.0f);
            EXPECT_EQ (tapSumAt (tc.rate, tc.a, tc.c, 1, right[t] + 1), 0.0f);
        }
    }
}

// The tolerance is 2% of the tap weight. Near 1.4e5 a float has a spacing of 1/128, so the
// fraction of the read position can be off by a few thousandths.
TEST (Persistence, TapDistancesAt44100)
{
    // P = 60858 and a depth of 617.4: the first left tap lies 61475.4 samples back, between
    // two samples, 0.6 of the way towards the newer one.
    EXPECT_NEAR (tapSumAt (44100.0, 1.0f, 1.0f, 0, 61475), 0.52f * 0.6f, 0.52f * 0.02f);
    EXPECT_NEAR (tapSumAt (44100.0, 1.0f, 1.0f, 0, 61476), 0.52f * 0.4f, 0.52f * 0.02f);
    EXPECT_EQ (tapSumAt (44100.0, 1.0f, 1.0f, 0, 61474), 0.0f);
    EXPECT_EQ (tapSumAt (44100.0, 1.0f, 1.0f, 0, 61477), 0.0f);

    // Right channel, first tap: 60858 - 617.4 = 60240.6 back.
    EXPECT_NEAR (tapSumAt (44100.0, 1.0f, 1.0f, 1, 60240), 0.52f * 0.4f, 0.52f * 0.02f);
    EXPECT_NEAR (tapSumAt (44100.0, 1.0f, 1.0f, 1, 60241), 0.52f * 0.6f, 0.52f * 0.02f);

    // a = 0 at 44.1 kHz: P = 7938, depth 88.2 at c = 0.
    EXPECT_NEAR (tapSumAt (44100.0, 0.0f, 0.0f, 0, 8026) + tapSumAt (44100.0, 0.0f, 0.0f, 0, 8027), 0.52f, 1e-4);
}

// At a=b=c=0 the nearest read is P - depth = 8640 - 96 = 8544 samples back, so every earlier frame
// reads untouched zeros.
TEST (Persistence, StartsAsAttenuatedDryUntilTheFirstEcho)
{
    VesperineEngine engine;
    engine.prepare (48000.0, 2);

    const int total = 9000;
    Noise noise;
    juce::AudioBuffer<float> input (2, total);
    fill (input, noise, 3.0f);
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);

    for (int start = 0; start < total; start += 500)
    {
        const int n = std::min (500, total - start);
        // A non-owning view into output starting at start, so each call processes the next 500
        // frames in place.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
        engine.processPersistence (view, 0.0f, 0.0f, 0.0f);
    }

    const float dry = 1.0f - 0.15f * 0.55f;
    EXPECT_NEAR (dry, 0.9175f, 1e-7f);

    for (int ch = 0; ch < 2; ++ch)
    {
        bool echoArrived = false;
        for (int i = 0; i < total; ++i)
        {
            const float x = input.getSample (ch, i);
            const float y = output.getSample (ch, i);
            // Before frame 8544, persist stays 0, so the output is exactly 0.9175 × x. Feedback
            // adds tanh(0) = 0, so the history holds the input clamped.
            if (i < 8544)
            {
                ASSERT_TRUE (sameBits (y, dry * x)) << "channel " << ch << " sample " << i;
                // Amplitude 3 drives the clamp, so the history must hold clamp(x) while the output
                // stays unclamped.
                ASSERT_TRUE (sameBits (engine.history[(size_t) ch][(size_t) i], std::clamp (x, -2.0f, 2.0f)))
                    << "channel " << ch << " sample " << i;
            }
            else if (! sameBits (y, dry * x))
            {
                echoArrived = true;
            }
        }
        EXPECT_TRUE (echoArrived) << "channel " << ch;
    }
}

TEST (Persistence, HistoryIsClampedButOutputIsNot)
{
    VesperineEngine engine;
    engine.prepare (48000.0, 2);

    juce::AudioBuffer<float> block (2, 4);
    for (int i = 0; i < 4; ++i)
    {
        block.setSample (0, i, 4.0f);
        block.setSample (1, i, -4.0f);
    }

    // b = 1 gives the highest feedback, but the first four frames read only zeros. So each stored
    // value is just ±4 clamped to ±2, while the output is 0.9175 × ±4 = ±3.67.
    engine.processPersistence (block, 0.0f, 1.0f, 0.0f);

    const float dry = 1.0f - 0.15f * 0.55f;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (engine.history[0][(size_t) i], 2.0f);
        EXPECT_EQ (engine.history[1][(size_t) i], -2.0f);
        EXPECT_EQ (block.getSample (0, i), dry * 4.0f);
        EXPECT_EQ (block.getSample (1, i), dry * -4.0f);
    }
    EXPECT_GT (block.getSample (0, 0), 3.6f);
}

TEST (Persistence, ChannelCountsBoundTheChannelsProcessed)
{
    Noise noise;

    {
        SCOPED_TRACE ("mono engine, stereo block");
        VesperineEngine engine;
        engine.prepare (48000.0, 1);
        juce::AudioBuffer<float> block (2, 20000);
        fill (block, noise, 1.0f);
        juce::AudioBuffer<float> original;
        original.makeCopyOf (block);

        engine.processPersistence (block, 0.0f, 0.5f, 0.5f);

        EXPECT_EQ (0, std::memcmp (block.getReadPointer (1), original.getReadPointer (1), 20000 * sizeof (float)));
        EXPECT_NE (0, std::memcmp (block.getReadPointer (0), original.getReadPointer (0), 20000 * sizeof (float)));
        EXPECT_EQ (engine.persist[1], 0.0f);
        EXPECT_NE (engine.persist[0], 0.0f);
    }

    {
        SCOPED_TRACE ("stereo engine, mono block");
        VesperineEngine engine;
        engine.prepare (48000.0, 2);
        juce::AudioBuffer<float> block (1, 20000);
        fill (block, noise, 1.0f);

        engine.processPersistence (block, 0.0f, 0.5f, 0.5f);

        const auto& h1 = engine.history[1];
        EXPECT_TRUE (std::all_of (h1.begin(), h1.end(), [] (float v) { return v == 0.0f; }));
        EXPECT_EQ (engine.persist[1], 0.0f);
        EXPECT_NE (engine.persist[0], 0.0f);
        // The write index advances each frame even though only channel 0 is written. 20000 is
        // short of the 312000-sample history, so it has not wrapped.
        EXPECT_EQ (engine.historyPos, 20000);
    }

    {
        SCOPED_TRACE ("block without channels still advances the drift and the write index");
        VesperineEngine engine, twin;
        engine.prepare (48000.0, 2);
        twin.prepare (48000.0, 2);
        // A zero-channel block still counts 300 frames, and its drift must equal that of a twin
        // fed silence on two channels.
        juce::AudioBuffer<float> none (0, 300), silent (2, 300);
        silent.clear();

        engine.processPersistence (none, 0.2f, 0.2f, 0.7f);
        twin.processPersistence (silent, 0.2f, 0.2f, 0.7f);

        EXPECT_EQ (engine.historyPos, 300);
        EXPECT_EQ (engine.driftPhase, twin.driftPhase);
        EXPECT_GT (engine.driftPhase, 0.0);
    }
}

TEST (Persistence, DriftCycleLength)
{
    struct Case { double rate; float c; int samplesPerCycle; };
    // c=1 drifts at 0.5 Hz, giving 96000 samples per cycle at 48 kHz and 88200 at 44.1 kHz. c=0
    // drifts at 0.05 Hz, giving 960000.
    const Case cases[] = {
        { 48000.0, 1.0f, 96000 },   // 0.5 Hz
        { 48000.0, 0.0f, 960000 },  // 0.05 Hz
        { 44100.0, 1.0f, 88200 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << tc.rate << " Hz, c=" << tc.c);
        VesperineEngine engine;
        engine.prepare (tc.rate, 1);

        double highest = 0.0;
        for (int done = 0; done < tc.samplesPerCycle;)
        {
            const int n = std::min (1000, tc.samplesPerCycle - done);
            juce::AudioBuffer<float> block (1, n);
            block.clear();
            engine.processPersistence (block, 0.0f, 0.0f, tc.c);
            // Read only at block ends, every 1000 frames, so highest bounds the phase at those
            // points alone.
            highest = std::max (highest, engine.driftPhase);
            done += n;
        }

        // After one whole cycle the phase sits at 1 or has just wrapped past it; it never
        // leaves 0..1.
        const double distanceToWhole = std::min (engine.driftPhase, 1.0 - engine.driftPhase);
        EXPECT_LT (distanceToWhole, 1e-9);
        EXPECT_LE (highest, 1.0);
    }
}

TEST (Persistence, InstancesKeepTheirOwnDrift)
{
    // `first` and `solo` see the same blocks; `other` runs in between with other controls.
    VesperineEngine first, solo, other;
    first.prepare (48000.0, 2);
    solo.prepare (48000.0, 2);
    other.prepare (48000.0, 2);

    Noise noise;
    for (int round = 0; round < 20; ++round)
    {
        juce::AudioBuffer<float> block (2, 2400), twin, extra (2, 777);
        fill (block, noise, 1.0f);
        fill (extra, noise, 1.0f);
        twin.makeCopyOf (block);

        // other runs between first and solo in every round, so drift state carried from one
        // instance to another would make first diverge from solo.
        first.processPersistence (block, 0.2f, 0.5f, 1.0f);
        other.processPersistence (extra, 0.9f, 0.1f, 0.0f);
        solo.processPersistence (twin, 0.2f, 0.5f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (0, std::memcmp (block.getReadPointer (ch), twin.getReadPointer (ch), 2400 * sizeof (float)))
                << "round " << round << " channel " << ch;
        ASSERT_EQ (first.driftPhase, solo.driftPhase);
    }
    // other drifts at c=0 for 15540 frames, about 0.016 cycles, while first reaches 0.5 cycles at
    // c=1, so their phases differ.
    EXPECT_NE (first.driftPhase, other.driftPhase);
}

// reset clears persist, the write index and the history but keeps the drift phase. A later prepare
// at another rate keeps it as well.
TEST (Persistence, ResetAndPrepareLeaveTheDriftPhase)
{
    VesperineEngine engine;
    engine.prepare (48000.0, 2);

    Noise noise;
    juce::AudioBuffer<float> block (2, 4800);
    fill (block, noise, 1.0f);
    engine.processPersistence (block, 0.5f, 0.5f, 1.0f);
    const double phase = engine.driftPhase;
    EXPECT_GT (phase, 0.0);

    engine.reset();
    EXPECT_EQ (engine.driftPhase, phase);
    EXPECT_EQ (engine.persist[0], 0.0f);
    EXPECT_EQ (engine.persist[1], 0.0f);
    EXPECT_EQ (engine.historyPos, 0);
    for (const auto& channel : engine.history)
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return v == 0.0f; }));

    engine.prepare (44100.0, 2);
    EXPECT_EQ (engine.driftPhase, phase);
}
