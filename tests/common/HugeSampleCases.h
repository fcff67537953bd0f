#pragma once

// Finite input samples far beyond full scale, for the processor and the hosted tests: the
// engine takes them at +-2^20; the dry path and the meters keep them as they are.

#include <cfloat>
#include <cmath>

namespace huge_sample_cases
{
inline constexpr float engineLimit = 1048576.0f; // 2^20

struct HugeSampleCase
{
    const char* name;
    int blocks;                               // hostile blocks, from block 3 on
    float (*sample) (int ch, int j, float x); // what the hostile blocks hold
};

inline const HugeSampleCase hugeSampleCases[] {
    { "one stereo sample of 1.8e38", 1, [] (int, int j, float x) { return j == 100 ? 1.8e38f : x; } },
    { "64 samples alternating +-FLT_MAX", 1,
      [] (int, int j, float x) { return j >= 200 && j < 264 ? (j % 2 == 0 ? FLT_MAX : -FLT_MAX) : x; } },
    { "FLT_MAX steady", 8, [] (int, int, float) { return FLT_MAX; } },
    { "-FLT_MAX left, FLT_MAX right", 8, [] (int ch, int, float) { return ch == 0 ? -FLT_MAX : FLT_MAX; } },
    { "just beyond 2^20, alternating", 8,
      [] (int, int j, float) { return (j % 2 == 0 ? 1.0f : -1.0f) * std::nextafter (engineLimit, FLT_MAX); } },
};
}
