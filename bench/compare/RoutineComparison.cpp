// Each routine of this tree against the same routine of the baseline revision, on the same
// signal and controls: BM_<product>/baseline and BM_<product>/current.
#include "BenchSupport.h"

// The baseline's engine record under another class name (its sources are compiled so).
#define VesperineEngine VesperineBaselineEngine
#define EngineMaths BaselineEngineMaths
#include VESPERINE_BASELINE_HEADER
#undef EngineMaths
#undef VesperineEngine

namespace
{
struct Setting
{
    const char* product;
    void (VesperineBaselineEngine::*baseline) (juce::AudioBuffer<float>&, float, float, float);
    void (VesperineEngine::*current) (juce::AudioBuffer<float>&, float, float, float);
    float a, b, c;
};

// The controls of engine_bench: the middle of every range, quillon at its busiest.
const Setting settings[] = {
    { "ostrel", &VesperineBaselineEngine::processDisplacement, &VesperineEngine::processDisplacement, 0.5f, 0.5f, 0.5f },
    { "tessiel", &VesperineBaselineEngine::processAttraction, &VesperineEngine::processAttraction, 0.5f, 0.5f, 0.5f },
    { "brimvale", &VesperineBaselineEngine::processInverseAmbience, &VesperineEngine::processInverseAmbience, 0.5f, 0.5f, 0.5f },
    { "morvath", &VesperineBaselineEngine::processPersistence, &VesperineEngine::processPersistence, 0.5f, 0.5f, 0.5f },
    { "quillon", &VesperineBaselineEngine::processMemoryDegradation, &VesperineEngine::processMemoryDegradation, 1.0f, 1.0f, 1.0f },
};

const bool registered = []
{
    for (const auto& s : settings)
    {
        benchmark::RegisterBenchmark ((std::string ("BM_") + s.product + "/baseline").c_str(), [&s] (benchmark::State& state)
        {
            runEngineBenchmark<VesperineBaselineEngine> (state, s.baseline, s.a, s.b, s.c);
        });
        benchmark::RegisterBenchmark ((std::string ("BM_") + s.product + "/current").c_str(), [&s] (benchmark::State& state)
        {
            runEngineBenchmark<VesperineEngine> (state, s.current, s.a, s.b, s.c);
        });
    }
    return true;
}();
} // namespace
