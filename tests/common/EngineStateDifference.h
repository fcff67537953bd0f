#pragma once

#include <cstring>
#include <string>
#include <vector>

// Bit-for-bit comparison of two engine states: the whole of one engine against another of the
// same layout (two instances, or this tree's engine against another revision's).
namespace engine_state
{
    template <typename T>
    bool sameBits (const T& x, const T& y)
    {
        return std::memcmp (&x, &y, sizeof (T)) == 0;
    }

    inline bool sameBits (const std::vector<float>& x, const std::vector<float>& y)
    {
        return x.size() == y.size() && std::memcmp (x.data(), y.data(), x.size() * sizeof (float)) == 0;
    }

    // Names the first part of the state that differs, or returns an empty string.
    template <typename EngineA, typename EngineB>
    std::string difference (const EngineA& x, const EngineB& y)
    {
#define VESPERINE_SAME(field) if (! sameBits (x.field, y.field)) return #field;
        if (x.history.size() != y.history.size())
            return "history channels";
        for (size_t c = 0; c < x.history.size(); ++c)
            if (! sameBits (x.history[c], y.history[c]))
                return "history " + std::to_string (c);
        for (int k = 0; k < 8; ++k)
            if (! sameBits (x.delayLines[k], y.delayLines[k]))
                return "delay line " + std::to_string (k);
        VESPERINE_SAME (historyPos) VESPERINE_SAME (delayPos) VESPERINE_SAME (lineLow)
        VESPERINE_SAME (linePhase) VESPERINE_SAME (lineBand) VESPERINE_SAME (allpassIn)
        VESPERINE_SAME (allpassOut) VESPERINE_SAME (lowSplit) VESPERINE_SAME (midSplit)
        VESPERINE_SAME (fastEnvelope) VESPERINE_SAME (slowEnvelope) VESPERINE_SAME (tailL)
        VESPERINE_SAME (tailR) VESPERINE_SAME (phaseA) VESPERINE_SAME (phaseB)
        VESPERINE_SAME (orbitPhase) VESPERINE_SAME (orbitLowL) VESPERINE_SAME (orbitLowR)
        VESPERINE_SAME (rngState) VESPERINE_SAME (holdoff) VESPERINE_SAME (fragmentLength)
        VESPERINE_SAME (fragmentPos) VESPERINE_SAME (readPos) VESPERINE_SAME (playRate)
        VESPERINE_SAME (persist) VESPERINE_SAME (driftPhase)
#undef VESPERINE_SAME
        return {};
    }
}
