#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// The one sound-engine record that every product carries: the recent-signal history that every
// routine taps, and the private state of each of the five process routines. A build runs exactly
// one routine (bound to `process` at build time); the other routines' fields are only
// constructed and reset. The engine knows nothing of parameters, editors or hosts.
class VesperineEngine
{
public:
    using Buffer = std::vector<float>;

    VesperineEngine() = default;
    VesperineEngine (const VesperineEngine&) = delete;
    VesperineEngine& operator= (const VesperineEngine&) = delete;
    ~VesperineEngine();

    // Sizes and clears every buffer for the rate and channel count, then resets. Allocates.
    void prepare (double newSampleRate, int totalOutputChannels);

    // Clears all signal state and restores the start phases. Allocates nothing.
    void reset();

    // The build's routine, processing the block in place with the smoothed controls p1, p2, p3.
    void process (juce::AudioBuffer<float>& buffer, float p1, float p2, float p3);

    // Every clamp of the engine tests its lower bound first: lo when x < lo, otherwise the
    // smaller of hi and x.
    static float clampLowFirst (float x, float lo, float hi) noexcept
    {
        if (x < lo)
            return lo;
        return hi < x ? hi : x;
    }

    // Brings a position into [0, length) of a circular buffer: repeated additions while below
    // zero, then repeated subtractions while at or past the end (not a remainder).
    static float wrapPosition (float position, float length) noexcept
    {
        while (position < 0.0f)
            position += length;
        while (position >= length)
            position -= length;
        return position;
    }

    // Interpolated tap read of a circular buffer at a position (wrapped into the buffer).
    static float readHistory (const float* b, int length, float position) noexcept
    {
        position = wrapPosition (position, (float) length);

        const int i = (int) position;
        const float frac = position - (float) i;
        const int next = (i + 1 == length) ? 0 : i + 1;
        return b[i] + (b[next] - b[i]) * frac;
    }

    static float readHistory (const Buffer& b, float position) noexcept
    {
        return readHistory (b.data(), (int) b.size(), position);
    }

    // The routines compute their tanh values a chunk of samples at a time.
    static constexpr int maxChunk = 32;

    // How many samples a routine may run before writing their history values, when every tap
    // of the block reads between nearest and farthest samples behind the write index of its
    // sample: a tap then never reaches a position written earlier in the same chunk (its
    // interpolation partner and the rounding of the position allowed for). 1, sample by
    // sample, when a tap could reach into the chunk.
    static int deferredChunk (float nearest, float farthest, int historyLength) noexcept
    {
        if (! (nearest >= 5.0f) || ! (farthest < (float) (historyLength - 2 * maxChunk)))
            return 1;
        return nearest >= (float) (maxChunk + 4) ? maxChunk : (int) nearest - 4;
    }

    // The five process routines; each build binds `process` to one of them.
    void processDisplacement      (juce::AudioBuffer<float>& buffer, float a, float b, float c);
    void processInverseAmbience   (juce::AudioBuffer<float>& buffer, float a, float b, float c);
    void processAttraction        (juce::AudioBuffer<float>& buffer, float a, float b, float c);
    void processMemoryDegradation (juce::AudioBuffer<float>& buffer, float a, float b, float c);
    void processPersistence       (juce::AudioBuffer<float>& buffer, float a, float b, float c);

    // The quillon routine's xorshift draw, mapped to [-1, 1].
    float nextRandom() noexcept;

    static constexpr double twoPiDouble = 6.283185307179586;
    static constexpr float twoPiFloat = 6.2831855f;

    // Phase accumulator shared by the routines: the increment is computed in double by the
    // caller, rounded to single, added, and the sum wrapped once by 2 pi.
    static float advancePhase (float phase, double increment) noexcept
    {
        phase += (float) increment;
        if (phase > twoPiFloat)
            phase -= twoPiFloat;
        return phase;
    }

    // Delay-line lengths in seconds (before the safety factor of 5 and the 16-sample margin).
    static constexpr double lineSizeSeconds[8] = { 0.073, 0.089, 0.113, 0.137, 0.173, 0.211, 0.257, 0.307 };

    // Shared by every routine.
    double sampleRate = 44100.0;
    int numChannels = 2;
    std::vector<Buffer> history;
    int historyPos = 0;

    // ostrel
    Buffer delayLines[8];
    int delayPos[8] {};
    float lineLow[8] {};
    float linePhase[8] {};
    float lineBand[8] {};
    float allpassIn[8] {};
    float allpassOut[8] {};

    // brimvale
    float lowSplit = 0.0f, midSplit = 0.0f;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
    float tailL = 0.0f, tailR = 0.0f;
    float phaseA = 0.0f, phaseB = 1.7f;

    // tessiel
    float orbitPhase[5] {};
    float orbitLowL = 0.0f, orbitLowR = 0.0f;

    // quillon
    std::uint32_t rngState = 0x7a41b9d3u;
    int holdoff = 0;
    int fragmentLength = 0;
    int fragmentPos = 0;
    float readPos = 0.0f;
    float playRate = 1.0f;

    // morvath
    float persist[2] {};
    double driftPhase = 0.0;
};
