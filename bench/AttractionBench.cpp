/*
 * Times processAttraction on the shared benchmark signal, every control at mid-range.
 */
#include "BenchSupport.h"

static void BM_tessiel (benchmark::State& state)
{
    runEngineBenchmark (state, &VesperineEngine::processAttraction, 0.5f, 0.5f, 0.5f);
}
BENCHMARK (BM_tessiel);
