/*
 * Checks processInverseAmbience against Model, a plain scalar rewrite of the same per-sample
 * routine, bit for bit, and then pins single behaviours with hand-worked first samples. In the
 * parameterised test a scripted stereo programme is cut into blocks of cycling sizes; each block
 * goes through the engine in a juce::AudioBuffer and through the model on plain vectors with the
 * same controls a, b and c, outputs are compared after every block, and at the end the history
 * buffers, write position and eight state fields must match. The other tests use Snapshot to show
 * where the engine's state must or must not change, and set state fields directly to reach exact
 * cases.
 */
#include "VesperineEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
    // Comparison by bit pattern makes -0.0f and 0.0f differ and lets a NaN equal the same NaN,
    // neither of which float == does.
    std::uint32_t bitsOf (float x)
    {
        std::uint32_t u;
        std::memcpy (&u, &x, sizeof u);
        return u;
    }

    // Reports the first sample whose bits differ.
    ::testing::AssertionResult sameBits (const float* expected, const float* actual, int n)
    {
        // Stops at the first differing sample, so a failure names one index and both values.
        for (int i = 0; i < n; ++i)
            if (bitsOf (expected[i]) != bitsOf (actual[i]))
                return ::testing::AssertionFailure() << "sample " << i << ": expected " << expected[i]
                                                     << ", got " << actual[i];
        return ::testing::AssertionSuccess();
    }

    // The lower bound is tested first, then std::min (hi, x); a NaN fails x < lo and comes out as
    // hi, because std::min returns its first argument unless the second is smaller. The model's
    // outputs pass through this clamp before their bits are compared with the engine's.
    float clampLowFirst (float x, float lo, float hi)
    {
        if (x < lo)
            return lo;
        return std::min (hi, x);
    }

    //==============================================================================
    // Plain scalar model of the routine, step by step, with its own history and tap read.
    struct Model
    {
        double rate = 44100.0;
        std::vector<float> hist[2];
        int channels = 2;
        int pos = 0;
        // The eight fields compared with the engine after each run; phaseB starts at 1.7 like the
        // engine's.
        float lowSplit = 0, midSplit = 0, fast = 0, slow = 0, tailL = 0, tailR = 0;
        float phaseA = 0, phaseB = 1.7f;

        Model (double sampleRate, int numChannels) : rate (sampleRate), channels (numChannels)
        {
            // History length is ceil(rate x 6.5): 1000 Hz gives 6500 samples, 4.9 Hz gives
            // ceil(31.85) = 32.
            const int len = (int) std::ceil (sampleRate * 6.5);
            for (int ch = 0; ch < channels; ++ch)
                hist[ch].assign ((size_t) len, 0.0f);
        }

        static float tap (const std::vector<float>& buf, float position)
        {
            // The position is wrapped by adding or subtracting the length in float until it lies
            // in [0, len), then read by interpolating between the sample at its integer part and
            // the next, which is index 0 after the last. On a 32-sample buffer, -1.5 becomes 30.5
            // and reads halfway between buf[30] and buf[31].
            const float len = (float) buf.size();
            while (position < 0.0f) position = position + len;
            while (position >= len) position = position - len;
            const int i = (int) position;
            const float frac = position - (float) i;
            const int next = (i + 1 == (int) buf.size()) ? 0 : i + 1;
            return buf[(size_t) i] + (buf[(size_t) next] - buf[(size_t) i]) * frac;
        }

        // right == nullptr for a one-channel block.
        void block (float* left, float* right, int n, float a, float b, float c)
        {
            const bool two = right != nullptr;
            std::vector<float>& h0 = hist[0];
            // For a mono block hx refers to hist[0], so every tap reads the one history, and only
            // hist[0] is written below.
            std::vector<float>& hx = two ? hist[1] : hist[0];

            // Per-block coefficients. The poles are exp(-2 pi f / rate) with f taken from b: the
            // low split runs from 340 Hz at b = 0 to 170 Hz at b = 1, the mid split from 1350 Hz
            // to 3800 Hz. Each step's mix of float and double has to round as the engine's does,
            // since one different rounding breaks the bit-for-bit comparison.
            const float lowPole = std::exp ((float) (-6.283185307179586 * (double) ((1.0f - b) * 170.0f + 170.0f) / rate));
            const float midPole = std::exp ((float) (-6.283185307179586 * (double) (b * 2450.0f + 1350.0f) / rate));
            // Envelope followers with time constants of 0.01 s and 0.18 s; at 48000 Hz the fast
            // pole is exp(-1/480).
            const float fastPole = std::exp (-1.0f / (float) (rate * 0.01));
            const float slowPole = std::exp (-1.0f / (float) (rate * 0.18));
            const float tailPole = std::exp ((float) (-6.283185307179586 * ((1.0 - (double) b) * 2600.0 + 1700.0) / rate));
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
            // Modulation rates in radians per second: at b = 0.3, rateA is (0.0285 + 0.027) x 2
            // pi, about 0.349, so each sample adds about 7.3e-6 rad at 48000 Hz.
            const double rateA = ((double) b * 0.095 + 0.027) * 6.283185307179586;
            const double rateB = ((1.0 - (double) b) * 0.071 + 0.019) * 6.283185307179586;
            // Equal-power mix from c: c = 0 gives dry 1 and wet 0; c = 1 gives wet 1.08 and a dry
            // gain of cos(1.5707964f), about -4.37e-8 rather than zero, because that float lies
            // just above pi / 2.
            const float dryGain = std::cos (c * 1.5707964f);
            const float wetGain = std::sin (c * 1.5707964f) * 1.08f;
            // Samples per millisecond: 44.1 at 44100 Hz, 1 at 1000 Hz, 0.1 at 100 Hz.
            const float msScale = (float) rate * 0.001f;

            for (int i = 0; i < n; ++i)
            {
                const float L = left[i];
                const float R = two ? right[i] : L;
                // With a mono block R equals L, so S is zero and M is the input itself.
                const float S = (L - R) * 0.5f;
                const float M = (R + L) * 0.5f;

                // Two one-pole lowpasses on M split it into low, mid band and high, and shaped
                // weights them by bandGain, lowShape and highShape; when both splits already equal
                // M the band and high parts are zero and shaped is M x lowShape.
                lowSplit = (M - lowSplit) * (1.0f - lowPole) + lowSplit;
                midSplit = (M - midSplit) * (1.0f - midPole) + midSplit;
                const float shaped = (midSplit - lowSplit) * bandGain + lowSplit * lowShape + (M - midSplit) * highShape;

                // Envelopes of |M|: onset rises when the fast one leads the slow one, release when
                // it lags, both clamped to [0, 1]. The 0.0001 terms keep silence from dividing by
                // zero, so all-zero input gives zero centre, onset and release. remove grows with
                // how centred the signal is and is capped at 0.98.
                fast = (std::fabs (M) - fast) * (1.0f - fastPole) + fast;
                slow = (std::fabs (M) - slow) * (1.0f - slowPole) + slow;
                const float centre = std::fabs (M) / (std::fabs (S) + std::fabs (M) + 0.0001f);
                const float onset = clampLowFirst ((fast - slow) / (slow + 0.0001f), 0.0f, 1.0f);
                const float release = clampLowFirst ((slow - fast) / (slow + 0.0001f) * 1.75f, 0.0f, 1.0f);
                const float remove = clampLowFirst ((centre * 0.82f + 0.4f) * a * (onset * 0.3f + 0.82f), 0.0f, 0.98f);

                // K and Kr are the left and right pre-signals: the boosted side enters with
                // opposite signs, the mid with remove taken out, and both are scaled by the duck,
                // which deepens on onsets.
                const float Sp = S * sideBoost;
                const float I = (1.0f - remove) * M;
                const float res = (shaped - M * 0.62f) * residualGain;
                const float duck = 1.0f - duckDepth * onset;
                const float K = (Sp + I + res) * duck;
                const float Kr = (I - Sp + res) * duck;

                // Each phase is advanced in float by its rate over the sample rate, and 2 pi is
                // subtracted once when it ends up above.
                phaseA = phaseA + (float) (rateA / rate);
                if (phaseA > 6.2831855f) phaseA = phaseA - 6.2831855f;
                phaseB = phaseB + (float) (rateB / rate);
                if (phaseB > 6.2831855f) phaseB = phaseB - 6.2831855f;
                const float sA = std::sin (phaseA), sB = std::sin (phaseB);

                // Cancelling delays in samples, held at one sample or more. At 100 Hz msScale is
                // 0.1, so with b = 0.6 dH is at most (2.94 + 3.2 + 2.2) x 0.1 = 0.834 and is held
                // at 1.
                const float p = (float) pos;
                const float dH = (b * 4.9f + 3.2f + sA * 2.2f) * msScale;
                const float dG = (b * 5.7f + 4.1f - sB * 2.5f) * msScale;
                const float tH = tap (h0, p - (dH > 1.0f ? dH : 1.0f));
                const float tG = tap (hx, p - (dG > 1.0f ? dG : 1.0f));
                // Each side cancels its own delayed history and adds a little of the other: preL
                // takes tH away and adds tG, preR the reverse.
                const float preL = K - tH * cancelGain + crossGain * tG;
                const float preR = Kr - tG * cancelGain + crossGain * tH;

                // Four longer taps with no lower hold feed the tails: T1 and T4 read hist[0], T2
                // and T3 read hx. At 44100 Hz and b = 1, T1 reaches back up to 255 ms, about 11246
                // samples.
                const float T1 = tap (h0, p - (b * 126.0f + 118.0f - sA * 11.0f) * msScale);
                const float T2 = tap (hx, p - (a * 76.0f + 44.0f + sB * 8.0f) * msScale);
                const float T3 = tap (hx, p - (b * 112.0f + 131.0f + sB * 10.0f) * msScale);
                const float T4 = tap (h0, p - (a * 69.0f + 51.0f - sA * 7.0f) * msScale);
                // Both tails are one-pole smoothed with tailPole; tailL mixes T2 and T1, tailR
                // mixes T4 and T3, weighted 0.62 to 0.38.
                tailL = (T2 * 0.62f + T1 * 0.38f - tailL) * (1.0f - tailPole) + tailL;
                tailR = (T4 * 0.62f + T3 * 0.38f - tailR) * (1.0f - tailPole) + tailR;

                // Release raises both the tail's share of the output and the feedback into the
                // history; tailGain carries a factor of a, so at a = 0 no tail reaches the output.
                const float tailGain = (release * 0.78f + 0.18f) * a * tailShape;
                const float fb = (release * 0.58f + 0.42f) * feedbackScale;

                // History writes are crossed: channel 0 stores the right tail's feedback on top of
                // K, channel 1 the left tail's on top of Kr, each clamped to plus or minus 1.6.
                // The tails used are the ones already updated for this sample.
                h0[(size_t) pos] = clampLowFirst (std::tanh (tailR) * fb + K, -1.6f, 1.6f);
                if (two)
                    hist[1][(size_t) pos] = clampLowFirst (std::tanh (tailL) * fb + Kr, -1.6f, 1.6f);

                // The wet signal is tanh of the driven pre-signal plus tail; the output adds the
                // dry input and is clamped to plus or minus 1.15, so the 1.4 peaks of the scripted
                // programme are cut even at c = 0.
                const float wl = std::tanh ((tailL * tailGain + preL) * drive);
                const float wr = std::tanh ((tailR * tailGain + preR) * drive);
                left[i] = clampLowFirst (wl * 1.06f * wetGain + dryGain * L, -1.15f, 1.15f);
                if (two)
                    right[i] = clampLowFirst (wr * 1.06f * wetGain + R * dryGain, -1.15f, 1.15f);

                // The write position moves on only after this sample's taps and writes, and wraps
                // at the history length.
                pos = (pos + 1) % (int) h0.size();
            }
        }
    };

    // A scripted programme: silence, noise bursts with decays, a centred passage, a wide sine and
    // peaks beyond the output ceiling.
    float scripted (int i, int ch)
    {
        // Integer hash of sample index and channel; the top 24 bits scaled by 2^-23 and shifted
        // down by 1 give noise in [-1, 1). Unsigned arithmetic wraps, so the same index always
        // gives the same value.
        std::uint32_t h = (std::uint32_t) (i * 2 + ch) * 2654435761u + 12345u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        const float noise = (float) (h >> 8) / 8388608.0f - 1.0f;

        // The programme repeats every 1500 samples: 40 silent, 360 of noise decaying by exp(-0.01)
        // per sample, 300 of centred sine, 400 of wide sine with noise, 30 of peaks and 370 of
        // quiet noise.
        const int phase = i % 1500;
        if (phase < 40)
            return 0.0f;
        if (phase < 400)
            return noise * std::exp (-(float) (phase - 40) * 0.01f);
        if (phase < 700)
            return 0.45f * std::sin ((float) i * 0.05f);                             // centred (same on both sides)
        if (phase < 1100)
            return 0.6f * std::sin ((float) i * 0.021f + (ch == 0 ? 0.0f : 2.1f)) + 0.1f * noise;
        if (phase < 1130)
            return ch == 0 ? 1.4f : -1.3f;                                            // hard peaks
        return 0.2f * noise;
    }

    struct Controls { float a, b, c; };

    struct RunCase
    {
        std::string name;
        double rate;
        // preparedChannels goes to prepare and blockChannels sizes the buffer, so the two can
        // differ.
        int preparedChannels;
        int blockChannels;
        int totalSamples;
        std::vector<int> blockSizes;   // used cyclically
        std::vector<Controls> controls; // one per block, cyclically
    };

    // Lets gtest print a case by its name instead of its bytes.
    void PrintTo (const RunCase& rc, std::ostream* os) { *os << rc.name; }

    class InverseAmbienceAgainstModel : public ::testing::TestWithParam<RunCase> {};

    TEST_P (InverseAmbienceAgainstModel, MatchesBitForBit)
    {
        const auto& rc = GetParam();

        VesperineEngine engine;
        engine.prepare (rc.rate, rc.preparedChannels);
        // Engine and model start from the same rate and channel count, so both histories have the
        // same length and start silent.
        Model model (rc.rate, rc.preparedChannels);

        std::vector<float> input[2];
        // Both input channels are always generated; a mono block uses only input[0].
        for (int i = 0; i < rc.totalSamples; ++i)
            for (int ch = 0; ch < 2; ++ch)
                input[ch].push_back (scripted (i, ch));

        int done = 0;
        for (size_t k = 0; done < rc.totalSamples; ++k)
        {
            // Block sizes and controls cycle independently, and the last block is cut to what
            // remains, so totalSamples need not be a multiple of any block size.
            const int n = std::min (rc.blockSizes[k % rc.blockSizes.size()], rc.totalSamples - done);
            const Controls ctl = rc.controls[k % rc.controls.size()];

            juce::AudioBuffer<float> block (rc.blockChannels, n);
            // The model works on its own copies of the same samples, processed in place like the
            // engine's block.
            std::vector<float> ml (input[0].begin() + done, input[0].begin() + done + n);
            std::vector<float> mr (input[1].begin() + done, input[1].begin() + done + n);
            // Block channels past the first take input[1]; with one block channel only input[0] is
            // copied.
            for (int ch = 0; ch < rc.blockChannels; ++ch)
                block.copyFrom (ch, 0, input[std::min (ch, 1)].data() + done, n);

            engine.processInverseAmbience (block, ctl.a, ctl.b, ctl.c);
            model.block (ml.data(), rc.blockChannels > 1 ? mr.data() : nullptr, n, ctl.a, ctl.b, ctl.c);

            // ASSERT ends the run at the first differing block, since every later block would also
            // differ through the shared history.
            ASSERT_TRUE (sameBits (ml.data(), block.getReadPointer (0), n)) << "channel 0, block " << k;
            if (rc.blockChannels > 1)
            {
                ASSERT_TRUE (sameBits (mr.data(), block.getReadPointer (1), n)) << "channel 1, block " << k;
            }

            done += n;
        }

        // At the end the whole history, parts not yet written included, must match, along with the
        // write position and the eight state fields.
        ASSERT_EQ (engine.history.size(), (size_t) rc.preparedChannels);
        for (int ch = 0; ch < rc.preparedChannels; ++ch)
            EXPECT_TRUE (sameBits (model.hist[ch].data(), engine.history[(size_t) ch].data(), (int) model.hist[ch].size()))
                << "history " << ch;

        EXPECT_EQ (engine.historyPos, model.pos);
        EXPECT_EQ (bitsOf (engine.lowSplit), bitsOf (model.lowSplit));
        EXPECT_EQ (bitsOf (engine.midSplit), bitsOf (model.midSplit));
        EXPECT_EQ (bitsOf (engine.fastEnvelope), bitsOf (model.fast));
        EXPECT_EQ (bitsOf (engine.slowEnvelope), bitsOf (model.slow));
        EXPECT_EQ (bitsOf (engine.tailL), bitsOf (model.tailL));
        EXPECT_EQ (bitsOf (engine.tailR), bitsOf (model.tailR));
        EXPECT_EQ (bitsOf (engine.phaseA), bitsOf (model.phaseA));
        EXPECT_EQ (bitsOf (engine.phaseB), bitsOf (model.phaseB));
    }

    // Controls changing every block across their whole range, so the per-block coefficients are
    // computed at many values.
    std::vector<Controls> controlSweep()
    {
        // 61 entries. Because 7 and 13 share no factor with 61, a and c each take every value k /
        // 60 exactly once while b rises linearly; at k = 1 the controls are 7/60, 1/60 and 13/60.
        // Runs of 61 x 64 samples in 64-sample blocks use each entry once.
        std::vector<Controls> sweep;
        for (int k = 0; k <= 60; ++k)
            sweep.push_back ({ (float) ((k * 7) % 61) / 60.0f, (float) k / 60.0f, (float) ((k * 13) % 61) / 60.0f });
        return sweep;
    }

    // Block sizes such as 1, 7 and 333 put block edges at many offsets, so both the coefficients
    // recomputed per block and the state carried across blocks are exercised.
    INSTANTIATE_TEST_SUITE_P (
        Programmes, InverseAmbienceAgainstModel,
        ::testing::Values (
            // 1000 Hz: one sample per millisecond; 7000 samples run past the 6500-sample history wrap.
            RunCase { "rate1000_stereo_wraps", 1000.0, 2, 2, 7000, { 1, 64, 333, 512 }, { { 0.5f, 0.5f, 0.5f } } },
            RunCase { "rate44100_stereo_full", 44100.0, 2, 2, 4500, { 512 }, { { 1.0f, 0.0f, 1.0f } } },
            RunCase { "rate44100_stereo_zero_absence", 44100.0, 2, 2, 4500, { 480, 7 }, { { 0.0f, 1.0f, 0.25f } } },
            RunCase { "rate48000_stereo_moving_controls", 48000.0, 2, 2, 6000, { 256 },
                      { { 0.1f, 0.9f, 0.3f }, { 0.7f, 0.2f, 0.9f }, { 1.0f, 1.0f, 0.6f }, { 0.35f, 0.55f, 0.0f } } },
            RunCase { "rate44100_stereo_control_sweep", 44100.0, 2, 2, 61 * 64, { 64 }, controlSweep() },
            RunCase { "rate88200_stereo_control_sweep", 88200.0, 2, 2, 61 * 64, { 64 }, controlSweep() },
            RunCase { "rate48000_mono", 48000.0, 1, 1, 4000, { 300 }, { { 0.8f, 0.3f, 0.7f } } },
            // A mono block on a stereo history taps history[0] only and leaves history[1] silent.
            RunCase { "rate48000_mono_block_stereo_history", 48000.0, 2, 1, 4000, { 300 }, { { 0.8f, 0.3f, 0.7f } } },
            // 100 Hz: the cancelling delays fall below one sample and are held at one.
            RunCase { "rate100_short_delays", 100.0, 2, 2, 2000, { 64 }, { { 0.9f, 0.6f, 1.0f } } },
            // 4.9 Hz gives a 32-sample history, the shortest that is processed.
            RunCase { "rate4_9_history32", 4.9, 2, 2, 200, { 5 }, { { 1.0f, 0.5f, 0.8f } } }),
        [] (const ::testing::TestParamInfo<RunCase>& p) { return p.param.name; });

    //==============================================================================
    struct Snapshot
    {
        // Copies the engine's history, write position and the eight fields the routine updates; ==
        // compares the fields by bytes, so -0.0f and 0.0f count as different.
        std::vector<std::vector<float>> history;
        int historyPos;
        float fields[8];

        explicit Snapshot (const VesperineEngine& e)
            : history (e.history), historyPos (e.historyPos),
              fields { e.lowSplit, e.midSplit, e.fastEnvelope, e.slowEnvelope, e.tailL, e.tailR, e.phaseA, e.phaseB }
        {
        }

        bool operator== (const Snapshot& o) const
        {
            return history == o.history && historyPos == o.historyPos
                   && std::memcmp (fields, o.fields, sizeof fields) == 0;
        }
    };

    void fillScripted (juce::AudioBuffer<float>& block)
    {
        // Starts at programme sample 500, inside the centred passage, so a short block is not
        // silence.
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, scripted (i + 500, ch));
    }

    struct GuardCase
    {
        const char* name;
        // Brings a fresh engine into the state the case needs before the block is built.
        std::function<void (VesperineEngine&)> setUp;
        int channels, samples;
    };

    // Engine used by the guard cases: prepared, then run for a while so every state field is live.
    void runAWhile (VesperineEngine& e, double rate)
    {
        e.prepare (rate, 2);
        // 2000 samples stay inside the history at either rate used here: 6500 samples at 1000 Hz,
        // 286650 at 44100 Hz.
        juce::AudioBuffer<float> warm (2, 2000);
        fillScripted (warm);
        e.processInverseAmbience (warm, 0.6f, 0.4f, 0.5f);
    }
}

TEST (InverseAmbience, GuardsLeaveBlockAndEngineUntouched)
{
    // Each case must return without touching anything: an engine never prepared, a block with no
    // channels, a history too short (4 Hz x 6.5 = 26 samples) and a block with no samples.
    const GuardCase cases[] = {
        { "never prepared", [] (VesperineEngine&) {}, 2, 64 },
        { "block without channels", [] (VesperineEngine& e) { runAWhile (e, 1000.0); }, 0, 64 },
        { "history of 26 samples", [] (VesperineEngine& e) { e.prepare (4.0, 2); }, 2, 64 },
        { "block of no samples", [] (VesperineEngine& e) { runAWhile (e, 1000.0); }, 2, 0 },
    };

    for (const auto& gc : cases)
    {
        SCOPED_TRACE (gc.name);
        VesperineEngine e;
        gc.setUp (e);

        juce::AudioBuffer<float> block (gc.channels, gc.samples);
        fillScripted (block);
        // Copies taken before the call; the block is then compared bit for bit against before,
        // channel by channel.
        const juce::AudioBuffer<float> before (block);
        const Snapshot engineBefore (e);

        e.processInverseAmbience (block, 1.0f, 0.5f, 1.0f);

        EXPECT_TRUE (Snapshot (e) == engineBefore);
        ASSERT_EQ (block.getNumChannels(), gc.channels);
        ASSERT_EQ (block.getNumSamples(), gc.samples);
        for (int ch = 0; ch < gc.channels; ++ch)
            EXPECT_TRUE (sameBits (before.getReadPointer (ch), block.getReadPointer (ch), gc.samples));
    }

    // The 26-sample history really is what blocks it: at 32 samples the phases move.
    VesperineEngine e;
    e.prepare (4.0, 2);
    ASSERT_EQ (e.history[0].size(), 26u);
    // 4.9 x 6.5 = 31.85, rounded up to 32: with only the rate changed, the same kind of block now
    // runs and advances four samples.
    e.prepare (4.9, 2);
    ASSERT_EQ (e.history[0].size(), 32u);
    juce::AudioBuffer<float> block (2, 4);
    block.clear();
    e.processInverseAmbience (block, 0.5f, 0.5f, 0.5f);
    EXPECT_NE (e.phaseA, 0.0f);
    EXPECT_EQ (e.historyPos, 4);
}

TEST (InverseAmbience, SilenceGivesExactZerosWhileThePhasesMove)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        VesperineEngine e;
        e.prepare (48000.0, channels);

        // At b = 0.3 and 48000 Hz each sample adds about 7.27e-6 to phaseA and 8.99e-6 to phaseB,
        // so after 6144 samples phaseA is about 0.045 and phaseB about 1.755. The local sums
        // repeat the engine's float additions in the same order, which is why EXPECT_EQ compares
        // them exactly.
        const float b = 0.3f;
        float phaseA = 0.0f, phaseB = 1.7f;
        const float incA = (float) (((double) b * 0.095 + 0.027) * 6.283185307179586 / 48000.0);
        const float incB = (float) (((1.0 - (double) b) * 0.071 + 0.019) * 6.283185307179586 / 48000.0);

        for (int k = 0; k < 6; ++k)
        {
            juce::AudioBuffer<float> block (channels, 1024);
            block.clear();
            e.processInverseAmbience (block, 1.0f, b, 1.0f);

            // Zero input into a zero state stays zero at every step: taps read zeros, tanh(0) is 0
            // and the dry gain multiplies zero input.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 1024; ++i)
                    ASSERT_EQ (block.getSample (ch, i), 0.0f);

            for (int i = 0; i < 1024; ++i)
            {
                phaseA += incA;
                phaseB += incB;
            }
        }

        // K, Kr and the tails stay zero, so each history channel stays all zero.
        for (const auto& channel : e.history)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return x == 0.0f; }));

        // 6144 samples at these rates stay well below one wrap.
        EXPECT_EQ (e.phaseA, phaseA);
        EXPECT_EQ (e.phaseB, phaseB);
        EXPECT_GT (e.phaseA, 0.0f);
        // 6 x 1024 = 6144, well under the 312000-sample history at 48000 Hz.
        EXPECT_EQ (e.historyPos, 6144);
    }
}

TEST (InverseAmbience, DryOnlyMixPassesTheInputClampedWhileTheStateRunsOn)
{
    // c = 0 makes the dry gain cos(0) = 1 and the wet gain sin(0) x 1.08 = 0, so each output is
    // the input clamped to plus or minus 1.15; the scripted peaks of 1.4 and -1.3 exercise that
    // clamp.
    VesperineEngine dryOnly, fullWet;
    dryOnly.prepare (44100.0, 2);
    fullWet.prepare (44100.0, 2);

    for (int k = 0; k < 4; ++k)
    {
        juce::AudioBuffer<float> a (2, 1500);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1500; ++i)
                a.setSample (ch, i, scripted (k * 1500 + i, ch));
        juce::AudioBuffer<float> b (a);
        const juce::AudioBuffer<float> input (a);

        // The controls differ only in c, so any state difference between the engines could only
        // come from the mix.
        dryOnly.processInverseAmbience (a, 0.7f, 0.7f, 0.0f);
        fullWet.processInverseAmbience (b, 0.7f, 0.7f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1500; ++i)
                ASSERT_EQ (bitsOf (a.getSample (ch, i)), bitsOf (clampLowFirst (input.getSample (ch, i), -1.15f, 1.15f)))
                    << "block " << k << " channel " << ch << " sample " << i;
    }

    // The mix does not reach the history or the state: both engines hold the same processed signal.
    EXPECT_TRUE (Snapshot (dryOnly) == Snapshot (fullWet));
    // The history and tail really were written, so the equal snapshots are not just two silent
    // engines.
    EXPECT_TRUE (std::any_of (dryOnly.history[0].begin(), dryOnly.history[0].end(), [] (float x) { return x != 0.0f; }));
    EXPECT_NE (dryOnly.tailL, 0.0f);

    // Turning the mix up meets that history.
    juce::AudioBuffer<float> a (2, 256);
    fillScripted (a);
    juce::AudioBuffer<float> b (a);
    // Both engines now take the same block at c = 1; equal outputs show the dry-only engine built
    // a history the wet path can use.
    dryOnly.processInverseAmbience (a, 0.7f, 0.7f, 1.0f);
    fullWet.processInverseAmbience (b, 0.7f, 0.7f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (sameBits (b.getReadPointer (ch), a.getReadPointer (ch), 256));
}

TEST (InverseAmbience, MixGainsAtHalfAndFull)
{
    // First sample of a reset engine, a = 0, pure side input x, -x: M = 0, no taps, no tail,
    // so the wet signal is tanh(x) and each output is tanh(x) x 1.06 x wet + dry x input.
    struct { float c, dry, wet; } cases[] = {
        { 1.0f, -4.37113883e-08f, 1.08000004f },
        { 0.5f, 0.707106769f, 0.763675332f },
    };

    // At c = 0.5 the gains are cos and sin of pi / 4 in float: about 0.7071, and 0.7071 x 1.08
    // about 0.7637.
    EXPECT_NEAR (cases[1].dry, 0.7071f, 1.0e-4f);
    EXPECT_NEAR (cases[1].wet, 0.7637f, 1.0e-4f);

    for (const auto& gc : cases)
    {
        SCOPED_TRACE (gc.c);
        VesperineEngine e;
        e.prepare (48000.0, 2);

        // S = (0.6 + 0.6) / 2 = 0.6 and M = 0, so K = 0.6 and Kr = -0.6 reach tanh directly, with
        // drive 1 at a = 0.
        const float x = 0.6f;
        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, x);
        block.setSample (1, 0, -x);
        e.processInverseAmbience (block, 0.0f, 0.4f, gc.c);

        EXPECT_EQ (bitsOf (block.getSample (0, 0)), bitsOf (std::tanh (x) * 1.06f * gc.wet + gc.dry * x));
        EXPECT_EQ (bitsOf (block.getSample (1, 0)), bitsOf (std::tanh (-x) * 1.06f * gc.wet + -x * gc.dry));
    }
}

TEST (InverseAmbience, ZeroAbsenceKeepsTheWholeMidAndTheTailOutOfTheWetPath)
{
    // Steady splits make the shaped mid exactly M x lowShape (1.18 at b = 0); empty history and
    // tails leave the first history write equal to K = S + M + (shaped - 0.62 M) x 0.32.
    {
        VesperineEngine e;
        e.prepare (48000.0, 2);
        const float L = 0.5f, R = 0.3f;
        const float S = (L - R) * 0.5f, M = (R + L) * 0.5f;
        // Presetting both splits to M keeps their update at M exactly, since (M - M) times any
        // coefficient adds zero.
        e.lowSplit = e.midSplit = M;

        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, L);
        block.setSample (1, 0, R);
        e.processInverseAmbience (block, 0.0f, 0.0f, 1.0f);

        // With L = 0.5 and R = 0.3, S = 0.1 and M = 0.4: res = (0.472 - 0.248) x 0.32 = 0.07168,
        // so history[0] gets 0.57168 and history[1] 0.37168. At a = 0 remove is zero and the duck
        // is one whatever the onset, so neither changes K.
        const float res = (M * 1.18f - M * 0.62f) * 0.32f;
        EXPECT_EQ (bitsOf (e.history[0][0]), bitsOf (S + M + res));
        EXPECT_EQ (bitsOf (e.history[1][0]), bitsOf (M - S + res));
    }

    // With a = 0 the tail gain is zero: disturbing the tails changes the history write of the
    // next sample but not its output. At a = 0.5 the output changes as well.
    for (float a : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (a);
        VesperineEngine plain, disturbed;
        // Both engines run the same 2000 samples, so they match except for the tails nudged below.
        runAWhile (plain, 44100.0);
        runAWhile (disturbed, 44100.0);
        disturbed.tailL += 0.3f;
        disturbed.tailR -= 0.2f;

        juce::AudioBuffer<float> p (2, 1), d (2, 1);
        p.setSample (0, 0, 0.25f);
        p.setSample (1, 0, -0.1f);
        d.makeCopyOf (p);
        plain.processInverseAmbience (p, a, 0.5f, 1.0f);
        disturbed.processInverseAmbience (d, a, 0.5f, 1.0f);

        // After runAWhile historyPos is 2000; one more sample writes at 2000 and leaves 2001.
        const int written = plain.historyPos - 1;
        // The feedback scale is a x 0.37 + 0.09, so even at a = 0 the tails reach the history
        // write.
        EXPECT_NE (plain.history[0][(size_t) written], disturbed.history[0][(size_t) written]);
        EXPECT_NE (plain.history[1][(size_t) written], disturbed.history[1][(size_t) written]);

        if (a == 0.0f)
        {
            EXPECT_EQ (bitsOf (p.getSample (0, 0)), bitsOf (d.getSample (0, 0)));
            EXPECT_EQ (bitsOf (p.getSample (1, 0)), bitsOf (d.getSample (1, 0)));
        }
        else
        {
            EXPECT_NE (p.getSample (0, 0), d.getSample (0, 0));
            EXPECT_NE (p.getSample (1, 0), d.getSample (1, 0));
        }
    }
}

TEST (InverseAmbience, CentredInputAtFullAbsenceRemovesAtMostNinetyEightPercentOfTheMid)
{
    // Steady state (splits at M, envelopes at |M|, so no onset), L = R, a = 1, b = 0: the first
    // history write is K = (1 - remove) x M + (M x 1.18 - 0.62 M) x 1.04.
    struct { float level; bool atLimit; } cases[] = {
        { 0.5f, true }, { -0.3f, true }, { 0.01f, true },
        { 0.001f, false }, // centre 0.909: remove 0.939, short of the limit
    };

    for (const auto& gc : cases)
    {
        SCOPED_TRACE (gc.level);
        VesperineEngine e;
        e.prepare (48000.0, 2);
        const float M = gc.level;
        e.lowSplit = e.midSplit = M;
        // Both envelopes preset to |M| stay there on update, so onset and release are zero.
        e.fastEnvelope = e.slowEnvelope = std::fabs (M);

        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, M);
        block.setSample (1, 0, M);
        e.processInverseAmbience (block, 1.0f, 0.0f, 1.0f);

        // With zero onset, remove is (0.82 centre + 0.4) x 0.82, which reaches 0.98 once centre is
        // about 0.97. At M = 0.01 centre is 0.01 / 0.0101, about 0.990, at the limit; at M = 0.001
        // it is 0.001 / 0.0011, about 0.909, giving 1.1455 x 0.82, about 0.939.
        const float centre = std::fabs (M) / (std::fabs (M) + 0.0001f);
        const float remove = gc.atLimit ? 0.98f : (centre * 0.82f + 0.4f) * 0.82f;
        // At a = 1 the residual gain is 0.72 + 0.32 = 1.04, at b = 0 lowShape is 1.18, and S is
        // zero, so no side terms appear.
        const float K = (1.0f - remove) * M + (M * 1.18f - M * 0.62f) * (0.72f + 0.32f);
        EXPECT_EQ (bitsOf (e.history[0][0]), bitsOf (K));
        EXPECT_EQ (bitsOf (e.history[1][0]), bitsOf (K));
        if (! gc.atLimit)
        {
            EXPECT_NEAR (remove, 0.939f, 1.0e-3f);
        }
    }
}

TEST (InverseAmbience, OnsetDucksReleaseRaisesTailAndFeedbackAndTheHistoryIsCrossed)
{
    // Pure side input (M = 0) at a = 1, b = 0 on an empty history: K = 3.25 S x duck,
    // Kr = -3.25 S x duck. The envelopes are set up for an onset, a release or neither, and the
    // tails for distinct values so that a write taking the wrong side's tail shows.
    struct
    {
        const char* name;
        float fast, slow, tailL, tailR;
        // onset and release hold the values the engine's clamps give for each case's envelopes.
        float onset, release;
    } cases[] = {
        { "onset", 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
        { "onset with tails", 1.0f, 0.0f, 0.7f, -0.35f, 1.0f, 0.0f },
        { "release", 0.0f, 1.0f, 0.9f, -0.4f, 0.0f, 1.0f },
        { "steady", 0.0f, 0.0f, -0.6f, 0.25f, 0.0f, 0.0f },
    };

    // The dry gain at c = 1 is this tiny negative cosine, so the input still reaches the last bits
    // of each output.
    const float cosHalfPi = std::cos (1.5707964f);

    for (const auto& gc : cases)
    {
        SCOPED_TRACE (gc.name);
        VesperineEngine e;
        e.prepare (48000.0, 2);
        // Fast 1 over slow 0 gives (fast - slow) / 0.0001 far above 1, so onset clamps to 1; the
        // reverse gives release about 1.75, clamped to 1; both at zero give zero for each.
        e.fastEnvelope = gc.fast;
        e.slowEnvelope = gc.slow;
        e.tailL = gc.tailL;
        e.tailR = gc.tailR;

        const float x = 0.3f;
        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, x);
        block.setSample (1, 0, -x);
        e.processInverseAmbience (block, 1.0f, 0.0f, 1.0f);

        // At a = 1 the side boost is 3.25, the duck depth 0.62, the feedback scale 0.46 and the
        // drive 1.42; at b = 0 tailShape is 0.78, the last factor of tailGain.
        const float Sp = x * 3.25f;
        const float duck = 1.0f - 0.62f * gc.onset;
        const float K = Sp * duck, Kr = -Sp * duck;
        const float fb = (gc.release * 0.58f + 0.42f) * (0.37f + 0.09f);
        const float tailGain = (gc.release * 0.78f + 0.18f) * 0.78f;

        // Each side's history takes the other side's tail (the tails after this sample's update).
        EXPECT_EQ (bitsOf (e.history[0][0]), bitsOf (std::tanh (e.tailR) * fb + K));
        EXPECT_EQ (bitsOf (e.history[1][0]), bitsOf (std::tanh (e.tailL) * fb + Kr));

        EXPECT_EQ (bitsOf (block.getSample (0, 0)),
                   bitsOf (std::tanh ((e.tailL * tailGain + K) * (0.42f + 1.0f)) * 1.06f * 1.08f + cosHalfPi * x));
        EXPECT_EQ (bitsOf (block.getSample (1, 0)),
                   bitsOf (std::tanh ((e.tailR * tailGain + Kr) * (0.42f + 1.0f)) * 1.06f * 1.08f + -x * cosHalfPi));

        // With zero tails and an empty history the tails stay zero, so history[0] is K alone: Sp x
        // (1 - 0.62) = 0.38 Sp.
        if (gc.onset == 1.0f && gc.tailR == 0.0f)
        {
            EXPECT_NEAR (e.history[0][0] / Sp, 0.38f, 1.0e-6f);
        }
    }
}

TEST (InverseAmbience, ChannelCountRules)
{
    // A third block channel is neither read nor written; the first two come out as for a stereo block.
    {
        VesperineEngine three, two;
        three.prepare (48000.0, 2);
        two.prepare (48000.0, 2);

        juce::AudioBuffer<float> b3 (3, 700), b2 (2, 700);
        fillScripted (b3);
        for (int i = 0; i < 700; ++i)
            b3.setSample (2, i, 0.9f * std::sin ((float) i));
        // b2 holds the same first two channels as b3.
        b2.copyFrom (0, 0, b3, 0, 0, 700);
        b2.copyFrom (1, 0, b3, 1, 0, 700);
        const juce::AudioBuffer<float> third (b3);

        three.processInverseAmbience (b3, 0.8f, 0.4f, 0.6f);
        two.processInverseAmbience (b2, 0.8f, 0.4f, 0.6f);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (sameBits (b2.getReadPointer (ch), b3.getReadPointer (ch), 700));
        // Channel 2 must equal its copy from before the call, and the equal snapshots show it fed
        // nothing into the state.
        EXPECT_TRUE (sameBits (third.getReadPointer (2), b3.getReadPointer (2), 700));
        EXPECT_TRUE (Snapshot (three) == Snapshot (two));
    }

    // A stereo block on an engine prepared mono touches only the one history channel.
    {
        VesperineEngine e;
        e.prepare (48000.0, 1);
        juce::AudioBuffer<float> block (2, 2000);
        fillScripted (block);
        e.processInverseAmbience (block, 1.0f, 0.5f, 1.0f);

        ASSERT_EQ (e.history.size(), 1u);
        // The write position still moves one step per sample frame, 2000 in all.
        EXPECT_EQ (e.historyPos, 2000);
        // Only the bound is checked: every output on both channels is within the 1.15 output
        // clamp.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2000; ++i)
                ASSERT_TRUE (std::abs (block.getSample (ch, i)) <= 1.15f);
    }
}
