#pragma once

#include "VesperineEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

// Runs one engine routine on 48000 Hz stereo 512-sample blocks of a steady test signal and
// reports nanoseconds per frame and the real-time factor (seconds of audio per CPU second).
// Engine is the engine class the routine belongs to (another build's engine, for comparisons).
template <typename Engine = VesperineEngine, typename Routine>
void runEngineBenchmark (benchmark::State& state, Routine routine, float a, float b, float c)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    Engine engine;
    engine.prepare (rate, 2);

    juce::AudioBuffer<float> source (2, blockSize), block (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, 0.5f * std::sin (0.031f * (float) i + (float) ch) + 0.1f * std::sin (0.0071f * (float) i));

    for (auto _ : state)
    {
        block.makeCopyOf (source, true);
        (engine.*routine) (block, a, b, c);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}
