#include "EngineMaths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

// Each routine's maths floor: the single-precision maths calls it must make per stereo frame at
// the engine_bench controls, timed alone on arguments of the kind the routine passes, in
// 512-frame blocks. BM_floor_<product>/library times the C library's functions throughout,
// BM_floor_<product>/engine the engine's own tanh and round with the library's sine and root.
namespace
{
struct Calls
{
    const char* product;
    int sines, roots, tanhs, rounds;
};

const Calls calls[] = {
    { "ostrel", 27, 16, 12, 0 },
    { "tessiel", 13, 0, 4, 0 },
    { "brimvale", 2, 0, 4, 0 },
    { "morvath", 1, 0, 2, 0 },
    { "quillon", 1, 0, 0, 2 },
};

constexpr int frames = 512;

std::vector<float> arguments (int count, float scale, float offset)
{
    std::vector<float> v ((size_t) count);
    for (int i = 0; i < count; ++i)
        v[(size_t) i] = offset + scale * std::sin ((float) i * 0.7391f + 0.3f * (float) (i % 7));
    return v;
}

void runFloor (benchmark::State& state, const Calls& c, bool engineMaths)
{
    const auto sineArgs = arguments (frames * c.sines, 3.1f, 3.2f);   // phases
    const auto rootArgs = arguments (frames * c.roots, 0.45f, 0.5f);  // pan weights
    const auto tanhArgs = arguments (frames * c.tanhs, 1.4f, 0.0f);   // driven signals
    const auto roundArgs = arguments (frames * c.rounds, 3000.0f, 0.0f); // crushed samples
    std::vector<float> results ((size_t) frames * (size_t) (c.sines + c.roots + c.tanhs + c.rounds) + 1);

    for (auto _ : state)
    {
        float* out = results.data();
        for (float x : sineArgs)
            *out++ = std::sin (x);
        for (float x : rootArgs)
            *out++ = std::sqrt (x);
        if (engineMaths)
        {
            EngineMaths::tanhArray (tanhArgs.data(), out, (int) tanhArgs.size());
            out += tanhArgs.size();
            for (float x : roundArgs)
                *out++ = EngineMaths::roundInline (x);
        }
        else
        {
            for (float x : tanhArgs)
                *out++ = std::tanh (x);
            for (float x : roundArgs)
                *out++ = std::round (x);
        }
        benchmark::DoNotOptimize (results.data());
        benchmark::ClobberMemory();
    }

    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * frames * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool registered = []
{
    for (const auto& c : calls)
    {
        benchmark::RegisterBenchmark ((std::string ("BM_floor_") + c.product + "/library").c_str(),
                                      [&c] (benchmark::State& s) { runFloor (s, c, false); });
        benchmark::RegisterBenchmark ((std::string ("BM_floor_") + c.product + "/engine").c_str(),
                                      [&c] (benchmark::State& s) { runFloor (s, c, true); });
    }
    return true;
}();
} // namespace
