/*
 * Times processDisplacement on the shared benchmark signal, every control at mid-range.
 */
#include "BenchSupport.h"

static void BM_ostrel (benchmark::State& state)
{
    runEngineBenchmark (state, &VesperineEngine::processDisplacement, 0.5f, 0.5f, 0.5f);
}

BENCHMARK (BM_ostrel);
