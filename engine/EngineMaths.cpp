/*
 * Chooses how the engine evaluates tanh over arrays. With SSE2, it runs the shared vector kernel
 * on four-float lanes, or on the AVX2 build when the processor reports AVX2 support, decided once
 * at load. Without SSE2, every entry point runs a scalar std::tanh loop.
 */
#include "EngineMaths.h"

#include <cmath>

#if defined(__SSE2__)
namespace
{
    #include "TanhKernel.h"

    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));

    bool detectAvx2() noexcept
    {
        // The CPU data is initialised first because this runs during static initialisation,
        // possibly before other constructors have set it up.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }

    // Read once when the module loads.
    const bool avx2Available = detectAvx2();
}

namespace EngineMaths
{
    bool hasAvx2() noexcept { return avx2Available; }

    void tanhArraySse2 (const float* in, float* out, int count) noexcept
    {
        TanhKernel<Floats4, Ints4>::run (in, out, count);
    }

    void tanhArray (const float* in, float* out, int count) noexcept
    {
        // The choice is one branch per call, not per value.
        if (avx2Available)
            tanhArrayAvx2 (in, out, count);
        else
            tanhArraySse2 (in, out, count);
    }
}
#else
// Processors without SSE2: the C library itself.
namespace EngineMaths
{
    bool hasAvx2() noexcept { return false; }

    void tanhArraySse2 (const float* in, float* out, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            out[i] = std::tanh (in[i]);
    }

    // Here the AVX2 entry falls back to the scalar loop, so calling it is harmless even though
    // hasAvx2 returns false.
    void tanhArrayAvx2 (const float* in, float* out, int count) noexcept
    {
        tanhArraySse2 (in, out, count);
    }

    void tanhArray (const float* in, float* out, int count) noexcept
    {
        tanhArraySse2 (in, out, count);
    }
}
#endif
