// The AVX2 build of the vector tanh. Only this file's own functions are compiled for AVX2 (the
// target pragma comes after every library header), so a module still loads and runs on a
// processor without it; the caller checks EngineMaths::hasAvx2() first.
#include "EngineMaths.h"

#if defined(__SSE2__)
#include <cstdint>

#pragma GCC target ("avx2")

namespace
{
    #include "TanhKernel.h"

    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
}

namespace EngineMaths
{
    void tanhArrayAvx2 (const float* in, float* out, int count) noexcept
    {
        TanhKernel<Floats8, Ints8>::run (in, out, count);
    }
}
#endif
