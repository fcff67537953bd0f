/*
 * Sizes and clears the engine's state: prepare sets the rate and one or two channels, sizes the
 * per-channel history and the eight delay lines for that rate, then calls reset, which zeroes
 * every buffer and restores the start positions and phases.
 */
#include "VesperineEngine.h"

#include <algorithm>
#include <cmath>

VesperineEngine::~VesperineEngine()
{
    // Delay lines go first, then the history.
    for (auto& line : delayLines)
        Buffer().swap (line);

    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<Buffer>().swap (history);
}

void VesperineEngine::prepare (double newSampleRate, int totalOutputChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (totalOutputChannels, 1, 2);

    // At 48000 Hz this is 312000 samples per channel.
    const int historyLength = (int) std::ceil (sampleRate * 6.5);
    history.resize ((size_t) numChannels);

    // assign() keeps the storage when it is already large enough.
    for (auto& channel : history)
        channel.assign ((size_t) historyLength, 0.0f);

    for (int i = 0; i < 8; ++i)
    {
        // For 0.307 s at 48000 Hz: 14736 × 5 = 73680, plus 16 gives 73696.
        const auto length = (size_t) std::ceil ((lineSizeSeconds[i] * sampleRate) * 5.0) + 16;
        delayLines[i].assign (length, 0.0f);
    }

    reset();
}

void VesperineEngine::reset()
{
    for (auto& channel : history)
        std::fill (channel.begin(), channel.end(), 0.0f);

    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    historyPos = 0;
    persist[0] = persist[1] = 0.0f;

    for (int k = 0; k < 8; ++k)
    {
        delayPos[k] = 0;
        lineLow[k] = lineBand[k] = allpassIn[k] = allpassOut[k] = 0.0f;
        linePhase[k] = 0.71f * (float) k;
    }

    for (int k = 0; k < 5; ++k)
        orbitPhase[k] = 0.83f * (float) k;

    orbitLowL = orbitLowR = 0.0f;

    lowSplit = midSplit = fastEnvelope = slowEnvelope = tailL = tailR = phaseA = 0.0f;
    phaseB = 1.7f;

    // A fragment length of zero means no replay runs until a trigger, and a hold-off of zero lets
    // the first sample try one.
    holdoff = fragmentLength = fragmentPos = 0;
    readPos = 0.0f;
    playRate = 1.0f;
}
