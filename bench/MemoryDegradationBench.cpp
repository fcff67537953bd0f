#include "BenchSupport.h"

// The busiest setting: longest fragments, every draw and drop-out, the shortest hold-off.
static void BM_quillon (benchmark::State& state)
{
    runEngineBenchmark (state, &VesperineEngine::processMemoryDegradation, 1.0f, 1.0f, 1.0f);
}
BENCHMARK (BM_quillon);
