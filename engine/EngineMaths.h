#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#else
 #include <cmath>
#endif

// The engine's own single-precision maths, equal to the C library's functions for every input
// (every bit, NaN payloads included) but cheaper inside the routines: tanh several values at a
// time, and round without a call.
namespace EngineMaths
{
    // Values per vector of the widest path.
    constexpr int maxLanes = 8;

    // out[i] = tanhf (in[i]) for i in [0, count); in and out may be the same array.
    // Uses the AVX2 path when the processor has it, otherwise the SSE2 path.
    void tanhArray (const float* in, float* out, int count) noexcept;

    // tanh in place over `rows` rows of `count` values, each row `stride` values after the
    // last: one call when the rows are full and so lie end to end.
    inline void tanhRows (float* data, int rows, int stride, int count) noexcept
    {
        if (count == stride)
            tanhArray (data, data, rows * stride);
        else
            for (int row = 0; row < rows; ++row)
                tanhArray (data + row * stride, data + row * stride, count);
    }

    // The two paths, for tests and benchmarks. The AVX2 one must only be called when
    // hasAvx2() is true.
    void tanhArraySse2 (const float* in, float* out, int count) noexcept;
    void tanhArrayAvx2 (const float* in, float* out, int count) noexcept;
    bool hasAvx2() noexcept;

    // roundf: halves away from zero, the sign kept (-0.3 gives -0), NaN quietened, no branch.
    inline float roundInline (float x) noexcept
    {
#if defined(__SSE2__)
        const __m128 v = _mm_set_ss (x);
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (INT32_MIN));
        const __m128 magnitude = _mm_andnot_ps (signMask, v);

        // Below 2^23, adding and taking away 2^23 rounds to the nearest integer with halves to
        // even (the engine runs in the default rounding, as all its arithmetic assumes); a
        // half that went down to even is taken up instead. Every step is exact.
        const __m128 twoTo23 = _mm_set_ss (8388608.0f);
        const __m128 nearest = _mm_sub_ss (_mm_add_ss (magnitude, twoTo23), twoTo23);
        const __m128 halfDown = _mm_cmpeq_ss (_mm_sub_ss (nearest, magnitude), _mm_set_ss (-0.5f));
        const __m128 small = _mm_or_ps (_mm_add_ss (nearest, _mm_and_ps (halfDown, _mm_set_ss (1.0f))),
                                        _mm_and_ps (v, signMask));

        // From 2^23 on (and for infinities and NaN) the value is its own rounding; adding
        // zero quietens a NaN as the library does.
        const __m128 isSmall = _mm_cmplt_ss (magnitude, twoTo23);
        const __m128 large = _mm_add_ss (v, _mm_setzero_ps());
        return _mm_cvtss_f32 (_mm_or_ps (_mm_and_ps (isSmall, small), _mm_andnot_ps (isSmall, large)));
#else
        return std::round (x);
#endif
    }
}
