/*
 * Tests an audio routine that, on random trials, starts a fragment replaying older input from a
 * circular history at a random distance, speed and direction, with optional bit reduction and
 * drop-outs. The fragment is mixed under a sine window onto the dry signal, and the result is
 * clamped to ±1.25. The engine's xorshift generator is checked directly, then the guards, the dry
 * path, the first fragment, the timing and the distance bounds, with exact numbers at 44100 Hz. A
 * scalar Reference model repeats the arithmetic and is compared bit for bit over scripted control
 * changes. Every draw advances one shared state, so tests count draws through rngState to prove
 * which branches ran.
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
    using Channels = std::vector<std::vector<float>>;

    // Deterministic test input: two sines and a little noise, peaking a little above 1 so that
    // the output clamp is reached now and then.
    Channels makeInput (int channels, int n, int offset)
    {
        Channels in ((size_t) channels, std::vector<float> ((size_t) n));
        // One LCG is stepped once per channel per sample, so channels get different noise and a
        // given offset always yields the same block; the sines follow offset + i and stay
        // continuous across blocks, while the noise restarts from an offset-dependent seed.
        std::uint32_t lcg = 12345u + (std::uint32_t) offset * 7u;
        for (int i = 0; i < n; ++i)
        {
            const float t = (float) (offset + i);
            for (int ch = 0; ch < channels; ++ch)
            {
                lcg = lcg * 1664525u + 1013904223u;
                // The top 24 bits over 2^24 give [0, 1); less 0.5 centres the noise, so at weight
                // 0.2 it adds at most ±0.1.
                const float noise = (float) (lcg >> 8) / 16777216.0f - 0.5f;
                // The magnitude stays below 0.7 + 0.3 + 0.1 = 1.1, under 1.25, so the clamp is
                // only reached once a replayed fragment is added.
                in[(size_t) ch][(size_t) i] = 0.7f * std::sin (0.0123f * t + (float) ch) + 0.3f * std::sin (0.071f * t) + 0.2f * noise;
            }
        }
        return in;
    }

    juce::AudioBuffer<float> toBuffer (const Channels& in)
    {
        // The input must hold at least one channel, each no longer than channel 0, which sets the
        // buffer length.
        juce::AudioBuffer<float> buffer ((int) in.size(), (int) in[0].size());
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                buffer.setSample ((int) ch, (int) i, in[ch][i]);
        return buffer;
    }

    bool sameBits (const juce::AudioBuffer<float>& buffer, const Channels& expected)
    {
        // memcmp compares raw bits, so -0.0 against 0.0 fails where == would pass; only the
        // channels of expected are checked, and extra buffer channels are ignored.
        for (size_t ch = 0; ch < expected.size(); ++ch)
            if (std::memcmp (buffer.getReadPointer ((int) ch), expected[ch].data(), expected[ch].size() * sizeof (float)) != 0)
                return false;
        return true;
    }

    // Plain scalar model of the routine, step by step, every quantity recomputed where it is used.
    struct Reference
    {
        double sampleRate;
        // Its length is ceil(rate * 6.5): 286650 samples at 44100 Hz and 6500 at 1000 Hz. Every
        // index is taken modulo it.
        Channels history;
        int historyPos = 0;
        // This is the seed a freshly built engine holds (see the guard test), so both sequences
        // line up from construction.
        std::uint32_t rng = 0x7a41b9d3u;
        // holdoff drops by one every sample, also below zero.
        int holdoff = 0, fragmentLength = 0, fragmentPos = 0;
        float readPos = 0.0f, playRate = 1.0f;
        // The counters only record the paths taken, for the coverage checks of the reference test;
        // they never affect output.
        int backwardFragments = 0, replacedFragments = 0, dropOuts = 0, clamped = 0;

        Reference (double rate, int channels)
            : sampleRate (rate), history ((size_t) channels, std::vector<float> ((size_t) std::ceil (rate * 6.5), 0.0f)) {}

        float draw()
        {
            std::uint32_t x = rng;
            x = x ^ (x << 13);
            x = x ^ (x >> 17);
            x = x ^ (x << 5);
            rng = x;
            // The low 24 bits are divided by 8388607.5, half of 2^24 - 1, so 0 maps to -1 and
            // 0xFFFFFF to +1 exactly; a zero state stays zero and yields -1.
            const double u = (double) (x & 0xFFFFFFu) / 8388607.5 - 1.0;
            return (float) u;
        }

        static float clampf (float x, float lo, float hi)
        {
            if (x < lo)
                return lo;
            return std::min (hi, x);
        }

        float wrap (float p) const
        {
            // Adds or subtracts the length until p lies in [0, len). For example, -300000 at len
            // 286650 needs two additions and becomes 273300.
            const float len = (float) history[0].size();
            while (p < 0.0f)
                p = p + len;
            while (p >= len)
                p = p - len;
            return p;
        }

        float read (const std::vector<float>& h, float position) const
        {
            const int len = (int) history[0].size();
            const float p = wrap (position);
            const int i = (int) p;
            // Interpolates linearly toward the next sample, wrapping to index 0 at the end; at an
            // integer position the fraction is 0 and the stored sample comes back.
            return h[(size_t) i] + (h[(size_t) ((i + 1) % len)] - h[(size_t) i]) * (p - (float) i);
        }

        void process (Channels& block, float a, float b, float c)
        {
            // Only channels present in both are processed: extra block channels pass untouched,
            // and extra history channels are neither read nor written.
            const int N = (int) std::min (block.size(), history.size());
            const int n = (int) block[0].size();
            const int len = (int) history[0].size();

            for (int i = 0; i < n; ++i)
            {
                // The value is read before the decrement, so after a start with holdoff H the next
                // trial comes H + 1 samples later; failed trials leave it at or below zero, which
                // gives a trial on every sample.
                const int h = holdoff;
                holdoff = h - 1;
                if (h <= 0)
                {
                    const float u1 = draw();
                    // The threshold is 0.08 at c = 1 and 0.74 at c = 0; u1 is drawn on every
                    // trial, whether it succeeds or not.
                    if (u1 > 0.74f - c * 0.66f)
                    {
                        // A success while the previous fragment still plays cuts that fragment
                        // short.
                        replacedFragments += fragmentPos < fragmentLength ? 1 : 0;
                        const int L0 = (int) (((double) a * 0.4 + 0.055) * sampleRate);
                        const int lo = (int) (sampleRate * 0.045);
                        const int hi = (int) (sampleRate * 0.52);
                        // The length is clamped to [0.045, 0.52] s. At 44100 Hz, a = 0 gives 0.055
                        // * 44100 = 2425.5 → 2425, and a = 1 gives 0.455 * 44100 → 20065, both
                        // inside 1984..22932.
                        fragmentLength = L0 < lo ? lo : std::min (L0, hi);

                        // At 44100 Hz, c = 1 gives 0.045 * 44100 = 1984.5 → 1984, and c = 0 gives
                        // 0.385 * 44100 → 16978.
                        holdoff = (int) (((double) (1.0f - c) * 0.34 + 0.045) * sampleRate);

                        const float u2 = draw();
                        // |u2| spreads the distance from 0.11 s up to (a * 2.65 + 0.29) s. For
                        // example, a = 0 with |u2| ≈ 0.1504 gives (0.18 * 0.1504 + 0.11) * 44100 ≈
                        // 6045 samples.
                        const int D = (int) ((((double) a * 2.65 + 0.18) * (double) std::fabs (u2) + 0.11) * sampleRate);
                        // The distance is at least fragmentLength + 8 and at most len - 16
                        // samples; at 44100 Hz with a = 0 the floor is 2433.
                        const int distance = D < fragmentLength + 8 ? fragmentLength + 8 : std::min (D, len - 16);

                        fragmentPos = 0;

                        const float u3 = draw();
                        // u3 scaled by 0.62 b around 1 sets the speed, so at b = 0 it is exactly 1
                        // whatever u3 is; the clamp keeps it within [0.48, 1.58].
                        float r = std::fabs (b * 0.62f * u3 + 1.0f);
                        r = clampf (r, 0.48f, 1.58f);

                        bool backwards = false;
                        // The direction is drawn only for b strictly above 0.62, so a start takes
                        // three draws at or below that and four above it.
                        if (b > 0.62f)
                        {
                            const float u4 = draw();
                            backwards = u4 > 0.18f;
                        }

                        backwardFragments += backwards ? 1 : 0;
                        playRate = backwards ? -r : r;
                        readPos = (float) (historyPos - distance);
                        // A backward start lies fragmentLength * r further on, so after stepping
                        // back r per sample the fragment ends at historyPos - distance.
                        if (backwards)
                            readPos = (float) fragmentLength * r + readPos;
                        readPos = wrap (readPos);
                    }
                }

                // active is fixed before the channel loop, so a fragment started on this sample
                // already plays its first sample, whose window is zero.
                const bool active = fragmentPos < fragmentLength;
                float env = 0.0f;
                // The sine window rises from 0 at fragmentPos 0 to 1 mid-fragment and falls back
                // near 0 at L - 1; max(L - 1, 1) avoids dividing by zero when L is 1.
                if (active)
                    env = std::sin (clampf ((float) fragmentPos / (float) std::max (fragmentLength - 1, 1), 0.0f, 1.0f) * 3.1415927f);

                for (int ch = 0; ch < N; ++ch)
                {
                    const float x = block[(size_t) ch][(size_t) i];
                    // The raw input is stored before the read and before clamping, so the history
                    // always holds the dry signal, never processed output.
                    history[(size_t) ch][(size_t) historyPos] = x;

                    float f = 0.0f;
                    if (active)
                    {
                        // Every channel reads at the same readPos, so all channels replay the same
                        // moment.
                        const float v = read (history[(size_t) ch], readPos);
                        const float q = std::pow (2.0f, 14.0f - b * 8.5f);
                        // Quantises v to steps of 2^-(14 - 8.5 b) and blends the rounding error in
                        // by 0.58 b; at b = 0 the error term is multiplied by 0 and f equals v.
                        f = (std::round (q * v) / q - v) * (b * 0.58f) + v;
                        if (b > 0.52f)
                        {
                            // This is one draw per channel per active sample when b > 0.52, so the
                            // channel count changes the random sequence; at b = 1 the drop-out
                            // threshold is 0.76.
                            const float u = draw();
                            if (u > 1.34f - b * 0.58f)
                            {
                                f = f * 0.28f;
                                ++dropOuts;
                            }
                        }
                        f = f * env;
                    }

                    // The wet part is the windowed fragment times the gain (a * 0.3 + 0.56) times
                    // the mix (c * 0.72 + 0.1); with no fragment playing, f is 0 and y equals x.
                    const float y = (a * 0.3f + 0.56f) * (f * (c * 0.72f + 0.1f)) + x;
                    clamped += std::fabs (y) > 1.25f ? 1 : 0;
                    // Values past the bound are counted first, then limited; for example, 2.0
                    // becomes 1.25.
                    block[(size_t) ch][(size_t) i] = clampf (y, -1.25f, 1.25f);
                }

                if (active)
                {
                    // readPos moves only while active and is kept wrapped; at speed 1 from an
                    // integer start it stays integral.
                    readPos = wrap (readPos + playRate);
                    fragmentPos = fragmentPos + 1;
                }

                // The write index advances every sample, whether or not a fragment plays.
                historyPos = (historyPos + 1) % len;
            }
        }
    };

    // xorshift state after k steps from the given state, written out by hand.
    std::uint32_t stepState (std::uint32_t x, int k)
    {
        // Applies the generator's shift triple k times without mapping to floats, which turns a
        // draw count into the expected state.
        for (int j = 0; j < k; ++j)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
        }
        return x;
    }

    // Processes one sample at a time (blocks of one frame).
    struct SingleStepper
    {
        // The engine must outlive the stepper; the one-frame buffer is reused and each step writes
        // x to every channel.
        VesperineEngine& engine;
        juce::AudioBuffer<float> frame;

        SingleStepper (VesperineEngine& e, int channels) : engine (e), frame (channels, 1) {}

        void step (float x, float a, float b, float c)
        {
            for (int ch = 0; ch < frame.getNumChannels(); ++ch)
                frame.setSample (ch, 0, x);
            // Each call is one sample, so holdoff, fragmentPos and historyPos move by exactly one
            // per step.
            engine.processMemoryDegradation (frame, a, b, c);
        }
    };
}

TEST (QuillonRandom, FirstDrawsFromConstructionSeed)
{
    // States and values worked out by hand from the seed 0x7a41b9d3.
    const std::uint32_t states[] = { 0xe20412aeu, 0x6a6db246u, 0x588696d4u, 0xc1d62cbau, 0x8c6cbddau, 0x6129f611u };
    // These draws feed the first-fragment test: the fourth is the successful trial, and the fifth
    // and sixth give the distance and the speed.
    const float values[] = { -0x1.efb548p-1f, -0x1.24db9ap-3f, 0x1.a5b522p-5f, 0x1.58b2ecp-1f, -0x1.34225ap-3f, -0x1.5827bcp-1f };

    // State and value are checked per draw, which tells a wrong shift apart from a wrong mapping.
    VesperineEngine e;
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (e.nextRandom(), values[k]) << "draw " << k;
        EXPECT_EQ (e.rngState, states[k]) << "draw " << k;
    }
}

TEST (QuillonRandom, StaysWithinClosedUnitRange)
{
    VesperineEngine e;
    float lo = 1.0f, hi = -1.0f;
    // 200000 draws must stay within [-1, 1] and come within 0.001 of both ends.
    for (int k = 0; k < 200000; ++k)
    {
        const float u = e.nextRandom();
        ASSERT_GE (u, -1.0f);
        ASSERT_LE (u, 1.0f);
        lo = std::min (lo, u);
        hi = std::max (hi, u);
    }
    EXPECT_LT (lo, -0.999f);
    EXPECT_GT (hi, 0.999f);

    // A zero state stays zero and maps onto the lower end exactly.
    e.rngState = 0;
    EXPECT_EQ (e.nextRandom(), -1.0f);
}

// Every value a draw can take: for each pattern of the low 24 bits, the state whose next step
// yields it (the xorshift step inverted), and the draw against the low bits divided by
// 8388607.5, less one, in double, rounded to single.
TEST (QuillonRandom, EveryDrawEqualsTheDividedLowBits)
{
    // Each lambda undoes x ^= x << s (or >> s) by iterating x = y ^ (x shifted), which fixes s
    // more bits per pass: two passes for 13, one for 17 and six for 5, each covering 32 bits.
    auto undoLeft = [] (std::uint32_t y, int s) { std::uint32_t x = y; for (int k = s; k < 32; k += s) x = y ^ (x << s); return x; };
    auto undoRight = [] (std::uint32_t y, int s) { std::uint32_t x = y; for (int k = s; k < 32; k += s) x = y ^ (x >> s); return x; };

    VesperineEngine e;
    long mismatches = 0;
    for (std::uint32_t low = 0; low < (1u << 24); ++low)
    {
        // The top byte is arbitrary because only the low 24 bits reach the draw, so all 2^24
        // values are covered.
        const std::uint32_t next = low | 0x5a000000u;
        // The generator applies <<13, >>17, <<5, so the inverses run in reverse order to give the
        // state whose next step is next.
        e.rngState = undoLeft (undoRight (undoLeft (next, 5), 17), 13);
        const float u = e.nextRandom();
        ASSERT_EQ (e.rngState, next);

        const float expected = (float) ((double) low / 8388607.5 - 1.0);
        // The floats are compared as bit patterns so that even a last-bit rounding difference
        // counts; only the first five mismatches are reported.
        std::uint32_t a, b;
        std::memcpy (&a, &u, sizeof a);
        std::memcpy (&b, &expected, sizeof b);
        if (a != b && ++mismatches <= 5)
            ADD_FAILURE() << "low bits " << low << ": " << u << ", expected " << expected;
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (QuillonGuards, UnpreparedOrEmptyBlockChangesNothingAndDrawsNothing)
{
    {
        // An unprepared engine must leave the buffer bit-identical and take no draw, even at the
        // most active settings.
        VesperineEngine e;
        auto in = makeInput (2, 64, 0);
        auto buffer = toBuffer (in);
        e.processMemoryDegradation (buffer, 1.0f, 1.0f, 1.0f);
        EXPECT_TRUE (sameBits (buffer, in));
        EXPECT_EQ (e.rngState, 0x7a41b9d3u);
        EXPECT_EQ (e.holdoff, 0);
    }
    {
        VesperineEngine e;
        e.prepare (44100.0, 2);
        // With zero samples the per-sample loop never runs: no draw, and holdoff and historyPos
        // stay at 0.
        juce::AudioBuffer<float> empty (2, 0);
        e.processMemoryDegradation (empty, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ (e.rngState, 0x7a41b9d3u);
        EXPECT_EQ (e.holdoff, 0);
        EXPECT_EQ (e.historyPos, 0);
    }
}

TEST (QuillonDry, WithoutFragmentOutputIsInputClamped)
{
    VesperineEngine e;
    e.prepare (44100.0, 2);
    e.holdoff = 1000000; // no trial in this block

    // Exactly ±1.25 passes unchanged and anything beyond becomes ±1.25; channel 1 carries the
    // negated input to test the other sign.
    const float in[] = { 1.0f, -1.0f, 1.25f, -1.25f, 1.2500001f, -1.3f, 2.0f, -7.5f, 0.3f, 0.0f };
    const float out[] = { 1.0f, -1.0f, 1.25f, -1.25f, 1.25f, -1.25f, 1.25f, -1.25f, 0.3f, 0.0f };
    const int n = (int) std::size (in);

    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        buffer.setSample (0, i, in[i]);
        buffer.setSample (1, i, -in[i]);
    }

    e.processMemoryDegradation (buffer, 1.0f, 1.0f, 1.0f);

    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), out[i]) << i;
        EXPECT_EQ (buffer.getSample (1, i), -out[i]) << i;
        EXPECT_EQ (e.history[0][(size_t) i], in[i]) << "history keeps the unclamped input";
        EXPECT_EQ (e.history[1][(size_t) i], -in[i]);
    }
    // No trial means no draw, while holdoff and historyPos still move by one per sample.
    EXPECT_EQ (e.rngState, 0x7a41b9d3u);
    EXPECT_EQ (e.holdoff, 1000000 - n);
    EXPECT_EQ (e.historyPos, n);
}

// From the construction seed at 44100 Hz with c = 1 (threshold 0.08), the first three trials fail
// and the fourth succeeds; what follows depends on b and on the channel count.
TEST (QuillonDraws, FirstFragmentFromConstructionSeed)
{
    // draws is the number of generator steps the first block must take, and state is that state
    // written out, cross-checked against stepState.
    struct Case { float b; int channels; int draws; std::uint32_t state; };
    const Case cases[] = {
        { 0.5f,  2, 6, 0x6129f611u }, // 4 trials, distance, speed; no drop-out draws
        { 0.52f, 2, 6, 0x6129f611u }, // at 0.52 exactly still no drop-out draws
        { 0.55f, 1, 7, 0xa294c564u }, // plus one drop-out draw for the one channel
        { 0.55f, 2, 8, 0x7d335778u }, // plus one per channel
        { 0.62f, 2, 8, 0x7d335778u }, // at 0.62 exactly no direction draw
        { 1.0f,  1, 8, 0x7d335778u }, // direction draw plus one drop-out draw
        { 1.0f,  2, 9, 0xec57ce56u },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "b " << k.b << " channels " << k.channels);
        VesperineEngine e;
        e.prepare (44100.0, k.channels);

        // Failed trials keep holdoff at zero, so samples 0 to 3 each make a trial and the fourth
        // starts the fragment, leaving fragmentPos 1 and historyPos 4.
        juce::AudioBuffer<float> buffer (k.channels, 4);
        for (int ch = 0; ch < k.channels; ++ch)
            for (int i = 0; i < 4; ++i)
                buffer.setSample (ch, i, 0.2f * (float) (i + 1) - 0.3f * (float) ch);
        juce::AudioBuffer<float> input (buffer);

        e.processMemoryDegradation (buffer, 0.0f, k.b, 1.0f);

        EXPECT_EQ (e.rngState, k.state);
        EXPECT_EQ (e.rngState, stepState (0x7a41b9d3u, k.draws));
        // With a = 0 and c = 1 at 44100 Hz the length is 2425 and the holdoff 1984, whatever b is.
        EXPECT_EQ (e.fragmentLength, 2425);
        EXPECT_EQ (e.holdoff, 1984);
        EXPECT_EQ (e.fragmentPos, 1);
        EXPECT_EQ (e.historyPos, 4);

        // The window is zero on the starting sample: the output is still the input.
        for (int ch = 0; ch < k.channels; ++ch)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

        // u2 = -0.1504... gives a distance of 6045 samples behind write index 3.
        const float r = std::fabs (k.b * 0.62f * -0x1.5827bcp-1f + 1.0f);
        EXPECT_EQ (e.playRate, r); // u4 = 0.162 keeps b = 1 forwards
        // The start is write index 3 minus 6045, wrapped by adding the history length 286650, then
        // advanced once by r.
        EXPECT_EQ (e.readPos, (float) (286650 + 3 - 6045) + r);
    }

    // The worked figures for b = 1.
    VesperineEngine e;
    e.prepare (44100.0, 2);
    juce::AudioBuffer<float> buffer (2, 4);
    // Silence gives the same draws, since no draw depends on the signal.
    buffer.clear();
    e.processMemoryDegradation (buffer, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ (e.playRate, 0x1.2a9fbp-1f);
    EXPECT_EQ (e.readPos, 0x1.120826p+18f);
}

TEST (QuillonTiming, HoldoffAndFragmentLengthsAt44100)
{
    struct Case { float a, c; int length, holdoff; };
    const Case cases[] = {
        { 0.0f, 0.0f, 2425, 16978 },
        { 1.0f, 1.0f, 20065, 1984 },
        { 0.0f, 1.0f, 2425, 1984 },
        { 1.0f, 0.0f, 20065, 16978 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "a " << k.a << " c " << k.c);
        VesperineEngine e;
        e.prepare (44100.0, 1);
        SingleStepper s (e, 1);

        int samples = 0;
        // Failed trials keep holdoff at or below zero, so this steps until the first success; with
        // b = 0 there are no direction or drop-out draws.
        while (e.fragmentLength == 0 && samples < 1000)
        {
            s.step (0.1f, k.a, 0.0f, k.c);
            ++samples;
        }
        ASSERT_EQ (e.fragmentLength, k.length);
        ASSERT_EQ (e.holdoff, k.holdoff);

        // No draw for the next H samples (b = 0 makes no drop-out draws); a trial on the one after.
        const std::uint32_t afterStart = e.rngState;
        for (int j = 0; j < k.holdoff; ++j)
            s.step (0.1f, k.a, 0.0f, k.c);
        EXPECT_EQ (e.rngState, afterStart);
        EXPECT_EQ (e.holdoff, 0);

        s.step (0.1f, k.a, 0.0f, k.c);
        EXPECT_NE (e.rngState, afterStart);
    }
}

// At b = 0 every fragment plays forwards at exactly 1, the bit reduction leaves the read value
// as it is, and every distance lies between the fragment length + 8 and (a * 2.65 + 0.29) s.
TEST (QuillonFragments, PlainReplayAndDistanceBoundsAtZeroFragments)
{
    constexpr double rate = 44100.0;
    // This is ceil(44100 * 6.5), the history length at this rate.
    constexpr int len = 286650;

    for (const float a : { 0.0f, 0.6f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "a " << a);
        const float c = 1.0f;
        VesperineEngine e;
        e.prepare (rate, 1);
        SingleStepper s (e, 1);

        // Lengths here (2425 to 20065) lie inside the length clamp, so the distance floor is
        // length + 8 and the ceiling comes from |u2| = 1; neither reaches len - 16.
        const int minDistance = (int) (((double) a * 0.4 + 0.055) * rate) + 8;
        const int maxDistance = (int) ((((double) a * 2.65 + 0.18) + 0.11) * rate);
        // The formula's smallest distance, at |u2| = 0, is 0.11 s = 4851 samples; for a = 0.6 and
        // a = 1 the length floor lies above it.
        const int nearest = std::max (minDistance, (int) (0.11 * rate));
        const float gain = a * 0.3f + 0.56f;
        const float mix = c * 0.72f + 0.1f;

        int fragments = 0, replayed = 0, mismatches = 0;
        int shortest = len, longest = 0;
        // 400000 samples exceed the 286650-sample history, so reads also cover wrapped positions.
        const auto input = makeInput (1, 400000, 0)[0];

        for (int i = 0; i < (int) input.size(); ++i)
        {
            // The state before the step is kept because the replay check needs the read position
            // and window index this sample used.
            const int hp = e.historyPos;
            const int fp = e.fragmentPos, fl = e.fragmentLength;
            const float rp = e.readPos;

            s.frame.setSample (0, 0, input[(size_t) i]);
            e.processMemoryDegradation (s.frame, a, 0.0f, c);
            const float out = s.frame.getSample (0, 0);

            if (e.fragmentPos == 1)
            {
                // A fragment started on this sample: forwards at exactly 1, read position advanced once.
                ++fragments;
                ASSERT_EQ (e.playRate, 1.0f);
                // readPos was advanced once by exactly 1.0; undoing that gives the start, which
                // must be an integer because historyPos and the distance are.
                const float start = e.readPos - 1.0f;
                ASSERT_EQ (start, std::floor (start));
                // This is the distance behind write index hp, taken modulo len and made
                // non-negative.
                const int distance = ((hp - (int) start) % len + len) % len;
                EXPECT_GE (distance, minDistance);
                EXPECT_LE (distance, maxDistance);
                shortest = std::min (shortest, distance);
                longest = std::max (longest, distance);
                EXPECT_EQ (out, input[(size_t) i]) << "window is zero on the starting sample";
            }
            else if (fp < fl)
            {
                // Integer read positions at speed 1: the replayed value is the history sample itself.
                ++replayed;
                // rp is integral here, so indexing the history equals the interpolated read.
                const float v = e.history[0][(size_t) rp];
                const float env = std::sin (std::min (1.0f, (float) fp / (float) std::max (fl - 1, 1)) * 3.1415927f);
                // Follows the engine's order of operations (v * env, then mix, then gain) so that
                // float rounding matches.
                const float expected = std::clamp (gain * ((v * env) * mix) + input[(size_t) i], -1.25f, 1.25f);
                if (out != expected)
                    ++mismatches;
            }
            else
            {
                // Neither playing nor started, the sample must be the clamped input.
                EXPECT_EQ (out, std::clamp (input[(size_t) i], -1.25f, 1.25f));
            }
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (fragments, 20);
        EXPECT_GT (replayed, 20000);
        // |u2| spreads the distance over the whole range.
        EXPECT_LT (shortest, nearest + (maxDistance - nearest) / 5);
        EXPECT_GT (longest, maxDistance - (maxDistance - nearest) / 5);
    }
}

// The routine against the plain model over scripted runs that cross every threshold of b, change
// the controls while fragments run, wrap the history and cover both channel-count mismatches.
TEST (QuillonReference, MatchesPlainModelBitForBit)
{
    struct Controls { int n; float a, b, c; };
    // Block sizes and controls change every block, with b exactly at 0.52 and 0.62 and just above
    // them, so each threshold and each mid-fragment control change is exercised.
    const Controls script[] = {
        { 1, 1.0f, 1.0f, 1.0f },  { 7, 1.0f, 1.0f, 1.0f },   { 300, 0.0f, 0.0f, 0.0f }, { 512, 0.5f, 0.55f, 0.8f },
        { 512, 0.3f, 0.7f, 1.0f }, { 256, 0.9f, 0.95f, 0.3f }, { 480, 0.2f, 0.52f, 1.0f }, { 512, 1.0f, 0.62f, 0.9f },
        { 129, 0.7f, 0.63f, 1.0f }, { 512, 0.05f, 1.0f, 1.0f }, { 64, 1.0f, 0.0f, 0.5f },  { 512, 0.4f, 0.8f, 0.7f },
    };

    struct Case { double rate; int engineChannels, blockChannels, repeats; };
    // At 1000 Hz the history is 6500 samples, while one script pass runs 3797 samples, so the
    // history wraps during the runs.
    const Case cases[] = {
        { 1000.0, 2, 2, 8 },
        { 1000.0, 1, 1, 8 },
        { 1000.0, 1, 2, 4 }, // channel 1 passes unchanged
        { 1000.0, 2, 1, 4 }, // history[1] neither read nor written
        { 44100.0, 2, 2, 20 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << k.rate << " engine " << k.engineChannels << " block " << k.blockChannels);
        VesperineEngine e;
        e.prepare (k.rate, k.engineChannels);
        Reference ref (k.rate, k.engineChannels);

        // Channel 1 gets a non-silent pattern in both engine and model, so a one-channel block
        // that wrote or read it would show in the final history comparison.
        if (k.engineChannels == 2)
            for (size_t j = 0; j < ref.history[1].size(); ++j)
                e.history[1][j] = ref.history[1][j] = 0.001f * (float) (j % 97);

        int offset = 0, block = 0;
        for (int rep = 0; rep < k.repeats; ++rep)
            for (const auto& step : script)
            {
                // The engine gets a JUCE copy and the model processes the vector in place; the
                // results are then compared bitwise.
                auto in = makeInput (k.blockChannels, step.n, offset);
                offset += step.n;
                auto buffer = toBuffer (in);
                e.processMemoryDegradation (buffer, step.a, step.b, step.c);
                ref.process (in, step.a, step.b, step.c);
                ASSERT_TRUE (sameBits (buffer, in)) << "block " << block;
                // The state is checked after every block, so a stray or missing draw shows at the
                // block where it happened.
                ASSERT_EQ (e.rngState, ref.rng) << "block " << block;
                ++block;
            }

        EXPECT_EQ (e.holdoff, ref.holdoff);
        EXPECT_EQ (e.fragmentLength, ref.fragmentLength);
        EXPECT_EQ (e.fragmentPos, ref.fragmentPos);
        EXPECT_EQ (e.readPos, ref.readPos);
        EXPECT_EQ (e.playRate, ref.playRate);
        EXPECT_EQ (e.historyPos, ref.historyPos);
        for (size_t ch = 0; ch < ref.history.size(); ++ch)
            EXPECT_TRUE (e.history[ch] == ref.history[ch]) << "history " << ch;

        // The script must reach the paths it is there for (the short history at 1000 Hz packs
        // many fragments into it).
        if (k.rate > 1000.0)
            continue;
        EXPECT_GT (ref.backwardFragments, 0);
        EXPECT_GT (ref.replacedFragments, 0);
        EXPECT_GT (ref.dropOuts, 0);
        EXPECT_GT (ref.clamped, 0);
    }
}

TEST (QuillonDeterminism, EnginesFedAlikeAgree)
{
    // Two instances fed the same blocks in turn must produce identical bits and end in the same
    // generator state.
    VesperineEngine e1, e2;
    e1.prepare (48000.0, 2);
    e2.prepare (48000.0, 2);

    for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
    {
        const auto in = makeInput (2, 512, blockIndex * 512);
        auto b1 = toBuffer (in), b2 = toBuffer (in);
        e1.processMemoryDegradation (b1, 0.8f, 1.0f, 1.0f);
        e2.processMemoryDegradation (b2, 0.8f, 1.0f, 1.0f);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (b1.getReadPointer (ch), b2.getReadPointer (ch), 512 * sizeof (float)), 0) << blockIndex;
    }
    EXPECT_EQ (e1.rngState, e2.rngState);
}

// A stereo engine draws one drop-out per channel, so above b = 0.52 its random sequence and the
// timing of its fragments part from a mono engine's on the same channel-0 input.
TEST (QuillonChannels, MonoAndStereoPartOnlyAboveDropOutThreshold)
{
    for (const float b : { 0.5f, 0.52f, 0.55f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "b " << b);
        VesperineEngine mono, stereo;
        mono.prepare (44100.0, 1);
        stereo.prepare (44100.0, 2);

        bool differs = false;
        for (int blockIndex = 0; blockIndex < 300; ++blockIndex)
        {
            const auto in = makeInput (1, 512, blockIndex * 512);
            auto m = toBuffer (in);
            // The stereo engine gets channel 0 in both of its channels; only channel 0 of each
            // output is compared.
            auto s = toBuffer ({ in[0], in[0] });
            mono.processMemoryDegradation (m, 0.6f, b, 1.0f);
            stereo.processMemoryDegradation (s, 0.6f, b, 1.0f);
            differs = differs || std::memcmp (m.getReadPointer (0), s.getReadPointer (0), 512 * sizeof (float)) != 0;
        }

        // At 0.52 and below there are no drop-out draws, so the sequences and the channel-0 output
        // stay identical.
        if (b > 0.52f)
        {
            EXPECT_TRUE (differs);
            EXPECT_NE (mono.rngState, stereo.rngState);
        }
        else
        {
            EXPECT_FALSE (differs);
            EXPECT_EQ (mono.rngState, stereo.rngState);
        }
    }
}

TEST (QuillonLifecycle, ResetEndsFragmentAndKeepsGenerator)
{
    VesperineEngine e;
    e.prepare (44100.0, 2);

    // Run until a fragment is playing.
    for (int blockIndex = 0; blockIndex < 200 && ! (e.fragmentPos > 0 && e.fragmentPos < e.fragmentLength); ++blockIndex)
    {
        auto buffer = toBuffer (makeInput (2, 64, blockIndex * 64));
        e.processMemoryDegradation (buffer, 1.0f, 1.0f, 1.0f);
    }
    // Fails unless a fragment was mid-play within 200 blocks of 64 samples.
    ASSERT_GT (e.fragmentPos, 0);
    ASSERT_LT (e.fragmentPos, e.fragmentLength);

    const std::uint32_t state = e.rngState;
    // reset must end the fragment and clear holdoff while leaving the generator where it stood.
    e.reset();
    EXPECT_EQ (e.rngState, state);
    EXPECT_EQ (e.holdoff, 0);
    EXPECT_EQ (e.fragmentLength, 0);
    EXPECT_EQ (e.fragmentPos, 0);
    EXPECT_EQ (e.playRate, 1.0f);

    // The first sample after the reset makes a trial from where the sequence stood.
    VesperineEngine fresh;
    fresh.rngState = state;
    const float u1 = fresh.nextRandom();

    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 0.5f);
    one.setSample (1, 0, -0.5f);
    e.processMemoryDegradation (one, 1.0f, 1.0f, 1.0f);
    // c = 1 gives the threshold 0.08, and a = 1 gives length 20065 at 44100 Hz.
    if (u1 > 0.08f)
    {
        EXPECT_EQ (e.fragmentLength, 20065);
        EXPECT_EQ (e.rngState, stepState (state, 6)); // trial, distance, speed, direction, two drop-outs
    }
    else
    {
        EXPECT_EQ (e.fragmentLength, 0);
        EXPECT_EQ (e.rngState, stepState (state, 1));
    }
    // Either way the output is the input: a new fragment's window is zero on its first sample, and
    // with none playing nothing is added.
    EXPECT_EQ (one.getSample (0, 0), 0.5f);
    EXPECT_EQ (one.getSample (1, 0), -0.5f);
}
