/*
 * Exercises the engine's state handling: the values a fresh engine holds, how prepare sizes the
 * history and the eight delay lines from the sample rate and a clamped channel count, what reset
 * and a repeated prepare put back, and the static tap read and phase step. The helpers work as a
 * pair: dirty writes a non-start value into each signal field and buffer, then expectStartState
 * checks that prepare or reset brought each one back, while rngState and driftPhase, also dirtied,
 * must come through unchanged. expectLengths checks buffer sizes against the lengthCases table.
 */
#include "VesperineEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// The comparison is exact, so a buffer holding -0.0f also passes, since -0.0f == 0.0f.
bool allZero (const std::vector<float>& b)
{
    return std::all_of (b.begin(), b.end(), [] (float v) { return v == 0.0f; });
}

// Puts something into every signal field and buffer, as a running routine would.
void dirty (VesperineEngine& e)
{
    // Whole buffers are filled, so a prepare or reset that clears only part of a buffer fails
    // allZero.
    for (auto& ch : e.history)
        std::fill (ch.begin(), ch.end(), 0.25f);
    for (auto& line : e.delayLines)
        std::fill (line.begin(), line.end(), -0.5f);

    e.historyPos = 1234;
    for (int k = 0; k < 8; ++k)
    {
        e.delayPos[k] = 10 + k;
        e.lineLow[k] = e.lineBand[k] = e.allpassIn[k] = e.allpassOut[k] = 0.125f;
        e.linePhase[k] = 3.0f;
    }
    for (auto& p : e.orbitPhase)
        p = 1.0f;
    e.orbitLowL = e.orbitLowR = 0.3f;
    e.lowSplit = e.midSplit = e.fastEnvelope = e.slowEnvelope = e.tailL = e.tailR = e.phaseA = 0.4f;
    e.phaseB = 0.2f;
    e.holdoff = 7;
    e.fragmentLength = 100;
    e.fragmentPos = 50;
    e.readPos = 99.5f;
    e.playRate = -0.5f;
    e.persist[0] = e.persist[1] = 0.6f;
    // rngState and driftPhase get values different from what the constructor gives, so the tests
    // can tell that reset and prepare leave them as they are.
    e.rngState = 0x12345678u;
    e.driftPhase = 0.375;
}

void expectStartState (const VesperineEngine& e)
{
    // After prepare or reset the line phases step by 0.71 and the orbit phases by 0.83 from zero,
    // while a constructed engine holds them all at zero; EXPECT_FLOAT_EQ allows a few units in the
    // last place for how the engine forms these products.
    const float linePhases[8] = { 0.0f, 0.71f, 1.42f, 2.13f, 2.84f, 3.55f, 4.26f, 4.97f };
    const float orbitPhases[5] = { 0.0f, 0.83f, 1.66f, 2.49f, 3.32f };

    for (const auto& ch : e.history)
        EXPECT_TRUE (allZero (ch));
    for (const auto& line : e.delayLines)
        EXPECT_TRUE (allZero (line));

    EXPECT_EQ (e.historyPos, 0);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (e.delayPos[k], 0);
        EXPECT_EQ (e.lineLow[k], 0.0f);
        EXPECT_EQ (e.lineBand[k], 0.0f);
        EXPECT_EQ (e.allpassIn[k], 0.0f);
        EXPECT_EQ (e.allpassOut[k], 0.0f);
        EXPECT_FLOAT_EQ (e.linePhase[k], linePhases[k]) << "line " << k;
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ (e.orbitPhase[k], orbitPhases[k]) << "orbit " << k;

    EXPECT_EQ (e.orbitLowL, 0.0f);
    EXPECT_EQ (e.orbitLowR, 0.0f);
    for (float v : { e.lowSplit, e.midSplit, e.fastEnvelope, e.slowEnvelope, e.tailL, e.tailR, e.phaseA })
        EXPECT_EQ (v, 0.0f);
    // phaseB restarts at 1.7 and playRate at 1, so the 0.2 and -0.5 from dirty must both be
    // replaced.
    EXPECT_EQ (e.phaseB, 1.7f);
    EXPECT_EQ (e.holdoff, 0);
    EXPECT_EQ (e.fragmentLength, 0);
    EXPECT_EQ (e.fragmentPos, 0);
    EXPECT_EQ (e.readPos, 0.0f);
    EXPECT_EQ (e.playRate, 1.0f);
    EXPECT_EQ (e.persist[0], 0.0f);
    EXPECT_EQ (e.persist[1], 0.0f);
}

// Expected lengths for one sample rate: one history length shared by every channel, and one length
// per delay line.
struct LengthCase
{
    double rate;
    size_t history;
    size_t lines[8];
};

// History lengths are rate x 6.5 (44100 x 6.5 = 286650, 48000 x 6.5 = 312000); line lengths are
// checked as exact whole numbers, so any change in how they are rounded up shows.
const LengthCase lengthCases[] = {
    { 44100.0, 286650, { 16113, 19641, 24933, 30225, 38163, 46542, 56685, 67710 } },
    // Line 3: (0.137 * 48000) * 5 lands just above 32880 in double, so its ceiling is 32881.
    { 48000.0, 312000, { 17536, 21376, 27136, 32897, 41536, 50656, 61696, 73696 } },
};

void expectLengths (const VesperineEngine& e, const LengthCase& lc, int channels)
{
    // The channel count is asserted first, which returns from this helper before the per-channel
    // size checks when the count is wrong.
    ASSERT_EQ (e.history.size(), (size_t) channels);
    for (const auto& ch : e.history)
        EXPECT_EQ (ch.size(), lc.history) << lc.rate;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (e.delayLines[i].size(), lc.lines[i]) << lc.rate << " Hz, line " << i;
}
} // namespace

// Before prepare no buffer is allocated and every phase, line and orbit phases included, is zero;
// among the signal fields only phaseB, rngState and playRate start non-zero.
TEST (EngineState, ConstructionValues)
{
    VesperineEngine e;
    EXPECT_EQ (e.sampleRate, 44100.0);
    EXPECT_EQ (e.numChannels, 2);
    EXPECT_TRUE (e.history.empty());
    EXPECT_EQ (e.historyPos, 0);
    EXPECT_EQ (e.phaseB, 1.7f);
    EXPECT_EQ (e.rngState, 0x7a41b9d3u);
    EXPECT_EQ (e.playRate, 1.0f);
    EXPECT_EQ (e.driftPhase, 0.0);

    for (int k = 0; k < 8; ++k)
    {
        EXPECT_TRUE (e.delayLines[k].empty());
        EXPECT_EQ (e.delayPos[k], 0);
        EXPECT_EQ (e.linePhase[k], 0.0f);
        EXPECT_EQ (e.lineLow[k] + e.lineBand[k] + e.allpassIn[k] + e.allpassOut[k], 0.0f);
    }
    for (float v : e.orbitPhase)
        EXPECT_EQ (v, 0.0f);
    for (float v : { e.lowSplit, e.midSplit, e.fastEnvelope, e.slowEnvelope, e.tailL, e.tailR, e.phaseA,
                     e.orbitLowL, e.orbitLowR, e.readPos, e.persist[0], e.persist[1] })
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e.holdoff, 0);
    EXPECT_EQ (e.fragmentLength, 0);
    EXPECT_EQ (e.fragmentPos, 0);
}

TEST (EngineState, PrepareSizesBuffersForTheRate)
{
    // Each table row runs on a fresh engine, so this checks a first prepare rather than a resize.
    for (const auto& lc : lengthCases)
    {
        VesperineEngine e;
        e.prepare (lc.rate, 2);
        EXPECT_EQ (e.sampleRate, lc.rate);
        EXPECT_EQ (e.numChannels, 2);
        expectLengths (e, lc, 2);
        expectStartState (e);
    }
}

TEST (EngineState, ChannelCountIsClampedToOneOrTwo)
{
    // Counts at or below zero become one and counts above two become two; the history follows the
    // clamped count, each channel still 286650 samples at 44100 Hz.
    const struct { int given, expected; } cases[] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 6, 2 } };

    for (const auto& c : cases)
    {
        VesperineEngine e;
        e.prepare (44100.0, c.given);
        EXPECT_EQ (e.numChannels, c.expected) << c.given;
        EXPECT_EQ (e.history.size(), (size_t) c.expected) << c.given;
        for (const auto& ch : e.history)
            EXPECT_EQ (ch.size(), 286650u);
    }
}

// Both readHistory overloads, on a vector and on a pointer with a length, must agree. The position
// is the write index minus the delay, wrapped into [0, 8) and read by linear interpolation: delay
// 1.25 gives position 0.75 and 10 + (11 - 10) x 0.75 = 10.75; delay 17 gives -15, wrapped twice up
// to 1, giving 11.
TEST (EngineState, TapReadInterpolatesAndWraps)
{
    const std::vector<float> b { 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f };
    const float writeIndex = 2.0f;

    const struct { float delay, expected; } cases[] = {
        { 0.0f, 12.0f },  // the sample just written
        { 2.5f, 13.5f },  // -0.5 wraps to 7.5: midpoint of b[7] and b[0]
        { 8.0f, 12.0f },  // a whole buffer back is the same sample
        { 10.0f, 10.0f }, // -8 wraps to 0
        { 1.25f, 10.75f },
        { 17.0f, 11.0f }, // more than one wrap
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (VesperineEngine::readHistory (b, writeIndex - c.delay), c.expected) << "delay " << c.delay;
        EXPECT_EQ (VesperineEngine::readHistory (b.data(), 8, writeIndex - c.delay), c.expected) << "delay " << c.delay;
    }

    // Positions at or past the end wrap downwards.
    EXPECT_EQ (VesperineEngine::readHistory (b, 8.0f), 10.0f);
    // 17.5 is wrapped down twice to 1.5, halfway between 11 and 12.
    EXPECT_EQ (VesperineEngine::readHistory (b, 17.5f), 11.5f);
}

TEST (EngineState, PhaseWrapsOnceAboveTwoPi)
{
    // The increment arrives as a double, is added in single precision, and twoPiFloat is
    // subtracted once when the sum is above it: 6.28 + 0.01 is about 6.29, above 6.2831855, so the
    // result is about 0.0068.
    const float wrapped = VesperineEngine::advancePhase (6.28f, 0.01);
    EXPECT_EQ (wrapped, (6.28f + 0.01f) - 6.2831855f);
    EXPECT_NEAR (wrapped, 6.29 - 6.2831855, 1.0e-6);

    // The increment is rounded to single before it is added.
    EXPECT_EQ (VesperineEngine::advancePhase (1.0f, 0.1), 1.0f + (float) 0.1);

    // Exactly 2 pi is not above 2 pi.
    EXPECT_EQ (VesperineEngine::advancePhase (6.2831855f, 0.0), 6.2831855f);
    // twoPiFloat is 2 pi rounded to single precision, which is why every comparison here uses
    // 6.2831855f.
    EXPECT_EQ (VesperineEngine::twoPiFloat, 6.2831855f);
}

TEST (EngineState, ResetClearsSignalStateAndKeepsTheRest)
{
    // Reset at 48000 Hz must keep buffer lengths, rate, channel count, rngState and driftPhase
    // while each signal field returns to its start value.
    VesperineEngine e;
    e.prepare (48000.0, 2);
    dirty (e);

    e.reset();

    expectLengths (e, lengthCases[1], 2);
    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.numChannels, 2);
    EXPECT_EQ (e.rngState, 0x12345678u);
    EXPECT_EQ (e.driftPhase, 0.375);
    expectStartState (e);
}

TEST (EngineState, SecondPrepareAtAnotherRateStartsAgain)
{
    VesperineEngine e;
    e.prepare (44100.0, 1);
    dirty (e);

    // A second prepare at a new rate and channel count resizes the buffers and restarts the signal
    // state but, like reset, keeps rngState and driftPhase from dirty.
    e.prepare (48000.0, 2);

    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.numChannels, 2);
    expectLengths (e, lengthCases[1], 2);
    expectStartState (e);
    EXPECT_EQ (e.rngState, 0x12345678u);
    EXPECT_EQ (e.driftPhase, 0.375);

    // And back down to fewer channels and a lower rate.
    dirty (e);
    // Going from two channels to one must also drop the second history channel, which the size
    // assertion in expectLengths catches.
    e.prepare (44100.0, 1);
    expectLengths (e, lengthCases[0], 1);
    expectStartState (e);
}

TEST (EngineState, BuffersKeepTheirStorageWhenLargeEnough)
{
    VesperineEngine e;
    e.prepare (48000.0, 2);

    // Data pointers are recorded to show that prepare clears buffers in place when they are
    // already large enough instead of allocating new ones.
    const float* historyData[2] = { e.history[0].data(), e.history[1].data() };
    const float* lineData[8];
    for (int i = 0; i < 8; ++i)
        lineData[i] = e.delayLines[i].data();

    dirty (e);
    // Same rate and channels: every buffer keeps its storage, and expectStartState confirms the
    // dirty values are gone.
    e.prepare (48000.0, 2);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (e.history[(size_t) ch].data(), historyData[ch]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (e.delayLines[i].data(), lineData[i]);
    expectStartState (e);

    // A lower rate needs less and reuses the same storage.
    e.prepare (44100.0, 2);
    // For the shrink only the first history channel and the last delay line are checked for
    // storage; the lengths come from the 44100 Hz row.
    EXPECT_EQ (e.history[0].data(), historyData[0]);
    EXPECT_EQ (e.delayLines[7].data(), lineData[7]);
    expectLengths (e, lengthCases[0], 2);
}
