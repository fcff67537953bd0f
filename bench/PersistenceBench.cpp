/*
 * Times processPersistence on the shared benchmark signal, every control at mid-range.
 */
#include "BenchSupport.h"

static void BM_morvath (benchmark::State& state)
{
    runEngineBenchmark (state, &VesperineEngine::processPersistence, 0.5f, 0.5f, 0.5f);
}
BENCHMARK (BM_morvath);
