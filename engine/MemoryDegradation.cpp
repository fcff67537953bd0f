#include "VesperineEngine.h"

float VesperineEngine::nextRandom() noexcept
{
    return 0.0f;
}

void VesperineEngine::processMemoryDegradation (juce::AudioBuffer<float>&, float, float, float)
{
}
