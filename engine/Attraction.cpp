#include "VesperineEngine.h"

void VesperineEngine::processAttraction (juce::AudioBuffer<float>&, float, float, float)
{
}
