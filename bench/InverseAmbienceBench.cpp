/*
 * Times processInverseAmbience on the shared benchmark signal, every control at mid-range.
 */
#include "BenchSupport.h"

static void BM_brimvale (benchmark::State& state)
{
    runEngineBenchmark (state, &VesperineEngine::processInverseAmbience, 0.5f, 0.5f, 0.5f);
}

BENCHMARK (BM_brimvale);
