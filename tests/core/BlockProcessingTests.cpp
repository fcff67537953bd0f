/*
 * Checks the processor's block processing against a reference model and tests the output-stage
 * helpers on their own. Rig feeds the processor and a FrameModel the same blocks and raw parameter
 * targets, then compares every output sample, the gain, the smoothed controls, the meters and the
 * transition counters bit for bit. HoldRig brings a processor into the dry hold, where the output
 * depends only on the input, so the ceiling and the meters can be checked apart from the engine.
 * The remaining tests follow the transition through its three stages across block sizes, engine
 * resets, zero-sample and no-channel blocks, and what prepareToPlay clears.
 */
#include "FrameModel.h"
#include "OutputStage.h"
#include "VesperineProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace
{
    // Compares bit patterns rather than values, so +0 and -0 count as different and identical NaNs
    // count as equal; a bit-for-bit match needs exactly this.
    bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

    // Deterministic test signal: a sine per channel plus a little noise, at a given peak level.
    juce::AudioBuffer<float> makeSignal (int channels, int n, std::uint32_t seed, float level)
    {
        // One xorshift generator runs across all channels in turn, so each channel gets different
        // noise. Since |tone| <= 1 and |noise| < 1, every sample stays within plus or minus
        // `level`.
        juce::AudioBuffer<float> b (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int j = 0; j < n; ++j)
            {
                // These are xorshift32 steps; a seed of zero would stay zero, and every seed the
                // tests pass is nonzero.
                seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
                // The top 24 bits divided by 2^24 fall in [0, 1), and scaling by 2 and subtracting
                // 1 maps them to [-1, 1).
                const float noise = (float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f;
                // The seed's low two bits shift the sine's phase, so the tone differs from block
                // to block even at the same sample index.
                const float tone = std::sin (0.031f * (float) (j + 1) * (float) (ch + 1) + (float) (seed & 3));
                b.setSample (ch, j, level * (0.8f * tone + 0.2f * noise));
            }
        return b;
    }

    // Puts the same sample sequence on every channel, which lets the per-channel checks expect one
    // value.
    juce::AudioBuffer<float> constantSignal (int channels, const std::vector<float>& samples)
    {
        juce::AudioBuffer<float> b (channels, (int) samples.size());
        for (int ch = 0; ch < channels; ++ch)
            for (size_t j = 0; j < samples.size(); ++j)
                b.setSample (ch, (int) j, samples[j]);
        return b;
    }

    // The values are normalised; notifying the host also updates the raw values that Rig::targets
    // reads.
    void setParams (VesperineProcessor& p, float a, float b, float c)
    {
        p.parameters.getParameter ("p1")->setValueNotifyingHost (a);
        p.parameters.getParameter ("p2")->setValueNotifyingHost (b);
        p.parameters.getParameter ("p3")->setValueNotifyingHost (c);
    }

    void process (VesperineProcessor& p, juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
    }

    void processSilence (VesperineProcessor& p, int channels, int n)
    {
        juce::AudioBuffer<float> b (channels, n);
        b.clear();
        process (p, b);
    }

    // The processor and the model side by side, fed the same blocks.
    struct Rig
    {
        VesperineProcessor proc;
        FrameModel model;
        // The model takes a request as an argument of its next block, so the request is kept here
        // until that block has run.
        bool requestPending = false;

        // The mono layout is set before prepareToPlay so that both sides are prepared with one
        // output channel. The model starts from the same raw targets the processor has just after
        // preparing.
        Rig (double rate, int maxBlock, bool mono = false)
        {
            if (mono)
                proc.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

            proc.prepareToPlay (rate, maxBlock);
            const auto t = targets();
            model.prepare (rate, proc.getTotalNumOutputChannels(), t.data());
        }

        // The raw parameter values are read after the processor's block, so the model sees exactly
        // what the processor saw.
        std::array<float, 3> targets()
        {
            return { proc.parameters.getRawParameterValue ("p1")->load(),
                     proc.parameters.getRawParameterValue ("p2")->load(),
                     proc.parameters.getRawParameterValue ("p3")->load() };
        }

        void request()
        {
            proc.transitionRequested = true;
            requestPending = true;
        }

        // Runs one block through both and expects the same bits everywhere.
        juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
        {
            // Each side processes its own copy of the input in place.
            juce::AudioBuffer<float> actual (input), expected (input);
            process (proc, actual);
            const auto t = targets();
            model.process (expected, t.data(), requestPending);
            requestPending = false;

            for (int ch = 0; ch < input.getNumChannels(); ++ch)
                for (int j = 0; j < input.getNumSamples(); ++j)
                    if (! sameBits (actual.getSample (ch, j), expected.getSample (ch, j)))
                    {
                        ADD_FAILURE() << "channel " << ch << " sample " << j << ": " << actual.getSample (ch, j)
                                      << " expected " << expected.getSample (ch, j);
                        // Returns at the first differing sample, so a divergence is reported once
                        // instead of once for every later sample.
                        return actual;
                    }

            // Internal state is compared after the output as well, so a difference that has not
            // yet reached the output still fails the test.
            EXPECT_TRUE (sameBits (proc.outputGain, model.gain));
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE (sameBits (proc.smoothedValues[i], model.s[i])) << "control " << i;
            // Both meter pairs are compared even in mono, where the second pair must also match
            // the model.
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_TRUE (sameBits (proc.inputLevels[ch].load(), model.inLevel[ch])) << "input meter " << ch;
                EXPECT_TRUE (sameBits (proc.outputLevels[ch].load(), model.outLevel[ch])) << "output meter " << ch;
            }
            EXPECT_EQ (proc.transitionStage, model.stage);
            EXPECT_EQ (proc.transitionSamplesLeft, model.left);
            EXPECT_EQ (proc.transitionLength, model.length);
            EXPECT_EQ (proc.engineResetPending, model.resetPending);
            return actual;
        }
    };

    // Samples of the fade to dry at a rate (at least 1).
    int fadeLength (double rate) { return std::max (1, (int) std::round (rate * 0.025)); }
}

//==============================================================================
TEST (OutputStage, SoftCeiling)
{
    using output_stage::softCeiling;

    // Values up to 0.78 pass unchanged. Above that they bend toward 0.92, which equals 0.78 plus
    // the range, and at float precision the curve reaches 0.92 by an input of 3. The curve is odd.
    EXPECT_EQ (output_stage::ceilingRange, 0.14000005f);
    EXPECT_EQ (softCeiling (0.78f), 0.78f);
    EXPECT_EQ (softCeiling (0.5f), 0.5f);
    EXPECT_NEAR (softCeiling (0.8f), 0.79987f, 5e-6);
    EXPECT_NEAR (softCeiling (1.0f), 0.90842f, 5e-6);
    EXPECT_EQ (softCeiling (3.0f), 0.92f);
    EXPECT_EQ (softCeiling (-1.0f), -softCeiling (1.0f));
    EXPECT_EQ (softCeiling (1000.0f), 0.92f);
}

TEST (OutputStage, SoftClipAtUnityGain)
{
    using output_stage::softClip;

    // The expectations agree with tanh(1.12·a·b)/tanh(1.12). For example, (1, 0.5) gives
    // tanh(0.56)/tanh(1.12), about 0.629, and (0.5, 2) gives exactly 1.
    EXPECT_EQ (output_stage::clipNormaliser, std::tanh (1.12f));
    EXPECT_EQ (softClip (1.0f, 1.0f), 1.0f);
    EXPECT_NEAR (softClip (1.0f, 0.5f), 0.62902f, 5e-6);
    EXPECT_NEAR (softClip (1.0f, 2.0f), 1.21053f, 5e-6);
    EXPECT_EQ (softClip (0.5f, 2.0f), 1.0f);
    EXPECT_EQ (softClip (1.0f, -0.5f), -softClip (1.0f, 0.5f));
}

TEST (OutputStage, LoudnessGainTargetCapsAndFloor)
{
    using output_stage::loudnessGain;

    struct Case { float inRms, outRms, outPeak, expected; };
    // From the table, the target is 1.12 times the input RMS held between 0.035 and 0.18. The gain
    // is target/(outRms + 1e-6), capped at 1 and at 0.86/peak, and never below 0.28. For example,
    // in the last case the cap 0.086 is raised to 0.28.
    const Case cases[] = {
        { 0.0f,  0.1f,   0.5f,  0.035f / (0.1f + 1e-6f) },  // silent input: target 0.035
        { 0.5f,  1.0f,   0.5f,  0.28f },                    // target held at 0.18, gain at its floor
        { 0.5f,  0.5f,   0.5f,  0.18f / (0.5f + 1e-6f) },   // target held at 0.18
        { 0.1f,  0.2f,   0.5f,  (1.12f * 0.1f) / (0.2f + 1e-6f) },
        { 0.1f,  0.05f,  0.5f,  1.0f },                     // quieter than the target: no cut
        { 0.1f,  0.05f,  2.0f,  0.86f / (2.0f + 1e-6f) },   // peak cap
        { 0.1f,  0.05f,  0.86f, 1.0f },                     // at the peak limit: no cap
        { 0.0f,  0.0f,   10.0f, 0.28f },                    // cap below the floor
    };

    for (const auto& c : cases)
        EXPECT_EQ (loudnessGain (c.inRms, c.outRms, c.outPeak), c.expected)
            << c.inRms << " " << c.outRms << " " << c.outPeak;

    // Worked value: 0.035 / 0.100001 is about 0.35.
    EXPECT_NEAR (loudnessGain (0.0f, 0.1f, 0.5f), 0.35f, 1e-4);
}

TEST (OutputStage, GainGlidesFastDownSlowUp)
{
    using output_stage::gainStep;

    // Over 512 samples at 48 kHz, a fall covers 0.656 of the distance and a rise covers 0.0575,
    // which is 1 - exp(-512/(48000·0.18)). A fall is therefore much faster than a rise.
    const float falling = gainStep (1.0f, 0.5f, 48000.0, 512);
    const float rising = gainStep (0.5f, 1.0f, 48000.0, 512);

    EXPECT_NEAR ((1.0f - falling) / 0.5f, 0.656, 5e-4);
    EXPECT_NEAR ((rising - 0.5f) / 0.5f, 0.0575, 5e-4);
    EXPECT_EQ (gainStep (0.7f, 0.7f, 48000.0, 512), 0.7f);
    EXPECT_EQ (gainStep (0.7f, 0.3f, 48000.0, 0), 0.7f);
    // Below 1 Hz the time constant stays at 1 sample.
    EXPECT_EQ (gainStep (1.0f, 0.5f, 0.5, 1), 1.0f + (0.5f - 1.0f) * (1.0f - std::exp (-1.0f)));
}

// This is smoothstep 3t² - 2t³ with t clamped to [0, 1]; for t = 0.25 that is 0.1875 - 0.03125 =
// 0.15625.
TEST (OutputStage, CrossfadeWeightIsClampedSmoothstep)
{
    using output_stage::crossfadeWeight;

    EXPECT_EQ (crossfadeWeight (0.0f), 0.0f);
    EXPECT_EQ (crossfadeWeight (1.0f), 1.0f);
    EXPECT_EQ (crossfadeWeight (0.5f), 0.5f);
    EXPECT_EQ (crossfadeWeight (0.25f), 0.15625f);
    EXPECT_EQ (crossfadeWeight (-0.5f), 0.0f);
    EXPECT_EQ (crossfadeWeight (1.5f), 1.0f);
}

//==============================================================================
// Long runs against the model: glide, transitions restarted mid-way, gain falling and rising,
// blocks of 0 and 1 samples, blocks longer and wider than announced, mono.
TEST (BlockProcessing, MatchesModelBitForBit)
{
    // Sizes are used in turn, block by block. Requests lists the block indices before which a
    // transition is requested.
    struct Scenario
    {
        const char* name;
        double rate;
        int maxBlock;
        bool mono;
        int channels;
        std::vector<int> sizes;
        int blocks;
        std::set<int> requests;
    };

    // The scenarios include 0- and 1-sample blocks, blocks of 2048 after preparing for 512, three
    // channels on a stereo layout, and 160 Hz, where the stages last only a few samples.
    const Scenario scenarios[] = {
        { "48k stereo, mixed sizes", 48000.0, 512, false, 2, { 512, 480, 1, 37, 0, 512, 2048, 256 }, 90, { 4, 6, 20, 60, 61 } },
        { "44.1k mono", 44100.0, 64, true, 1, { 64 }, 300, { 3, 100, 180 } },
        { "22.05k, third channel", 22050.0, 8192, false, 3, { 8192, 100, 3000 }, 12, { 1, 4, 5, 9 } },
        { "160 Hz, short stages", 160.0, 16, false, 2, { 3, 1, 16, 5 }, 80, { 2, 5, 6, 30, 33 } },
    };

    for (const auto& sc : scenarios)
    {
        SCOPED_TRACE (sc.name);
        Rig rig (sc.rate, sc.maxBlock, sc.mono);

        // Stops a scenario at its first failure, because every later block would differ as well.
        for (int b = 0; b < sc.blocks && ! ::testing::Test::HasFailure(); ++b)
        {
            if (sc.requests.count (b) != 0)
                rig.request();

            // Changes the controls every 15 blocks from block 10 on, so glides start in every
            // stage of the transition.
            if (b % 15 == 10)
                setParams (rig.proc, 0.05f * (float) (b % 19), 1.0f - 0.04f * (float) (b % 23), 0.5f + 0.02f * (float) (b % 7));

            // Loud, quiet and middling stretches: the gain falls and rises, and the loudness
            // target runs at both of its bounds and between them.
            const float levels[] = { 1.3f, 0.04f, 0.15f };
            const float level = levels[(b / 7) % 3];
            const int n = sc.sizes[(size_t) b % sc.sizes.size()];
            // A new seed for each block keeps the noise from repeating between blocks.
            rig.run (makeSignal (sc.channels, n, 1234u + (std::uint32_t) b, level));
        }
    }
}

TEST (BlockProcessing, FirstBlockAfterPrepareHasNoGlideAndNoTransition)
{
    Rig rig (48000.0, 512);
    EXPECT_FALSE (rig.proc.transitionRequested.load());

    rig.run (makeSignal (2, 512, 7u, 0.5f));

    EXPECT_EQ (rig.proc.transitionStage, idle);
    // The first block after preparing puts the smoothed values at their targets with no glide. A
    // model fraction of 1 for every sample means fully processed sound throughout.
    EXPECT_EQ (rig.proc.smoothedValues[0], 0.58f);
    EXPECT_EQ (rig.proc.smoothedValues[1], 0.72f);
    EXPECT_EQ (rig.proc.smoothedValues[2], 0.28f);
    EXPECT_TRUE (std::all_of (rig.model.fractions.begin(), rig.model.fractions.end(), [] (float f) { return f == 1.0f; }));
}

TEST (BlockProcessing, FadeToDryFractionsAndRestartDuringHold)
{
    // 160 Hz gives stages of 4, 15 and 12 samples.
    Rig rig (160.0, 16);
    rig.run (makeSignal (2, 8, 1u, 0.3f));

    rig.request();
    // The fade's 4 samples give processed fractions 1, 0.75, 0.5, 0.25. The other 4 samples of the
    // block fall in the hold, which leaves 15 - 4 = 11.
    rig.run (makeSignal (2, 8, 2u, 0.3f));
    EXPECT_EQ (rig.model.fractions, (std::vector<float> { 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (rig.proc.transitionStage, holdingDry);
    EXPECT_EQ (rig.proc.transitionLength, 15);
    EXPECT_EQ (rig.proc.transitionSamplesLeft, 11);

    // A request inside the hold brings the processed sound back at once, then fades again.
    rig.request();
    rig.run (makeSignal (2, 1, 3u, 0.3f));
    EXPECT_EQ (rig.model.fractions, std::vector<float> { 1.0f });
    EXPECT_EQ (rig.proc.transitionStage, fadingToDry);
    EXPECT_EQ (rig.proc.transitionSamplesLeft, 3);
    EXPECT_TRUE (rig.proc.engineResetPending);
}

TEST (BlockProcessing, StageLengthsCountedAcrossBlocks)
{
    // The stage lengths are 25, 95 and 75 ms rounded to samples: at 44.1 kHz, 4189.5 rounds to
    // 4190 and 3307.5 rounds to 3308. At 0.5 Hz each stage is raised to at least 1 sample.
    struct Case { double rate; int L1, L2, L3; };
    const Case cases[] = { { 44100.0, 1103, 4190, 3308 }, { 48000.0, 1200, 4560, 3600 }, { 22050.0, 551, 2095, 1654 },
                           { 0.5, 1, 1, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);

        // One-sample blocks: count the samples spent in each stage.
        {
            VesperineProcessor p;
            p.prepareToPlay (c.rate, 1);
            p.transitionRequested = true;

            int count[4] {};
            int stageLengths[4] {};

            // The stage is read after each one-sample block. The bound of 20000 is larger than all
            // three stages together at every rate in the table.
            for (int i = 0; i < 20000; ++i)
            {
                processSilence (p, 2, 1);
                ++count[p.transitionStage];
                stageLengths[p.transitionStage] = std::max (stageLengths[p.transitionStage], p.transitionLength);
                // (At 1 sample the fade is over before its block ends, so only its count shows it.)
                if (p.transitionStage == idle)
                    break;
            }

            // The stage after each sample: the fade ends one sample before its last block does.
            EXPECT_EQ (count[fadingToDry] + 1, c.L1);
            EXPECT_EQ (count[holdingDry], c.L2);
            EXPECT_EQ (count[fadingBack], c.L3);
            EXPECT_EQ (count[idle], 1);
            EXPECT_EQ (stageLengths[holdingDry], c.L2);
            EXPECT_EQ (stageLengths[fadingBack], c.L3);
            EXPECT_EQ (p.transitionLength, 1);
            EXPECT_EQ (p.transitionSamplesLeft, 0);
        }

        // Blocks of 7: stage and samples left follow from the samples elapsed.
        {
            VesperineProcessor p;
            p.prepareToPlay (c.rate, 7);
            p.transitionRequested = true;

            // Goes two blocks past the end so the idle state after the transition is checked as
            // well.
            for (int elapsed = 7; elapsed < c.L1 + c.L2 + c.L3 + 14; elapsed += 7)
            {
                processSilence (p, 2, 7);

                int stage = idle, left = 0;
                if (elapsed < c.L1)                  { stage = fadingToDry; left = c.L1 - elapsed; }
                else if (elapsed < c.L1 + c.L2)      { stage = holdingDry;  left = c.L1 + c.L2 - elapsed; }
                else if (elapsed < c.L1 + c.L2 + c.L3) { stage = fadingBack; left = c.L1 + c.L2 + c.L3 - elapsed; }

                ASSERT_EQ (p.transitionStage, stage) << "after " << elapsed;
                ASSERT_EQ (p.transitionSamplesLeft, left) << "after " << elapsed;
            }
        }
    }
}

TEST (BlockProcessing, ControlsHeldWhileFadingThenSnappedWithEngineResetInTheHold)
{
    VesperineProcessor p;
    p.prepareToPlay (48000.0, 1200);

    // Idle: one glide step of k = 1 - exp (-512 / 7680).
    setParams (p, 1.0f, 0.72f, 0.28f);
    processSilence (p, 2, 512);
    // k = 1 - exp(-512/7680) is about 0.0645, and 7680 is 48000 × 0.16. The second control's
    // target equals its value, so it does not move.
    EXPECT_NEAR ((p.smoothedValues[0] - 0.58f) / (1.0f - 0.58f), 0.0645, 1e-4);
    EXPECT_EQ (p.smoothedValues[1], 0.72f);

    const float held = p.smoothedValues[0];
    setParams (p, 0.1f, 0.2f, 0.3f);
    p.transitionRequested = true;
    // The controls stay where they were during the fade; only on reaching the hold is a reset of
    // the engine marked as pending.
    processSilence (p, 2, 1200); // exactly the fade
    EXPECT_EQ (p.smoothedValues[0], held);
    EXPECT_EQ (p.smoothedValues[1], 0.72f);
    EXPECT_EQ (p.transitionStage, holdingDry);
    EXPECT_TRUE (p.engineResetPending);

    // tailL is cleared by reset and never touched by this build's routine: a reset marker.
    p.engine.tailL = 5.0f;
    // The first block in the hold resets the engine and sets the controls straight to their
    // targets.
    processSilence (p, 2, 64);
    EXPECT_EQ (p.engine.tailL, 0.0f);
    EXPECT_FALSE (p.engineResetPending);
    EXPECT_EQ (p.smoothedValues[0], 0.1f);
    EXPECT_EQ (p.smoothedValues[1], 0.2f);
    EXPECT_EQ (p.smoothedValues[2], 0.3f);

    // Only once per transition.
    p.engine.tailL = 5.0f;
    processSilence (p, 2, 64);
    EXPECT_EQ (p.engine.tailL, 5.0f);
}

TEST (BlockProcessing, OneBlockSpanningTheHoldDoesNotResetTheEngine)
{
    VesperineProcessor p;
    p.prepareToPlay (44100.0, 8192);
    processSilence (p, 2, 256);

    const float before[3] = { p.smoothedValues[0], p.smoothedValues[1], p.smoothedValues[2] };
    setParams (p, 0.9f, 0.1f, 0.6f);
    p.transitionRequested = true;
    p.engine.tailL = 5.0f;

    // 8192 samples cover the fade (1103) and the hold (4190), which leaves 3308 - 2899 = 409 of
    // the fade back. No block starts inside the hold, so no reset happens and the controls do not
    // move.
    processSilence (p, 2, 8192);

    EXPECT_EQ (p.transitionStage, fadingBack);
    EXPECT_EQ (p.transitionSamplesLeft, 3308 - (8192 - 1103 - 4190));
    EXPECT_TRUE (p.engineResetPending);
    EXPECT_EQ (p.engine.tailL, 5.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (p.smoothedValues[i], before[i]);

    // Afterwards the new values come through the ordinary glide.
    processSilence (p, 2, 512);
    EXPECT_EQ (p.engine.tailL, 5.0f);
    EXPECT_GT (p.smoothedValues[0], before[0]);
    EXPECT_LT (p.smoothedValues[0], 0.9f);
}

//==============================================================================
namespace
{
    // Prepared at 48000 Hz and brought to the start of the dry hold, where the output is the
    // dry input through the ceiling whatever the engine does.
    struct HoldRig
    {
        VesperineProcessor proc;

        explicit HoldRig (bool mono = false)
        {
            if (mono)
                proc.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
            proc.prepareToPlay (48000.0, 1200);
            proc.transitionRequested = true;
            // 1200 silent samples make up the whole fade at 48 kHz, so the processor ends this
            // block at the start of the hold.
            processSilence (proc, mono ? 1 : 2, fadeLength (48000.0));
        }
    };
}

TEST (BlockProcessing, CeilingAppliesToTheDryHold)
{
    HoldRig rig;
    ASSERT_EQ (rig.proc.transitionStage, holdingDry);

    auto b = constantSignal (2, { 0.78f, 0.8f, 1.0f, 3.0f, -1.0f, 0.5f, -0.78f, 0.0f });
    process (rig.proc, b);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (b.getSample (ch, 0), 0.78f);
        EXPECT_NEAR (b.getSample (ch, 1), 0.79987f, 5e-6);
        EXPECT_NEAR (b.getSample (ch, 2), 0.90842f, 5e-6);
        EXPECT_EQ (b.getSample (ch, 3), 0.92f);
        EXPECT_EQ (b.getSample (ch, 4), -b.getSample (ch, 2));
        EXPECT_EQ (b.getSample (ch, 5), 0.5f);
        EXPECT_EQ (b.getSample (ch, 6), -0.78f);
        EXPECT_EQ (b.getSample (ch, 7), 0.0f);
    }

    // The output meter records the level after the ceiling, and the input meter records the raw
    // level.
    EXPECT_EQ (rig.proc.outputLevels[0].load(), 0.92f);
    EXPECT_EQ (rig.proc.inputLevels[1].load(), 3.0f);
}

TEST (BlockProcessing, MetersTakeRisingPeaksAndDecayOtherwise)
{
    HoldRig rig;

    struct Case { float stored, peak, expected; };
    // The new level is the larger of the block's absolute peak and the stored level times 0.93.
    // The negative half-size sample never sets the peak.
    const Case cases[] = {
        { 1.0f, 0.75f, 0.93f },
        { 0.5f, 0.6f,  0.6f },
        { 0.5f, 0.5f,  0.5f * 0.93f },
        { 0.0f, 0.0f,  0.0f },
    };

    for (const auto& c : cases)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            rig.proc.inputLevels[ch] = c.stored;
            rig.proc.outputLevels[ch] = c.stored;
        }

        auto b = constantSignal (2, { 0.0f, c.peak, -c.peak * 0.5f, 0.0f });
        process (rig.proc, b);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (rig.proc.inputLevels[ch].load(), c.expected) << c.stored << " " << c.peak;
            EXPECT_EQ (rig.proc.outputLevels[ch].load(), c.expected) << c.stored << " " << c.peak;
        }
    }

    // This confirms that the decayed value is exactly 0.465 in float, so the third case is an
    // exact equality.
    EXPECT_EQ (0.5f * 0.93f, 0.465f);
}

TEST (BlockProcessing, MonoWritesOnlyTheFirstMeters)
{
    HoldRig rig (true);
    ASSERT_EQ (rig.proc.getTotalNumOutputChannels(), 1);

    auto b = constantSignal (1, { 0.25f, -0.5f });
    process (rig.proc, b);

    EXPECT_EQ (rig.proc.inputLevels[0].load(), 0.5f);
    EXPECT_EQ (rig.proc.outputLevels[0].load(), 0.5f);
    // The second meters keep the zero set by prepareToPlay.
    EXPECT_EQ (rig.proc.inputLevels[1].load(), 0.0f);
    EXPECT_EQ (rig.proc.outputLevels[1].load(), 0.0f);
}

TEST (BlockProcessing, ZeroSampleBlockOnlyDecaysMetersAndTakesRequests)
{
    HoldRig rig;
    auto b = constantSignal (2, { 0.6f, 0.4f });
    process (rig.proc, b);
    rig.proc.outputGain = 0.5f;

    const int left = rig.proc.transitionSamplesLeft;
    const float smoothed = rig.proc.smoothedValues[0];
    setParams (rig.proc, 0.0f, 0.0f, 0.0f);

    // A block with no samples decays the meters once but leaves the counters, the glide and the
    // gain unchanged, even though the targets have moved.
    processSilence (rig.proc, 2, 0);
    EXPECT_EQ (rig.proc.inputLevels[0].load(), 0.6f * 0.93f);
    EXPECT_EQ (rig.proc.outputLevels[1].load(), 0.6f * 0.93f);
    EXPECT_EQ (rig.proc.transitionSamplesLeft, left);
    EXPECT_EQ (rig.proc.smoothedValues[0], smoothed);
    EXPECT_EQ (rig.proc.outputGain, 0.5f);

    rig.proc.transitionRequested = true;
    // A request is still taken on a block with no samples: it starts a fresh fade of 1200 samples.
    processSilence (rig.proc, 2, 0);
    EXPECT_FALSE (rig.proc.transitionRequested.load());
    EXPECT_EQ (rig.proc.transitionStage, fadingToDry);
    EXPECT_EQ (rig.proc.transitionSamplesLeft, 1200);
}

TEST (BlockProcessing, NoChannelBlockCountsSamplesAndGlidesGainToOne)
{
    HoldRig rig;
    rig.proc.outputGain = 0.5f;
    rig.proc.inputLevels[0] = 0.3f;
    const int left = rig.proc.transitionSamplesLeft;

    juce::AudioBuffer<float> none (0, 256);
    // With no channels the transition still counts 256 samples, and the gain glides toward 1 with
    // the 0.18 s constant. The meters are left as they were, without even decaying.
    process (rig.proc, none);

    EXPECT_EQ (rig.proc.transitionSamplesLeft, left - 256);
    EXPECT_EQ (rig.proc.outputGain, 0.5f + (1.0f - 0.5f) * (1.0f - std::exp (-256.0f / (float) (48000.0 * 0.18))));
    EXPECT_EQ (rig.proc.inputLevels[0].load(), 0.3f);
}

TEST (BlockProcessing, PrepareDropsRequestAndTransition)
{
    HoldRig rig;
    rig.proc.transitionRequested = true;
    rig.proc.outputGain = 0.4f;
    rig.proc.inputLevels[0] = 0.7f;

    // Preparing again drops any pending request and the transition in progress, and resets the
    // gain, the meters and the dry buffer's size to the new rate and block size.
    rig.proc.prepareToPlay (44100.0, 256);

    EXPECT_FALSE (rig.proc.transitionRequested.load());
    EXPECT_EQ (rig.proc.transitionStage, idle);
    EXPECT_EQ (rig.proc.transitionSamplesLeft, 0);
    EXPECT_EQ (rig.proc.transitionLength, 1);
    EXPECT_FALSE (rig.proc.engineResetPending);
    EXPECT_EQ (rig.proc.outputGain, 1.0f);
    EXPECT_EQ (rig.proc.inputLevels[0].load(), 0.0f);
    EXPECT_EQ (rig.proc.currentSampleRate, 44100.0);
    EXPECT_EQ (rig.proc.dryBuffer.getNumChannels(), 2);
    EXPECT_EQ (rig.proc.dryBuffer.getNumSamples(), 256);
}
